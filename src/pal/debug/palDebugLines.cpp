// Assembles lines per thread and hands the complete ones to the console, the ring and the Android log.
// The allocator traces, so nothing here may allocate.
#include "pal/debug/palDebugLines.h"

#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "pal/debug/tpiText.h"
#include "pal/palPort.h"

using pal::StaticLock;
using pal::debug::gMutex;

constinit pal::StaticMutex pal::debug::gMutex;

namespace {

constexpr char kLogTag[] = "TorvalineLIB";
constexpr uint32_t kDefaultPriority = 4;

constexpr uint32_t kThreadSlots = 32;
constexpr uint32_t kLineBuffers = 64;
constexpr uint32_t kLineBufferSize = 1024;
constexpr uint32_t kInUseMark = kLineBufferSize - 1;  // index of the byte that marks a buffer as taken
constexpr uint32_t kMaxLineLength = 1021;
constexpr uint32_t kRingEntries = 1024;

enum Output : uint32_t { kToConsole = 1, kToRing = 2, kToHook = 8 };

struct DbgQueueEntry_t {
  uint16_t sequence;
  uint16_t length;
  char text[124];
};

struct Facility {
  uint32_t outputs;
  const char* systemNames[33];
  DbgThreadSlot_t slots[kThreadSlots];
  DbgThreadSlot_t overflowSlot;
  char buffers[kLineBuffers][kLineBufferSize];
  char fallbackBuffer[kLineBufferSize];
  uint32_t ringIndex;
  DbgQueueEntry_t ring[kRingEntries];
};

Facility gFacility;
bool gDbgInitNeeded = true;

DbgThreadSlot_t* findSlot(uint32_t threadId) {
  const auto slot = std::ranges::find(gFacility.slots, threadId, &DbgThreadSlot_t::threadId);
  return slot != std::end(gFacility.slots) ? slot : nullptr;
}

DbgThreadSlot_t& claimSlot(uint32_t threadId) {
  if (DbgThreadSlot_t* own = findSlot(threadId)) return *own;
  if (DbgThreadSlot_t* vacant = findSlot(0)) {
    *vacant = {.line = vacant->line, .threadId = threadId, .owner = vacant->owner};
    return *vacant;
  }
  DbgThreadSlot_t& shared = gFacility.overflowSlot;
  if (shared.threadId != threadId && shared.used != 0) {
    DbgPrint("BUG BUG BUG - Thread buffers exhausted (> %d) - BUG BUG BUG - ThreadId=%lX:%lX\n", kThreadSlots, threadId,
             shared.threadId);
  }
  shared.threadId = threadId;
  return shared;
}

void output(const char* line, uint32_t length, uint32_t priority) {
  if (gFacility.outputs & kToConsole) DbgPrintOut(line, length);
  if (gFacility.outputs & kToHook) DbgMessageOut(line, length);
  if (gFacility.outputs & kToRing) DbgQueueData(line, length, gFacility.ringIndex);
  palPortLog(static_cast<int>(priority != 0 ? priority : kDefaultPriority), kLogTag, line);
}

// A thread whose lines come round and round, such as a poll's or a loop's that the sensor keeps restarting, writes a
// cycle of up to kLongestCycle lines twice, and then only counts it: the count comes in a line of its own before the
// thread's next other line, and every kRepeatReportSeconds while the cycle lasts. Lines are told apart by a hash of
// their text, prefix included; the service interface's prefix holds the time, so its lines differ every second.
constexpr uint32_t kLongestCycle = 16;
constexpr uint32_t kRepeatReportSeconds = 30;

class Repeats {
 public:
  // False if the line only repeats the thread's cycle, and is not to be written.
  bool admit(const char* line, uint32_t length, uint32_t priority) {
    const uint32_t hash = hashOf(line, length);
    if (period_ != 0) {
      if (hash == back(period_)) {
        push(hash);
        ++held_;
        if (DbgTimeStamp() - reportedAt_ >= kRepeatReportSeconds) report();
        return false;
      }
      report();
      period_ = 0;
    }
    period_ = cycleBefore(hash);
    push(hash);
    if (period_ == 0) return true;
    held_ = 1;
    priority_ = priority;
    reportedAt_ = DbgTimeStamp();
    return false;
  }

 private:
  static uint32_t hashOf(const char* line, uint32_t length) {
    uint32_t hash = 2166136261U;  // FNV-1a
    for (uint32_t i = 0; i < length; ++i) hash = (hash ^ static_cast<uint8_t>(line[i])) * 16777619U;
    return hash;
  }

  // The hash of the thread's line that far back, counting from 1.
  uint32_t back(uint32_t distance) const { return recent_[(next_ + kHistory - distance) % kHistory]; }

