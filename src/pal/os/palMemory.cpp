/*
 * Wraps the C library's memory calls and adds zeroed allocation, wiping and handle numbers for the
 * rest of the library. Allocation goes through the tracked allocator with the caller's site, and a
 * failure is both returned as null and counted for the calling thread. That count is what a
 * ForeignCode scope puts back when it ends.
 */
#include "pal/os/palMemory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "pal/os/palHandleNumber.h"

void* palRealMalloc(size_t size) { return std::malloc(size); }
void palRealFree(void* ptr) { std::free(ptr); }

void* palMemset(void* dst, int value, uint32_t size) { return std::memset(dst, value, size); }
void* palMemcpy(void* dst, const void* src, uint32_t size) { return std::memcpy(dst, src, size); }
const void* palMemchr(const void* data, int value, uint32_t size) { return std::memchr(data, value, size); }
int palMemcmp(const void* a, const void* b, uint32_t size) { return std::memcmp(a, b, size); }

uint32_t palMemmove(void* dst, uint32_t /*dstSize*/, const void* src, uint32_t size) {
  std::memmove(dst, src, size);
  return size;
}

// The differences of all bytes are ORed together, so the result tells only equal (0) from unequal,
// not which is greater: 0x12 against 0x10 gives 2.
int palMemcmpNta(const void* a, const void* b, uint32_t size) {
  // Volatile, so that the compiler cannot stop at the first difference.
  const auto* left = static_cast<const volatile uint8_t*>(a);
  const auto* right = static_cast<const volatile uint8_t*>(b);
  int difference = 0;
  for (uint32_t i = 0; i < size; ++i) difference |= left[i] ^ right[i];
  return difference;
}

int palIsBadWritePtr(const void* ptr, uint32_t size) { return ptr == nullptr || size == 0; }
int palIsBadReadPtr(const void* ptr, uint32_t size) { return palIsBadWritePtr(ptr, size); }

namespace pal {

void wipe(void* data, size_t size) {
  if (size == 0) return;
  std::memset(data, 0, size);
  // Tells the compiler that the zeroed bytes may be read, or it could drop the memset on memory
  // about to be freed.
  asm volatile("" : : "r"(data) : "memory");
}

namespace {
thread_local uint32_t tFailedAllocations = 0;
}  // namespace

uint32_t failedAllocations() { return tFailedAllocations; }
void noteFailedAllocation() { ++tFailedAllocations; }

ForeignCode::ForeignCode() : failedBefore_{tFailedAllocations} {}
// Failures counted on this thread during the scope are forgotten, so it must end on the thread
// that began it.
ForeignCode::~ForeignCode() { tFailedAllocations = failedBefore_; }

void* allocate(uint64_t size, Site site) {
  // Checked before the cast, which would turn 0x100000010 into a request for 16 bytes.
  void* block =
      size <= UINT32_MAX ? palPrfMalloc(static_cast<uint32_t>(size), site.file, site.line, site.function) : nullptr;
  if (block == nullptr) {
    noteFailedAllocation();
    return nullptr;
  }
  return std::memset(block, 0, static_cast<size_t>(size));
}

bool deallocate(void* block, Site site) { return block == nullptr || freeTracked(block, site); }

uintptr_t newHandleNumber() {
  constinit static std::atomic<uintptr_t> openings{0};
  // The first openings get 3, 5 and 7; the atomic increment gives threads different counts.
  uintptr_t number = 1;
  while (number == 1) number = (++openings << 1) | 1;  // 1 comes only from a count that has wrapped to 0
  return number;
}

}  // namespace pal
