/*
 * Builds trace lines for Log and Trace once their inline checks have let a message through. A Line
 * object takes the facility's lock, makes the module the owner of the thread's line and writes the
 * prefix; label and message follow as fragments, and the closing line feed sends the whole on. A
 * module's flags are zero until initDebugModule or another setter fills them, so until then its
 * messages stop at those checks.
 */
#include "pal/debug/palTrace.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "pal/debug/palDebugLines.h"

namespace pal {
namespace {

constexpr char _DBG_ENTER_STR[] = ">>>>>>>>";
constexpr char _DBG_LEAVE_STR[] = "<<<<<<<<";
constexpr char kBannerRule[] = "================================================";

// Starts a line, and keeps other threads' fragments out of it. Tracing must not disturb errno, which the traced code
// may be about to report.
class Line {
 public:
  explicit Line(DbgInfo_t* module) {
    DbgSetThreadInfo(module);
    // The process-wide object is also the service interface's module, whose lines begin with the time.
    if (module == gDbgInfo) {
      TPI_DbgPrintf("%08lu:%lX:%s:%lu:", DbgTimeStamp(), DbgThreadId(), module->moduleName, module->number);
    } else {
      TPI_DbgPrintf("%lX:%s:%lu:", DbgThreadId(), module->moduleName, module->number);
    }
  }
  Line(DbgInfo_t* module, DbgClass_t lineClass) : Line{module} { DbgSetPriority(module, lineClass); }
  ~Line() { errno = savedErrno_; }

 private:
  // Declared before lock_, so errno is saved before taking the lock or writing the prefix can
  // change it.
  int savedErrno_ = errno;
  StaticLock lock_{debug::gMutex};
};

void writeBannerLine(DbgInfo_t* module, const char* text) {
  const Line line{module};
  TPI_DbgPrintf("%s\n", text);
}

}  // namespace

void initDebugModule(const TraceSystem& system, const char* moduleName, const char* logName, const char* function,
                     int line) {
  DbgInfo_t* module = system.module;
  DbgInit(module, moduleName, logName, 0, DBG_DEFAULT_FLAGS, DBG_ALL_SYSTEMS);
  const uint32_t flags = DbgGetFlags(module);
  const uint32_t systems = DbgGetSystems(module);
  {
    const Line init{module};
    TPI_DbgPrintf("%s:%s ", "DBG_INIT", function);
    TPI_DbgPrintf("DebugFlags @%p=0x%lX  ", &module->flags, flags);
    TPI_DbgPrintf("DebugSystems @%p=0x%lX\n", &module->systems, systems);
  }
  // Both bits must be set: DBG_BREAK_ON_ERROR alone leaves 0x8000 here, which differs from 0xC000,
  // and the process goes on.
  if ((flags & DBG_BREAK_ON_INIT) == DBG_BREAK_ON_INIT) {
    const Line stop{module};
    TPI_DbgPrintf("%s:%s ", "BREAK", function);
    TPI_DbgPrintf("LINE=%d\n", line);
    std::abort();
  }
  // The banner depends on the system's bit and the process-wide flags; the module's own flags are
  // not asked, and its defaults lack DBG_CLASS_BANNER.
  if ((systems & system.bit) != 0 && (DbgGetLogLevel() & DBG_CLASS_BANNER) != 0) {
    writeBannerLine(module, kBannerRule);
    writeBannerLine(module, "Build Date: " __DATE__ " Time: " __TIME__);
    writeBannerLine(module, kBannerRule);
  }
}

const char* systemError() { return DbgLastError(DbgGetLastError()); }

void assertionFailed(const char* condition, const char* file, int line, const char* function) {
  TPI_DbgPrintf("ASSERT(%s) -- %s#%d (%s)(%lu)\n", condition, file, line, function, DbgThreadId());
  std::abort();
}

void Log::write(DbgClass_t lineClass, const char* kind, const char* format, ...) const {
  const Line line{system_.module, lineClass};
  TPI_DbgPrintf("%s:%s ", kind != nullptr ? kind : DbgSystemName(system_.bit), function_);
  va_list args;
  va_start(args, format);
  debug::appendToLine(format, args);
  va_end(args);
  if (!std::string_view{format}.ends_with('\n')) TPI_DbgPrintf("\n");

  // Comes after the closing line feed, so the error line has been handed on before the process
  // stops.
  if (lineClass == DBG_CLASS_ERROR && (DbgGetFlags(system_.module) & DBG_BREAK_ON_ERROR) != 0) std::abort();
}

void Trace::writeMarks(const char* marks) const {
  if (system_.kind == TraceSystem::kApi) TPI_DbgPrintf("%s:", "QEB_API");
  // The level is the precision, so level 3 prints three marks; beyond level 8 the string has no
  // more to give.
  TPI_DbgPrintf("%.*s:%s", DbgGetLevel(), marks, function_);
}

void Trace::writeEnter() const {
  const Line line{system_.module, lineClass()};
  // Raised before the marks, so the outermost function shows one. A level above 0 also keeps flush
  // from freeing the thread's slot before the leave line.
  DbgIncLevel();
  writeMarks(_DBG_ENTER_STR);
  TPI_DbgPrintf("\n");
}

void Trace::writeLeave() const {
  const Line line{system_.module, lineClass()};
  writeMarks(_DBG_LEAVE_STR);
  const auto word = static_cast<uint32_t>(value_);
  switch (outcome_) {
    case Outcome::kNone: TPI_DbgPrintf("\n"); break;
    case Outcome::kResult: TPI_DbgPrintf(" -- %s\n", DbgQebResult(word)); break;
    case Outcome::kPointer: TPI_DbgPrintf(" -- (%p)\n", reinterpret_cast<void*>(value_)); break;
    case Outcome::kSigned: TPI_DbgPrintf(" -- (%d)\n", word); break;
    case Outcome::kUnsigned: TPI_DbgPrintf(" -- %u\n", word); break;
  }
  // Lowered only after the line is complete, so the marks match those of the enter line and the
  // slot is not released with text still in it.
  DbgDecLevel();
}

}  // namespace pal
