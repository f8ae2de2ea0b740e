#pragma once

#include <cstdint>

// The matching engine: turns a grey image into keypoints with binary descriptors, collects the keypoints of several
// images in a template, and scores a probe against a template. It depends on nothing, takes all its memory from the
// caller's callbacks when an enrollment or a match is initialised, and computes the same bits on every machine.
//
//   qm_init
//     qm_initialize_enroll, qm_set_param..., (qm_extract, qm_enroll)..., qm_finalize_enrollment
//     qm_initialize_match, qm_set_param..., qm_extract, qm_match..., qm_deinitialize_match
//   qm_deinit
//
// A context serves one caller at a time, and one enrollment or one match at a time.

#define QM_API extern "C" __attribute__((visibility("default")))
// Exported as well, but small and hot enough to be defined in a header.
#define QM_INLINE_API extern "C" __attribute__((visibility("default"), used)) inline

enum qmStatus_t : uint32_t {
  QM_NOTHING_DONE = 0,
  QM_OK = 1,
  QM_NO_MEMORY = 0x80000001,
  QM_BAD_ARGUMENT = 0x80000002,  // also a damaged template or feature buffer, and an impossible image size
  QM_BAD_PARAMETER = 0x80000003,
  QM_NO_CONTEXT = 0x80000030,
  QM_NO_CALLBACK = 0x80000031,
  QM_NOT_INITIALIZED = 0x80000032,
};

// Both initialise calls put the settable ones back to their defaults.
enum qmParam_t : int32_t {
  QM_PARAM_TEMPLATE_UPDATE = 0,
  QM_PARAM_SPARE = 1,
  QM_PARAM_ENROLL_VIEWS = 2,         // views an enrollment collects; 0 asks for the default
  QM_PARAM_REDUNDANCY_LEVEL = 3,     // 0 off, 1 lenient, else strict
  QM_PARAM_CAPACITY = 4,             // read only: views a template can hold
  QM_PARAM_COMPARE_ALL_VIEWS = 5,    // always 0; setting it is accepted and ignored
  QM_PARAM_TEMPLATE_SIZE = 6,        // read only
  QM_PARAM_FEATURE_BUFFER_SIZE = 7,  // read only
  QM_PARAM_COPY_RECORDS = 8,         // always 0; setting it is accepted and ignored
  QM_PARAM_SENSOR_TYPE = 9,          // read only
  QM_PARAM_REJECT_LIMIT = 10,        // after this many rejected images none is found redundant any more
  QM_PARAM_STALE_THRESHOLD = 12,     // attempts after which a view that never matched may go; 0 stops the counting
  QM_PARAM_KEEP_REDUNDANT = 13,
  QM_PARAM_MATCH_THRESHOLD = 14,  // read only: a score above it is a match
  QM_PARAM_MIN_QUALITY = 15,      // for enrollment; always reads as the default
  QM_PARAM_ERROR_LIMIT = 16,
  QM_PARAM_SCORE_FEATURE_COUNT = 17,  // read only
  QM_PARAM_SCORE_FEATURES = 18,       // pointer: receives the inputs of the score network
};

enum qmSensorType_t : int32_t {
  QM_SENSOR_NONE,
  QM_SENSOR_KELTO,
  QM_SENSOR_KELTO_SLIM,
  QM_SENSOR_GUBRIN,
  QM_SENSOR_DUNMORROW_7X7,
  QM_SENSOR_DUNMORROW_ASP,
  QM_SENSOR_BRACKENFELL,
  QM_SENSOR_KELTO_ASP,
  QM_SENSOR_DUNMORROW_6X6,
  QM_SENSOR_JORLA,
  QM_SENSOR_GUBRIN_FM_167,
  QM_SENSOR_PIRWEN_8X4,
  QM_SENSOR_PIRWEN_10X4,
  QM_SENSOR_TYPE_COUNT,
};

namespace qm {

inline constexpr int32_t kMaxSide = 255;  // positions are stored in bytes
inline constexpr int32_t kMaxFeatures = 250;
inline constexpr int32_t kMinPixels = 250;
inline constexpr int32_t kFeatureBufferSize = 4540;
inline constexpr int32_t kDefaultCapacity = 18;
inline constexpr int32_t kMaxCapacity = 81;  // a larger view graph would not fit a chunk's 16-bit length
inline constexpr int32_t kScoreFeatureCount = 34;
inline constexpr int32_t kMatchThreshold = 1000;
inline constexpr int32_t kStrongMatchThreshold = 1699;  // above it the probe may join the template
inline constexpr int32_t kMissing = 32767;              // a statistic that could not be measured

}  // namespace qm

struct qmState_t;
struct qmArena_t;
struct qmParameters_t;
struct qmViewMatch_t;

// For diagnostics: the features of one set and their partners in the other.
struct qmPairExport_t {
  struct Entry {
    int32_t mark;  // 255 when paired
    int32_t partner;
    int32_t x;
    int32_t y;
  } entries[qm::kMaxFeatures];
  int32_t count;
};
static_assert(sizeof(qmPairExport_t) == 4004);

