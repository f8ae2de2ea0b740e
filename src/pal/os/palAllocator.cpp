// The tracking allocator. A block is a 16-byte head that ends in a guard word, the caller's bytes, and a guard word.
// Its record lies apart, where an overrun cannot reach it.
//
// operator new comes here, from before the library's constructors until after its destructors: the state is
// constant-initialized and never destroyed, and nothing here uses new.
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "pal/debug/palDebugLines.h"
#include "pal/debug/palTrace.h"
#include "pal/debug/tpiText.h"
#include "pal/os/palMemory.h"
#include "pal/os/palStaticMutex.h"
#include "pal/palPort.h"

using pal::kSystemMemory;

namespace {

constexpr uint32_t kHeadSize = 16;  // keeps malloc's alignment
constexpr uint32_t kGuardSize = sizeof(uint32_t);
constexpr uint32_t kHeadGuard = 0x12345678;
constexpr uint32_t kTailGuard = 0x87654321;
constexpr uint8_t kFreedFill = 0xFE;
constexpr uint32_t kLargeBlock = 16 * 1024;
constexpr uint32_t kRecordOverhead = 100;  // what the statistics charge for a record

struct palMemRecord_t {
  palMemRecord_t* older;
  palMemRecord_t* newer;
  palMemRecord_t* nextInBucket;
  uint8_t* block;
  uint32_t size;
  pal::BlockKind kind;
  bool handedOut;         // to a caller, who may give it back
  pal::BlockKind heldAs;  // to the free call of this kind
  char file[32];
  uint32_t line;
  char function[48];
};

// The live records: in order of age for the reports, and hashed by address for freeing.
class RecordList {
 public:
  palMemRecord_t* newest() const { return newest_; }
  const pal::MemoryStatistics& statistics() const { return statistics_; }

  void insert(palMemRecord_t& record) {
    record.older = newest_;
    if (newest_ != nullptr) newest_->newer = &record;
    newest_ = &record;
    record.nextInBucket = bucketOf(record.block);
    bucketOf(record.block) = &record;

    ++statistics_.calls;
    ++statistics_.liveBlocks;
    statistics_.totalBytes += record.size;
    statistics_.liveBytes += record.size;
    if (statistics_.liveBytes > statistics_.peakBytes) {
      statistics_.peakBytes = statistics_.liveBytes;
      statistics_.blocksAtPeak = statistics_.liveBlocks;
    }
  }

  palMemRecord_t* find(const void* block) {
    palMemRecord_t* record = bucketOf(block);
    while (record != nullptr && record->block != block) record = record->nextInBucket;
    return record;
  }

  palMemRecord_t* remove(const void* block) {
    palMemRecord_t** link = &bucketOf(block);
    while (*link != nullptr && (*link)->block != block) link = &(*link)->nextInBucket;
    palMemRecord_t* record = *link;
    if (record == nullptr) return nullptr;

    *link = record->nextInBucket;
    (record->newer != nullptr ? record->newer->older : newest_) = record->older;
    if (record->older != nullptr) record->older->newer = record->newer;
    --statistics_.liveBlocks;
    statistics_.liveBytes -= record->size;
    return record;
  }

 private:
  static constexpr uint32_t kBucketBits = 12;  // the library holds a few hundred blocks

  palMemRecord_t*& bucketOf(const void* block) {
    constexpr uint32_t kGoldenRatio = 0x9E3779B9;
    return buckets_[static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block)) * kGoldenRatio >> (32 - kBucketBits)];
  }

  palMemRecord_t* newest_ = nullptr;
  palMemRecord_t* buckets_[1 << kBucketBits] = {};
  pal::MemoryStatistics statistics_{};
};

constinit RecordList g_memlist;
constinit pal::StaticMutex g_memlistMutex;

pal::Site shortened(const char* file, uint32_t line, const char* function) {
  if (file == nullptr) file = "";
  const char* slash = std::strrchr(file, '/');
  return {slash != nullptr ? slash + 1 : file, line, function != nullptr ? function : ""};
}

