// The modules that find one value for each line: from the factory's records, or by measuring.
#include <algorithm>

#include "dliUtil/dliLine.h"
#include "dliUtil/dliStats.h"
#include "scs/calibration/scsCalCommon.h"
#include "scs/config/scsLineUpdateGroups.h"

using namespace scs;

namespace {

// ---- From the OTP ROM

// A record cut to its header and `rows` values.
std::optional<OtpRecord> findLineRecord(const scsSensorDevice_t& device, uint32_t tag, uint32_t rows) {
  const uint32_t size = sizeof(calHeader_t) + std::min<uint32_t>(rows, UINT16_MAX);
  std::optional<OtpRecord> record = findOtpRecord(device, tag, size);
  if (record) record->bytes = record->bytes.first(size);
  return record;
}

void describe(const CalValues& values, calHeader_t header, uint32_t otpLocation, uint8_t add, uint8_t width) {
  values.flags = header.flags;
  values.adjValue = header.adjValue;
  values.otpLocation = static_cast<uint16_t>(otpLocation);
  values.adjAdd = add;
  values.adjArrayWidth = width;
  values.adjArraySigned = 0;
  values.adjSigned = 0;
}

qebResult_t storePacked(pal::Log& log, const CalValues& values, calHeader_t header, pal::Bytes lines,
                        const char* packingFailed) {
  PackedValues packed;
  if (const qebResult_t result = packed.pack(lines); result != QEB_RESULT_OK) return log.warn(result, packingFailed);
  values.replace(std::move(packed.array));
  describe(values, header, 0, packed.add, packed.width);
  return QEB_RESULT_OK;
}

// Most line-update builders pack the offsets themselves or send them whole, and so need them raw.
bool keepsOffsetsRaw(const scsSensorDevice_t& device) {
  return isKeltoFamily(device) || isDunmorrowHpfVariant(device.flexId) || isOneOf(device.flexId, {218, 219});
}

qebResult_t storeOffsets(pal::Log& log, const scsSensorDevice_t& device, const CalValues& values,
                         const OtpRecord& record, const char* packingFailed) {
  if (!keepsOffsetsRaw(device)) return storePacked(log, values, record.header(), record.payload(), packingFailed);
  pal::Buffer<> copy;
  if (copy.assign(record.payload()) != QEB_RESULT_OK) return log.outOfMemory();
  values.replace(std::move(copy));
  describe(values, record.header(), record.location + sizeof(calHeader_t), record.header().adjValue, 8);
  return QEB_RESULT_OK;
}

// ---- By measuring

// The mean of each row of the processed baseline, less the middle level.
class RowDeviations {
 public:
  explicit RowDeviations(const scsBaselineData_t& baseline) : baseline_{baseline} {}

  uint32_t rows() const { return baseline_.height; }

  int32_t operator[](uint32_t row) const {
    constexpr uint32_t kEdge = 4;  // pixels at each end that do not count
    constexpr uint32_t kFirst = DLI_LINE_HEADER_LENGTH + kEdge;
    if (baseline_.width <= kFirst + kEdge) return -kMidLevel;
    const uint8_t* pixels = baseline_.pData + row * baseline_.width + kFirst;
    return static_cast<int32_t>(getLineAverage(pixels, baseline_.width - kFirst - kEdge)) - kMidLevel;
  }

  uint32_t countAtLevel(int32_t level) const {
    uint32_t count = 0;
    for (uint32_t row = 0; row < rows(); ++row) count += (*this)[row] == level - kMidLevel ? 1 : 0;
    return count;
  }

