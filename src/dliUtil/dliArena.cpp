#include "dliUtil/dliArena.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr uint16_t kMaxVolatileBlocks = 7;

// The blocks follow this header.
struct VolatileArena {
  uint16_t capacity;
  uint16_t used;
  uint16_t count;
  uint16_t reserved;
  uint16_t sizes[kMaxVolatileBlocks];
  uint16_t padding;
};
static_assert(sizeof(VolatileArena) == 24 && sizeof(VolatileArena) % DLI_ARENA_ALIGNMENT == 0);

uint64_t aligned(uint64_t size) { return (size + DLI_ARENA_ALIGNMENT - 1) / DLI_ARENA_ALIGNMENT * DLI_ARENA_ALIGNMENT; }

}  // namespace

void persistentMemInit(qebPersistentArena_t* pArena, void* base, uint32_t capacity) {
  *pArena = {.capacity = capacity, .used = 0, .base = static_cast<uint8_t*>(base)};
}

qebResult_t persistentMemAlloc(qebPersistentArena_t* pArena, uint32_t size, void** pOut, uint32_t zero) {
  *pOut = nullptr;
  if (pArena->used + aligned(size) > pArena->capacity) return QEB_RESULT_GEN_BUFFER_TOO_SMALL;
  const auto rounded = static_cast<uint32_t>(aligned(size));
  *pOut = pArena->base + pArena->used;
  pArena->used += rounded;
  if (zero != 0) std::memset(*pOut, 0, rounded);
  return QEB_RESULT_OK;
}

void volatileMemInit(void* buffer, uint32_t size) {
  if (buffer == nullptr || size <= sizeof(VolatileArena)) return;
  std::memset(buffer, 0, size);
  const size_t capacity = std::min<size_t>(size - sizeof(VolatileArena), UINT16_MAX);
  new (buffer) VolatileArena{.capacity = static_cast<uint16_t>(capacity)};
}

qebResult_t volatileMemAlloc(void* arena, uint32_t size, void** pOut) {
  if (arena == nullptr || size == 0) return QEB_RESULT_GEN_BUFFER_TOO_SMALL;
  auto& stack = *static_cast<VolatileArena*>(arena);
  *pOut = nullptr;
  if (stack.count >= kMaxVolatileBlocks || stack.used + aligned(size) >= stack.capacity) {
    return QEB_RESULT_GEN_BUFFER_TOO_SMALL;
  }
  const auto rounded = static_cast<uint16_t>(aligned(size));
  *pOut = static_cast<uint8_t*>(arena) + sizeof(VolatileArena) + stack.used;
  stack.sizes[stack.count++] = rounded;
  stack.used += rounded;
  return QEB_RESULT_OK;
}

void volatileMemFree(void* arena) {
  if (arena == nullptr) return;
  auto& stack = *static_cast<VolatileArena*>(arena);
  stack.used = stack.count != 0 ? stack.used - stack.sizes[--stack.count] : 0;
}
