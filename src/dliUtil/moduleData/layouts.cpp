// Stand-ins for the simulated sensor, whose pixels and receivers are wired in order.
#include <span>

#include "dliUtil/moduleData/dliModuleData.h"

namespace dliUtil {
namespace {

// Numbers the little-endian entries of a table from 0.
constexpr void numberInOrder(std::span<uint8_t> table, size_t entrySize) {
  for (size_t entry = 0; entry < table.size() / entrySize; ++entry) {
    table[entry * entrySize] = static_cast<uint8_t>(entry);
  }
}

constexpr Layouts identityLayouts() {
  Layouts layouts{};
  for (Layout& layout : layouts.frames) {
    numberInOrder(layout.PriPixelLayout, 2);
    numberInOrder(layout.ReceiverLayout, 1);
  }
  numberInOrder(layouts.swipe.PriPixelLayout, 2);
  numberInOrder(layouts.swipe.SecPixelLayout, 2);
  numberInOrder(layouts.swipe.SecToPriMap, 2);
  return layouts;
}

}  // namespace

constinit const Layouts gLayouts = identityLayouts();

}  // namespace dliUtil