  void push(uint32_t hash) {
    recent_[next_] = hash;
    next_ = (next_ + 1) % kHistory;
    known_ = std::min(known_ + 1, kHistory);
  }

  // The shortest cycle of which the latest lines hold two whole turns, and which this line goes on with; else 0.
  uint32_t cycleBefore(uint32_t hash) const {
    for (uint32_t period = 1; period <= kLongestCycle && 2 * period <= known_; ++period) {
      if (hash != back(period)) continue;
      bool twice = true;
      for (uint32_t i = 1; i <= period && twice; ++i) twice = back(i) == back(i + period);
      if (twice) return period;
    }
    return 0;
  }

  // Says how many lines were held back, as turns of the cycle that the latest written lines end with.
  void report() {
    char text[96];
    const uint32_t turns = held_ / period_;
    const uint32_t rest = held_ % period_;
    const char* times = turns == 1 ? "time" : "times";
    uint32_t length = 0;
    if (period_ == 1) {
      length = tpi_sprintf(text, "last line repeated %u %s\n", turns, times);
    } else if (rest == 0) {
      length = tpi_sprintf(text, "last %u lines repeated %u %s\n", period_, turns, times);
    } else {
      length = tpi_sprintf(text, "last %u lines repeated %u %s, and the first %u of them once more\n", period_, turns,
                           times, rest);
    }
    output(text, length, priority_);
    held_ = 0;
    reportedAt_ = DbgTimeStamp();
  }

  static constexpr uint32_t kHistory = 2 * kLongestCycle;

  uint32_t recent_[kHistory]{};
  uint32_t next_ = 0;
  uint32_t known_ = 0;
  uint32_t period_ = 0;  // of the cycle being counted, or 0
  uint32_t held_ = 0;
  uint32_t priority_ = 0;  // of the line that began the count
  uint32_t reportedAt_ = 0;
};

constinit thread_local Repeats tRepeats;

void flush(DbgThreadSlot_t& slot) {
  const uint32_t priority = slot.owner != nullptr ? slot.owner->priority : 0;
  if (tRepeats.admit(slot.line, slot.used, priority)) output(slot.line, slot.used, priority);

  slot.used = 0;
  if (slot.level == 0) slot.threadId = 0;
}

void printWithTime(const char* text) {
  timeval now;
  tm local;
  gettimeofday(&now, nullptr);
  localtime_r(&now.tv_sec, &local);
  char stamped[kLineBufferSize + 64];
  tpi_sprintf(stamped, "%02d-%02d-%04d  %02d:%02d:%02d:%03ld  :%s", local.tm_mon + 1, local.tm_mday,
              local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int32_t>(now.tv_usec / 1000),
              text);
  palPortConsole(stamped);
}

}  // namespace

void pal::debug::start(uint32_t systems) {
  if (!gDbgInitNeeded) return;
  gDbgInitNeeded = false;

  std::memset(&gFacility, 0, sizeof gFacility);
  gFacility.outputs = kToConsole | kToRing;
  for (DbgThreadSlot_t& slot : gFacility.slots) slot.line = DbgBufferAlloc();
  gFacility.overflowSlot.line = DbgBufferAlloc();
  DbgSystemDefine("", 0x1);
  DbgSystemDefine("HW:", 0x2);
  DbgSystemDefine("INIT:", 0x4);
  DbgSystemDefine("HALT:", 0x8);

  gDbgSettings.flags = UINT32_MAX;
  gDbgSettings.systems = systems;
  gDbgSettings.moduleName = gDbgSettings.logName = "TPI";
  gDbgSettings.number = gDbgSettings.priority = 0;
}

void pal::debug::appendToLine(const char* format, va_list args) {
  const StaticLock lock{gMutex};
  DbgThreadSlot_t& slot = *DbgGetThreadBuffer(nullptr);
  const size_t room = kMaxLineLength - slot.used;
  const size_t length = formatBounded(slot.line + slot.used, room + 1, format, args);
  slot.used += static_cast<uint32_t>(std::min(length, room));
  if (slot.used == 0) return;

  char& last = slot.line[slot.used - 1];
  if (length > room) {
    DbgPrint("BUG BUG BUG - TPI_DbgPrintf message too big - BUG BUG BUG\n");
    last = '\n';  // what fitted is still worth reading
  } else if (last == '\f') {
    last = '\0';
    --slot.used;
  } else if (last != '\n') {
    return;
  }
  flush(slot);
}

void DbgHalt(DbgInfo_t* hDbgInfo) {
  const StaticLock lock{gMutex};
  if (hDbgInfo == gDbgInfo) gDbgInitNeeded = true;
}

