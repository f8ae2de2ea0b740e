// The stand-in images that this firmware and its boot loader recognise, each by its first bytes.
#include "sim/firmware/commands.h"

namespace sim::command {
namespace {

Reply loadPhasePatch(Firmware& firmware, Reader& in) {
  constexpr uint8_t kProductionEncryption = 2;
  constexpr uint8_t kEngineeringEncryption = 3;
  const Model& model = firmware.hardware.model;
  const uint8_t minor = in.u8();
  const uint8_t encryption = in.u8();
  const uint8_t level = in.u8();
  in.skip(1);
  const uint32_t phases = in.u32();
  if (!in.ok() || minor != model.minor) return kBadSignature;
  if (encryption != (model.production ? kProductionEncryption : kEngineeringEncryption)) return kBadSignature;

  // The pre-boot patch does its work and is gone.
  firmware.ram().patch = phases == kPrebootPhase ? Patch{} : Patch{phases, level};
  return kOk;
}

Reply loadSecurityPatch(Firmware& firmware, Reader& in) {
  constexpr size_t kBodySize = 19136;
  if (!allZero(in.bytes(32)) || in.left() != kBodySize || !in.accept("QSEC")) return kBadSignature;
  firmware.ram().patch = {.phases = kSecurityPhase};
  return kOk;
}

// The old firmware stays until the last record has come, so an update may be cut off at any point.
Reply loadFirmwareRecord(Firmware& firmware, Reader& in) {
  const uint8_t index = in.u8();
  const uint8_t count = in.u8();
  in.skip(2);
  const uint32_t build = in.u32();
  uint8_t& received = firmware.ram().firmwareRecords;
  if (!in.ok() || index >= count || (index != 0 && index != received)) return kBadSignature;

  received = static_cast<uint8_t>(index + 1);
  if (received == count) {
    firmware.hardware.memory.firmwareBuild = build;
    firmware.hardware.save();
  }
  return kOk;
}

Reply loadConfigurationRecord(Firmware& firmware, Reader& in) {
  const View version = in.bytes(firmware.hardware.memory.configurationVersion.size());
  if (!in.ok()) return kBadSignature;
  firmware.hardware.memory.configurationVersion = copyOf(version);
  firmware.hardware.save();
  return kOk;
}

struct ImageKind {
  std::string_view magic;
  Reply (*load)(Firmware&, Reader&);
};

constexpr ImageKind kPatches[] = {
    {"QPAT", loadPhasePatch},
    {"QTST", loadTestPatch},
};

constexpr ImageKind kBootRecords[] = {
    {{"\3\0\0\0", 4}, loadSecurityPatch},
    {"QMFW", loadFirmwareRecord},
    {"QCFG", loadConfigurationRecord},
    {"QTST", loadTestPatch},
};

Reply load(std::span<const ImageKind> kinds, Firmware& firmware, Reader& in) {
  for (const ImageKind& kind : kinds) {
    if (in.accept(kind.magic)) return kind.load(firmware, in);
  }
  return kBadSignature;
}

}  // namespace

Reply loadPatch(Firmware& firmware, Reader& in) { return load(kPatches, firmware, in); }

Reply loadBootRecord(Firmware& firmware, Reader& in) { return load(kBootRecords, firmware, in); }

Reply unloadPatch(Firmware& firmware, Reader& /*in*/) {
  if (firmware.ram().patch.phases == 0) return kBadCommand;
  firmware.ram().patch = {};
  return kOk;
}

}  // namespace sim::command