// The guards would hide small overruns from AddressSanitizer, so they are poisoned while the caller has the block.
void poisonGuards(uint8_t* block, uint32_t size) {
  ASAN_POISON_MEMORY_REGION(block - kHeadSize, kHeadSize);
  ASAN_POISON_MEMORY_REGION(block + size, kGuardSize);
}

__attribute__((no_sanitize("address"))) uint32_t readGuard(const volatile uint8_t* at) {
  const uint8_t bytes[kGuardSize] = {at[0], at[1], at[2], at[3]};
  return __builtin_bit_cast(uint32_t, bytes);
}

void checkGuards(const pal::Log& log, const palMemRecord_t& record, const pal::Site* freedAt) {
  const struct {
    const char* end;
    uint32_t found, expected;
  } guards[] = {{"head", readGuard(record.block - kGuardSize), kHeadGuard},
                {"tail", readGuard(record.block + record.size), kTailGuard}};

  for (const auto& [end, found, expected] : guards) {
    if (found == expected) continue;
    if (freedAt != nullptr) {
      log.error(
          "Allocated memory (%p) %s guard value incorrect! (Actual:0x%08X Expected:0x%08X).\n"
          "  Allocated:%s#%d %s Freed:%s#%d %s\n",
          record.block, end, found, expected, record.file, record.line, record.function, freedAt->file, freedAt->line,
          freedAt->function);
    } else {
      log.error(
          "Allocated memory (%p) %s guard value incorrect! (Actual:0x%08X Expected:0x%08X).\n  Allocated:%s#%d %s\n",
          record.block, end, found, expected, record.file, record.line, record.function);
    }
  }
}

// These lines have no prefix, and are written at any debug level.
void report(const char* format, auto... args) {
  DbgSetThreadInfo(&gPalDbg);
  TPI_DbgPrintf(format, args...);
}

void reportHeading(const char* title) {
  report("\n\n");
  report(title);
  report("-----------------------------------------------------------------------------------------\n");
}

void reportLiveBlocks() {
  if (g_memlist.statistics().calls == 0) return report("      unknown\n");
  if (g_memlist.newest() == nullptr) return report("      none\n");
  report("  address    size    file / function\n");
  report("  ---------- ------- --------------------------------------------------------------\n");
  for (const palMemRecord_t* record = g_memlist.newest(); record != nullptr; record = record->older) {
    report("  %p %7d %s#%d %s\n", record->block, record->size, record->file, record->line, record->function);
  }
}

uint8_t* allocateGuarded(uint32_t size) {
  if (size > UINT32_MAX - kHeadSize - kGuardSize) return nullptr;
  auto* head = static_cast<uint8_t*>(palRealMalloc(kHeadSize + size + kGuardSize));
  if (head == nullptr) return nullptr;
  uint8_t* block = head + kHeadSize;
  std::memcpy(block - kGuardSize, &kHeadGuard, kGuardSize);
  std::memcpy(block + size, &kTailGuard, kGuardSize);
  poisonGuards(block, size);
  return block;
}

void freeGuarded(void* block) { palRealFree(static_cast<uint8_t*>(block) - kHeadSize); }

}  // namespace

void* palPrfMalloc(uint32_t size, const char* file, uint32_t line, const char* function) {
  pal::Trace trace{kSystemMemory};
  if (uint8_t* block = allocateGuarded(size)) {
    if (allocTrackingAdd(block, size, file, line, function)) return trace.leave(block);
    // Without a record the block could never be freed.
    freeGuarded(block);
  }
  const pal::Site site = shortened(file, line, function);
  trace.warn("Failed to alloc %u bytes memory\n", size);
  palPrfDumpMemoryStatistics();
  trace.error("Unable to allocate %d bytes. %s#%d %s\n", size, site.file, site.line, site.function);
  return trace.leave(nullptr);
}

void palPrfFree(void* ptr, const char* file, uint32_t line, const char* function) {
  const pal::Trace trace{kSystemMemory};
  if (ptr == nullptr) {
    const pal::Site site = shortened(file, line, function);
    trace.warn("Attempting free of NULL pointer. %s#%d %s\n", site.file, site.line, site.function);
  } else {
    pal::freeTracked(ptr, {file, line, function});
  }
}

