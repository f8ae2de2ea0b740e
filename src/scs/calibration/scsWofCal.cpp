// The modules that find the gain and the thresholds of the wake-on-finger detectors.
#include "pal/os/palSettings.h"
#include "scs/calibration/scsCalCommon.h"
#include "scs/protocol/scsSystemCommands.h"
#include "scs/protocol/scsWofCommands.h"

using namespace scs;

namespace {

constexpr uint32_t kKeltoControl = 0xC4;  // also the SCM detector's
constexpr uint32_t kWof2Control = 0xCC;
constexpr uint8_t kScmThreshold = 0x44;
constexpr uint8_t kScmThresholdOf289 = 0x88;

// The fields of a threshold word, each of which takes the low byte of its value.
constexpr uint32_t wordOf(uint32_t byte0, int32_t byte1, int32_t byte2, int32_t byte3) {
  const auto field = [](int32_t value, uint32_t shift) { return (static_cast<uint32_t>(value) & 0xFF) << shift; };
  return (byte0 & 0xFF) | field(byte1, 8) | field(byte2, 16) | field(byte3, 24);
}

bool isOf289Family(const scsSensorDevice_t& device) { return isOneOf(device.flexId, {289, 2891, 2893}); }

// ---- From the OTP ROM

// What the factory measured. A finger lowers the level.
struct FactoryLevels {
  int32_t noFinger;
  int32_t finger;
  int32_t gain;
};

std::optional<FactoryLevels> findLevels(const scsSensorDevice_t& device, uint32_t tag) {
  const std::optional<OtpRecord> record = findOtpRecord(device, tag, sizeof(calHeader_t) + 3);
  if (!record) return std::nullopt;
  pal::ByteReader in{record->payload()};
  return FactoryLevels{in.u8(), in.u8(), in.u8()};
}

struct Thresholds {
  int32_t low;
  int32_t high;
};

Thresholds wof2Thresholds(const pal::Log& log, const scsSensorDevice_t& device, const FactoryLevels& levels) {
  const int32_t computed = levels.finger + (levels.noFinger - levels.finger) * 2 / 3;
  log.status("!!! Obtained from equation !!! thresh value = %d\n", computed);
  const int32_t low = pal::Setting<int32_t>{pal::kKeyCapture, "low_thresh", computed}.read();
  log.status("From OTPROM calculated low_thresh= %d\n", low);

  if (isOneOf(device.flexId, {304, 380, 1304, 3041, 3042})) return {levels.noFinger - 8, levels.noFinger - 2};
  const uint8_t type = fwVersionOf(device).productType;
  if (type == kTypeKelto) return {levels.noFinger - 6, levels.noFinger - 6};
  if (type == kTypeKelto2) return {levels.noFinger - 6, levels.noFinger - 2};
  return {low, levels.finger};
}

Thresholds scmThresholds(uint8_t productType, int32_t noFinger) {
  if (productType == kTypeKelto) return {noFinger - 6, noFinger - 6};
  if (productType == kTypeKelto2) return {noFinger - 6, noFinger};
  if (productType == kTypeDunmorrow) return {noFinger - 3, noFinger - 3};
  return {0, 0};
}

// One variant, if the factory noted its temperature, has the firmware search in place of the factory's values.
qebResult_t searchAtPresentTemperature(pal::Log& log, scsSensor_t* hSensor) {
  struct Poke {
    uint32_t address;
    uint32_t value;
  };
  constexpr Poke kAnalogTestSetup[] = {{0x800003A0, 0xF}, {0x80000374, 0xE}};

  scsSensorDevice_t& device = *hSensor->pSensorDevice;
  const auto record = findOtpRecord(device, QEBFW_OTPROM_EXTAGTYPE_PELLORY_CALDATA_TEMPERATURE, sizeof(uint16_t));
  if (!record) {
    log.status("Temperature Tag not found in OTPROM\n");
    device.bWof2CalibSucceeded = 1;
    return QEB_RESULT_GEN_OBJECT_DOESNT_EXIST;
  }
  log.status("From OTPROM temperature= %d\n", pal::ByteReader{record->bytes}.u16());
  for (const Poke& poke : kAnalogTestSetup) {
    QEB_TRY_OR(log, error, scsSensorPoke(hSensor, poke.address, poke.value, sizeof(poke.value)),
               "Failed to write SCM_ANALOG_TEST register\n");
  }
  QEB_TRY_OR(log, warn, pelloryDeviceCalWof2_Kelto(hSensor), "pelloryDeviceCalWof2 Failed with error : %s\n");
  device.bWof2CalibSucceeded = 1;  // a search that found nothing has left the factory's thresholds
  return QEB_RESULT_OK;
}

// ---- The firmware's search

// Reply size, gains (max, min, start, step), thresholds (max, min), poll time, debug, zone, then the detector's words.
constexpr scsCalWof2Param_t kTwoZoneSearch{0, 230, 10, 2, 10, 63, 1, 1, 0, 0, 31, 0x401004, 0xFF00CC, 0x3F00FF00};
constexpr scsCalWof2Param_t kKeltoSearch{0, 100, 100, 100, 1, 50, 10, 1, 1, 0, 31, 0x401004, 0xFF00C4, 0};
constexpr scsCalWof2Param_t kKelto2Search{0, 3, 1, 1, 1, 50, 30, 1, 1, 0, 2000, 0x401004, 0xFF00CC, 0};

constexpr uint32_t kStepResultSize = 12;

scsCalWof2Param_t withSettings(scsCalWof2Param_t search) {
  const auto load = []<typename Field>(Field& field, const char* name) {
    field = pal::Setting<Field>{pal::kKeyCalWof2, name, field}.read();
  };
  load(search.maxGain, "max_gain");
  load(search.minGain, "min_gain");
  load(search.startGain, "start_gain");
  load(search.stepGain, "step_gain");
  load(search.maxThresh, "max_thresh");
  load(search.minThresh, "min_thresh");
  load(search.pollTime, "polltime");
  load(search.debug, "debug");
  load(search.wof2Ctrl1, "wof2_ctrl1");
  load(search.wof2Ctrl2, "wof2_ctrl2");
  load(search.wof2Thresh, "wof2_thresh");
  load(search.wof2ThreshZ1, "wof2_threshz1");
  return search;
}

// With `debug` the firmware reports its steps too: `resultsFor` tells how many a number of gains makes.
qebResult_t prepareReply(pal::Log& log, scsCalWof2Param_t& search, pal::Buffer<>& buffer, auto resultsFor) {
  constexpr uint32_t kHeadSize = 6;
  constexpr uint32_t kQuietResults = 2;
  if (search.stepGain == 0) return log.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid step_gain value\n");
  const uint32_t gains = (uint32_t{search.maxGain} - search.minGain) / search.stepGain + 1;
  const uint32_t results = search.debug != 0 ? resultsFor(gains) : kQuietResults;
  search.replySize = static_cast<uint16_t>(kHeadSize + results * kStepResultSize);
  return buffer.allocate(search.replySize) == QEB_RESULT_OK ? QEB_RESULT_OK : log.outOfMemory(QEB_RESULT_GEN_INVALID);
}

struct Found {
  uint8_t gain;
  uint8_t threshold;
};

// A search that finds nothing is no failure; it leaves `found` empty.
qebResult_t searchZone(pal::Log& log, scsSensor_t* hSensor, scsCalWof2Param_t search, uint32_t zone,
                       pal::Buffer<>& buffer, std::optional<Found>& found) {
  constexpr uint32_t kLastStateOffset = 8;
  constexpr int32_t kNoResult = -1;
  search.calFlags = static_cast<uint8_t>(zone + 1);
  qebBlobData_s reply = buffer.blob();
  if (const qebResult_t result = scsSensorCalWof2(hSensor, &search, &reply); result != QEB_RESULT_OK) {
    return log.warn(result, "WOF2 Calibration for Zone%d failed with result %s\n", zone, DbgQebResult(result));
  }

  // The buffer has room for the reply's head as well, so a length that has not shrunk means that nothing was copied.
  const bool complete = reply.length >= kStepResultSize && reply.length < buffer.size();
  pal::ByteReader last{complete ? pal::bytesOf(reply).last(kStepResultSize - kLastStateOffset) : pal::MutableBytes{}};
  const int32_t lastState = complete ? last.u8() : kNoResult;
  if (lastState != 0)
    return log.warn(QEB_RESULT_OK, "WOF2 Calibration for Zone%d failed, last state= %d\n", zone, lastState);
  found = Found{last.u8(), last.u8()};
  return QEB_RESULT_OK;
}

}  // namespace

