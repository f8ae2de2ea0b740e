// The sensor modules that the simulator can be. Constants only, so a client can list them without linking anything.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace sim {

// The text file, in the host root, through which a client picks the model and the finger (see docs/simulator.md).
inline constexpr std::string_view kConfigFileName = "sim.conf";

// What the module maker's line has left in a new unit. Both paired kinds need flash, for the host partition.
enum class Shipped : uint8_t { Unowned, PairedRsa, PairedPsk };

// How a unit's rows differ from one another, and so what calibration has to do about them.
enum class RowErrors : uint8_t {
  None,
  LnaInOtp,        // whole LNA steps; the factory stored the corrections
  LnaAndPgaInOtp,  // likewise, plus a remainder for the HP adder
  LnaToMeasure,    // no record: three rows saturate until the host has measured them
  HpToMeasure,     // no record: rows too bright, three of them saturating
};

// Which of the two OTP records holds the factory's reference lines of pixel corrections.
enum class HpfReference : uint8_t { None, FullWidth, HalfWidth };

// The pixel array and its analog chain.
struct FrontEnd {
  uint16_t rows = 0;
  uint16_t columns = 0;
  uint16_t motionColumns = 0;  // the second strip of a swipe sensor
  uint8_t leadingLines = 0;    // lines without pixels at the head of every frame
  bool transposed = false;     // the rows run across the finger, and the host turns the image
  bool rightAligned = false;   // streamed lines carry their padding before the pixels
  uint16_t ridgeSwing = 0;     // levels between the middle and a ridge or a valley
  uint8_t noise = 2;           // levels either way
  RowErrors rowErrors = RowErrors::None;
  int16_t saturatingRowError = 200;  // of the three rows of the two measured kinds
  uint8_t pixelError = 0;            // levels either way
  uint8_t hpfGainTenths = 0;         // tenths of a level that one step of pixel correction removes
  HpfReference hpfReference = HpfReference::None;
  std::array<uint8_t, 5> referenceRows{};
  bool gainsInOtp = false;  // CF1, LNA gain and PGA gain records
  bool wakeInOtp = true;    // both wake-on-finger records
  bool temperatureInOtp = false;
  bool receiverMapInOtp = false;
};

// How the kernel driver and the SPI link of a unit behave.
struct Link {
  bool integrity = false;      // speaks only the opcodes that carry a CRC
  bool extendedStatus = true;  // reports the reply size and the acquisition and event numbers
  bool eventfd = true;         // the driver knows eventfd notification; else it refuses to choose, and signals
  bool sequenceInMac = false;  // the secure session counts its records in their MACs
  uint32_t mountOrientation = 0;
};

struct Model {
  std::string_view name;
  std::string_view summary;
  uint16_t flexId = 0;  // what the host should conclude; the sensor itself never tells
  char productType = 0;
  uint8_t major = 0;
  uint8_t minor = 0;
  uint32_t build = 0;
  uint8_t target = 1;  // 1 ROM, 2 FPGA
  uint8_t otpRomLevel = 4;
  bool flash = true;
  bool psk = false;  // hands out a pre-shared key instead of certifying the host's key
  bool production = false;
  Shipped shipped = Shipped::Unowned;
  uint32_t customerWord = 0;
  uint32_t projectWord = 0;
  uint8_t layerId = 0;  // of the mask layer that tells the silicon revision
  std::array<uint8_t, 16> otherLayerIds{};
  bool moduleTestInOtp = false;  // the records of the module maker's own test station
  bool securityInOtp = false;    // the parity and key records that provisioning leaves
  uint16_t idChannel = 0;        // the channel that answers the one-line identification scan; 0 for none
  FrontEnd frontEnd;
  Link link{};

  // The area sensors, which deliver whole frames and have a boot loader. All others scan line by line.
  constexpr bool isLurvik() const { return productType == '5' || productType == '8'; }
  constexpr bool isSwipe() const { return frontEnd.rows == 1; }
};

inline constexpr FrontEnd kAreaFrontEnd{
    .rows = 144, .columns = 56, .transposed = true, .ridgeSwing = 800, .noise = 12, .pixelError = 60};

