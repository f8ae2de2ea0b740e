// What the line-update builders share.
#pragma once

#include <optional>

#include "dliUtil/dliFlexInfo.h"
#include "pal/os/palBytes.h"
#include "pal/os/palOwners.h"
#include "scs/config/scsLineUpdate.h"
#include "scs/config/scsVariants.h"

namespace scs {

// Fields of a group's control word.
inline constexpr uint32_t kWriteWidthShift = 30;
inline constexpr uint32_t kWriteSpaceShift = 28;
inline constexpr uint32_t kDataWidthShift = 24;
inline constexpr uint32_t kKindShift = 20;
inline constexpr uint32_t kRegisterSpace = 1U << kWriteSpaceShift;
inline constexpr uint32_t kExtensionData = 7U << kDataWidthShift;
inline constexpr uint32_t kFirstExtensionKind = 2;

inline constexpr uint32_t kByteMask = 0xFF;

struct GroupHeader {
  uint8_t hdr0;
  uint8_t hdr1;
  uint16_t hdr2;

  // The bits of hdr0 that announce packed data. A width of 0 sets them all, which the firmware takes as "not packed".
  static constexpr uint8_t packed(uint8_t width) { return static_cast<uint8_t>(8 | (width - 1)); }
};
inline constexpr GroupHeader kWholeBytes{GroupHeader::packed(8), 0, 0};

// Values without OTP values to go by, after delta packing.
struct PackedValues {
  pal::Buffer<> array;
  uint8_t width = 0;
  uint8_t add = 0;

  [[nodiscard]] qebResult_t pack(pal::Bytes values);
};

// The scan that a print configuration describes.
struct Scan {
  const dliFlexInfo_t* flex;
  pal::Bytes params;
  uint32_t lines;
  pal::Bytes table;

  // Where in the table the values go; 0 if it has no such instruction.
  uint32_t enableRx2 = 0;
  uint32_t enableRx3 = 0;
  uint32_t enableRx4 = 0;
  uint32_t hpAdderOffset = 0;
  uint32_t lnaOffsetOffset = 0;
  uint32_t lnaLeftOffset = 0;
  uint32_t cf1Offset = 0;
  uint32_t cf2Offset = 0;

  enum class Chip { kDunmorrow, kKelto };

  // Leaves `scan` empty if the configuration has no use for line updates, or brings its own.
  static qebResult_t find(pal::Log& log, const scsSensorDevice_t& device, pal::Bytes params, Chip chip,
                          std::optional<Scan>& scan);

  qebResult_t locateTargets(pal::Log& log, Chip chip);

  pal::Bytes receiverLayout() const {
    return {flex->pReceiverLayout, flex->pReceiverLayout != nullptr ? flex->rows : 0U};
  }
};

// The groups of one command, in the order in which they are added.
class GroupList {
 public:
  explicit GroupList(pal::Log& log) : log_{log} {}
  GroupList(const GroupList&) = delete;
  GroupList& operator=(const GroupList&) = delete;
  ~GroupList();

  // Room for every group that a builder knows by name, and `further` ones.
  [[nodiscard]] qebResult_t reserve(uint64_t further);

  [[nodiscard]] qebResult_t add(uint32_t mask, uint32_t control, GroupHeader header = {}, pal::Bytes data = {});

  // Adds all-zero groups.
  std::span<scsLineUpdateGroup_t> addBlank(uint32_t count);

  // The extension form, of newer firmware. `target` is the control word without data width and kind.
  [[nodiscard]] qebResult_t addExtension(uint32_t target, GroupHeader header, pal::Bytes data,
                                         uint32_t mask = kByteMask);
  [[nodiscard]] qebResult_t addPacked(uint32_t target, pal::Bytes values, const char* packingFailed);
  [[nodiscard]] qebResult_t addExtensionMarker(uint32_t enableRx);

  // The plain form: a byte, or a zero bit, for each line.
  [[nodiscard]] qebResult_t addBytes(uint32_t target, pal::Bytes values, uint32_t repeat = 1, int32_t start = 0);
  [[nodiscard]] qebResult_t addZeroBits(uint32_t mask, uint32_t control, uint32_t lines);
  [[nodiscard]] qebResult_t addPlainMarker(uint32_t enableRx, uint32_t lines);

  // One group for each four columns of a frame of HPF offsets, or of raw levels if there is a scale.
  [[nodiscard]] qebResult_t addHpfGroups(pal::Bytes frame, uint32_t lines, uint32_t count,
                                         std::optional<HpfScale> scale);

  // Serializes the groups, unless there are none. Those from `firstExtensionKind` on go into the extension record.
  qebResult_t deliver(uint32_t interleave, uint32_t firstExtensionKind, uint8_t** ppOut, uint32_t* pOutLen);

 private:
  qebResult_t addZeroed(uint32_t mask, uint32_t control, uint64_t dataSize, pal::MutableBytes& data);

  pal::Log& log_;
  pal::Buffer<scsLineUpdateGroup_t> groups_;
  uint32_t count_ = 0;
  uint32_t nextKind_ = kFirstExtensionKind;
};

// How many HPF groups a frame of offsets gives when `unused` bytes of each line do not count.
uint32_t hpfGroupCount(const pal::Log& log, pal::Bytes frame, uint32_t lines, uint32_t unused);

// A default table that is the same for every line.
template <size_t kLines, uint8_t kValue>
inline constexpr auto kUniformTable = [] {
  std::array<uint8_t, kLines> table{};
  table.fill(kValue);
  return table;
}();
inline constexpr uint8_t kDefaultHpAdder = 40;
inline constexpr uint8_t kNeutralLnaOffset = 128;

}  // namespace scs
