// The silicon version, from the id that a chip's metal layer shows in an analog test mode.
#include "scs/device/scsIdentity.h"
#include "scs/device/scsLifecycle.h"
#include "scs/protocol/scsSystemCommands.h"

using scs::kSystemGeneral;

namespace {

constexpr uint32_t kLayerIdRegister = 0x80002080;
constexpr uint8_t kRegisterWidth = 4;

struct LayerProbe {
  uint32_t testRegister;
  uint32_t testMode;
  const char* report;
  uint32_t (*versionOf)(uint32_t layerId, uint32_t firmwareMinor);
};

uint32_t keltoVersion(uint32_t layerId, uint32_t firmwareMinor) {
  if (layerId == 1) return 1;
  if (layerId != 0) return SCS_SILICON_VERSION_UNKNOWN;
  if (firmwareMinor == 20) return 10;
  return firmwareMinor >= 11 && firmwareMinor <= 19 ? 2 : 0;
}

uint32_t dunmorrowVersion(uint32_t layerId, uint32_t firmwareMinor) {
  const bool laterRom = firmwareMinor >= 7;
  switch (layerId) {
    case 0: return 5;
    case 1: return 8;
    case 2: return laterRom ? 9 : 6;
    case 3: return laterRom ? 9 : 7;
    case 9: return 3;
    case 10: return 4;
    default: return SCS_SILICON_VERSION_UNKNOWN;
  }
}

constexpr LayerProbe kKeltoProbe{0x80002060, 11, "METAL6 layer ID = %d\n", keltoVersion};
constexpr LayerProbe kDunmorrowProbe{0x8000205C, 7, "METAL4 layer ID = %d\n", dunmorrowVersion};

qebResult_t probe(pal::Log& trace, scsSensor_t* hSensor, const LayerProbe& chip) {
  scsFwVersion_t version{};
  QEB_TRY(trace, scsSensorGetFwVersion(hSensor, &version));
  QEB_TRY_OR(trace, error, scsSensorPoke(hSensor, chip.testRegister, chip.testMode, kRegisterWidth),
             "Failed to write SCM_ANALOG_TEST register\n");
  uint32_t layerId = 0;
  QEB_TRY_OR(trace, error, scsSensorPeek(hSensor, kLayerIdRegister, kRegisterWidth, &layerId),
             "Failed to read SCM_LAYER_ID register\n");
  trace.status(chip.report, layerId);

  // Revisions that share a layer id differ in their ROM, but only within firmware 6.
  const uint32_t minor = version.major == scs::kPelloryFwMajor ? version.minor : 0;
  hSensor->pSensorDevice->siliconVersion = chip.versionOf(layerId, minor);
  return trace.leave(QEB_RESULT_OK);
}

}  // namespace

qebResult_t DetermineKeltoSiliconVersion(scsSensor_t* hSensor) {
  pal::Trace trace{kSystemGeneral};
  return probe(trace, hSensor, kKeltoProbe);
}

qebResult_t DetermineDunmorrowSiliconVersion(scsSensor_t* hSensor) {
  pal::Trace trace{kSystemGeneral};
  return probe(trace, hSensor, kDunmorrowProbe);
}

qebResult_t DetermineSiliconVersion(scsSensor_t* hSensor) {
  pal::Trace trace{kSystemGeneral};
  scsFwVersion_t version{};
  QEB_TRY(trace, scsSensorGetFwVersion(hSensor, &version));
  switch (version.productType) {
    case scs::kTypeKelto:
    case scs::kTypeKelto2: return trace.leave(DetermineKeltoSiliconVersion(hSensor));
    case scs::kTypeDunmorrow: return trace.leave(DetermineDunmorrowSiliconVersion(hSensor));
    default: return trace.leave(QEB_RESULT_OK);
  }
}
