// Firmware parameter records: the body of a GET_PRINT command and of a print configuration.
#pragma once

#include <jox/qebTypes.h>

#include <cstdint>
#include <span>

enum qebFwParamId_t : uint16_t {
  QEBFW_PARAM_NOOP = 0,
  QEBFW_PARAM_REGOP32 = 5,
  QEBFW_PARAM_SECURITY = 6,
  QEBFW_PARAM_SWEEP = 13,
  QEBFW_PARAM_BW_REDUCTION = 21,
  QEBFW_PARAM_REPLY_CONFIGURATION = 23,
  QEBFW_PARAM_SETREG32 = 32,
  QEBFW_PARAM_REPLY_CONFIG_TSTBL = 35,
  QEBFW_PARAM_BASELINE = 36,
  QEBFW_PARAM_FDETECT = 38,
  QEBFW_PARAM_TSTBLOFF = 41,
  QEBFW_PARAM_ACM_CONFIG = 42,
  QEBFW_PARAM_ACM_CONTROL = 43,
  QEBFW_PARAM_CEM_CONFIG = 44,
  QEBFW_PARAM_CEM_CONTROL = 45,
  QEBFW_PARAM_IMAGE_RECON = 46,
  QEBFW_PARAM_2D = 47,
  QEBFW_PARAM_LINEUPD = 48,
  QEBFW_PARAM_REGLIST16 = 50,
  QEBFW_PARAM_REGLIST32 = 51,
  QEBFW_PARAM_TSCONFIG = 52,
  QEBFW_PARAM_TSTBLOFF_FDETECT = 53,
  QEBFW_PARAM_SECURITY_ALIGNED = 54,
  QEBFW_PARAM_WOF2 = 55,
  QEBFW_PARAM_WOE_WOF2_V2 = 58,
  QEBFW_PARAM_WOE_WOF2_V3 = 63,
  QEBFW_PARAM_CAL_WOE_WOF2_V3 = 64,
  QEBFW_PARAM_DATA_ENCODER = 66,
  QEBFW_PARAM_LINEUPD_TRANSFORM = 67,
  QEBFW_PARAM_LINEUPD_INTERLEAVE = 68,
  QEBFW_PARAM_MACRO_SO_TABLE = 69,
  QEBFW_PARAM_TSMACRO = 70,
  QEBFW_PARAM_ENABLE_ASP = 71,
  QEBFW_PARAM_BASELINE_FRAME = 72,
  QEBFW_PARAM_RXSELECT = 73,
  QEBFW_PARAM_AUTORESTART = 75,
  QEBFW_PARAM_SCM_WOF = 76,
  QEBFW_PARAM_FDETECT_10US = 78,  // finger detect with its poll times in units of 10 microseconds
  QEBFW_PARAM_UNKNOWN = 0xFFFF,
};

// The head of a record as it lies in a list: little-endian, unaligned, followed directly by `length` data bytes.
struct [[gnu::packed, gnu::may_alias]] qebFwParam_t {
  uint16_t id;
  uint16_t length;

  std::span<const uint8_t> data() const { return {reinterpret_cast<const uint8_t*>(this + 1), length}; }
};
static_assert(sizeof(qebFwParam_t) == 4 && alignof(qebFwParam_t) == 1);

// A non-zero answer ends the walk.
using scsPrintParamCallback_t = uint32_t (*)(const qebFwParam_t* pParam, void* pContext);

// Calls `callback` for each record of a list. A truncated record ends the walk with QEB_RESULT_GEN_INVALID.
JOX_API qebResult_t scsSensorEnumPrintParams(const uint8_t* pList, uint32_t length, scsPrintParamCallback_t callback,
                                             void* pContext);

// Finds the first record with the id. An absent record is no failure: *ppParam is then null.
JOX_API qebResult_t scsSensorFindPrintParam(const uint8_t* pList, uint32_t length, uint32_t id,
                                            const qebFwParam_t** ppParam);

// Hands out a copy, which the caller frees, of the data of the first record with the id. `ppData` and `pFound` may be
// null.
JOX_API qebResult_t scsGetParamBlobFromCfgData(const uint8_t* pCfgData, uint32_t length, uint32_t id, uint8_t** ppData,
                                               uint32_t* pDataLength, uint32_t* pFound);

namespace scs {

inline constexpr uint32_t kFwParamHeaderSize = sizeof(qebFwParam_t);

// Takes the first record off the front of `list`. At a truncated record (or the end) it answers null and leaves the
// list as it is.
const qebFwParam_t* takeFwParam(std::span<const uint8_t>& list);

// The data of a record that lies in `list`, for changing it in place.
std::span<uint8_t> writableData(std::span<uint8_t> list, const qebFwParam_t& param);

// How the sensor encodes the samples of a line.
struct DataEncoder {
  enum : uint8_t { kCdm4 = 1, kCdm16 = 2 };

  uint8_t encoding = 0;
  uint8_t offset = 0;  // of the first encoded sample in a line
  uint16_t samples = 0;
};

// Reads the data-encoder record of a list. Without one, `encoder` stays as it is.
qebResult_t findDataEncoder(std::span<const uint8_t> list, DataEncoder& encoder);

// The display name of a record id; "Unknown" for an id without one.
const char* fwParamName(uint32_t id);

}  // namespace scs
