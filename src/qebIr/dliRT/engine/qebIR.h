// The reconstruction engine: it turns the scanlines of a swipe into an evenly sampled image, and enhances and grades
// that image, or a frame that was assembled elsewhere. It works in its caller's memory and reports through events.
//
// A scanline is a header, the image row, and a short motion strip that lies a fixed distance along the swipe from the
// row. The lag, the number of line periods that the skin takes from one to the other, measures the finger's speed.
#pragma once

#include <jox/qebImage.h>

#include <cstddef>
#include <cstdint>

#include "dliUtil/dliFlexInfo.h"

// The `size` members name a record's version. They are its size on the phone, not sizeof.
constexpr uint32_t QEB_IR_DESCRIPTOR_SIZE = 80;
constexpr uint32_t QEB_IR_BUFFERS_SIZE = 60;
constexpr uint32_t QEB_IR_EVENT_SIZE = 20;

constexpr uint32_t QEB_IR_MIN_VOLATILE_SIZE = 24;
constexpr uint32_t QEB_IR_MIN_RECON_SIZE = 0x10C00;
constexpr uint32_t QEB_IR_MIN_PACKED_RECON_SIZE = 35624;  // with QEB_IR_STORE_4BIT
constexpr uint32_t QEB_IR_FRAME_PERSISTENT_SIZE = 0x2006;

// What qebDoIR answers for a line that it culled. It is no failure.
constexpr qebResult_t QEB_IR_RESULT_CULLED = QEB_RESULT_GEN_CANCELED;

enum qebIrFlag_t : uint32_t {
  QEB_IR_BASELINE_LINES = 0x8,
  QEB_IR_BASELINE_IMAGE = 0x10,
  QEB_IR_ANALOG_RECON = 0x20,
  QEB_IR_ANALOG_BASELINE = 0x40,
  QEB_IR_KEEP_SELECTING = 0x80,  // frames: neither a selection nor a lift ends the capture
  QEB_IR_STORE_ALL = 0x100,
  QEB_IR_INTERPOLATE = 0x200,
  QEB_IR_HIGH_NIBBLES = 0x400,  // only the high four bits of a sample count
  QEB_IR_STORE_4BIT = 0x800,
  QEB_IR_AVERAGE_CULLED = 0x1000,
  QEB_IR_DEFERRED = 0x2000,  // lines are only stored, and correlated in the final pass
  QEB_IR_FRAME_MODE = 0x4000,
  QEB_IR_NO_CULLING = 0x8000,
  QEB_IR_EXTRA_CULL_OPTION = 0x10000,
  QEB_IR_STRETCH_ROWS = 0x20000,
  QEB_IR_IMAGE_4BIT = 0x40000,
  QEB_IR_STRICT_COVERAGE = 0x80000,
  QEB_IR_DROP_FALSE_START = 0x100000,
  QEB_IR_NO_CORRELATION = 0x400000,
  QEB_IR_KEEP_RAW_IMAGE = 0x1000000,
  QEB_IR_PREPENDING = 0x2000000,
  QEB_IR_PREFILTER = 0x10000000,
  QEB_IR_NO_NOISE_TRIM = 0x20000000,
  QEB_IR_EVERY_FRAME = 0x40000000,  // no frame selection; the quality word starts afresh with each image
};

enum qebIrDirectionMode_t : uint32_t {
  QEB_IR_MODE_UP = 0,
  QEB_IR_MODE_DOWN = 1,
  QEB_IR_MODE_UP_DOWN = 2,
  QEB_IR_MODE_UP_DOWN_LEFT_RIGHT = 3,
};

enum qebIrDirection_t : uint8_t {
  QEB_IR_UP = 0,
  QEB_IR_DOWN = 1,
  QEB_IR_UNDECIDED = 2,
  QEB_IR_RIGHT = 3,
  QEB_IR_LEFT = 4,
  QEB_IR_REST = 5,
};