qebResult_t pelloryCalibrateWof2(scsSensor_t* hSensor) {
  pal::Trace trace{kSystemGeneral};
  QEB_CHECK(checkHandle(trace, hSensor));
  scsSensorDevice_t& device = *hSensor->pSensorDevice;
  // A backup brings the thresholds but not the factory's records, so they could not be derived again.
  const bool restored = device.calParams != nullptr && device.calParams->restored;
  if (restored && device.bWof2CalibSucceeded == 1) return trace.leave(QEB_RESULT_OK);
  device.bWof2CalibSucceeded = 0;

  const std::optional<FactoryLevels> levels = findLevels(device, QEBFW_OTPROM_EXTAGTYPE_PELLORY_CALDATA_WOF2);
  if (!levels && isKeltoFamily(device)) {
    return trace.warn(QEB_RESULT_OK, "Wof2 Calibration data not found in OTPROM.Skipping Wof2 calibration\n");
  }
  if (!levels) {
    return trace.warn(QEB_RESULT_GEN_OBJECT_DOESNT_EXIST,
                      "Wof2 parameters does not exist in OTPROM, find using algorithm \n");
  }
  trace.status("From OTPROM thresh_nofinger= %d, thresh_finger= %d, startGain= %d\n", levels->noFinger, levels->finger,
               levels->gain);

  const auto [low, high] = wof2Thresholds(trace, device, *levels);
  const uint32_t control = fwVersionOf(device).productType == kTypeKelto ? kKeltoControl : kWof2Control;
  device.wof2_thresh = wordOf(control, low, high, levels->gain);
  trace.status("WOF2 Readfrom OTP successful for zone0. gain= %d, low thresh= %d, high thresh= %d, wof2_thresh= 0x%X\n",
               levels->gain, low, high, device.wof2_thresh);
  if (device.flexId == 2291) return trace.leave(searchAtPresentTemperature(trace, hSensor));
  device.bWof2CalibSucceeded = 1;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t pelloryDeviceCalWof2_Kelto(scsSensor_t* hSensor) {
  constexpr uint32_t kResultsPerGain = 8;
  constexpr int32_t kHysteresis = 4;
  pal::Trace trace{kSystemGeneral};
  QEB_CHECK(checkHandle(trace, hSensor));
  scsSensorDevice_t& device = *hSensor->pSensorDevice;
  device.bWof2CalibSucceeded = 0;

  scsCalWof2Param_t search = withSettings(fwVersionOf(device).productType == kTypeKelto ? kKeltoSearch : kKelto2Search);
  if (isOf289Family(device)) {
    search.maxGain = search.minGain = search.startGain = 200;
    search.maxThresh = 63;
    search.minThresh = 1;
  }
  pal::Buffer<> reply;
  QEB_CHECK(prepareReply(trace, search, reply, [](uint32_t gains) { return gains * kResultsPerGain; }));
  std::optional<Found> found;
  QEB_TRY(trace, searchZone(trace, hSensor, search, 0, reply, found));
  if (!found) return trace.warn(QEB_RESULT_OK, "\n\n ** pSensorDevice->bWof2CalibSucceeded = QEB_FALSE; \n \n");

  device.wof2_thresh = wordOf(search.wof2Thresh, found->threshold - kHysteresis, found->threshold, found->gain);
  device.bWof2CalibSucceeded = 1;
  for (const char* line :
       {"\n\n * WOF2 Calibration successful for zone0. gain= 0x%X, thresh= 0x%X, wof2_thresh= 0x%X\n\n",
        "\n\n *S WOF2 Calibration successful for zone0. gain= 0x%X, thresh= 0x%X, wof2_thresh= 0x%X\n\n"}) {
    trace.status(line, found->gain, found->threshold, device.wof2_thresh);
  }
  return trace.warn(QEB_RESULT_OK, "\n\n ** pSensorDevice->bWof2CalibSucceeded = QEB_TRUE; \n \n");
}

qebResult_t pelloryDeviceCalWof2(scsSensor_t* hSensor) {
  pal::Trace trace{kSystemGeneral};
  QEB_CHECK(checkHandle(trace, hSensor));
  scsSensorDevice_t& device = *hSensor->pSensorDevice;
  device.bWof2CalibSucceeded = 0;

  scsCalWof2Param_t search = withSettings(kTwoZoneSearch);
  const uint32_t thresholds = uint32_t{search.maxThresh} - search.minThresh;
  pal::Buffer<> reply;
  QEB_CHECK(prepareReply(trace, search, reply, [&](uint32_t gains) { return gains * thresholds / 2; }));

  std::optional<Found> zone0;
  searchZone(trace, hSensor, search, 0, reply, zone0);  // zone 1 is searched whatever becomes of this one
  if (zone0) {
    device.wof2_thresh = wordOf(search.wof2Thresh, zone0->threshold, zone0->threshold, zone0->gain);
    trace.status("WOF2 Calibration successful for zone0. gain= %d, thresh= %d, wof2_thresh= 0x%X\n", zone0->gain,
                 zone0->threshold, device.wof2_thresh);
  }

  std::optional<Found> zone1;
  QEB_TRY(trace, searchZone(trace, hSensor, search, 1, reply, zone1));
  if (zone1) {
    device.wof2_threshz1 = wordOf(0, zone1->gain, zone1->threshold, zone1->threshold);
    trace.status("WOF2 Calibration successful for zone1. gain= %d, thresh= %d, wof2_threshz1= 0x%X\n", zone1->gain,
                 zone1->threshold, device.wof2_threshz1);
  }
  device.bWof2CalibSucceeded = zone0 && zone1 ? 1 : 0;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t pelloryCalibrateScmWof(scsSensor_t* hSensor) {
  pal::Trace trace{kSystemGeneral};
  QEB_CHECK(checkHandle(trace, hSensor));
  scsSensorDevice_t& device = *hSensor->pSensorDevice;
  const uint8_t productType = fwVersionOf(device).productType;
  device.bScmWofCalibSucceeded = 0;

  if (const auto levels = findLevels(device, QEBFW_OTPROM_EXTAGTYPE_PELLORY_CALDATA_SCM_WOF)) {
    trace.status("From OTPROM thresh_noFinger= %d, thresh_finger= %d, gain= %d\n", levels->noFinger, levels->finger,
                 levels->gain);
    const auto [low, high] = scmThresholds(productType, levels->noFinger);
    device.scmWoeWof2_thresh = wordOf(kKeltoControl, low, high, levels->gain);
    device.scmWoeWof2_threshz1 = 0;
    device.scmWof_thresh = isOf289Family(device) ? kScmThresholdOf289 : kScmThreshold;
    trace.status(
        "SCM WOF Readfrom OTP successful for zone0. gain= %d, low thresh= %d, high thresh= %d, "
        "scmwoewof2_thresh= 0x%X, scmWofThresh = 0x%X\n",
        levels->gain, low, high, device.scmWoeWof2_thresh, device.scmWof_thresh);
  } else if (productType != kTypeKelto) {
    return trace.warn(QEB_RESULT_GEN_OBJECT_DOESNT_EXIST, "SCM Wof parameters does not exist in OTPROM \n");
  } else if (device.bWof2CalibSucceeded != 1) {
    return trace.warn(QEB_RESULT_GEN_OBJECT_DOESNT_EXIST,
                      "WOE Wof2 Calibration data not found in OTPROM.Skipping SCM WOF Calibration\n");
  } else {
    device.scmWoeWof2_thresh = device.wof2_thresh;
    device.scmWof_thresh = kScmThreshold;
    trace.warn(
        "SCM Wof Calibration data not found in OTPROM.Overwriting SCM WOF calib values with WOE WOF calib values\n");
    trace.status("SCM WOF Overwrittenvalues for zone0. scmWoeWof2_thresh= 0x%X, scmWof_thresh= 0x%X\n",
                 device.scmWoeWof2_thresh, device.scmWof_thresh);
  }
  device.bScmWofCalibSucceeded = 1;
  return trace.leave(QEB_RESULT_OK);
}
