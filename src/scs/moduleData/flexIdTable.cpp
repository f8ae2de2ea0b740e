// Stand-in flex id table: the projects of the simulated modules.
#include "scs/moduleData/scsModuleData.h"

namespace {

constexpr uint16_t kEveryProject = 0;
constexpr uint16_t kLowByte = 0x00FF;

// Customer id, flex id, project id, mask, name.
constexpr auto kRows = std::to_array<scsFlexIdEntry_t>({
    {0x45, 2291, 1, kLowByte, "Frame CDM4"},
    {0x46, 20279, 1, kLowByte, "Swipe"},
    {0x47, 221, 1, kLowByte, "Tall"},
    {0x48, 179, 1, kLowByte, "Square"},
    {0x48, 2179, 2, kLowByte, "Square rev B"},
    {0x48, 234, 0, kEveryProject, "Square generic"},
    {0x49, 5179, 9, kLowByte, "Square sharpened"},
    {0x4A, 181, 0, kEveryProject, "Large square"},
    // Modules without a project word answer the one-line scan on the channel of this number.
    {7, 289, 0, kEveryProject, "Frame"},
    {12, 3278, 0, kEveryProject, "Strip"},
});

}  // namespace

constinit const std::span<const scsFlexIdEntry_t> FlexIDTableV2{kRows};