 private:
  const scsBaselineData_t& baseline_;
};

void nudge(uint8_t& value, int32_t steps) { value = static_cast<uint8_t>(std::clamp(value + steps, 0, UINT8_MAX)); }

// One step of LNA offset moves a row by 30 levels.
void adjustLnaOffsets(const pal::Log& log, const RowDeviations& deviations, pal::MutableBytes values) {
  constexpr int32_t kLevelsPerStep = 30;
  log.status("LNA offset calibration...\n");
  for (uint32_t row = 0; row < deviations.rows(); ++row) {
    nudge(values[row], -((deviations[row] + kLevelsPerStep / 2) / kLevelsPerStep));
  }
}

// The HP adder only darkens, by 1.8 levels a step, so every row is brought down to the darkest.
void adjustHpAdder(const pal::Log& log, const RowDeviations& deviations, pal::MutableBytes values) {
  uint32_t darkest = 0;
  for (uint32_t row = 1; row + 1 < deviations.rows(); ++row) {  // the last row is no candidate
    if (deviations[row] < deviations[darkest]) darkest = row;
  }
  const int32_t reference = deviations[darkest];
  log.status("HP_ADDER calibration...\n");
  log.status("minDeltaIndex = %d, minDelta = %d\n", darkest, reference);
  for (uint32_t row = 0; row < deviations.rows(); ++row) {
    const int32_t deviation = deviations[row];
    nudge(values[row], (deviation - reference) * 10 / 18);
    log.status("%4d, %4d, %4d\n", row, deviation, values[row]);
  }
}

using Adjust = void (*)(const pal::Log& log, const RowDeviations& deviations, pal::MutableBytes values);

// Captures a baseline under the values so far and corrects them; tells how many of its rows were saturated.
qebResult_t measureOnce(pal::Log& log, scsSensor_t* hSensor, CalBuffer values, uint8_t initial, Adjust adjust,
                        uint32_t& saturated) {
  QEB_CHECK(captureRawBaseline(log, hSensor));
  auto& slots = hSensor->pSensorDevice->baselineInfo.slots;
  const RowDeviations deviations{slots[SCS_BASELINE_SLOT_PROCESSED]};

  if (values.bytes().size() < deviations.rows()) {
    pal::Buffer<> fresh;
    if (fresh.allocate(deviations.rows()) != QEB_RESULT_OK) return log.outOfMemory();
    std::ranges::fill(fresh, initial);
    values.replace(std::move(fresh));
  }
  adjust(log, deviations, values.bytes());
  const uint32_t black = deviations.countAtLevel(0);
  const uint32_t white = deviations.countAtLevel(UINT8_MAX);
  log.status("%4d, %4d\n", black, white);
  saturated = black + white;

  // The baseline belongs to values that are no longer in force.
  for (const uint32_t index : {SCS_BASELINE_SLOT_CAPTURED, SCS_BASELINE_SLOT_PROCESSED}) {
    freeBuffers(slots[index]);
    slots[index] = {};
  }
  return QEB_RESULT_OK;
}

qebResult_t measure(pal::Log& log, scsSensor_t* hSensor, CalBuffer values, uint8_t initial, Adjust adjust) {
  constexpr uint32_t kToleratedRows = 2;
  constexpr uint32_t kMaxPasses = 3;
  // The LNA offsets and the HP adder are measured one after the other; what ended the one must not end the other.
  uint32_t& done = hSensor->pSensorDevice->offsetCalDone;
  done = 0;
  uint32_t before = UINT32_MAX;
  for (uint32_t pass = 1; done == 0; ++pass) {
    uint32_t saturated = 0;
    QEB_CHECK(measureOnce(log, hSensor, values, initial, adjust, saturated));
    if (saturated <= kToleratedRows) {
      done = 1;
    } else if (pass == kMaxPasses || saturated > before) {
      log.warn("Offset Cal failed after %d iterations\n", pass);  // the baseline check will judge the sensor
      values.clear();
      done = 1;
    }
    before = saturated;
  }
  return QEB_RESULT_OK;
}

}  // namespace

qebResult_t pelloryCalibrateCF1Module(scsSensor_t* /*hSensor*/, scsSensorDevice_t* pDevice, uint32_t rows) {
  pal::Trace trace{kSystemGeneral};
  const auto record = findLineRecord(*pDevice, QEBFW_OTPROM_EXTAGTYPE_PELLORY_CALDATA_CF1, rows);
  if (!record) return trace.warn(QEB_RESULT_OK, "CF1 OTPROM does not exist, using default values \n");
  scsCalParams_t& block = *pDevice->calParams;
  const pal::Bytes cf1 = record->payload();
  QEB_TRY(trace, storePacked(trace, cf1Of(block), record->header(), cf1, "scsPelloryCalCommDetCF1 failed \n"));

  // CF2 lies half a turn of the low nibble from CF1, under the first line's high nibble.
  pal::Buffer<> cf2;
  if (cf2.assign(cf1) != QEB_RESULT_OK) return trace.outOfMemory();
  for (uint8_t& value : cf2) value = static_cast<uint8_t>(((value + 8) & 0x0F) | (cf1[0] & 0xF0));
  return trace.leave(storePacked(trace, cf2Of(block), record->header(), cf2, "scsPelloryCalCommDetCF2 failed \n"));
}

