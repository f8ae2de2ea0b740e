/*
 * Gives each test a temporary root folder, checks at its end that tracked memory is back where it
 * started, and makes chosen allocations fail. Allocations arrive by two ways: the library's own
 * through the wrapped palPrfMalloc, and those of OpenSSL and SQLite through functions installed
 * before main. Both ask strikes(), which counts down one shared counter that FailingAllocation
 * arms. The counters belong to the process, so a second FailingAllocation would overwrite the
 * first.
 */
#include "tests/support/hostTest.h"

#include <dlfcn.h>
#include <malloc.h>
#include <openssl/crypto.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "pal/os/palFile.h"
#include "port/host/hostPort.h"

namespace {

// Failure falls on the step from 1 to 0; at 0 or below nothing fails, though the count keeps
// falling.
std::atomic<int64_t> gAllocationsUntilFailure;
std::atomic<uint32_t> gSmallestCounted;
std::atomic<bool> gLibraryCounted{true};
std::atomic<bool> gLibrariesCounted;
std::atomic<uint64_t> gLibraryAllocations;
std::atomic<uint64_t> gLargestLibraryAllocation;
std::atomic<uint64_t> gOwnAllocations;
std::atomic<uint64_t> gHookedAllocation;
std::atomic<void (*)()> gAllocationHook;

// Exactly one caller sees the old value 1, whatever the number of threads: with n = 3 the old
// values are 3, 2 and 1, and the third allocation fails. A block below the smallest counted size
// leaves the count alone, since && stops before the subtraction.
bool strikes(size_t size) {
  return size >= gSmallestCounted.load(std::memory_order_relaxed) &&
         gAllocationsUntilFailure.fetch_sub(1, std::memory_order_relaxed) == 1;
}

// --- OpenSSL's and SQLite's allocations, which fail in the sequence of the library's own

bool failsForLibrary(size_t size) {
  if (host::insideDevice()) return false;  // the simulated sensor's, whose memory is no concern of the library's
  gLibraryAllocations.fetch_add(1, std::memory_order_relaxed);
  // A failed exchange reloads largest, so the loop ends once this size is stored or another thread
  // has stored one at least as large.
  for (uint64_t largest = gLargestLibraryAllocation; size > largest;) {
    if (gLargestLibraryAllocation.compare_exchange_weak(largest, size)) break;
  }
  return gLibrariesCounted.load(std::memory_order_relaxed) && strikes(size);
}

void* openSslAllocate(size_t size, const char*, int) { return failsForLibrary(size) ? nullptr : malloc(size); }
void* openSslReallocate(void* block, size_t size, const char*, int) {
  return failsForLibrary(size) ? nullptr : realloc(block, size);
}
void openSslFree(void* block, const char*, int) { free(block); }

void* sqliteAllocate(int size) { return failsForLibrary(static_cast<size_t>(size)) ? nullptr : malloc(size); }
void sqliteFree(void* block) { free(block); }
void* sqliteReallocate(void* block, int size) {
  return failsForLibrary(static_cast<size_t>(size)) ? nullptr : realloc(block, size);
}
int sqliteSize(void* block) { return static_cast<int>(malloc_usable_size(block)); }
// Rounds up to a multiple of 8: 13 gives 16, and 16 stays 16.
int sqliteRoundUp(int size) { return (size + 7) & ~7; }
int sqliteStart(void*) { return SQLITE_OK; }
void sqliteEnd(void*) {}

// Before either library allocates anything: OpenSSL takes its functions only then, SQLite only before it starts.
// SQLite stays loaded, so that the library's loading of it finds it so configured.
[[gnu::constructor(101)]] void serveTheLibrariesCounted() {
  if (CRYPTO_set_mem_functions(openSslAllocate, openSslReallocate, openSslFree) != 1) abort();
  static const sqlite3_mem_methods methods{sqliteAllocate, sqliteFree,  sqliteReallocate, sqliteSize,
                                           sqliteRoundUp,  sqliteStart, sqliteEnd,        nullptr};
  void* sqlite = dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_NODELETE);
  const auto config =
      sqlite != nullptr ? reinterpret_cast<int (*)(int, ...)>(dlsym(sqlite, "sqlite3_config")) : nullptr;
  if (config == nullptr || config(SQLITE_CONFIG_MALLOC, &methods) != SQLITE_OK) abort();
}

