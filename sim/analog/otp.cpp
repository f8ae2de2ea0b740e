#include "sim/analog/otp.h"

#include <numeric>

namespace sim {
namespace {

enum Tag : uint32_t {
  kCf1 = 0x80000001,
  kPgaGain = 0x80000002,
  kLnaOffset = 0x80000003,
  kLnaGain = 0x80000004,
  kPgaOffset = 0x80000007,
  kWake = 0x80000009,
  kTemperature = 0x8000000A,
  kFullWidthReference = 0x8000000C,
  kScmWake = 0x8000000D,
  kHalfWidthReference = 0x80000011,
};

constexpr size_t kHeaderSize = 4;
constexpr uint16_t kLineTemperature = 25;

Bytes withHeader(View payload) { return Writer{}.fill(kHeaderSize).bytes(payload).take(); }

Bytes referenceLines(const FrontEnd& frontEnd, const AnalogSettings& ideal, size_t step) {
  Writer lines;
  for (const size_t row : frontEnd.referenceRows) {
    for (size_t i = 0; i < frontEnd.columns / step; ++i) {
      lines.u8(static_cast<uint8_t>(ideal.pixelCorrection.at(row * frontEnd.columns + i * step)));
    }
  }
  return lines.take();
}

}  // namespace

std::vector<OtpRecord> programOtp(const FrontEnd& frontEnd, const AnalogSettings& ideal) {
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
  return records;
}

}  // namespace sim