// Bits of the quality word besides those of <jox/qebImage.h>.
enum qebIrQuality_t : uint32_t {
  QEB_IR_QUALITY_STICTION = 0x1,
  QEB_IR_QUALITY_TOO_SHORT = 0x4,
  QEB_IR_QUALITY_TOO_SLOW = 0x10,
  QEB_IR_QUALITY_FALSE_START = 0x40,
  QEB_IR_QUALITY_SKEWED = 0x8000,
  QEB_IR_QUALITY_EMPTY_CANDIDATE = 0x200000,
  QEB_IR_QUALITY_BAD_BASELINE = 0x400000,
  QEB_IR_QUALITY_LOW_SCORE = 0x800000,
  QEB_IR_QUALITY_WEAK_CONTRAST = 0x1000000,
  QEB_IR_QUALITY_POOR_IMAGE = 0x8000000,
  QEB_IR_QUALITY_REST = 0x40000000,
  QEB_IR_QUALITY_NO_FINGER = QEB_IMAGE_QUALITY_PROCESS_FAILED | QEB_IR_QUALITY_EMPTY_CANDIDATE,
};

struct qebIrSensorDescriptor_t {
  uint32_t size;
  uint32_t headerLength;
  uint32_t imageColumns;
  uint32_t motionColumns;
  uint32_t segmentColumn;  // where the part of the image row that faces the motion strip begins
  uint32_t lineLength;
  uint32_t stripDistance;  // in the unit of linePitch
  uint32_t linePeriod;     // microseconds
  uint32_t invertedStrip;  // the sensor reads its pixels from right to left
  uint32_t linePitch;
  uint32_t pixelPitch;
  uint32_t motionPolarity;  // 1: the motion strip is the negative of the image row
  uint32_t reserved;        // the sign of the analog reconstruction's offset
  uint32_t lineFormatFlag;
  uint8_t* baseline;  // optional; qebInitIR turns it into signed corrections
  uint32_t baselineStride;
  uint32_t rowsPerFrame;  // 1 for a swipe sensor
  uint32_t zero2;
  uint8_t transposeImage;
  uint32_t hasExtension;  // sharpen the image
};
JOX_ASSERT_ARM_SIZE(qebIrSensorDescriptor_t, QEB_IR_DESCRIPTOR_SIZE);

// The statistics that travel with an image. Speeds are in millimetres a second.
struct qebIrMetrics_t {
  uint32_t linesProcessed;
  uint32_t linesReceived;
  uint32_t unused8[4];
  uint32_t baselineAverage;
  uint32_t unused28[4];
  uint32_t baselineAverageCopy;
  uint32_t baselineStatus;
  uint32_t swipedDown;
  uint32_t lagRegionsFound;
  uint32_t unused60[5];
  uint32_t falseStartLines;
  uint32_t endLine;
  uint32_t fingerLines;
  uint32_t stictionCount;
  uint32_t stictionTotal;
  uint32_t unused100[4];
  uint32_t linesCorrelated;
  uint32_t yRegionCount;
  uint32_t unused124[2];
  uint32_t linesProcessedCopy;
  uint32_t xRegionCount;
  uint32_t slowestSpeed;
  uint32_t fastestSpeed;
  uint32_t meanSpeed;
  uint32_t unused152[2];
  uint32_t meanShift;  // thousandths of a pixel for each row
  uint32_t unused164[2];
  uint32_t rows;
  uint32_t columns;
  uint32_t unused180[2];
  uint32_t duplicatedRows;
  uint32_t meanLag;
  uint32_t maxYlag;  // frames: the percentage of empty blocks
  uint32_t skippedRows;
  uint32_t noiseLines;
  uint32_t quality;
  uint32_t unused212;
  uint32_t keepOnReuse;  // non-zero: the next capture into this image does not clear the block
  uint32_t serviceTime;  // milliseconds
  uint32_t client224;    // the client's own words outlast a capture
  uint32_t unused228;
  uint32_t client232[3];
  uint32_t selectedFrame;
  uint8_t centreAverage;
  uint8_t centreDeviation;
  uint16_t unused250;
};
static_assert(sizeof(qebIrMetrics_t) == QEB_IMAGE_IR_METRICS_SIZE);
static_assert(offsetof(qebIrMetrics_t, falseStartLines) == 80 && offsetof(qebIrMetrics_t, meanShift) == 160 &&
              offsetof(qebIrMetrics_t, keepOnReuse) == 216);