// Memory-backed if possible: the library makes its writes durable, which on a disk takes most of a test's time.
std::string makeTemporaryFolder() {
  std::string pattern = (access("/dev/shm", W_OK) == 0 ? "/dev/shm/" : testing::TempDir()) + "jox-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error{"cannot create " + pattern};
  return pattern;
}

}  // namespace

// The linker's --wrap option sends calls of palPrfMalloc to the __wrap_ function and keeps the
// original under __real_.
extern "C" decltype(palPrfMalloc) __real_palPrfMalloc;

extern "C" void* __wrap_palPrfMalloc(uint32_t size, const char* file, uint32_t line, const char* function) {
  // fetch_add returns the count before this call, so adding 1 gives this allocation's number; 0,
  // the value for no hook, never matches.
  if (gOwnAllocations.fetch_add(1, std::memory_order_relaxed) + 1 == gHookedAllocation) gAllocationHook.load()();
  const bool fails = gLibraryCounted.load(std::memory_order_relaxed) && strikes(size);
  return fails ? nullptr : __real_palPrfMalloc(size, file, line, function);
}

namespace test {

HostTest::HostTest() : root_{makeTemporaryFolder()}, blocksAtStart_{pal::memoryStatistics().liveBlocks} {
  host::setRoot(root_.c_str());
  host::setClockSpeed(1);
}

HostTest::~HostTest() {
  if (pal::memoryStatistics().liveBlocks != blocksAtStart_) {
    palPrfDumpMemoryStatistics();
    const std::string text = log();
    ADD_FAILURE() << text.substr(text.rfind("Memory Leaks"));
  }
  // Comes after the memory check, so that a leak also keeps the folder.
  if (HasFailure()) {
    std::cerr << "The log and the files of this test are in " << root_ << '\n';
  } else {
    std::filesystem::remove_all(root_);
  }
}

std::string HostTest::log() const { return readFile(root_ + "/jox.log"); }

FailingAllocation::FailingAllocation(uint32_t n, uint32_t smallest, Allocator reach) {
  gSmallestCounted = smallest;
  gLibraryCounted = reach != Allocator::kLibraries;
  gLibrariesCounted = reach != Allocator::kLibrary;
  // Armed last, when the filters are in place.
  gAllocationsUntilFailure = n;
}
FailingAllocation::~FailingAllocation() {
  gAllocationsUntilFailure = 0;
  gLibraryCounted = true;
  gLibrariesCounted = false;
  gSmallestCounted = 0;
}

uint64_t libraryAllocations() { return gLibraryAllocations; }
uint64_t ownAllocations() { return gOwnAllocations; }

void hookAllocation(uint32_t n, void (*atAllocation)()) {
  // Taken away first, so that an old number cannot call the new function. With 10 allocations made
  // and n = 1, 11 is stored, which the next allocation matches.
  gHookedAllocation = 0;
  gAllocationHook = atAllocation;
  if (n != 0) gHookedAllocation = gOwnAllocations + n;
}
uint64_t largestLibraryAllocationSinceLast() { return gLargestLibraryAllocation.exchange(0); }
bool FailingAllocation::struck() const { return gAllocationsUntilFailure <= 0; }

std::string readFile(const std::string& path) {
  std::ifstream file{pal::NativePath{path.c_str()}.c_str(), std::ios::binary};
  return {std::istreambuf_iterator<char>{file}, {}};
}

void writeFile(const std::string& path, std::string_view contents) {
  std::ofstream file{pal::NativePath{path.c_str()}.c_str(), std::ios::binary};
  // Flushed before the check, so that a failed write shows in the stream's state.
  file << contents << std::flush;
  EXPECT_TRUE(file) << "cannot write " << path;
}

ByteVector fromHex(std::string_view digits) {
  ByteVector bytes;
  // Blanks are skipped between pairs but not within one: "01 ab" reads 01 and ab, while an odd
  // last digit becomes a byte of its own.
  for (size_t at = 0; (at = digits.find_first_not_of(" \n", at)) != std::string_view::npos; at += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(std::string{digits.substr(at, 2)}, nullptr, 16)));
  }
  return bytes;
}

std::string toHex(pal::Bytes bytes) {
  std::string digits;
  for (const uint8_t byte : bytes) digits += {"0123456789abcdef"[byte >> 4], "0123456789abcdef"[byte & 15]};
  return digits;
}

}  // namespace test
