#include "scs/config/scsConfigReply.h"

#include "dliUtil/scsTimeSlotTable.h"
#include "pal/os/palBytes.h"
#include "scs/scsSensor.h"

using namespace scs;

namespace {

qebResult_t lend(scsSensor_t* hSensor, qebBlobData_s scsSensorDevice_t::*blob, uint8_t*& data, uint32_t& size) {
  DeviceRef device{hSensor};
  if (!device) return device.error();
  data = ((*device).*blob).pData;
  size = ((*device).*blob).length;
  return QEB_RESULT_OK;
}

}  // namespace

qebResult_t scsSensorGetTimeSlotTable(scsSensor_t* hSensor, uint8_t** ppTable, uint32_t* pSize) {
  pal::Trace trace{kSystemGeneral};
  if (ppTable == nullptr || pSize == nullptr) {
    return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid TimeSlot table pointer.\n");
  }
  return trace.leave(lend(hSensor, &scsSensorDevice_t::timeSlotTable, *ppTable, *pSize));
}

qebResult_t scsSensorGetCfgReplyData(scsSensor_t* hSensor, uint8_t** ppData, uint32_t* pSize) {
  pal::Trace trace{kSystemGeneral};
  if (ppData == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid Config reply data pointer.\n");
  if (pSize == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid  Config reply data size pointer.\n");
  return trace.leave(lend(hSensor, &scsSensorDevice_t::configReply, *ppData, *pSize));
}

qebResult_t scsPelloryParseConfigReply(scsSensorDevice_t* pDevice, const qebBlobData_s* pReply) {
  pal::Trace trace{kSystemGeneral};
  if (pDevice == nullptr) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  qebBlobData_s table{};
  QEB_TRY(trace, scsPelloryFindTsTblInConfigReply(pReply, &table));

  qebBlobData_s& kept = pDevice->configReply;
  if (kept.pData != nullptr && kept.length == pReply->length) {
    pal::copyBytes(pal::bytesOf(kept), pal::bytesOf(*pReply));
  } else {
    pal::Buffer<> copy;
    if (copy.assign(pal::bytesOf(*pReply)) != QEB_RESULT_OK) return trace.outOfMemory(QEB_RESULT_GEN_INVALID);
    pal::deallocate(kept.pData);
    kept = copy.releaseBlob();
  }
  return trace.leave(scsPelloryFindTsTblInConfigReply(&kept, &pDevice->timeSlotTable));
}

qebResult_t scsFindTsTblInConfigReply(scsSensorDevice_t* pDevice, const qebBlobData_s* pReply, qebBlobData_s* pTable) {
  pal::Trace trace{kSystemGeneral};
  if (pDevice == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid sensor device pointer pointer.\n");
  if (pDevice->productFamily != SCS_PRODUCT_FAMILY_PELLORY) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  return trace.leave(scsPelloryFindTsTblInConfigReply(pReply, pTable));
}
