#include "sim/capture/lineUpdate.h"

namespace sim {
namespace {

constexpr size_t kWordSize = 4;

struct Group {
  enum Space : uint8_t { kTable = 0, kRegister = 1 };
  enum Width : uint8_t { kBytePerLine = 3, kWordPerLine = 5 };  // the base-2 logarithm of the bits
  enum Kind : uint8_t { kMapFromOtp = 1, kFirstPacked = 2 };

  explicit Group(uint32_t control)
      : target{control & 0xFFFFF}, kind{control >> 20 & 0xF}, width{control >> 24 & 0xF}, space{control >> 28 & 0x3} {}

  uint32_t target;
  uint32_t kind;
  uint32_t width;
  uint32_t space;
};

using Setting = Bytes AnalogSettings::*;

// A group overwrites a value byte of one instruction of the table, whose opcode says what that value is for. The table
// cannot be walked to find it: the host lays pixel corrections over its first instructions.
struct TableTarget {
  uint8_t opcode;
  uint8_t distance;
  Setting setting;
};

constexpr TableTarget kTableTargets[] = {
    {0x4F, 1, &AnalogSettings::lnaOffset}, {0x50, 1, &AnalogSettings::leftLnaOffset},
    {0x7F, 1, &AnalogSettings::hpAdder},   {0x06, 1, &AnalogSettings::receiverMap},
    {0x5B, 2, &AnalogSettings::cf1},       {0x5C, 2, &AnalogSettings::cf2},
};

constexpr uint32_t kLnaGainRegister = 0x2108;
constexpr uint32_t kPgaGainRegister = 0x2148;

// Null for a group that does not touch the analog chain.
Setting settingOf(const Group& group, View table) {
  if (group.space == Group::kRegister && group.target == kLnaGainRegister) return &AnalogSettings::lnaGain;
  if (group.space == Group::kRegister && group.target == kPgaGainRegister) return &AnalogSettings::pgaGain;
  if (group.space != Group::kTable || group.target >= table.size()) return nullptr;
  for (const TableTarget& candidate : kTableTargets) {
    if (group.target >= candidate.distance && table[group.target - candidate.distance] == candidate.opcode) {
      return candidate.setting;
    }
  }
  return nullptr;
}

Bytes takePackedArray(Reader& in, size_t rows) {
  constexpr uint8_t kHasArray = 0x08;
  constexpr uint8_t kWidthZero = 0xFF;  // 0 - 1, spilt over the whole byte
  const uint8_t flags = in.u8();
  const uint8_t base = in.u8();
  in.skip(2);

  Bytes values(rows, base);
  if ((flags & kHasArray) == 0 || (flags == kWidthZero && base != 0)) return values;
  const size_t width = (flags & 7U) + 1;
  const View packed = in.bytes((rows * width + 7) / 8);
  for (size_t bit = 0; bit < rows * width && !packed.empty(); ++bit) {
    values[bit / width] += static_cast<uint8_t>((packed[bit / 8] >> (bit % 8) & 1) << (bit % width));
  }
  return values;
}

// Older firmware gets a value for each repeat of a row, in some captures one line late. The middle one is always right.
Bytes onePerRow(View perLine, size_t rows, size_t lines) {
  const size_t repeat = lines / rows;
  Bytes values(rows);
  for (size_t row = 0; row < rows; ++row) values[row] = perLine[row * repeat + repeat / 2];
  return values;
}

void storePixelCorrections(View words, size_t firstColumn, const FrontEnd& frontEnd, std::vector<int8_t>& corrections) {
  const size_t columns = frontEnd.columns;
  corrections.resize(frontEnd.rows * columns);
  for (size_t row = 0; row < frontEnd.rows; ++row) {
    for (size_t i = 0; i < kWordSize && firstColumn + i < columns; ++i) {
      corrections[row * columns + firstColumn + i] = static_cast<int8_t>(words[row * kWordSize + i]);
    }
  }
}

}  // namespace

std::optional<AnalogSettings> decodeLineUpdate(const LineUpdate& update, const Model& model) {
  const size_t rows = model.frontEnd.rows;
  // Firmware 6.6 expects a header even for the receiver map that it takes from its OTP.
  const uint32_t firstKindWithHeader = model.minor == 6 ? Group::kMapFromOtp : Group::kFirstPacked;
  Reader plain{update.groups};
  Reader packed{update.arrays};
  const uint32_t groupCount = plain.u32();
  if (groupCount > plain.left()) return std::nullopt;

  AnalogSettings settings;
  for (Reader words{plain.bytes(2 * kWordSize * groupCount)}; words.left() > 0;) {
    const uint32_t mask = words.u32();
    const Group group{words.u32()};
    Bytes values;
    if (group.kind >= firstKindWithHeader) {
      values = takePackedArray(packed, rows);
    } else if (mask != 0 && group.width <= Group::kWordPerLine) {
      const size_t size = ((update.lines << group.width) + 7) / 8;
      const View data = plain.bytes((size + kWordSize - 1) / kWordSize * kWordSize);
      if (!plain.ok()) return std::nullopt;
      if (group.width == Group::kBytePerLine) values = onePerRow(data, rows, update.lines);
      if (group.width == Group::kWordPerLine && group.space == Group::kTable) {
        storePixelCorrections(data, group.target, model.frontEnd, settings.pixelCorrection);
      }
    }
    // Masks wider than a byte belong to the markers that switch receivers on.
    const Setting setting = mask == UINT8_MAX && !values.empty() ? settingOf(group, update.table) : nullptr;
    if (setting != nullptr) settings.*setting = std::move(values);
  }
  if (!plain.done() || !packed.ok() || packed.left() >= kWordSize) return std::nullopt;
  return settings;
}

}  // namespace sim
