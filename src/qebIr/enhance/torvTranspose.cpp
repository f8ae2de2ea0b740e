#include <cstring>

#include "qebIr/enhance/plane.h"
#include "qebIr/enhance/torvFft.h"

namespace {

// The spectra of the common sensor, full and real, are too large to be given a second copy.
struct InPlaceShape {
  int32_t shortSide;
  int32_t longSide;
  uint32_t scratchElements;
};
constexpr InPlaceShape kInPlaceShapes[] = {{64, 256, 66}, {64, 129, 130}};

uint32_t scratchElements(int32_t cols, int32_t rows) {
  if (cols == rows) return 1;
  for (const InPlaceShape& shape : kInPlaceShapes) {
    if (std::min(cols, rows) == shape.shortSide && std::max(cols, rows) == shape.longSide) return shape.scratchElements;
  }
  return enhance::pixelCount(rows, cols);
}

}  // namespace

void torv_img_transpose(void* data, int32_t cols, int32_t rows, int32_t elementSize, void* scratch) {
  const uint32_t count = enhance::pixelCount(rows, cols);
  const auto size = static_cast<size_t>(elementSize);
  const auto element = [size](void* matrix, uint32_t index) { return static_cast<uint8_t*>(matrix) + index * size; };
  const auto target = [width = static_cast<uint32_t>(cols), height = static_cast<uint32_t>(rows)](uint32_t index) {
    return index % width * height + index / width;
  };
  if (count == 0) return;

  if (scratchElements(cols, rows) == count) {
    std::memcpy(scratch, data, count * size);
    for (uint32_t i = 0; i < count; ++i) {
      std::memcpy(element(data, target(i)), element(scratch, i), size);
    }
    return;
  }

  // The permutation falls into cycles; each is turned once, from its smallest index.
  for (uint32_t start = 0; start < count; ++start) {
    uint32_t next = target(start);
    while (next > start) {
      next = target(next);
    }
    if (next < start) continue;
    for (next = target(start); next != start; next = target(next)) {
      std::swap_ranges(element(data, start), element(data, start + 1), element(data, next));
    }
  }
}

uint32_t torv_img_transposeScratch(int32_t cols, int32_t rows, int32_t elementSize) {
  return scratchElements(cols, rows) * static_cast<uint32_t>(elementSize);
}
