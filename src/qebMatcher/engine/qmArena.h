#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "qebMatcher/engine/qm.h"

// Scratch memory. Routines receive the arena by value, so whatever they take is given back when they return.
struct qmArena_t {
  int32_t remaining;
  uint8_t* base;
  uint8_t* cursor;  // null once a request has failed
};

namespace qm {

inline constexpr size_t kArenaAlignment = 8;

// What `count` objects cost in an arena.
template <typename T>
constexpr int32_t footprint(int32_t count = 1) {
  return static_cast<int32_t>((sizeof(T) * static_cast<size_t>(count) + kArenaAlignment - 1) & ~(kArenaAlignment - 1));
}

}  // namespace qm

QM_INLINE_API void qmArenaInit(qmArena_t* arena, uint8_t* base, int32_t size) { *arena = {size, base, base}; }

// Takes `size` bytes and writes what is left to `rest`. Without room `block` stays as it was and `rest` is exhausted.
QM_INLINE_API void qmBumpAlloc(qmArena_t* rest, qmArena_t arena, int32_t size, void** block) {
  const int32_t consumed = qm::footprint<uint8_t>(size);
  if (size < 0 || arena.remaining < consumed) {
    *rest = {0, arena.base, nullptr};
    return;
  }
  *block = arena.cursor;
  *rest = {arena.remaining - consumed, arena.base, arena.cursor + consumed};
}

namespace qm {

// Uninitialised room for `count` objects, or null.
template <typename T>
T* take(qmArena_t& arena, int32_t count = 1) {
  static_assert(alignof(T) <= kArenaAlignment && std::is_trivially_destructible_v<T>);
  void* block = nullptr;
  qmBumpAlloc(&arena, arena, footprint<T>(count), &block);
  return static_cast<T*>(block);
}

// Exhaustion sticks, so one test after several requests is enough.
inline bool exhausted(const qmArena_t& arena) { return arena.cursor == nullptr; }

}  // namespace qm
