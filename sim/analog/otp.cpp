#include "sim/analog/otp.h"

#include <numeric>
#include <stdexcept>

namespace sim {
namespace {

enum Tag : uint32_t {
  kProductId = 0x00000002,
  kCf1 = 0x80000001,
  kPgaGain = 0x80000002,
  kLnaOffset = 0x80000003,
  kLnaGain = 0x80000004,
  kSnr = 0x80000005,
  kPgaOffset = 0x80000007,
  kCalibrationRevision = 0x80000008,
  kWake = 0x80000009,
  kTemperature = 0x8000000A,
  kFullWidthReference = 0x8000000C,
  kScmWake = 0x8000000D,
  kStationInfo = 0x8000000F,
  kHalfWidthReference = 0x80000011,
};

constexpr size_t kHeaderSize = 4;
constexpr uint16_t kLineTemperature = 25;

Bytes withHeader(View payload) { return Writer{}.fill(kHeaderSize).bytes(payload).take(); }

void addModuleTest(std::vector<OtpRecord>& records, const Model& model) {
  constexpr uint16_t kSoftwareRevision = 258;
  constexpr uint16_t kConfigurationRevision = 3;
  const auto add = [&](Tag tag, Writer& data) { records.push_back({kOtpCalibration, tag, data.take()}); };
  add(kProductId, Writer{}.u32(model.customerWord).u32(model.projectWord));
  add(kSnr, Writer{}.u8(30).u8(60).u8(2).u8(0));  // ratio, signal, noise
  add(kCalibrationRevision, Writer{}.u16(model.flexId).u16(1).u16(1).u16(0));
  add(kStationInfo,
      Writer{}.padTo(6).bigEndian(kSoftwareRevision, 2).padTo(14).bigEndian(kConfigurationRevision, 2).padTo(20));
}

constexpr size_t kWordSize = 4;

// Header and data, in whole words. The header holds length, type, checksum and the mark of a valid tag.
Bytes tagOf(const OtpRecord& record) {
  constexpr uint8_t kValid = 0xDB;
  Writer data;
  if (record.area == kOtpCalibration) data.u32(record.tag);
  data.bytes(record.data);
  const size_t head = (kWordSize + data.size()) | size_t{record.area} << 12;
  const size_t sum = std::accumulate(data.view().begin(), data.view().end(), head + (head >> 8));
  return Writer{}.u16(head).u8(sum).u8(kValid).bytes(data.view()).alignTo(kWordSize).take();
}

}  // namespace

Bytes referenceLines(const FrontEnd& frontEnd, const AnalogSettings& ideal, size_t step) {
  Writer lines;
  for (const size_t row : frontEnd.referenceRows) {
    for (size_t i = 0; i < frontEnd.columns / step; ++i) {
      lines.u8(static_cast<uint8_t>(ideal.pixelCorrection.at(row * frontEnd.columns + i * step)));
    }
  }
  return lines.take();
}

std::vector<OtpRecord> programOtp(const Model& model, const AnalogSettings& ideal) {
  const FrontEnd& frontEnd = model.frontEnd;
  std::vector<OtpRecord> records;
  const auto add = [&](Tag tag, View payload) { records.push_back({kOtpCalibration, tag, withHeader(payload)}); };

  const bool withPga = frontEnd.rowErrors == RowErrors::LnaAndPgaInOtp;
  if (withPga || frontEnd.rowErrors == RowErrors::LnaInOtp) add(kLnaOffset, ideal.lnaOffset);
  if (withPga) add(kPgaOffset, ideal.hpAdder);
  if (frontEnd.gainsInOtp) {
    add(kCf1, ideal.cf1);
    add(kLnaGain, ideal.lnaGain);
    add(kPgaGain, ideal.pgaGain);
  }
  if (frontEnd.hpfReference == HpfReference::FullWidth) add(kFullWidthReference, referenceLines(frontEnd, ideal, 1));
  if (frontEnd.hpfReference == HpfReference::HalfWidth) {
    add(kHalfWidthReference, joined({Bytes(3), frontEnd.referenceRows, referenceLines(frontEnd, ideal, 2)}));
  }
  if (frontEnd.wakeInOtp) {
    const Bytes levels = Writer{}.u8(kWakeLevelEmpty).u8(kWakeLevelTouched).u8(kWakeGain).alignTo(4).take();
    add(kWake, levels);
    add(kScmWake, levels);
  }
  if (frontEnd.temperatureInOtp)
    records.push_back({kOtpCalibration, kTemperature, Writer{}.u32(kLineTemperature).take()});
  if (frontEnd.receiverMapInOtp) {
    Bytes map(frontEnd.rows);
    std::iota(map.begin(), map.end(), uint8_t{0});
    records.push_back({kOtpReceiverMap, 0, withHeader(map)});
  }
  if (model.securityInOtp) {
    constexpr size_t kRecordSize = 16;  // the host only asks whether they are there
    for (const OtpArea area : {kOtpParity, kOtpKeyVector}) records.push_back({area, 0, Bytes(kRecordSize)});
  }
  if (model.moduleTestInOtp) addModuleTest(records, model);
  return records;
}

Bytes bootAreas(const Model& model, View serialNumber) {
  constexpr size_t kAreaSize = 64;
  constexpr uint32_t kTrims = 0x3B9151F4;  // the oscillators', with 3 in the top bits for "valid"
  constexpr uint32_t kProductionBit = 1U << 27;
  constexpr uint32_t kStationsPassed = 0x33U << 16;
  Reader serial{serialNumber};

  Writer out;
  // Each word is burnt twice, two words apart.
  const auto burn = [&](size_t area, size_t word, uint32_t value) {
    out.padTo(area * kAreaSize + word * kWordSize).u32(value).u32(0).u32(value);
  };
  burn(0, 4, kTrims);
  burn(0, 12, model.production ? kProductionBit : 0);
  burn(1, 8, serial.u32());
  burn(1, 12, kStationsPassed | serial.u16());
  return out.padTo(2 * kAreaSize).take();
}

Bytes sectorArea(std::span<const OtpRecord> records) {
  constexpr size_t kSize = 4096;
  Writer upwards;
  Bytes downwards(2 * kWordSize);
  for (const OtpRecord& record : records) {
    const Bytes tag = tagOf(record);
    if (record.tag != kSnr && record.tag != kStationInfo) {
      upwards.bytes(tag);
      continue;
    }
    // The test station burns its own records from the top down, word by word.
    for (Reader words{tag}; words.left() != 0;) downwards = joined({words.bytes(kWordSize), downwards});
  }
  if (upwards.size() + downwards.size() > kSize) throw std::invalid_argument{"the records do not fit in the OTP"};
  return upwards.padTo(kSize - downwards.size()).bytes(downwards).take();
}

}  // namespace sim
