// The device's baseline slots: copying, validating, backing up and restoring them.
#include "dliUtil/dliLine.h"
#include "pal/os/palSettings.h"
#include "pal/os/palString.h"
#include "scs/calibration/scsCalCommon.h"

using namespace scs;

namespace {

// Status, width, height, and whether data and a line follow.
constexpr uint32_t kSlotHeaderSize = 20;
constexpr uint32_t kBackupHeaderSize = SCS_BASELINE_SLOT_COUNT * kSlotHeaderSize;

// The bytes of one slot, wherever they lie.
struct SlotBytes {
  pal::Bytes data;
  pal::Bytes line;
};

SlotBytes bytesOf(const scsBaselineData_t& slot) {
  if (slot.pData == nullptr || slot.height == 0) return {};
  return {{slot.pData, slot.width * slot.height}, {slot.pLine, slot.pLine != nullptr ? slot.width : 0}};
}

// Gives a slot copies of the bytes as its buffers, or leaves it as it is.
qebResult_t copyInto(scsBaselineData_t& slot, SlotBytes bytes) {
  pal::Buffer<> data;
  pal::Buffer<> line;
  if (!bytes.data.empty()) QEB_CHECK(data.assign(bytes.data));
  if (!bytes.line.empty()) QEB_CHECK(line.assign(bytes.line));
  slot.pData = data.release();
  slot.pLine = line.release();
  return QEB_RESULT_OK;
}

qebResult_t _scsCloneBaselineData(const scsBaselineData_t& source, scsBaselineData_t& destination) {
  scsBaselineData_t clone = source;
  if (copyInto(clone, bytesOf(source)) != QEB_RESULT_OK) {
    return pal::Log{kSystemGeneral}.outOfMemory(QEB_RESULT_GEN_INVALID);
  }
  destination = clone;
  return QEB_RESULT_OK;
}

// Reads the slots of a backup, without buffers, and where their bytes lie in it.
bool parseBackup(pal::Bytes backup, scsBaselineInfo_t& info, std::span<SlotBytes, SCS_BASELINE_SLOT_COUNT> contents) {
  pal::ByteReader headers{backup.first(kBackupHeaderSize)};
  pal::ByteReader body{backup.subspan(kBackupHeaderSize)};
  for (uint32_t i = 0; i < SCS_BASELINE_SLOT_COUNT; ++i) {
    scsBaselineData_t& slot = info.slots[i];
    slot = {static_cast<scsBaselineStatus_t>(headers.u32()), headers.u32(), headers.u32()};
    const bool hasData = headers.u32() != 0 && slot.width != 0 && slot.height != 0;
    const bool hasLine = headers.u32() != 0 && hasData;
    if (hasData) contents[i].data = body.bytes(uint64_t{slot.width} * slot.height);
    if (hasLine) contents[i].line = body.bytes(slot.width);
  }
  return body.ok() && body.remaining() == 0;
}

}  // namespace

void scs::freeBuffers(scsBaselineData_t& slot) {
  pal::deallocate(std::exchange(slot.pData, nullptr));
  pal::deallocate(std::exchange(slot.pLine, nullptr));
}

