// The override file, with which an engineer replaces per-receiver values:
//
//   [rxmap],[7],[8]       the receiver that each column stands for
//   [hpadder],[20],[255]  the values of one array; 255 overrides nothing
#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "pal/os/palFile.h"
#include "scs/calibration/calResults.h"
#include "scs/scsDebug.h"

namespace {

constexpr char kOverridePath[] = "/data/quillmar/Overrides.txt";
constexpr uint32_t kLineSize = 2048;
constexpr uint32_t kMaxFieldLength = 99;
constexpr uint8_t kNone = 255;

// `text` is followed by a character that is no digit.
std::optional<uint32_t> numberIn(std::string_view text) {
  char* end = nullptr;
  const uint32_t number = palStrtoul(text.data(), &end, 0);
  return end != text.data() ? std::optional{number} : std::nullopt;
}

class Overrides {
 public:
  explicit Overrides(std::string_view arrayName) : arrayName_{arrayName} { startArray(); }

  void readLine(std::string_view rest) {
    std::string_view name;
    for (uint32_t column = 0;; ++column) {
      const std::string_view field = rest.substr(0, rest.find_first_of(",'"));
      if (field.size() < 2) return;
      rest.remove_prefix(std::min(field.size() + 1, rest.size()));
      if (field.size() > kMaxFieldLength) continue;

      const std::string_view text = field.substr(1, field.find(']', 1) - 1);
      if (text == kRxMap) startArray();
      if (text == kRxMap || column == 0) {
        name = text;
      } else if (name == kRxMap || name == arrayName_) {
        take(name, column - 1, numberIn(text));
      } else {
        return;
      }
    }
  }

  uint8_t of(uint8_t receiver) const { return receiver < values_.size() ? values_[receiver] : kNone; }

 private:
  static constexpr std::string_view kRxMap = "rxmap";

  void startArray() {
    receivers_.fill(kNone);
    values_.fill(kNone);
  }

  void take(std::string_view name, uint32_t column, std::optional<uint32_t> number) {
    if (!number || column >= receivers_.size()) return;
    if (name == kRxMap) {
      if (*number < values_.size()) receivers_[column] = static_cast<uint8_t>(*number);
    } else if (*number != kNone && receivers_[column] != kNone) {
      values_[receivers_[column]] = static_cast<uint8_t>(*number);
    }
  }

  std::string_view arrayName_;
  std::array<uint8_t, SCS_OVERRIDE_RECEIVERS> receivers_;  // by column
  std::array<uint8_t, SCS_OVERRIDE_RECEIVERS> values_;     // by receiver
};

}  // namespace

void scsPelloryReadOverrideBlobValues(const char* szArrayName, uint8_t* pValues, const uint8_t* pRxMap) {
  const pal::Trace trace{scs::kSystemGeneral};
  if (szArrayName == nullptr || pValues == nullptr || pRxMap == nullptr) return;
  const pal::File file{palFileOpen(kOverridePath, "r")};
  if (!file) return trace.warn("File open failed \n");
  pal::Buffer<char> line;
  if (line.allocate(kLineSize) != QEB_RESULT_OK) return trace.warn("pLine is Null \n");

  Overrides overrides{szArrayName};
  while (palAsciiFileGets(line.data(), kLineSize, file.get()) != nullptr) overrides.readLine(line.data());
  for (uint32_t i = 0; i < SCS_OVERRIDE_RECEIVERS; ++i) {
    if (const uint8_t value = overrides.of(pRxMap[i]); value != kNone) pValues[i] = value;
  }
}
