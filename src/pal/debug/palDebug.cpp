// The settings of the modules.
#include "pal/debug/palDebug.h"

#include <cstdlib>
#include <iterator>

#include "pal/debug/palDebugLines.h"
#include "pal/debug/tpiText.h"

// Both are constant-initialized with no flags set, so a Log used in another file's static
// constructor finds them ready and writes nothing.
constinit DbgInfo_t gDbgSettings;
constinit DbgInfo_t gPalDbg;

namespace {

// Each level admits the classes of the one before, and more.
constexpr uint32_t kFlagsOfLevel[] = {0,       0x10000, 0x10001, 0x10003, 0x1000B, 0x1000F,
                                      0x1010F, 0x1030F, 0x1032F, 0x1033F, 0x1037F, 0x103FF};
constexpr uint32_t kLevelEverything = 255;

enum AndroidPriority : uint32_t { kVerbose = 2, kDebug, kInfo, kWarn, kError, kFatal };

// Expects a single class bit: a combination such as 0x3 matches no case and gets kVerbose, as
// enter lines and banners do.
AndroidPriority priorityOf(uint32_t lineClass) {
  switch (lineClass) {
    case DBG_CLASS_FATAL: return kFatal;
    case DBG_CLASS_ERROR: return kError;
    case DBG_CLASS_WARNING: return kWarn;
    case DBG_CLASS_SYSTEM: return kInfo;
    case DBG_CLASS_NOTICE:
    case DBG_CLASS_STATUS:
    case DBG_CLASS_DETAIL: return kDebug;
    default: return kVerbose;
  }
}

// The stem "QEBDBG_FLAGS" with module "TPI" reads QEBDBG_FLAGS_TPI; without a module name the bare
// stem is looked up.
uint32_t moduleVariable(const char* stem, const char* moduleName, uint32_t defaultValue) {
  char name[63];
  tpi_strncpy(name, stem, sizeof name);
  if (moduleName != nullptr && *moduleName != '\0') {
    tpi_strncat(name, "_", sizeof name);
    tpi_strncat(name, moduleName, sizeof name);
  }
  return DbgGetEnvULong(name, defaultValue);
}

}  // namespace

void DbgInit(DbgInfo_t* hDbgInfo, const char* moduleName, const char* logName, uint32_t number, uint32_t defaultFlags,
             uint32_t defaultSystems) {
  const pal::StaticLock lock{pal::debug::gMutex};
  // Has to come before the fields are filled: a due start resets gDbgSettings, which may be the
  // very object being set up, and would wipe what was written.
  pal::debug::start(defaultSystems);
  // The pointers are kept, not the text, so both names must outlive the module's tracing.
  hDbgInfo->moduleName = moduleName;
  hDbgInfo->logName = logName != nullptr ? logName : moduleName;
  hDbgInfo->number = number;
  hDbgInfo->flags = moduleVariable("QEBDBG_FLAGS", moduleName, defaultFlags);
  hDbgInfo->systems = moduleVariable("QEBDBG_SYSTEMS", moduleName, defaultSystems);
}

uint32_t DbgSetFlags(DbgInfo_t* hDbgInfo, uint32_t flags) { return hDbgInfo->flags.exchange(flags); }
uint32_t DbgGetFlags(const DbgInfo_t* hDbgInfo) { return hDbgInfo->flags; }
uint32_t DbgSetSystems(DbgInfo_t* hDbgInfo, uint32_t systems) { return hDbgInfo->systems.exchange(systems); }
uint32_t DbgGetSystems(const DbgInfo_t* hDbgInfo) { return hDbgInfo->systems; }

void DbgSetLogLevel(uint32_t level) {
  const pal::StaticLock lock{pal::debug::gMutex};
  pal::debug::start(DBG_ALL_SYSTEMS);  // or the first DbgInit would undo the level
  // Level 3 gives 0x10003, that is fatal, error and warning; level 0 gives 0, which mutes the Log
  // lines of every module, because the two flag words are ANDed.
  if (level < std::size(kFlagsOfLevel)) gDbgSettings.flags = kFlagsOfLevel[level];
  if (level == kLevelEverything) gDbgSettings.flags = UINT32_MAX;
}

uint32_t DbgGetLogLevel() { return gDbgSettings.flags; }

void DbgSetPriority(DbgInfo_t* hDbgInfo, uint32_t lineClass) {
  const pal::StaticLock lock{pal::debug::gMutex};
  // flush reads this when the line ends and leaves it in place, so later lines of the module keep
  // it until it is set again.
  hDbgInfo->priority = priorityOf(lineClass);
}

const char* DbgGetEnv(const char* name) { return name != nullptr && *name != '\0' ? std::getenv(name) : nullptr; }

uint32_t DbgGetEnvULong(const char* name, uint32_t defaultValue) {
  const char* text = DbgGetEnv(name);
  return text != nullptr && *text != '\0' ? tpi_strtoul(text, nullptr, 0) : defaultValue;
}
