// Stand-ins for what the Lurvik boot loader is sent: the security patch and the firmware image.
#include "scs/moduleData/scsModuleData.h"
#include "scs/moduleData/standInImage.h"

namespace {

using scs::standIn::Image;

constexpr auto gSecMgmtPatchBlob = Image<19172>{}.u32(3).skip(32).text("QSEC").bytes;

constexpr uint32_t kBuild = 76;
constexpr uint32_t kMetaTag = 1;
constexpr uint32_t kMetaSize = 24;
constexpr uint32_t kPayloadTag = 2;
constexpr uint32_t kRecordCount = 2;
constexpr uint32_t kRecordHeadSize = 12;
constexpr uint32_t kRecordSize = 1024;
constexpr uint32_t kPayloadSize = kRecordCount * (sizeof(uint32_t) + kRecordSize);
constexpr uint32_t kItemHeadSize = 6;
constexpr uint32_t kTrailerSize = 256;

constexpr auto kFirmware = [] {
  Image<2 * kItemHeadSize + kMetaSize + kPayloadSize + kTrailerSize> image;
  image.u16(kMetaTag).u32(kMetaSize).u32('5').skip(8).u32(kBuild).u8(8).u8(0).skip(6);
  image.u16(kPayloadTag).u32(kPayloadSize);
  for (uint32_t index = 0; index < kRecordCount; ++index) {
    image.u32(kRecordSize).text("QMFW").u8(index).u8(kRecordCount).u16(0).u32(kBuild);
    image.skip(kRecordSize - kRecordHeadSize);
  }
  return image.bytes;
}();

}  // namespace

constinit const std::span<const uint8_t> gSecMgmtPatch{gSecMgmtPatchBlob};
constinit const std::span<const uint8_t> gMfwData{kFirmware};
constinit const std::span<const uint8_t> gCfgDataList{};