qebResult_t pelloryCalibrateLNAGainModule(scsSensor_t* /*hSensor*/, scsSensorDevice_t* pDevice, uint32_t rows) {
  pal::Trace trace{kSystemGeneral};
  const auto record = findLineRecord(*pDevice, QEBFW_OTPROM_EXTAGTYPE_PELLORY_CALDATA_LNA_GAIN, rows);
  if (!record)
    return trace.warn(QEB_RESULT_OK, "LNA Gain parameters does not exist in OTPROM, using default values \n");
  return trace.leave(storePacked(trace, lnaGainOf(*pDevice->calParams), record->header(), record->payload(),
                                 "scsPelloryCalLNAGain failed \n"));
}

qebResult_t pelloryCalibratePGAGainModule(scsSensor_t* /*hSensor*/, scsSensorDevice_t* pDevice, uint32_t rows) {
  pal::Trace trace{kSystemGeneral};
  const auto record = findLineRecord(*pDevice, QEBFW_OTPROM_EXTAGTYPE_PELLORY_CALDATA_PGA_GAIN, rows);
  if (!record)
    return trace.warn(QEB_RESULT_OK, "PGA Gain parameters does not exist in OTPROM, using default values \n");
  return trace.leave(storePacked(trace, pgaGainOf(*pDevice->calParams), record->header(), record->payload(),
                                 "scsPelloryCalPGAGain failed \n"));
}

qebResult_t pelloryCalibratePGAOffsetModule(scsSensor_t* /*hSensor*/, scsSensorDevice_t* pDevice, uint32_t rows) {
  pal::Trace trace{kSystemGeneral};
  const auto record = findLineRecord(*pDevice, QEBFW_OTPROM_EXTAGTYPE_PELLORY_CALDATA_PGA_OFFSET, rows);
  if (!record) {
    return trace.warn(QEB_RESULT_OK, "PGA Offset parameters does not exist in OTPROM, using default values \n");
  }
  trace.status("Using OTPROM data for PGA offset\n");
  return trace.leave(
      storeOffsets(trace, *pDevice, pgaOffsetOf(*pDevice->calParams), *record, "scsPelloryCalPGAOffset failed \n"));
}

qebResult_t pelloryCalibrateLNAOffsetModule(scsSensor_t* hSensor, scsSensorDevice_t* pDevice, uint32_t rows) {
  pal::Trace trace{kSystemGeneral};
  if (const auto record = findLineRecord(*pDevice, QEBFW_OTPROM_EXTAGTYPE_PELLORY_CALDATA_LNA_OFFSET, rows)) {
    trace.warn("Using OTPROM data for LNA offset, flags = %08x, adjValue = %d\n", record->header().flags,
               record->header().adjValue);
    trace.status("Data exists in OTPROM numReceivers = %d \n", rows);
    const CalValues offsets = lnaOffsetOf(*pDevice->calParams);
    QEB_TRY(trace, storeOffsets(trace, *pDevice, offsets, *record, "scsPelloryCalLNAOffset failed \n"));
    if (!keepsOffsetsRaw(*pDevice)) trace.status(" *** lnaOffsetDataSize = %d\n", offsets.size);
    return trace.leave(QEB_RESULT_OK);
  }
  if (isKeltoFamily(*pDevice)) {
    return trace.warn(QEB_RESULT_OK, "LNA Calibration data not found in OTPROM.Skipping LNA OFFSET calibration");
  }
  trace.warn("LNA Offset parameters does not exist in OTPROM, find using algorithm \n");
  QEB_TRY_OR(trace, warn, pelloryDeviceCalLnaOffset(hSensor), "pelloryDeviceCalLnaOffset Failed with error : %s\n");
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t pelloryCalibrateHPOffsetModule(scsSensor_t* hSensor, scsSensorDevice_t* /*pDevice*/, uint32_t /*rows*/) {
  pal::Trace trace{kSystemGeneral};
  QEB_TRY_OR(trace, warn, pelloryDeviceCalHpAdderOffset(hSensor),
             "pelloryCalibrateHPOffsetModule Failed with error : %s\n");
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t pelloryDeviceCalLnaOffset(scsSensor_t* hSensor) {
  pal::Trace trace{kSystemGeneral};
  QEB_CHECK(checkCalibrating(trace, hSensor));
  const CalValues offsets = lnaOffsetOf(*hSensor->pSensorDevice->calParams);
  return trace.leave(measure(trace, hSensor, offsets, kNeutralLnaOffset, adjustLnaOffsets));
}

qebResult_t pelloryDeviceCalHpAdderOffset(scsSensor_t* hSensor) {
  pal::Trace trace{kSystemGeneral};
  QEB_CHECK(checkCalibrating(trace, hSensor));
  const CalBuffer values = hpAdderOf(*hSensor->pSensorDevice->calParams);
  values.clear();
  return trace.leave(measure(trace, hSensor, values, 0, adjustHpAdder));
}
