// Parameter entries, and the small parameters that any capture may carry.
#include "scs/calibration/calResults.h"
#include "scs/config/scsParamEntry.h"

using namespace scs;

namespace {

qebResult_t checkEntryLength(pal::Log& log, uint32_t length) {
  if (length <= UINT16_MAX) return QEB_RESULT_OK;
  return log.warn(QEB_RESULT_GEN_BAD_PARAM, "Parameter of %u bytes is too long.\n", length);
}

}  // namespace

qebResult_t scs::appendRecords(scsGetPrintCmd_t& command, pal::Buffer<> records) {
  pal::Log log{kSystemGeneral};
  QEB_CHECK(checkEntryLength(log, records.size()));
  scsGetPrintParam_t* entry = nullptr;
  QEB_CHECK(scsCreateGetprintParamEntry(nullptr, 0, &entry));
  entry->flags = SCS_GETPRINT_ENTRY_OWNS_DATA;
  entry->length = static_cast<uint16_t>(records.size());
  entry->pData = records.release();
  command.params.append(entry);
  return QEB_RESULT_OK;
}

qebResult_t scsCreateGetprintParamEntry(const uint8_t* pData, uint32_t length, scsGetPrintParam_t** ppEntry) {
  pal::Trace trace{kSystemGeneral};
  if (ppEntry == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid parameter ppParamEntry.\n");
  QEB_CHECK(checkEntryLength(trace, length));

  void* block = pal::allocate(sizeof(scsGetPrintParam_t) + length);
  if (block == nullptr) return trace.outOfMemory(QEB_RESULT_GEN_INVALID);
  auto* entry = new (block) scsGetPrintParam_t{};
  entry->length = static_cast<uint16_t>(length);
  entry->pData = reinterpret_cast<uint8_t*>(entry + 1);
  if (pData != nullptr) pal::copyBytes({entry->pData, length}, {pData, length});
  *ppEntry = entry;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsGetConfigReplyParam(scsSensorDevice_t* /*pDevice*/, scsGetPrintCmd_t* pCmd, uint32_t id) {
  pal::Trace trace{kSystemGeneral};
  if (pCmd == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid parameter pCmdGetprint.\n");
  return trace.leave(appendEmptyRecord(*pCmd, id));
}

qebResult_t scsGetCalibrationDataParam(scsSensorDevice_t* pDevice, scsGetPrintCmd_t* pCmd) {
  pal::Trace trace{kSystemGeneral};
  if (pCmd == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid parameter pCmdGetprint.\n");

  // Only an engineering tool gives a device calibration results.
  uint16_t length = 0;
  if (pDevice->hCalResults != nullptr) calResultsGetCalibrationDataBlob(pDevice->hCalResults, &length, nullptr);
  if (length == 0) return trace.leave(QEB_RESULT_OK);

  ParamEntry entry;
  QEB_TRY(trace, entry.create(length));
  calResultsGetCalibrationDataBlob(pDevice->hCalResults, &length, entry.bytes().data());
  entry.appendTo(*pCmd);
  return trace.leave(QEB_RESULT_OK);
}

void InitBwReductionParam(uint8_t* /*pData*/) {}

qebResult_t scsGetMotionParam(scsSensorDevice_t* /*pDevice*/, scsGetPrintCmd_t* pCmd, uint32_t /*arg*/) {
  constexpr uint32_t kBwReductionLength = 8;
  pal::Trace trace{kSystemGeneral};
  if ((pCmd->gpFlags & QEB_GETPRINT_PARAM_NO_MOTION) != 0 || pCmd->gpType != QEB_GETPRINT_TYPE_RAW) {
    return trace.leave(QEB_RESULT_OK);
  }
  return trace.leave(appendRecord(*pCmd, QEBFW_PARAM_BW_REDUCTION, kBwReductionLength,
                                  [](pal::MutableBytes data) { InitBwReductionParam(data.data()); }));
}
