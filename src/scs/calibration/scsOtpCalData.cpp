// The factory's calibration data in the sensor's OTP ROM.
#include "scs/calibration/scsCalCommon.h"
#include "scs/device/scsIdentity.h"
#include "scs/device/scsServices.h"
#include "scs/protocol/scsModuleInfoCommands.h"

using namespace scs;

qebResult_t scs::findSensorFlex(pal::Log& log, scsSensor_t* hSensor, const dliFlexInfo_t*& flex) {
  uint32_t flexId = 0;
  QEB_TRY_OR(log, error, scsSensorGetFlexId(hSensor, &flexId), "scsSensorGetFlexId failed with status: %s\n");
  return findFlex(log, flexId, flex);
}

std::optional<OtpRecord> scs::findOtpRecord(const scsSensorDevice_t& device, uint32_t tag, uint32_t minimumSize) {
  const scsCalParams_t* block = device.calParams;
  if (block == nullptr) pal::Log{kSystemGeneral}.warn("calparams are null.\n");
  if (block == nullptr || block->otpTags == nullptr) return std::nullopt;

  // The ROM cannot be erased, so a record is corrected by writing another behind it.
  for (uint32_t i = block->otpTagCount; i-- > 0;) {
    const scsOtpRomTagEntry_t& entry = block->otpTags[i];
    if (entry.extendedTag != tag) continue;
    if (entry.length < minimumSize) break;
    return OtpRecord{{entry.pData, entry.length}, entry.tagWord};
  }
  return std::nullopt;
}

qebResult_t pelloryReadCalDataFromOTPROM(scsSensor_t* hSensor, uint32_t area, uint32_t* pTagCount,
                                         scsOtpRomTagEntry_t** ppTags) {
  pal::Trace trace{kSystemGeneral};
  scsFwVersion_t version{};
  QEB_TRY_OR(trace, warn, scsSensorGetFwVersion(hSensor, &version), "scsSensorGetFwVersion Failed with status : %s \n");
  if (!hasCalibrationFirmware(version)) return trace.leave(QEB_RESULT_GEN_NOT_IMPLEMENTED);

  uint32_t freeSpace = 0;
  QEB_TRY_OR(trace, warn,
             scsOtpRomTagFind(hSensor, 0, static_cast<uint8_t>(area), 0, 0, 0, &freeSpace, pTagCount, ppTags),
             "scsOtpRomTagFind failed with status: %s\n");
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t pelloryFindExtendedTagInOTPROMData(scsSensor_t* hSensor, uint32_t tag, qebBlobData_s* pBlob,
                                               uint32_t* pLocation) {
  pal::Trace trace{kSystemGeneral};
  if (pBlob == nullptr || pLocation == nullptr) return trace.leave(QEB_RESULT_GEN_ERROR);
  QEB_CHECK(checkHandle(trace, hSensor));
  const std::optional<OtpRecord> record = findOtpRecord(*hSensor->pSensorDevice, tag);
  if (!record) return trace.leave(QEB_RESULT_GEN_OBJECT_DOESNT_EXIST);

  pal::Buffer<> copy;
  if (copy.assign(record->bytes) != QEB_RESULT_OK) return trace.outOfMemory();
  pal::deallocate(pBlob->pData);
  *pBlob = {copy.size(), copy.release()};
  *pLocation = record->location;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t CheckRxMapDataInotpROM(scsSensor_t* hSensor) {
  pal::Trace trace{kSystemGeneral};
  const dliFlexInfo_t* flex = nullptr;
  QEB_CHECK(findSensorFlex(trace, hSensor, flex));
  QEB_CHECK(checkCalibrating(trace, hSensor));
  scsCalParams_t& block = *hSensor->pSensorDevice->calParams;
  if (block.rxMapUpdated == 1) return trace.warn(QEB_RESULT_OK, " Rx Map already updated.\n");

  pal::Buffer<> buffer;
  if (buffer.allocate(flex->rows) != QEB_RESULT_OK) return trace.outOfMemory();
  const pal::MutableBytes map = buffer.span();
  rxMapOf(block).replace(std::move(buffer));
  block.rxMapDataSize = 0;
  block.rxMapUpdated = 0;

  uint32_t count = 0;
  scsOtpRomTagEntry_t* records = nullptr;
  QEB_TRY_OR(trace, warn, pelloryReadCalDataFromOTPROM(hSensor, SCS_OTPROM_AREA_RX_MAP, &count, &records),
             "pelloryReadCalDataFromOTPROM Failed with error : %s\n");
  if (count != 0 && records[count - 1].length >= sizeof(calHeader_t)) {
    const scsOtpRomTagEntry_t& newest = records[count - 1];
    pal::copyBytes(map, OtpRecord{{newest.pData, newest.length}}.payload());
    block.rxMapUpdated = 1;
  }
  return trace.leave(scsFreeotpROMData(records, count));
}
