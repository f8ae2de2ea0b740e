// Everything that comes with a sensor module from its maker. The sources beside this header are stand-ins that only
// the simulator accepts; an integrator supplies the same names from the real data (docs/module-data.md).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "scs/config/scsPrintConfig.h"
#include "scs/device/scsFlexId.h"
#include "scs/device/scsPatch.h"

// ---- Firmware

// The patches of the Pellory generation; a null pointer ends the list.
extern const scsPatchDesc_t* const* const pelloryPatchConfigList;

// What a Lurvik boot loader must run before it changes the sensor's owner.
extern const std::span<const uint8_t> gSecMgmtPatch;

// The Lurvik firmware image: a tag-value container (tag 1 meta record, tag 2 update records) and a 256-byte trailer.
extern const std::span<const uint8_t> gMfwData;

// Lurvik configuration data as {u32 length, entry} records; an entry is built like the image, with tags 3 and 4.
extern const std::span<const uint8_t> gCfgDataList;

// ---- Module variants

// Which customer and project ids mean which flex id.
extern const std::span<const scsFlexIdEntry_t> FlexIDTableV2;

// How each variant of the Pellory generation is scanned. A null pointer ends each list.
extern const scsPrintConfigRow_t* const* const pelloryPrintConfigList;
extern const scsCalConfigRecord_t* const* const pelloryCalConfigList;

// One value for each line, sent while calibration has found none. A number names the first flex id that uses a table.
struct scsLineUpdateDefaults_t {
  std::array<uint8_t, 114> rxMapSilicon3;  // these two: firmware 6.1 on silicon version 3
  std::array<uint8_t, 114> hpAdderSilicon3;
  std::array<uint8_t, 114> hpAdderFirmware61;  // on other silicon
  std::array<uint8_t, 114> hpAdder;
  std::array<uint8_t, 85> hpAdder179;
  std::array<uint8_t, 114> lnaOffset;
  std::array<uint8_t, 56> lnaOffset2278;
  std::array<uint8_t, 56> lnaOffset272;
  std::array<uint8_t, 56> lnaOffset289;
};
extern const scsLineUpdateDefaults_t gLineUpdateDefaults;

// The module maker's vendor id, as a driver reports it.
extern const uint16_t gModuleVendorId;

// ---- Keys

// The key that vouches for the sensors of one firmware version. Numbers are little-endian.
struct scsSensorPubKey_t {
  uint8_t major;
  uint8_t minor;
  uint8_t production;
  std::array<uint8_t, 256> key;  // an RSA-2048 modulus, or X and Y of a P-256 point in 68 bytes each
};

extern const std::span<const scsSensorPubKey_t> gSSPubKeyList;   // RSA
extern const std::span<const scsSensorPubKey_t> gESSPubKeyList;  // ECC

// Inputs of the key derivations that the firmware makes too.
extern const char* const gHostSigningLabel;
extern const char* const gWrapKeyLabel;
extern const std::array<uint8_t, 4> gWrapKeySeed;