qebResult_t scsSensorGetBaseLineInfo(scsSensor_t* hSensor, scsBaselineInfo_t** ppBaselineInfo) {
  pal::Trace trace{kSystemGeneral};
  if (ppBaselineInfo == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid baseline info pointer.\n");
  DeviceRef device{hSensor};
  if (!device) return trace.leave(device.error());
  *ppBaselineInfo = &device->baselineInfo;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsCloneBaseLineInfo(const scsBaselineInfo_t* pSrc, scsBaselineInfo_t* pDst) {
  pal::Trace trace{kSystemGeneral};
  if (pSrc == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid source baseline info pointer.\n");
  if (pDst == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid destination baseline info pointer.\n");
  for (const uint32_t i : {SCS_BASELINE_SLOT_CAPTURED, SCS_BASELINE_SLOT_FIRST, SCS_BASELINE_SLOT_PROCESSED}) {
    if (pSrc->slots[i].pData == nullptr) continue;
    QEB_TRY_OR(trace, warn, _scsCloneBaselineData(pSrc->slots[i], pDst->slots[i]),
               "_scsCloneBaselineData failed with return value %s\n");
  }
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsFreeBaseLineInfo(scsBaselineInfo_t* pBaselineInfo) {
  pal::Trace trace{kSystemGeneral};
  if (pBaselineInfo == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid baseline info pointer.\n");
  for (scsBaselineData_t& slot : pBaselineInfo->slots) freeBuffers(slot);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSensorValidateAndProcessBaseLineData(scsSensor_t* hSensor, scsBaselineData_t* pBaselineToValidate,
                                                    scsBaselineData_t* pBaselineProcessed, uint32_t bValidate) {
  pal::Trace trace{kSystemGeneral};
  if (pBaselineToValidate == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "pBaselineToValidate is null.\n");
  if (pBaselineProcessed == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "pBaselineProcessed is null.\n");
  DeviceRef device{hSensor};
  if (!device) return trace.leave(device.error());
  const dliFlexInfo_t* flex = nullptr;
  QEB_CHECK(findFlex(trace, device->flexId, flex));

  // Each sensor keeps its own variance, under its serial number.
  const scsFwVersion_t version = fwVersionOf(*device);
  const uint8_t* serial = version.serialNumber;
  char key[sizeof(pal::kKeySensor) + 1 + 2 * sizeof(version.serialNumber)];
  palSprintf(key, sizeof(key), "%s\\%02X%02X%02X%02X%02X%02X", pal::kKeySensor, serial[0], serial[1], serial[2],
             serial[3], serial[4], serial[5]);
  const pal::Setting storedVariance{key, "baselineVariance", device->baselineVariance};

  uint32_t variance = storedVariance.read();
  QEB_TRY_OR(trace, warn,
             ProcessBaselineData(flex, device->timeSlotTable.pData, device->timeSlotTable.length, device->bitDepth,
                                 DLI_LINE_HEADER_LENGTH, pBaselineToValidate, &variance, pBaselineProcessed, bValidate),
             "ProcessBaselineData failed with return value %s\n");
  if (variance != device->baselineVariance) {
    storedVariance.write(variance);
    device->baselineVariance = variance;
  }
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSensorBaseLineInfoBackup(scsSensor_t* hSensor, qebBlobData_s* pBlob) {
  pal::Trace trace{kSystemGeneral};
  if (pBlob == nullptr) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  DeviceRef device{hSensor};
  if (!device) return trace.leave(device.error());
  const auto& slots = device->baselineInfo.slots;

  uint32_t size = kBackupHeaderSize;
  for (const scsBaselineData_t& slot : slots) size += bytesOf(slot).data.size() + bytesOf(slot).line.size();
  QEB_TRY(trace, requireRoom(*pBlob, size));

  pal::ByteWriter out{pal::bytesOf(*pBlob)};
  for (const scsBaselineData_t& slot : slots) {
    out.u32(slot.status).u32(slot.width).u32(slot.height).u32(slot.pData != nullptr).u32(slot.pLine != nullptr);
  }
  for (const scsBaselineData_t& slot : slots) out.bytes(bytesOf(slot).data).bytes(bytesOf(slot).line);
  pBlob->length = size;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSensorBaseLineInfoRestore(scsSensor_t* hSensor, const qebBlobData_s* pBlob) {
  pal::Trace trace{kSystemGeneral};
  if (pBlob == nullptr) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  DeviceRef device{hSensor};
  if (!device) return trace.leave(device.error());
  scsFreeBaseLineInfo(&device->baselineInfo);

  const pal::Bytes backup = pal::bytesOf(*pBlob);
  if (backup.size() < kBackupHeaderSize) {
    return trace.warn(QEB_RESULT_GEN_UNEXPECTED_FORMAT, "Incorrect Baseline data header is provided\n");
  }
  scsBaselineInfo_t info{};
  SlotBytes contents[SCS_BASELINE_SLOT_COUNT];
  if (!parseBackup(backup, info, contents)) {
    return trace.warn(QEB_RESULT_GEN_UNEXPECTED_FORMAT, "Incorrect Baseline data is provided\n");
  }

  for (uint32_t i = 0; i < SCS_BASELINE_SLOT_COUNT; ++i) {
    if (copyInto(info.slots[i], contents[i]) != QEB_RESULT_OK) {
      scsFreeBaseLineInfo(&info);
      return trace.outOfMemory();
    }
  }
  device->baselineInfo = info;
  return trace.leave(QEB_RESULT_OK);
}