bool pal::freeTracked(void* block, Site site) {
  if (allocTrackingRemove(block, site.file, site.line, site.function) == 0) return false;
  freeGuarded(block);
  return true;
}

namespace {

// Looks at or changes the record of a live block under the lock; false if there is none.
bool withRecord(const void* block, auto change) {
  if (block == nullptr) return false;
  const pal::StaticLock lock{g_memlistMutex};
  palMemRecord_t* record = g_memlist.find(block);
  return record != nullptr && change(*record);
}

}  // namespace

void pal::setKind(void* block, BlockKind kind) {
  withRecord(block, [kind](palMemRecord_t& record) { return (record.kind = kind, true); });
}

bool pal::isLive(const void* block, BlockKind kind) {
  return withRecord(block, [kind](const palMemRecord_t& record) { return record.kind == kind; });
}

bool pal::isObject(const void* block) {
  return withRecord(block, [](const palMemRecord_t& record) { return record.kind != BlockKind::kBytes; });
}

std::optional<pal::LiveBlock> pal::lookUp(const void* block) {
  LiveBlock found{};
  const bool live = withRecord(block, [&found](const palMemRecord_t& record) {
    found = {record.kind, record.size};
    return true;
  });
  return live ? std::optional{found} : std::nullopt;
}

std::optional<uint64_t> pal::roomFrom(const void* at) {
  if (at == nullptr) return std::nullopt;
  const auto address = reinterpret_cast<uintptr_t>(at);
  const pal::StaticLock lock{g_memlistMutex};
  for (const palMemRecord_t* record = g_memlist.newest(); record != nullptr; record = record->older) {
    const auto start = reinterpret_cast<uintptr_t>(record->block);
    if (address >= start && address < start + record->size) return start + record->size - address;
  }
  return std::nullopt;
}

void pal::handOut(void* block) {
  withRecord(block, [](palMemRecord_t& record) {
    record.heldAs = record.kind;
    return (record.handedOut = true);
  });
}

void pal::handOut(void* block, BlockKind heldAs) {
  withRecord(block, [heldAs](palMemRecord_t& record) {
    record.heldAs = heldAs;
    return (record.handedOut = true);
  });
}

void pal::keep(void* block) {
  withRecord(block, [](palMemRecord_t& record) { return (record.handedOut = false, true); });
}

// The mark is taken under the lock, so that of two calls that give one block back only the first frees it. The line is
// written outside, since writing it may allocate.
std::optional<pal::BlockKind> pal::reclaim(const void* block, std::initializer_list<BlockKind> kinds, Site site) {
  BlockKind kind{};
  const bool reclaimed = withRecord(block, [&](palMemRecord_t& record) {
    if (!record.handedOut || std::ranges::find(kinds, record.heldAs) == kinds.end()) return false;
    kind = record.kind;
    record.handedOut = false;
    return true;
  });
  if (reclaimed) return kind;
  const Site at = shortened(site.file, site.line, site.function);
  Log{kSystemMemory}.warn(
      "The block %p is no object of its kind that the library handed out and that is still out: it is left alone. "
      "%s#%d %s\n",
      block, at.file, at.line, at.function);
  return std::nullopt;
}

bool pal::retire(const void* block, BlockKind kind) {
  return withRecord(block, [kind](palMemRecord_t& record) {
    if (record.kind != kind) return false;
    record.kind = BlockKind::kRetired;
    record.handedOut = false;
    return true;
  });
}

bool pal::takeBack(void* block, Site site) {
  if (block == nullptr) return true;
  const std::optional<BlockKind> kind = reclaim(block, {BlockKind::kBytes}, site);
  if (kind == BlockKind::kBytes) return freeTracked(block, site);
  // An object handed out as bytes, such as a captured image, is ended by a free call that knows what it holds.
  if (kind) handOut(block, BlockKind::kBytes);
  return false;
}

