#include "scs/config/qebFwParam.h"

#include <iterator>

#include "pal/os/palBytes.h"
#include "pal/os/palOwners.h"
#include "scs/scsDebug.h"

namespace scs {
namespace {

// Indexed by id. Tools parse these names out of logs, so the misspellings stay.
constexpr const char* kParamNames[] = {
    "No Operation", "Swipe", "Timeslot Configuration", "Register", "Register Set 32", "Register Operation 32",
    "Security", "WOE", "Motion 1", nullptr,
    // 10
    "CPUCLK", "Motion 2", "Calibration Block", "Sweep", "Zone Configuration", "Zones Per Sweep",
    "Lines Per Sweep Iteration", "Lines Per Sweep", "Total Zones", "CAL WOE Ctrl",
    // 20
    "Cal WOE Mask", "BW Reduciton", "AGC", "Reply Configuration", "Motion 3", "WOVAR", "Block MOde", "Bit Reduction",
    "Motion 4", "Calibration WOENF",
    // 30
    "Calibration", "Zone Configuration A", "Set Register 32", "Register Operation 32A", "Fingerprint Buffering",
    "Reply Config + Timeslot Table", "Baseline", "SO Alternate", "Finger Detect", "Finger Detect Sample Register",
    // 40
    "Finger Detect Scan Registers", "Timeslot Table Offset", "ACM Config", "ACM Control", "CEM Config", "CEM Control",
    "Image Reconstruction", "2D", "Line Update", "FDetect Timeslot Table",
    // 50
    "Register List 16", "Register list 32", "Timeslot Table 2D", "Timeslot Table Offset for Finger Detect",
    "Security Aligned", "WOF2", "WOE WOF", "Navigation", "WOE WOF2 Version2", "Cal WOE WOF2",
    // 60
    "Event Signal", "IFS Frame Stats", "SNR Method 4", "WOE WOF2 Version 3", "Calibrate WOE WOF2 Version 3",
    "Finger Detect Ratchet", "Data Encoder", "Line Update Transform", "Line Update InterLeave",
    "SO Table Values for Macros",
    // 70
    "Timeslot Macro Definitions", "Enable ASP Feature", "Baseline Frame", "Rx Select"};
static_assert(std::size(kParamNames) == QEBFW_PARAM_RXSELECT + 1);

// Walks a list until `stop` says so.
qebResult_t walk(const uint8_t* pList, uint32_t length, auto stop) {
  pal::Bytes list{pList, pList != nullptr ? length : 0};
  while (const qebFwParam_t* param = takeFwParam(list)) {
    if (stop(*param)) return QEB_RESULT_OK;
  }
  return list.empty() ? QEB_RESULT_OK : QEB_RESULT_GEN_INVALID;
}

}  // namespace

const qebFwParam_t* takeFwParam(std::span<const uint8_t>& list) {
  if (list.size() < kFwParamHeaderSize) return nullptr;
  const auto* param = reinterpret_cast<const qebFwParam_t*>(list.data());
  const size_t size = kFwParamHeaderSize + param->length;
  if (list.size() < size) return nullptr;
  list = list.subspan(size);
  return param;
}

std::span<uint8_t> writableData(std::span<uint8_t> list, const qebFwParam_t& param) {
  return list.subspan(static_cast<size_t>(param.data().data() - list.data()), param.length);
}

qebResult_t findDataEncoder(std::span<const uint8_t> list, DataEncoder& encoder) {
  constexpr uint32_t kEncoderLength = 8;
  const qebFwParam_t* param = nullptr;
  QEB_CHECK(scsSensorFindPrintParam(list.data(), list.size(), QEBFW_PARAM_DATA_ENCODER, &param));
  if (param == nullptr) return QEB_RESULT_OK;
  if (param->length != kEncoderLength) {
    return pal::Log{kSystemGeneral}.warn(QEB_RESULT_GEN_INVALID, "Invalid data encoder Parameter block\n");
  }
  pal::ByteReader in{param->data()};
  encoder = {in.u8(), in.u8(), in.u16()};
  return QEB_RESULT_OK;
}

const char* fwParamName(uint32_t id) {
  return id < std::size(kParamNames) && kParamNames[id] != nullptr ? kParamNames[id] : "Unknown";
}

}  // namespace scs

using namespace scs;

qebResult_t scsSensorEnumPrintParams(const uint8_t* pList, uint32_t length, scsPrintParamCallback_t callback,
                                     void* pContext) {
  pal::Trace trace{kSystemGeneral};
  if (callback == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid callback function.\n");
  return trace.leave(walk(pList, length, [&](const qebFwParam_t& param) { return callback(&param, pContext) != 0; }));
}

qebResult_t scsSensorFindPrintParam(const uint8_t* pList, uint32_t length, uint32_t id, const qebFwParam_t** ppParam) {
  pal::Trace trace{kSystemGeneral};
  if (ppParam == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid parameter pointer.\n");
  *ppParam = nullptr;
  return trace.leave(walk(pList, length, [&](const qebFwParam_t& param) {
    if (param.id == id) *ppParam = &param;
    return param.id == id;
  }));
}

qebResult_t scsGetParamBlobFromCfgData(const uint8_t* pCfgData, uint32_t length, uint32_t id, uint8_t** ppData,
                                       uint32_t* pDataLength, uint32_t* pFound) {
  pal::Trace trace{kSystemGeneral};
  if (pCfgData == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid configuration data pointer.\n");
  if (pDataLength == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid parameter length pointer.\n");

  const qebFwParam_t* param = nullptr;
  scsSensorFindPrintParam(pCfgData, length, id, &param);  // a truncated list just ends the search
  pal::Buffer<> copy;
  if (param == nullptr) {
    trace.status("%d parameter is not found.\n", id);
  } else if (ppData != nullptr && copy.assign(param->data()) != QEB_RESULT_OK) {
    return trace.outOfMemory(QEB_RESULT_GEN_INVALID);
  }

  *pDataLength = param != nullptr ? param->length : 0;
  if (ppData != nullptr) *ppData = copy.release();
  if (pFound != nullptr) *pFound = param != nullptr ? 1 : 0;
  return trace.leave(QEB_RESULT_OK);
}