// For diagnostics: the orientation of every extracted feature, in units of 2 degrees.
struct qmOrientExport_t {
  int32_t orientations[qm::kMaxFeatures];
  int32_t count;
};
static_assert(sizeof(qmOrientExport_t) == 1004);

struct qmVersion_t {
  uint8_t major;
  uint8_t minor;
  uint8_t patch;
  uint8_t build;
};

// The caller zeroes it and sets the three callbacks.
struct qmContext_t {
  qmVersion_t version;
  qmState_t* state;
  qmArena_t* arena;
  qmViewMatch_t* recordCopy;  // never written: QM_PARAM_COPY_RECORDS cannot be switched on
  int32_t* scoreFeatures;
  double* scoreDoubles;
  qmParameters_t* parameters;
  void* (*malloc)(uint32_t size);
  void (*free)(void* block);
  void (*memset)(void* block, int32_t value, uint32_t count);
  uint32_t reserved;
  qmPairExport_t* viewExport;  // one per view of the template; used only together with probeExport
  qmPairExport_t* probeExport;
  qmOrientExport_t* orientHook;
};

struct qmExtractStats_t {
  int32_t quality;   // 0 to 100
  uint8_t coverage;  // 0 to 100
};

struct qmEnrollStats_t {
  uint16_t progressMask;  // a bit per collected view
  uint8_t progressPercent;
  uint8_t reserved0;
  int32_t alignmentX;  // pixels from the last stored view to this image
  int32_t alignmentY;
  int32_t overlap;    // reserved, 0
  int32_t score;      // reserved, 0
  int32_t quality;    // -1 when the template was already complete
  int32_t redundant;  // likewise
  int32_t rejected;
  uint32_t bytesUsed;
  uint32_t views;
  uint16_t connectivityPercent;  // from qm_finalize_enrollment
  uint16_t reserved1;
  int32_t reserved2;
  int32_t failed;  // reserved, 0
  int32_t redundantCount;
  int32_t error;
};
static_assert(sizeof(qmEnrollStats_t) == 60);

struct qmMatchResult_t {
  int32_t score;  // 0 to 3000
  int32_t reserved[3];
  int32_t tx;  // the alignment of view 0 onto the probe, 16.16
  int32_t ty;
  int32_t cos;
  int32_t sin;
  int32_t updated;
  int32_t updateCount;
  int32_t updatedView;  // -1 when none
};
static_assert(sizeof(qmMatchResult_t) == 44);

QM_API uint32_t qm_init(qmContext_t* context);

// Frees everything the context holds, an unfinished enrollment or match included.
QM_API uint32_t qm_deinit(qmContext_t* context);

QM_API uint32_t qm_set_param(qmContext_t* context, int32_t id, int32_t value);
QM_API uint32_t qm_get_param(qmContext_t* context, int32_t id, int32_t* value);
QM_API uint32_t qm_set_pointer_param(qmContext_t* context, int32_t id, void* pointer);

// The size of the image that qm_extract takes.
QM_API uint32_t qm_extract_required_memory(qmContext_t* context, uint32_t* size, int32_t rows, int32_t cols);

// Fills a feature buffer from a row-major image of at least 250 pixels and at most 255 columns; rows beyond 255 are
// not looked at. The resolution is not used: ridges should be 6 to 7 pixels apart.
QM_API uint32_t qm_extract(qmContext_t* context, uint8_t* features, const uint8_t* image, int32_t rows, int32_t cols,
                           int32_t resolution, qmExtractStats_t* stats);

// Starts an enrollment for a template of `maxViews` views, or of the default capacity when that is 0.
QM_API uint32_t qm_initialize_enroll(qmContext_t* context, int32_t rows, int32_t cols, int32_t maxViews);

// Offers a feature buffer to a template of QM_PARAM_TEMPLATE_SIZE bytes, which the first call resets. QM_OK also when
// the image was rejected (see `stats`); QM_NOTHING_DONE when the template was already complete.
QM_API uint32_t qm_enroll(qmContext_t* context, uint8_t* tpl, qmEnrollStats_t* stats, uint8_t* features, int32_t rows,
                          int32_t cols, int32_t ignored);

// Ends the enrollment and, when a template is given, reports on it.
QM_API uint32_t qm_finalize_enrollment(qmContext_t* context, uint8_t* tpl, qmEnrollStats_t* stats);

// Prepares for probes of this size and templates of at most `capacity` views (0: the default).
QM_API uint32_t qm_initialize_match(qmContext_t* context, int32_t rows, int32_t cols, int32_t capacity);

// Scores a feature buffer against a template. After a strong match the template is updated in place, unless
// QM_PARAM_TEMPLATE_UPDATE is 0.
QM_API uint32_t qm_match(qmContext_t* context, qmMatchResult_t* result, uint8_t* tpl, uint8_t* features);

QM_API uint32_t qm_deinitialize_match(qmContext_t* context);
