// Stand-ins for the per-line values that a module's maker measured: neutral ones, which suit the simulator.
#include <array>
#include <cstddef>

#include "scs/moduleData/scsModuleData.h"

namespace {

constexpr uint8_t kNeutralHpAdder = 40;
constexpr uint8_t kNeutralLnaOffset = 128;
constexpr uint8_t kFirstReceiver = 5;

template <size_t kLines>
constexpr std::array<uint8_t, kLines> ramp(uint8_t first, uint8_t step = 0) {
  std::array<uint8_t, kLines> values{};
  for (size_t line = 0; line < kLines; ++line) values[line] = static_cast<uint8_t>(first + step * line);
  return values;
}

}  // namespace

constinit const scsLineUpdateDefaults_t gLineUpdateDefaults = {
    .rxMapSilicon3 = ramp<114>(kFirstReceiver, 1),
    .hpAdderSilicon3 = ramp<114>(kNeutralHpAdder),
    .hpAdderFirmware61 = ramp<114>(kNeutralHpAdder),
    .hpAdder = ramp<114>(kNeutralHpAdder),
    .hpAdder179 = ramp<85>(kNeutralHpAdder),
    .lnaOffset = ramp<114>(kNeutralLnaOffset),
    .lnaOffset2278 = ramp<56>(kNeutralLnaOffset),
    .lnaOffset272 = ramp<56>(kNeutralLnaOffset),
    .lnaOffset289 = ramp<56>(kNeutralLnaOffset),
};
