// new and delete through the tracking allocator, for this library and its private C++ runtime alone.
#include <new>

#include "pal/os/palMemory.h"

namespace {

// The tag stands for the function in the leak report.
void* track(size_t size, const char* tag, uint32_t line = __builtin_LINE()) {
  return size == static_cast<uint32_t>(size) ? palPrfMalloc(static_cast<uint32_t>(size), __FILE__, line, tag) : nullptr;
}

void* orThrow(void* block) { return block != nullptr ? block : throw std::bad_alloc{}; }

void untrack(void* block, const char* tag, uint32_t line = __builtin_LINE()) {
  pal::deallocate(block, {__FILE__, line, tag});
}

}  // namespace

void* operator new(size_t size) { return orThrow(track(size, "jox_new-1")); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return track(size, "jox_new-2"); }
void* operator new[](size_t size) { return orThrow(track(size, "jox_new[]-1")); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return track(size, "jox_new[]-2"); }

void operator delete(void* block) noexcept { untrack(block, "jox_delete-1"); }
void operator delete(void* block, size_t) noexcept { untrack(block, "jox_delete-1"); }
void operator delete(void* block, const std::nothrow_t&) noexcept { untrack(block, "jox_delete-2"); }
void operator delete[](void* block) noexcept { untrack(block, "jxo_delete[]-1"); }
void operator delete[](void* block, size_t) noexcept { untrack(block, "jxo_delete[]-1"); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { untrack(block, "jox_delete[]-2"); }
