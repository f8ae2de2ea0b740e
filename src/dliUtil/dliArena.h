// Two allocators over memory that the caller owns. Both report a request that does not fit as a buffer too small.
#pragma once

#include <jox/qebTypes.h>

#include <cstdint>

// Sizes are rounded up to this, so blocks may hold pointers when the caller's memory is aligned likewise.
constexpr uint32_t DLI_ARENA_ALIGNMENT = 8;

// Blocks that last as long as the arena.
struct qebPersistentArena_t {
  uint32_t capacity;
  uint32_t used;
  uint8_t* base;
};

JOX_API void persistentMemInit(qebPersistentArena_t* pArena, void* base, uint32_t capacity);
JOX_API qebResult_t persistentMemAlloc(qebPersistentArena_t* pArena, uint32_t size, void** pOut, uint32_t zero);

// A stack of up to seven blocks, kept in the first 24 bytes of its own buffer. A smaller buffer is left alone.
JOX_API void volatileMemInit(void* buffer, uint32_t size);
JOX_API qebResult_t volatileMemAlloc(void* arena, uint32_t size, void** pOut);
// Frees the newest block.
JOX_API void volatileMemFree(void* arena);
