// How each module variant is wired. These tables come from the module's maker.
#pragma once

#include <array>
#include <cstdint>

namespace dliUtil {

// The flex ids that have layouts of their own, in the order of gLayouts. The other variants share one of these.
inline constexpr std::array<uint16_t, 32> kLayoutOwners{191, 193, 208, 202, 203, 204,  219,  218, 221,  226,  365,
                                                        367, 228, 237, 181, 179, 5179, 2225, 234, 404,  2278, 272,
                                                        278, 294, 279, 253, 291, 289,  304,  380, 3042, 377};
constexpr size_t kMaxLayoutSide = 160;
constexpr size_t kSwipeSecondaryPixels = 64;

// A variant uses as many entries as it has columns and rows.
struct Layout {
  uint8_t PriPixelLayout[2 * kMaxLayoutSide];
  uint8_t ReceiverLayout[kMaxLayoutSide];
};

struct SwipeLayout {
  uint8_t PriPixelLayout[2 * kMaxLayoutSide];
  uint8_t SecPixelLayout[2 * kSwipeSecondaryPixels];
  uint8_t SecToPriMap[2 * kSwipeSecondaryPixels];
};

struct Layouts {
  Layout frames[kLayoutOwners.size()];
  SwipeLayout swipe;
};

extern const Layouts gLayouts;

}  // namespace dliUtil
