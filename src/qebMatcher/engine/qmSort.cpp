#include "qebMatcher/engine/qmSort.h"

#include <cstddef>

void qmSort(void* base, uint32_t count, uint32_t size, int32_t (*compare)(const void*, const void*)) {
  const auto element = [=](int32_t index) { return static_cast<uint8_t*>(base) + static_cast<size_t>(index) * size; };
  qm::Quicksort{[=](int32_t a, int32_t b) { return compare(element(a), element(b)); },
                [=](int32_t a, int32_t b) {
                  if (a != b) std::swap_ranges(element(a), element(a + 1), element(b));
                }}
      .sort(0, static_cast<int32_t>(count));
}
