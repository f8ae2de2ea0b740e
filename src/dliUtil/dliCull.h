// Culling: dropping the scanlines of a swipe that add nothing, before the costly search for their motion.
#pragma once

#include <jox/qebTypes.h>

#include <cstdint>

#include "dliUtil/dliNcc.h"

// The tests that qebCullScanLine runs.
enum qebCullFlag_t : uint32_t {
  QEB_CULL_PRESET = 0x1,  // take the caller's code
  QEB_CULL_CHANGED_PIXELS = 0x2,
  QEB_CULL_SIMILARITY = 0x4,
  QEB_CULL_TEXTURE_SIMILARITY = 0x10,
  QEB_CULL_SIDE_TEXTURE = 0x20,
  QEB_CULL_TRACK_SPREAD = 0x40,  // with QEB_CULL_SIDE_TEXTURE: also cull lines that have lost their texture
  QEB_CULL_JUMP = 0x80,
  QEB_CULL_JUMP_STRICT = 0x100,
  QEB_CULL_FINE_JUMP = 0x200,
  QEB_CULL_FINE_JUMP_STRICT = 0x400,
  QEB_CULL_REFERENCE_FROM_ALT = 0x800,
};

// Why a line was culled.
enum qebCullCode_t : uint8_t {
  QEB_CULL_CODE_KEEP = 0,
  QEB_CULL_CODE_BY_SENSOR = 1,
  QEB_CULL_CODE_SAME = 2,
  QEB_CULL_CODE_SAME_TEXTURE = 3,
  QEB_CULL_CODE_UNCHANGED = 5,
  QEB_CULL_CODE_SIMILAR = 6,
  QEB_CULL_CODE_STILL = 7,
  QEB_CULL_CODE_AFTER_STILL = 8,
  QEB_CULL_CODE_FLAT_CENTRE = 9,
  QEB_CULL_CODE_FLAT_LEFT = 10,
  QEB_CULL_CODE_FLAT_RIGHT = 11,
  QEB_CULL_CODE_NO_EDGES = 13,
  QEB_CULL_CODE_WEAK_EDGES = 14,
  QEB_CULL_CODE_NOISE = 15,
};

constexpr uint32_t QEB_CULL_CODES = 16;
constexpr uint32_t QEB_CULL_WINDOW = 64;
constexpr uint32_t QEB_CULL_JUMP_WINDOW = 128;

// The leading words of the reconstruction engine's sensor descriptor.
struct qebCullGeometry_t {
  uint32_t size;  // not read
  uint32_t firstColumn;
  uint32_t width;
  uint32_t extra;  // the motion strip behind the image columns
};

struct qebCullState_t {
  uint32_t lineCount;
  uint32_t keptCount;
  uint32_t firstColumn;
  uint32_t endColumn;
  uint32_t extraEnd;
  uint32_t refLength;
  uint8_t* refLine;  // the last line kept
  uint8_t refWindow[QEB_CULL_WINDOW];
  qebNCCStats_t* refStats;
  uint32_t maxWinSpread;
  uint32_t maxLeftSpread;
  uint32_t maxRightSpread;
  uint8_t stillCount;
  uint8_t lastCode;
  uint16_t width;
  uint16_t lastNcc;
  uint16_t flatCount;
  uint32_t codeCounts[QEB_CULL_CODES];
};

// `refLineBuffer` holds width + extra bytes; it and `pRefStats` must outlive the state.
JOX_API void qebCullScanLineInit(qebCullState_t* pState, const qebCullGeometry_t* pGeometry, uint8_t* refLineBuffer,
                                 qebNCCStats_t* pRefStats);

// Returns QEB_CULL_CODE_KEEP, making the line the new reference, or the reason to drop it. `line` is the prefiltered
// scanline and `altLine` the raw one. A test whose window is wider than the line is left out.
JOX_API uint32_t qebCullScanLine(qebCullState_t* pState, const uint8_t* line, const uint8_t* altLine,
                                 uint32_t presetCode, uint32_t minChanged, uint32_t diffThresh, uint32_t flags);

// Writes the 3-sample median of each image column but the first and the last.
JOX_API void qebCullPrefilterScanline(const qebCullState_t* pState, const uint8_t* line, uint8_t* out);

// The largest step between neighbours in QEB_CULL_JUMP_WINDOW samples.
JOX_API uint32_t qebCullMaxJump(const uint8_t* window);
