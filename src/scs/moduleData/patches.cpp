// Stand-in patches. An image only says what it is, so that the simulator can tell what is resident.
#include "scs/moduleData/scsModuleData.h"
#include "scs/moduleData/standInImage.h"

namespace {

constexpr uint32_t kProduction = 2;  // the two kinds of encryption
constexpr uint32_t kEngineering = 3;
constexpr uint32_t kAny = SCS_PATCH_ANY;
constexpr uint32_t kFpga = SCS_FW_TARGET_FPGA;

struct Row {
  uint32_t encryption;
  uint32_t minor;
  uint32_t phaseMask;
  uint32_t level;
  uint32_t build = kAny;
  uint32_t target = SCS_FW_TARGET_ROM;
};

// clang-format off
constexpr auto kRows = std::to_array<Row>({
    {kEngineering, 1, 0x100050, 5}, {kEngineering, 1, 0x4, 7},

    {kEngineering, 3, 0x1, 1}, {kEngineering, 3, 0x50, 11}, {kEngineering, 3, 0x4, 11},
    {kEngineering, 3, 0x10008, 5, 72}, {kEngineering, 3, 0x100000, 1, 72},

    {kEngineering, 4, 0x4, 5, kAny, kFpga},

    {kEngineering, 5, 0x50, 5}, {kEngineering, 5, 0x4, 3, kAny, kFpga},

    {kEngineering, 6, 0x80, 4}, {kEngineering, 6, 0x50, 4}, {kEngineering, 6, 0x4, 3},
    {kEngineering, 6, 0x10008, 3, 142}, {kEngineering, 6, 0x800000, 1},

    {kEngineering, 7, 0x400080, 18}, {kEngineering, 7, 0x80, 17}, {kEngineering, 7, 0x50, 10},
    {kEngineering, 7, 0x100, 4}, {kEngineering, 7, 0x4000, 3, 164}, {kEngineering, 7, 0x4, 11},
    {kEngineering, 7, 0x10008, 4, 164}, {kEngineering, 7, 0x800000, 1},

    {kEngineering, 8, 0x80, 9}, {kEngineering, 8, 0x400000, 18},

    {kEngineering, 10, 0x400080, 1}, {kEngineering, 10, 0x80, 10}, {kEngineering, 10, 0x4, 1, kAny, kFpga},

    {kEngineering, 11, 0x2, 1}, {kEngineering, 11, 0x400080, 10}, {kEngineering, 11, 0x80, 13},
    {kEngineering, 11, 0x50, 8}, {kEngineering, 11, 0x100, 2}, {kEngineering, 11, 0x4, 6},
    {kEngineering, 11, 0x100000, 1}, {kEngineering, 11, 0x800000, 3},

    {kEngineering, 20, 0x400080, 14}, {kEngineering, 20, 0x80, 15}, {kEngineering, 20, 0x100050, 6},
    {kEngineering, 20, 0x100, 1}, {kEngineering, 20, 0x4, 5}, {kEngineering, 20, 0x800000, 4},

    {kEngineering, 21, 0x80, 5}, {kEngineering, 21, 0x400000, 4}, {kEngineering, 21, 0x100050, 1},
    {kEngineering, 21, 0x100, 3}, {kEngineering, 21, 0x4, 2},

    {kProduction, 3, 0x50, 8}, {kProduction, 3, 0x4, 6},

    {kProduction, 7, 0x50, 10}, {kProduction, 7, 0x4000, 1, 164}, {kProduction, 7, 0x4, 10},
    {kProduction, 7, 0x10008, 3, 164},

    {kProduction, 11, 0x400080, 10}, {kProduction, 11, 0x80, 13}, {kProduction, 11, 0x50, 8},
    {kProduction, 11, 0x4, 6},
});
// clang-format on
static_assert(kRows.size() == 57);

// The loader picks the smallest image that fits, so one that also reconstructs images must be the longer.
constexpr uint32_t kShortImage = 32;
constexpr uint32_t kLongImage = 64;

constexpr auto kImages = [] {
  std::array<scs::standIn::Image<kLongImage>, kRows.size()> images{};
  for (size_t i = 0; i < kRows.size(); ++i) {
    const Row& row = kRows[i];
    images[i].text("QPAT").u8(row.minor).u8(row.encryption).u8(row.level).u8(0).u32(row.phaseMask);
  }
  return images;
}();

constexpr auto kPatches = [] {
  std::array<scsPatchDesc_t, kRows.size()> patches{};
  for (size_t i = 0; i < kRows.size(); ++i) {
    const Row& row = kRows[i];
    patches[i] = {.fwMajor = scs::kPelloryFwMajor,
                  .fwMinor = row.minor,
                  .fwBuild = row.build,
                  .fwPatchLevel = kAny,
                  .patchLevel = row.level,
                  .phaseMask = row.phaseMask,
                  .patchId = 0,
                  .encryption = row.encryption,
                  .flexId = kAny,
                  .target = row.target,
                  .otpRomLevel = kAny,
                  .imageSize = (row.phaseMask & SCS_PATCH_PHASE_IMG_RECON) != 0 ? kLongImage : kShortImage,
                  .pImage = kImages[i].bytes.data()};
  }
  return patches;
}();

constexpr auto kList = [] {
  std::array<const scsPatchDesc_t*, kPatches.size() + 1> list{};
  for (size_t i = 0; i < kPatches.size(); ++i) list[i] = &kPatches[i];
  return list;
}();

}  // namespace

constinit const scsPatchDesc_t* const* const pelloryPatchConfigList = kList.data();
