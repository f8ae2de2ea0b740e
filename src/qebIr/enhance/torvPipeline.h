// The two enhancement pipelines. Each finds its parameters at the start of its word-aligned work memory, and
// overwrites them.
#pragma once

#include <jox/qebTypes.h>

#include <cstdint>

enum torv_img_maskMethod_t : int32_t {
  TORV_IMG_MASK_SEAM = 0,
  TORV_IMG_MASK_SIDE_TRIM = 1,
  TORV_IMG_MASK_CURVATURE = 2,
  TORV_IMG_MASK_BAND = 3,
  TORV_IMG_MASK_GRADIENT = 4,
};

// Band-pass levels above these use the medium and the strong profile.
constexpr int32_t TORV_IMG_MILD_LEVEL_MAX = 384;
constexpr int32_t TORV_IMG_MEDIUM_LEVEL_MAX = 608;
// The profileOverride that selects a fixed low-pass profile.
constexpr int32_t TORV_IMG_FIXED_PROFILE = 500;

// What both pipelines are given; see torv_img_context_t.
struct torv_img_commonParams_t {
  int32_t bandPassLevel;
  int32_t bandPassVariant;
  int32_t rowSmoothing;
  int32_t maskEnable;
  int32_t maskMethod;
  int32_t tileClip;
  int32_t edgeLevel;
  int32_t removeColumnMeans;
  int32_t removeColumnParity;
  int32_t reservedA;
  int32_t equalize;
  int32_t normalize;
  int32_t rowSmoothingLimit;
  int32_t reservedB;
  int32_t edgeScale;
};

struct torv_img_params16_t : torv_img_commonParams_t {
  int32_t fullSpectrum;
  int32_t profileOverride;
  int32_t reservedC;
};
static_assert(sizeof(torv_img_params16_t) == 18 * sizeof(int32_t));

struct torv_img_params8_t : torv_img_commonParams_t {
  int32_t reservedC;
};
static_assert(sizeof(torv_img_params8_t) == 16 * sizeof(int32_t));

// As torv_img_process_16bit and torv_img_process_8bit.
JOX_API int32_t torv_img_process16Core(int16_t* image, int32_t rows, int32_t cols, void* work);
JOX_API int32_t torv_img_process8Core(uint8_t* image, int32_t rows, int32_t cols, void* work);

JOX_API uint32_t torv_img_process16WorkSize(int32_t rows, int32_t cols, int32_t fullSpectrum);
JOX_API uint32_t torv_img_process8WorkSize(int32_t rows, int32_t cols);