// The first one is the default.
inline constexpr std::array kModels{
    Model{.name = "area",
          .summary = "144 x 56 area sensor without flash; the host enhances its frames",
          .flexId = 1,
          .productType = '5',
          .major = 8,
          .build = 76,
          .flash = false,
          .psk = true,
          .frontEnd = kAreaFrontEnd},
    Model{.name = "area-flash",
          .summary = "the area sensor with flash; it builds the image itself",
          .flexId = 1,
          .productType = '5',
          .major = 8,
          .build = 76,
          .psk = true,
          .frontEnd = kAreaFrontEnd},
    Model{.name = "area-old",
          .summary = "the area sensor with old firmware, which start-up replaces",
          .flexId = 1,
          .productType = '5',
          .major = 8,
          .build = 75,
          .flash = false,
          .psk = true,
          .frontEnd = kAreaFrontEnd},
    Model{.name = "frame",
          .summary = "144 x 56 row-by-row sensor with wake-on-finger",
          .flexId = 289,
          .productType = '3',
          .major = 6,
          .minor = 20,
          .build = 200,
          .frontEnd = {.rows = 56,
                       .columns = 144,
                       .ridgeSwing = 30,
                       .rowErrors = RowErrors::LnaInOtp,
                       .pixelError = 40,
                       .hpfGainTenths = 4,
                       .hpfReference = HpfReference::FullWidth,
                       .referenceRows = {4, 18, 28, 38, 51}}},
    Model{.name = "square",
          .summary = "85 x 84 row-by-row sensor, polled for a finger",
          .flexId = 179,
          .productType = '0',
          .major = 6,
          .minor = 7,
          .build = 164,
          .projectWord = 0x00480001,
          .frontEnd = {.rows = 84,
                       .columns = 85,
                       .ridgeSwing = 50,
                       .rowErrors = RowErrors::LnaInOtp,
                       .pixelError = 40,
                       .hpfGainTenths = 21,
                       .hpfReference = HpfReference::HalfWidth,
                       .referenceRows = {13, 27, 41, 55, 69},
                       .gainsInOtp = true}},
    Model{.name = "tall",
          .summary = "row-by-row sensor of 57 x 140 whose images are turned to 140 x 57, factory-paired with RSA keys",
          .flexId = 221,
          .productType = '0',
          .major = 6,
          .minor = 6,
          .build = 142,
          .shipped = Shipped::PairedRsa,
          .projectWord = 0x00470001,
          .frontEnd = {.rows = 140,
                       .columns = 57,
                       .transposed = true,
                       .rightAligned = true,
                       .ridgeSwing = 70,
                       .rowErrors = RowErrors::LnaAndPgaInOtp}},
    Model{.name = "strip",
          .summary = "140 x 56 row-by-row sensor, paired at the factory with a pre-shared key",
          .flexId = 3278,
          .productType = '2',
          .major = 6,
          .minor = 10,
          .build = 180,
          .psk = true,
          .shipped = Shipped::PairedPsk,
          .frontEnd = {.rows = 56,
                       .columns = 140,
                       .leadingLines = 2,
                       .ridgeSwing = 50,
                       .rowErrors = RowErrors::HpToMeasure,
                       .saturatingRowError = 150}},
    Model{.name = "swipe",
          .summary = "144-pixel swipe sensor with a motion strip",
          .flexId = 20279,
          .productType = '2',
          .major = 6,
          .minor = 11,
          .build = 190,
          .projectWord = 0x00460001,
          .frontEnd = {.rows = 1, .columns = 144, .motionColumns = 64, .ridgeSwing = 90, .pixelError = 24}},
    Model{.name = "factory-square",
          .summary = "112 x 112 row-by-row sensor without flash, for test scripts 5601, 5602, 5604 and 5605",
          .flexId = 181,
          .productType = '0',
          .major = 6,
          .minor = 7,
          .build = 164,
          .flash = false,
          .projectWord = 0x004A0001,
          .layerId = 2,
          .otherLayerIds = {1, 1, 1, 2, 1, 2, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1},
          .moduleTestInOtp = true,
          .frontEnd = {.rows = 112,
                       .columns = 112,
                       .ridgeSwing = 50,
                       .noise = 3,
                       .rowErrors = RowErrors::LnaInOtp,
                       .pixelError = 40,
                       .hpfGainTenths = 22,
                       .hpfReference = HpfReference::FullWidth,
                       .referenceRows = {16, 36, 56, 76, 96}}},
    Model{.name = "factory-strip",
          .summary = "144 x 56 row-by-row sensor, for the generic test scripts 11 and 12",
          .flexId = 289,
          .productType = '3',
          .major = 6,
          .minor = 20,
          .build = 200,
          .otherLayerIds = {1, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1},
          .moduleTestInOtp = true,
          .frontEnd = {.rows = 56,
                       .columns = 144,
                       .ridgeSwing = 30,
                       .noise = 3,
                       .rowErrors = RowErrors::LnaInOtp,
                       .pixelError = 40,
                       .hpfGainTenths = 4,
                       .hpfReference = HpfReference::FullWidth,
                       .referenceRows = {4, 18, 28, 38, 51},
                       .temperatureInOtp = true}},
    Model{.name = "factory-area",
          .summary = "144 x 56 area sensor, for test scripts 9011 and 9012",
          .flexId = 1,
          .productType = '5',
          .major = 8,
          .build = 76,
          .flash = false,
          .psk = true,
          .frontEnd = kAreaFrontEnd},
};

// The model of that name, or null.
constexpr const Model* findModel(std::string_view name) {
  for (const Model& model : kModels) {
    if (model.name == name) return &model;
  }
  return nullptr;
}

}  // namespace sim
