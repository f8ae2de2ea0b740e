// The tracking allocator, and the plain memory primitives. Library code allocates through palOwners.h.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>

#include <jox/qebTypes.h>

// Returns `size` guarded bytes, aligned like malloc's, or null. The site (file and function may be null) names the
// block in the leak report.
JOX_API void* palPrfMalloc(uint32_t size, const char* file, uint32_t line, const char* function);
// Checks the block's guards, overwrites it and frees it. A pointer that is no live block is reported and left alone.
JOX_API void palPrfFree(void* ptr, const char* file, uint32_t line, const char* function);
// Prints the counters and every live block.
JOX_API void palPrfDumpMemoryStatistics();
// Reports the live blocks whose guards are damaged.
JOX_API void palPrfMemoryValidate();
// The bookkeeping behind palPrfMalloc and palPrfFree, for a block with guards. Both return 1 on success, else 0.
JOX_API int allocTrackingAdd(void* ptr, uint32_t size, const char* file, uint32_t line, const char* function);
JOX_API int allocTrackingRemove(void* ptr, const char* file, uint32_t line, const char* function);

// The system's allocator, untracked. Never mix it with the tracked one.
JOX_API void* palRealMalloc(size_t size);
JOX_API void palRealFree(void* ptr);

// As their namesakes in the C library.
JOX_API void* palMemset(void* dst, int value, uint32_t size);
JOX_API void* palMemcpy(void* dst, const void* src, uint32_t size);
JOX_API const void* palMemchr(const void* data, int value, uint32_t size);
JOX_API int palMemcmp(const void* a, const void* b, uint32_t size);
// Moves `size` bytes and returns that count.
JOX_API uint32_t palMemmove(void* dst, uint32_t dstSize, const void* src, uint32_t size);
// 0 if the bytes are equal. The time taken does not tell where they differ.
JOX_API int palMemcmpNta(const void* a, const void* b, uint32_t size);
// 1 for a null pointer or a size of 0; nothing is probed.
JOX_API int palIsBadWritePtr(const void* ptr, uint32_t size);
JOX_API int palIsBadReadPtr(const void* ptr, uint32_t size);

namespace pal {

struct MemoryStatistics {
  uint32_t calls;
  uint32_t totalBytes;
  uint32_t liveBytes;
  uint32_t liveBlocks;
  uint32_t peakBytes;
  uint32_t blocksAtPeak;
};

MemoryStatistics memoryStatistics();

// Zeroes memory in a way that the optimizer cannot remove.
void wipe(void* data, size_t size);

// The place in the source that asks for memory. As a default argument, here() names the caller.
struct Site {
  const char* file;
  uint32_t line;
  const char* function;

  static constexpr Site here(const char* file = __builtin_FILE(), uint32_t line = __builtin_LINE(),
                             const char* function = __builtin_FUNCTION()) {
    return {file, line, function};
  }
};

// For memory whose ownership crosses the C boundary. allocate() zeroes; deallocate() accepts null. A block that the
// allocator did not hand out, or has taken back already, is left alone, named in the log, and gives false.
void* allocate(uint64_t size, Site site = Site::here());
bool deallocate(void* block, Site site = Site::here());
// The same for a block that is not null.
bool freeTracked(void* block, Site site);

// How many of the library's allocations have failed on the calling thread so far. allocate() counts its own; a caller
// of palPrfMalloc() counts each null that it meets with noteFailedAllocation().
uint32_t failedAllocations();
void noteFailedAllocation();

// Around code that is not the library's own, such as an app's callback: what fails in it is not counted for the call
// that runs it.
class ForeignCode {
 public:
  ForeignCode();
  ~ForeignCode();
  ForeignCode(const ForeignCode&) = delete;
  ForeignCode& operator=(const ForeignCode&) = delete;

 private:
  uint32_t failedBefore_;
};

// What a caller of the library holds. The calls that free or take a handle check it here first, by its address alone:
// a handle is a live block made as an object of its kind, and a free call takes back only a block that the library
// handed out, and each once. Its own objects, and what it lends a listener for the call, are not the caller's to free.
// A block that its free call has retired is of no kind that any call takes.
enum class BlockKind : uint8_t { kBytes, kImage, kEvent, kTemplate, kDevice, kMatcher, kMatchResults, kRetired };
// Says what a live block holds; a block starts as bytes.
void setKind(void* block, BlockKind kind);
// True for a live block made as `kind`, handed out or not. Reads nothing of the block.
bool isLive(const void* block, BlockKind kind);
// True for a live block of any kind other than bytes.
bool isObject(const void* block);
// What the registry knows of the live block that starts at `block`: its kind and its size. Nothing for any other
// pointer. Reads nothing of the block.
struct LiveBlock {
  BlockKind kind;
  uint32_t size;
};
std::optional<LiveBlock> lookUp(const void* block);
// The bytes from `at` to the end of the live block that holds it, which a length that the caller claims for what it
// points to must not pass; nothing where no live block holds it. Walks every live block.
std::optional<uint64_t> roomFrom(const void* at);
// Marks a live block as the caller's, to give back to the free call of its kind, or of `heldAs`. Accepts null.
void handOut(void* block);
void handOut(void* block, BlockKind heldAs);
// The library keeps what one of its layers handed to another, as its own again.
void keep(void* block);
// Ends the caller's hold on a block that was handed out as one of `kinds`, and tells what it holds: the block is then
// the library's to free. Any other pointer gives nothing, and is named in the log. Of two calls for one block, one
// succeeds.
std::optional<BlockKind> reclaim(const void* block, std::initializer_list<BlockKind> kinds, Site site = Site::here());
// Ends a live block of `kind` for the call that frees it, in the same step as the check: of two calls for one block,
// one gets true, and every check of its kind refuses the block from then on. A block that stays after all (a close
// that failed) gets its kind back from setKind().
bool retire(const void* block, BlockKind kind);
// Frees a block of bytes that was handed out, as deallocate() does. Any other is left alone, named in the log, and
// gives false.
bool takeBack(void* block, Site site = Site::here());

}  // namespace pal