namespace {

// A fork copies the records and the log's lines as they are at that moment, in the middle of another thread's change
// if it holds their lock, and the child would wait on that lock for ever. So the forking thread takes both locks
// around the fork, and the child, which has only that thread, starts with them free. The records' lock is the outer
// one, as in the statistics' dump, which writes its lines under it; the port's, which the log's lines reach, is the
// inner one.
void holdForFork() {
  g_memlistMutex.lock();
  pal::debug::gMutex.lock();
  palPortHoldForFork();
}

void releaseInParent() {
  palPortReleaseAfterFork(false);
  pal::debug::gMutex.unlock();
  g_memlistMutex.unlock();
}

void releaseInChild() {
  DbgForgetThreadId();
  palPortReleaseAfterFork(true);
  pal::debug::gMutex.renew();
  g_memlistMutex.renew();
}

[[maybe_unused]] const int gForkHandlers = pthread_atfork(holdForFork, releaseInParent, releaseInChild);

}  // namespace

int allocTrackingAdd(void* ptr, uint32_t size, const char* file, uint32_t line, const char* function) {
  const pal::Log log{kSystemMemory};
  auto* record = static_cast<palMemRecord_t*>(palRealMalloc(sizeof(palMemRecord_t)));
  if (record == nullptr) {
    log.error("malloc failed\n");
    return 0;
  }
  const pal::Site site = shortened(file, line, function);
  *record = {.block = static_cast<uint8_t*>(ptr), .size = size, .line = line};
  tpi_strncpy(record->file, site.file, sizeof record->file);
  tpi_strncpy(record->function, site.function, sizeof record->function);
  if (size >= kLargeBlock) {
    report("WARNING: LARGE MALLOC >16K: %d %s#%d %s\n", size, record->file, record->line, record->function);
  }

  const pal::StaticLock lock{g_memlistMutex};
  if (g_memlist.statistics().calls == 0) log.notice("**************************** Initializing memory list\n");
  g_memlist.insert(*record);
  return 1;
}

int allocTrackingRemove(void* ptr, const char* file, uint32_t line, const char* function) {
  const pal::Log log{kSystemMemory};
  const pal::Site site = shortened(file, line, function);
  palMemRecord_t* record = [&] {
    const pal::StaticLock lock{g_memlistMutex};
    return g_memlist.remove(ptr);
  }();
  if (record == nullptr) {
    log.warn("No matching address found (%p). %s#%d %s\n", ptr, site.file, site.line, site.function);
    return 0;
  }
  checkGuards(log, *record, &site);
  // Besides showing up stale pointers, this is what wipes keys and fingerprints.
  std::memset(ptr, kFreedFill, record->size);
  asm volatile("" : : "r"(ptr) : "memory");
  palRealFree(record);
  return 1;
}

void palPrfDumpMemoryStatistics() {
  const pal::StaticLock lock{g_memlistMutex};
  const pal::MemoryStatistics& statistics = g_memlist.statistics();
  reportHeading("Memory Statistics\n");
  report("  Number of memory allocation calls: %u\n", statistics.calls);
  report("  Total memory allocated:            %u\n", statistics.totalBytes);
  report("  Allocated memory high water mark:  %u (+ %u for tracking needs)\n", statistics.peakBytes,
         statistics.blocksAtPeak * kRecordOverhead);
  report("  Current memory allocated:          %u (+ %u for tracking needs)\n", statistics.liveBytes,
         statistics.liveBlocks * kRecordOverhead);
  reportHeading("Memory Leaks\n");
  reportLiveBlocks();
  report("\n\n");
}

void palPrfMemoryValidate() {
  const pal::Log log{kSystemMemory};
  const pal::StaticLock lock{g_memlistMutex};
  for (const palMemRecord_t* record = g_memlist.newest(); record != nullptr; record = record->older) {
    checkGuards(log, *record, nullptr);
  }
}

pal::MemoryStatistics pal::memoryStatistics() {
  const StaticLock lock{g_memlistMutex};
  return g_memlist.statistics();
}
