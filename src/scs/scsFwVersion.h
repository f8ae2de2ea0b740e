// What the firmware reports about itself.
#pragma once

#include <cstdint>

// Values of scsFwVersion_t::target.
enum : uint8_t {
  SCS_FW_TARGET_ROM = 1,
  SCS_FW_TARGET_FPGA = 2,
  SCS_FW_TARGET_FPGADBG = 5,
};

// Bits of scsFwVersion_t::flags.
enum : uint8_t {
  SCS_FW_FLAG_HAS_FLASH = 0x02,
  SCS_FW_FLAG_PRODUCTION = 0x20,
  SCS_FW_FLAG_PSK_OWNERSHIP = 0x40,  // clear: the sensor is owned with a host key pair
};

// The version record. Clients and stored files see these 27 bytes as they are.
struct [[gnu::packed]] scsFwVersion_t {
  uint32_t buildTime;
  uint32_t buildNumber;
  uint8_t major;
  uint8_t minor;
  uint8_t target;
  uint8_t productType;  // a character; selects the product family
  uint8_t reserved12;
  uint8_t formalRelease;  // 0 puts a "*" into the version text
  uint8_t reserved14;
  uint8_t patchLevel;  // of the resident patch, 0 without one
  uint8_t serialNumber[6];
  uint8_t reserved22;
  uint8_t flags;
  uint8_t securityState;  // the low four bits are an scsSecureState_t
  uint16_t otpRomLevel;
};
static_assert(sizeof(scsFwVersion_t) == 27);

// The version of the firmware extension in flash partition 2.
struct scsFwExtVersion_t {
  uint16_t major;
  uint16_t minor;
  uint32_t reserved;
  uint32_t build;
};
static_assert(sizeof(scsFwExtVersion_t) == 12);

namespace scs {

// Values of scsFwVersion_t::productType.
inline constexpr uint8_t kTypeDunmorrow = '0';
inline constexpr uint8_t kTypeKelto = '2';
inline constexpr uint8_t kTypeKelto2 = '3';
inline constexpr uint8_t kTypeGubrin = '5';
inline constexpr uint8_t kTypeGubrinBootLoader = '6';
inline constexpr uint8_t kTypeJorla = '8';
inline constexpr uint8_t kTypeJorlaBootLoader = '9';

// The firmware line of the Pellory generation.
inline constexpr uint8_t kPelloryFwMajor = 6;

}  // namespace scs
