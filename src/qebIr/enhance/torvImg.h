// The image-enhancement library: from a raw frame of signed 16-bit pixels to an 8-bit fingerprint image.
//
// It allocates nothing and keeps no state of its own. The caller provides a context and, for the largest frame it
// will process, a work memory aligned for 32-bit words. Frames are row-major, and at most TORV_IMG_MAX_SIZE a side.
#pragma once

#include <jox/qebTypes.h>

#include <cstdint>

// The one property of torv_img_get_property_16bit, and its bits. The first three compare the largest textured area
// with a limit that rises with the gaps in the texture.
constexpr int32_t TORV_IMG_PROPERTY_REGIONS = 2002;
enum torv_img_regionFlag_t : uint32_t {
  TORV_IMG_REGION_SMALL = 0x2000,
  TORV_IMG_REGION_PATCHY = 0x1000000,
  TORV_IMG_REGION_UNUSABLE = 0x80000000,
  TORV_IMG_REGION_LOW_COVERAGE = 0x8000000,  // below minCoverage
};

// The initial values are those of mode 0; the numbers in the comments are parameter ids.
struct torv_img_context_t {
  void* workMem = nullptr;
  int32_t maskEnable = 1;          // 3
  int32_t maskMethod = 2;          // 4: a torv_img_maskMethod_t
  int32_t rowSmoothing = 0;        // 2: low-pass the rows that exceed rowSmoothingLimit
  int32_t tileClip = 0;            // 5: normalise the contrast of small tiles
  int32_t bandPassLevel = 256;     // 0: picks the gain profile; 0 is none, and above 384 it brings a preset
  int32_t bandPassVariant = 2048;  // 1: picks the family of profiles
  int32_t edgeLevel = 3000;        // 8: for the band mask
  int32_t removeColumnMeans = 0;   // 6
  int32_t removeColumnParity = 1;  // 7
  int32_t mode = 0;                // as given to torv_img_context_init
  int32_t reservedA = 1;
  int32_t equalize = 1;              // 9
  int32_t normalize = 0;             // 1010: normalise the contrast of the upper and the lower half first
  int32_t rowSmoothingLimit = 8000;  // 1011
  int32_t reservedB = 0;             // 1012
  int32_t edgeScale = 300;           // 1013: for the band mask
  int32_t fullSpectrum = 0;          // 1014
  int32_t profileOverride = 363;
  int32_t value2000 = 1500;  // a valueN has id N, and is only held for the caller
  int32_t value2001 = 75;
  int32_t qualityStepLimit = 2200;
  int32_t qualityRowLevel = 600;
  int32_t qualityColumnLevel = 600;
  int32_t qualityQuietLevel = 1000;
  int32_t qualityEdgeLevel = -1000;
  int32_t value1020 = 150;
  int32_t minCoverage = 40;  // 1021: percent
  int32_t value1022 = 60;
  int32_t reservedC = 0;  // 12
  int32_t value1023 = 138;
  int32_t value1024 = 21500;
  int32_t regionThreshold = 120;  // 1025: the smoothed gradient that counts as texture
  int32_t areaSlope1 = 60;        // 1026 to 1031: the limits of the region flags, slopes in percent
  int32_t areaOffset1 = 1200;
  int32_t areaSlope2 = 500;
  int32_t areaOffset2 = -700;
  int32_t areaSlope3 = 220;
  int32_t areaOffset3 = 2600;
};
JOX_ASSERT_ARM_SIZE(torv_img_context_t, 156);

JOX_API uint32_t torv_img_context_memsize();
// Makes a context with the defaults of a mode (1 to 5, else 0) in `ctx`, and returns it.
JOX_API torv_img_context_t* torv_img_context_init(int32_t mode, void* ctx);
JOX_API void torv_img_context_mem(torv_img_context_t* ctx, void* mem);

// Unknown ids are ignored. Only 1020 to 1022, 2000 and 2001 can be read back; all others read as 0.
JOX_API void torv_img_context_param_set(torv_img_context_t* ctx, int32_t id, int32_t value);
JOX_API int32_t torv_img_getParam(const torv_img_context_t* ctx, int32_t id);

// Enhances a frame, leaving one byte a pixel at the start of its buffer. Returns the percentage that the finger covers,
// negated when the top row is blank at both ends, or 100 when the parameters ask for no score.
JOX_API int32_t torv_img_process_16bit(const torv_img_context_t* ctx, int16_t* image, int32_t rows, int32_t cols);
JOX_API uint32_t torv_img_process_16bit_memsize(const torv_img_context_t* ctx, int32_t rows, int32_t cols);

// Greys out the background of a grey image. Returns the percentage that is left, or 100 without masking.
JOX_API int32_t torv_img_process_8bit(const torv_img_context_t* ctx, uint8_t* image, int32_t rows, int32_t cols);
JOX_API uint32_t torv_img_process_8bit_memsize(const torv_img_context_t* ctx, int32_t rows, int32_t cols);

// The flags of a property of a raw frame; 0 for an unknown id. Needs the work memory of the 16-bit pipeline.
JOX_API uint32_t torv_img_get_property_16bit(const torv_img_context_t* ctx, const int16_t* image, int32_t rows,
                                             int32_t cols, int32_t id);

// torv_img_qualityCore with the context's levels. Needs no work memory.
JOX_API uint32_t torv_img_quality(const torv_img_context_t* ctx, const int16_t* image, int32_t rows, int32_t cols);