DbgInfo_t* DbgFindInfo(const char* moduleName) {
  if (moduleName == nullptr || *moduleName == '\0') return gDbgInfo;
  const StaticLock lock{gMutex};
  for (const DbgThreadSlot_t& slot : gFacility.slots) {
    const char* name = slot.owner != nullptr ? slot.owner->moduleName : nullptr;
    if (name != nullptr && tpi_strcmp(name, moduleName) == 0) return slot.owner;
  }
  return gDbgInfo;
}

uint32_t DbgSystemIndex(uint32_t bit) { return std::bit_width(bit); }

void DbgSystemDefine(const char* name, uint32_t bit) {
  const StaticLock lock{gMutex};
  gFacility.systemNames[DbgSystemIndex(bit)] = name;
}

const char* DbgSystemName(uint32_t bit) {
  const StaticLock lock{gMutex};
  const char* name = gFacility.systemNames[DbgSystemIndex(bit)];
  return name != nullptr ? name : "";
}

// Every piece of a line names its thread, so each thread asks the kernel once. The child of a fork runs on in the
// forking thread's place under an id of its own, and forgets the parent's (DbgForgetThreadId).
namespace {
thread_local uint32_t tThreadId = 0;
}

uint32_t DbgThreadId() {
  if (tThreadId == 0) tThreadId = static_cast<uint32_t>(syscall(SYS_gettid));
  return tThreadId;
}

void DbgForgetThreadId() { tThreadId = 0; }

uint32_t DbgTimeStamp() { return static_cast<uint32_t>(std::time(nullptr)); }
uint32_t DbgProcessorId() { return 0; }

DbgThreadSlot_t* DbgGetThreadBuffer(DbgInfo_t* hDbgInfo) {
  const StaticLock lock{gMutex};
  if (gDbgInitNeeded) {
    // Whoever traces before any DbgInit, or after DbgHalt, goes on under the settings that it has.
    DbgInfo_t& known = hDbgInfo != nullptr && hDbgInfo->moduleName != nullptr ? *hDbgInfo : gDbgSettings;
    if (known.moduleName != nullptr) {
      DbgInit(&known, known.moduleName, known.logName, known.number, known.flags, known.systems);
    } else {
      DbgInit(gDbgInfo, "TPI", nullptr, 0, DBG_DEFAULT_FLAGS, DBG_ALL_SYSTEMS);
    }
  }
  DbgThreadSlot_t& slot = claimSlot(DbgThreadId());
  if (hDbgInfo != nullptr) slot.owner = hDbgInfo;
  return &slot;
}

DbgThreadSlot_t* DbgSetThreadInfo(DbgInfo_t* hDbgInfo) { return DbgGetThreadBuffer(hDbgInfo); }

int32_t DbgGetLevel() {
  const StaticLock lock{gMutex};
  return DbgGetThreadBuffer(nullptr)->level;
}

int32_t DbgIncLevel() {
  const StaticLock lock{gMutex};
  return ++DbgGetThreadBuffer(nullptr)->level;
}

int32_t DbgDecLevel() {
  const StaticLock lock{gMutex};
  DbgThreadSlot_t& slot = *DbgGetThreadBuffer(nullptr);
  if (--slot.level <= 0) slot.threadId = 0;
  return slot.level;
}

void TPI_DbgPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  pal::debug::appendToLine(format, args);
  va_end(args);
}

int DbgPrint(const char* format, ...) {
  constexpr size_t kMaxLength = kLineBufferSize - 2;
  char text[kMaxLength + 1];
  va_list args;
  va_start(args, format);
  const size_t length = pal::formatBounded(text, sizeof text, format, args);
  va_end(args);

  if (length > kMaxLength) palPortConsole("BUG BUG BUG - DbgPrint message too big - BUG BUG BUG");
  printWithTime(text);
  return static_cast<int>(std::min(length, kMaxLength));
}

int DbgPrintOut(const char* line, uint32_t /*length*/) { return DbgPrint("%s", line); }

const char* DbgMessageOut(const char* line, uint32_t /*length*/) { return line; }

void DbgQueueData(const char* line, uint32_t length, uint32_t sequence) {
  const StaticLock lock{gMutex};
  DbgQueueEntry_t& entry = gFacility.ring[gFacility.ringIndex];
  gFacility.ringIndex = (gFacility.ringIndex + 1) % kRingEntries;
  entry = {static_cast<uint16_t>(sequence), static_cast<uint16_t>(tpi_min(length, sizeof entry.text))};
  std::memcpy(entry.text, line, entry.length);
}

char* DbgBufferAlloc() {
  const StaticLock lock{gMutex};
  for (char* buffer : gFacility.buffers) {
    if (buffer[kInUseMark] == 0) {
      buffer[kInUseMark] = 1;
      return buffer;
    }
  }
  return gFacility.fallbackBuffer;
}

void DbgBufferFree(char* buffer) {
  const StaticLock lock{gMutex};
  buffer[kInUseMark] = 0;
}