// Optional buffers and tables.
struct qebIrBuffers_t {
  uint32_t size;
  uint32_t unused[3];
  uint8_t* rawLineStore;  // holds the lines of a deferred capture as they came
  uint32_t rawLineStoreSize;
  qebIrMetrics_t* metrics;
  const char* initialValue;  // the caller's own
  uint8_t* rawImage;         // receives the image before its enhancement
  uint32_t rawImageSize;
  const uint8_t* segmentTable;  // a count, then the columns at which the analog reconstruction restarts
  const dliInterpolateRanges_t* interpolateRanges;
  const uint16_t* pixelOrder;  // the position of each sample, in the order of reading
  uint32_t unusedTail[2];
};
JOX_ASSERT_ARM_SIZE(qebIrBuffers_t, QEB_IR_BUFFERS_SIZE);

enum qebIrEventId_t : uint16_t {
  QEB_IR_EVENT_INITIALIZED = 1,
  QEB_IR_EVENT_FIRST_LINE = 2,
  QEB_IR_EVENT_STOPPED = 3,
  QEB_IR_EVENT_FINAL_PASS = 4,
  QEB_IR_EVENT_IMAGE_READY = 5,  // value: the speed, or a frame's empty percentage; the image's size and grades
  QEB_IR_EVENT_LINE_FAILED = 7,  // value: the result
  QEB_IR_EVENT_QUALITY = 8,      // flags: the quality word
  QEB_IR_EVENT_DIRECTION = 9,    // value: a qebIrDirection_t
  QEB_IR_EVENT_IMAGE_INFO = 11,  // flags: two halves for the image's header
  QEB_IR_EVENT_SPEED = 12,       // value: the share of lines that showed motion, in percent
  QEB_IR_EVENT_SKEW = 13,
  QEB_IR_EVENT_FINGER_SIZE = 14,  // flags: rows in the low half, the finger's width in the high
};

struct qebIrEvent_t {
  uint32_t size;
  uint16_t id;
  uint16_t value;
  uint16_t rows;  // in frame mode, rows and columns tell qebInitIR the size of a frame
  uint16_t columns;
  uint32_t flags;
  int8_t score;
  int8_t skew;
  uint8_t coverage;
  uint8_t widthPercent;
};
static_assert(sizeof(qebIrEvent_t) == QEB_IR_EVENT_SIZE);

using qebIrEventCallback_t = qebResult_t (*)(qebIrEvent_t* pEvent, void* context);

// What a sensor that correlates by itself (CEM) has measured for one line.
struct qebIrSensorLagRecord_t {
  uint32_t mode;
  uint8_t lagBytes[6];  // score, lag and shift upward, then the same downward
  uint16_t values[8];
};
static_assert(sizeof(qebIrSensorLagRecord_t) == 28);

// The part of a frame that the finger covers.
struct qebIrFingerBounds_t {
  uint16_t left;
  uint16_t right;
  uint16_t top;
  uint16_t bottom;
};

enum qebIrSetId_t : uint32_t {
  QEB_IR_SET_NOTHING = 0,
  QEB_IR_SET_QUALITY = 1,  // a null value clears it
  QEB_IR_SET_FLAGS = 2,
};

// Sets the engine up for one capture. `persistentMem`, zeroed and aligned to 8, becomes the handle; all areas and
// records must outlive it. The image is built in `reconBuffer`. `pBuffers` may be null.
JOX_API qebResult_t qebInitIR(void* persistentMem, uint32_t persistentSize, void* volatileMem, uint32_t volatileSize,
                              uint8_t* reconBuffer, uint32_t reconBufferSize, qebIrBuffers_t* pBuffers,
                              qebIrSensorDescriptor_t* pSensorDescriptor, uint32_t flags, uint32_t directionMode,
                              qebIrEventCallback_t eventCallback, void* callbackContext, qebIrEvent_t* pEvent);

// Takes one scanline, which it changes, or with a null line runs the final pass. The lag record is optional; once one
// has been given, nothing is culled.
JOX_API qebResult_t qebDoIR(void* handle, uint8_t* pScanline, const qebIrSensorLagRecord_t* pSensorLagRecord);

// Empties the stores. The statistics stay, so a new capture needs a new engine.
JOX_API qebResult_t qebResetIR(void* handle);

// Writes the metrics block, if there is one.
JOX_API qebResult_t qebStopIR(void* handle);

JOX_API qebResult_t qebSetIR(void* handle, uint32_t id, const uint32_t* pValue);
JOX_API qebResult_t qebIRSetFingerBounds(void* handle, const qebIrFingerBounds_t* pBounds);
