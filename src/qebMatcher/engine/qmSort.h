#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>

#include "qebMatcher/engine/qm.h"

// Sorts `count` elements of `size` bytes with the engine's quicksort.
QM_API void qmSort(void* base, uint32_t count, uint32_t size, int32_t (*compare)(const void*, const void*));

namespace qm {

// Bentley and McIlroy's quicksort. The order in which it leaves equal elements ends up in stored templates and decides
// which pairs are aligned, so no other sort can stand in for it. `compare` and `swap` take two positions.
template <typename Compare, typename Swap>
class Quicksort {
 public:
  Quicksort(Compare compare, Swap swap) : compare_{compare}, swap_{swap} {}

  void sort(int32_t first, int32_t end) {
    while (end - first >= kSmall) {
      swap_(first, choosePivot(first, end));
      const Partition parts = partition(first, end);
      if (!parts.swapped) break;  // probably sorted already
      sort(first, first + parts.below);
      first = end - parts.above;
    }
    insertionSort(first, end);
  }

 private:
  static constexpr int32_t kSmall = 7;
  static constexpr int32_t kLarge = 40;

  struct Partition {
    int32_t below;
    int32_t above;
    bool swapped;
  };

  void insertionSort(int32_t first, int32_t end) {
    for (int32_t next = first + 1; next < end; ++next) {
      for (int32_t at = next; at > first && compare_(at - 1, at) > 0; --at) swap_(at, at - 1);
    }
  }

  int32_t median(int32_t a, int32_t b, int32_t c) {
    if (compare_(a, b) < 0) {
      if (compare_(b, c) < 0) return b;
      return compare_(a, c) < 0 ? c : a;
    }
    if (compare_(b, c) > 0) return b;
    return compare_(a, c) < 0 ? a : c;
  }

  int32_t choosePivot(int32_t first, int32_t end) {
    const int32_t count = end - first;
    const int32_t middle = first + count / 2;
    const int32_t last = end - 1;
    if (count == kSmall) return middle;
    if (count <= kLarge) return median(first, middle, last);
    const int32_t step = count / 8;
    return median(median(first, first + step, first + 2 * step), median(middle - step, middle, middle + step),
                  median(last - 2 * step, last - step, last));
  }

  // The pivot is at `first`. Its equals gather at both ends and are then swapped into the middle.
  Partition partition(int32_t first, int32_t end) {
    int32_t equalLeft = first + 1;
    int32_t left = first + 1;
    int32_t right = end - 1;
    int32_t equalRight = end - 1;
    bool swapped = false;
    const auto exchange = [&](int32_t a, int32_t b) {
      swap_(a, b);
      swapped = true;
    };
    while (true) {
      for (; left <= right; ++left) {
        const int32_t order = compare_(left, first);
        if (order > 0) break;
        if (order == 0) exchange(equalLeft++, left);
      }
      for (; left <= right; --right) {
        const int32_t order = compare_(right, first);
        if (order < 0) break;
        if (order == 0) exchange(right, equalRight--);
      }
      if (left > right) break;
      exchange(left++, right--);
    }

    const Partition parts{left - equalLeft, equalRight - right, swapped};
    if (swapped) {
      swapEnds(first, left, std::min(equalLeft - first, parts.below));
      swapEnds(left, end, std::min(parts.above, end - 1 - equalRight));
    }
    return parts;
  }

  void swapEnds(int32_t first, int32_t end, int32_t count) {
    for (int32_t i = 0; i < count; ++i) swap_(first + i, end - count + i);
  }

  Compare compare_;
  Swap swap_;
};

// qmSort for a known type, with the comparison inlined.
template <typename T, typename Compare>
void sort(T* items, int32_t count, Compare compare) {
  Quicksort{[=](int32_t a, int32_t b) { return compare(items[a], items[b]); },
            [=](int32_t a, int32_t b) { std::swap(items[a], items[b]); }}
      .sort(0, count);
}

// -1, 0 or 1.
constexpr int32_t ascending(int32_t a, int32_t b) { return static_cast<int32_t>(a > b) - static_cast<int32_t>(a < b); }

}  // namespace qm
