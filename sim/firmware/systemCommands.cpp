#include "sim/firmware/commands.h"

namespace sim::command {
namespace {

constexpr uint32_t kBuildTime = 0x58000000;
constexpr uint8_t kHasFlash = 0x02;
constexpr uint8_t kProduction = 0x20;
constexpr uint8_t kPskOwnership = 0x40;
constexpr uint32_t kLayerIdRegister = 0x80002080;

bool isAccessWidth(uint8_t width) { return width == 1 || width == 2 || width == 4; }
uint32_t cutTo(uint8_t width, uint32_t value) { return value & (UINT32_MAX >> (32 - 8 * width)); }

// The low bits of the chip family's spare register choose a mask layer. One of them tells the silicon revision.
uint32_t selectedLayerId(Firmware& firmware) {
  const Model& model = firmware.hardware.model;
  const bool isDunmorrow = model.productType == '0';
  const uint32_t layer = firmware.ram().registers[isDunmorrow ? 0x8000205C : 0x80002060] & 0xF;
  const uint32_t id = layer == (isDunmorrow ? 7 : 11) ? model.layerId : model.otherLayerIds[layer];
  return firmware.hardware.faults.defects.wrongMaskLayer == layer ? id + 1 : id;
}

}  // namespace

Reply getVersion(Firmware& firmware, Reader& /*in*/) {
  const Hardware& hardware = firmware.hardware;
  const Model& model = hardware.model;
  // Each boot loader answers with the character after that of its firmware.
  const auto productType = static_cast<uint8_t>(model.productType + (firmware.ram().inBootLoader ? 1 : 0));
  const uint8_t flags =
      (model.flash ? kHasFlash : 0) | (model.production ? kProduction : 0) | (model.psk ? kPskOwnership : 0);

  Writer out;
  out.u32(kBuildTime).u32(hardware.memory.firmwareBuild).u8(model.major).u8(model.minor).u8(model.target);
  out.u8(productType).u8(0).u8(1).u8(0).u8(firmware.ram().patch.level).bytes(hardware.serialNumber).u8(0).u8(flags);
  return out.padTo(32).u16(model.otpRomLevel).u8(0).u8(hardware.memory.securityState).take();
}

Reply reset(Firmware& firmware, Reader& in) {
  constexpr uint16_t kLowestResetType = 2;
  if (in.u16() < kLowestResetType) return kBadParameter;
  firmware.ram().restartDue = true;
  return kOk;
}

Reply getStartInfo(Firmware& /*firmware*/, Reader& /*in*/) {
  constexpr size_t kStartInfoSize = 66;
  constexpr uint8_t kColdStart = 1;
  constexpr uint8_t kExternalReset = 2;
  return Writer{}.u8(kColdStart).u8(kExternalReset).padTo(kStartInfoSize).take();
}

Reply peek(Firmware& firmware, Reader& in) {
  const uint32_t address = in.u32();
  const uint8_t width = in.u8();
  if (!isAccessWidth(width)) return kBadParameter;
  const uint32_t value = address == kLayerIdRegister ? selectedLayerId(firmware) : firmware.ram().registers[address];
  return Writer{}.u32(cutTo(width, value)).take();
}

Reply poke(Firmware& firmware, Reader& in) {
  const uint32_t address = in.u32();
  const uint32_t value = in.u32();
  const uint8_t width = in.u8();
  if (!isAccessWidth(width)) return kBadParameter;
  firmware.ram().registers[address] = cutTo(width, value);
  return kOk;
}

Reply getCustomerId(Firmware& firmware, Reader& /*in*/) {
  const Model& model = firmware.hardware.model;
  const uint32_t projectWord = firmware.hardware.faults.defects.projectWord.value_or(model.projectWord);
  return Writer{}.u32(model.customerWord).u32(projectWord).take();
}

Reply findOtpRecords(Firmware& firmware, Reader& in) {
  constexpr size_t kOtpSize = 4096;
  constexpr size_t kFirstRecord = 128;
  in.skip(1);
  const uint8_t area = in.u8();
  const uint8_t limit = in.u8();  // 0 for all
  in.skip(1);
  const uint32_t tag = in.u32();  // 0 for any; only calibration records have one

  Writer records;
  uint32_t count = 0;
  size_t location = kFirstRecord;
  for (const OtpRecord& record : firmware.hardware.otp) {
    const bool wanted = record.area == area && (area != kOtpCalibration || tag == 0 || tag == record.tag);
    if (wanted && (limit == 0 || count < limit)) {
      records.u32(location).u16(record.data.size()).u8(area).u8(0).u32(record.tag).bytes(record.data).alignTo(4);
      ++count;
    }
    location += record.data.size();
  }
  return Writer{}.u32(kOtpSize - std::min(location, kOtpSize)).u32(count).bytes(records.view()).take();
}

Reply findItem(Firmware& firmware, Reader& in) {
  constexpr uint16_t kConfigurationVersion = 9;
  if (in.u16() != kConfigurationVersion) return kNoSuchObject;
  in.skip(6);
  const uint32_t offset = in.u32();

  const Bytes& version = firmware.hardware.memory.configurationVersion;
  const Bytes item = Writer{}.u16(version.size()).u16(kConfigurationVersion).bytes(version).take();
  if (offset > item.size()) return kBadParameter;
  return Writer{}.u32(item.size()).bytes(View{item}.subspan(offset)).take();
}

// The search for the detector's gain and threshold. The host reads only the result, the last twelve bytes.
Reply calibrateWake(Firmware& /*firmware*/, Reader& in) {
  constexpr size_t kReplyOverhead = 6;
  constexpr size_t kResultSize = 12;
  constexpr size_t kRestOfRequest = 24;
  const size_t replySize = in.u16();
  const uint8_t maxGain = in.u8();
  const uint8_t minGain = in.u8();
  in.skip(2);
  const uint8_t maxThreshold = in.u8();
  const uint8_t minThreshold = in.u8();
  in.skip(kRestOfRequest);
  if (!in.ok() || replySize < kReplyOverhead + kResultSize || minGain > maxGain || minThreshold > maxThreshold) {
    return kBadParameter;
  }

  const size_t length = replySize - kReplyOverhead;
  Writer out;
  out.u32(length).fill(length - 4);
  out.u8(0).u8(std::clamp(kWakeGain, minGain, maxGain)).u8(std::clamp(kWakeLevelEmpty, minThreshold, maxThreshold));
  return out.u8(0).take();
}

}  // namespace sim::command
