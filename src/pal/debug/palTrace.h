// How library code traces.
//
//   qebResult_t palFrob(palThing_t* thing) {
//     pal::Trace trace{kSystemThings};
//     if (thing == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "Invalid handle\n");
//     QEB_TRY(trace, prepare(*thing));
//     QEB_TRY_OR(trace, warn, commit(*thing), "commit failed with return value %s\n");
//     return trace.leave(QEB_RESULT_OK);
//   }
//
// Formats are those of tpi_vsprintf: every number is 32 bits, and there is no floating point. A message that does not
// end in a line feed is given one. A line that is switched off formats nothing and takes no lock.
#pragma once

#include <type_traits>

#include "pal/debug/palDebug.h"

namespace pal {

// The group of trace sites that one bit of a module's systems switches on and off.
struct TraceSystem {
  enum Kind { kPlain, kApi };  // kApi: entry and exit are "QEB_API" lines, which the default flags admit

  DbgInfo_t* module;
  uint32_t bit;
  Kind kind = kPlain;
};

// The systems of the platform's own module.
inline constexpr TraceSystem kSystemGeneral{&gPalDbg, 0x10};  // start-up, tag-value containers, cryptography
inline constexpr TraceSystem kSystemSensor{&gPalDbg, 0x40};
inline constexpr TraceSystem kSystemMemory{&gPalDbg, 0x80};  // and the settings store
inline constexpr TraceSystem kSystemMutex{&gPalDbg, 0x100};
inline constexpr TraceSystem kSystemEvent{&gPalDbg, 0x200};
inline constexpr TraceSystem kSystemTick{&gPalDbg, 0x400};
inline constexpr TraceSystem kSystemThread{&gPalDbg, 0x1000};
inline constexpr TraceSystem kSystemSecureStorage{&gPalDbg, 0x2000};
inline constexpr TraceSystem kSystemDevice{&gPalDbg, 0x4000};  // device object, SPI protocol and driver
inline constexpr TraceSystem kSystemCriticalSection{&gPalDbg, 0x80000};

// Initializes the system's module with the default flags, and writes its DBG_INIT line and the build banner.
void initDebugModule(const TraceSystem& system, const char* moduleName, const char* logName = "qebDebugLog",
                     const char* function = __builtin_FUNCTION(), int line = __builtin_LINE());

// The text of errno, for the "(%s)" that ends the report of a failed system call.
const char* systemError();

[[noreturn]] void assertionFailed(const char* condition, const char* file, int line, const char* function);

namespace debug {
inline thread_local uint32_t tHeldBack = 0;      // the QuietTurns of the thread
inline thread_local uint32_t tOnlyFailures = 0;  // the FailuresOnly of the thread
}  // namespace debug

// Writes lines in the name of the enclosing function, without tracing its entry and exit.
class Log {
 public:
  explicit constexpr Log(const TraceSystem& system, const char* function = __builtin_FUNCTION())
      : system_{system}, function_{function} {}

  bool enabled(DbgClass_t lineClass) const {
    constexpr auto relaxed = std::memory_order_relaxed;
    if ((system_.module->flags.load(relaxed) & gDbgSettings.flags.load(relaxed) & lineClass) == 0) return false;
    if (debug::tHeldBack != 0 && lineClass != DBG_CLASS_FATAL) return false;
    if (debug::tOnlyFailures != 0 && lineClass > DBG_CLASS_WARNING && lineClass != DBG_CLASS_FATAL) return false;
    return lineClass <= DBG_CLASS_WARNING || (system_.module->systems.load(relaxed) & system_.bit) != 0;
  }

  void error(const char* format, auto... args) const { line(DBG_CLASS_ERROR, "ERROR", format, args...); }
  void warn(const char* format, auto... args) const { line(DBG_CLASS_WARNING, "WARNING", format, args...); }
  void notice(const char* format, auto... args) const { line(DBG_CLASS_NOTICE, "NOTICE", format, args...); }
  void status(const char* format, auto... args) const { line(DBG_CLASS_STATUS, "STATUS", format, args...); }
  void api(const char* format, auto... args) const { line(DBG_CLASS_STATUS, "QEB_API", format, args...); }
  void labelled(const char* format, auto... args) const { line(DBG_CLASS_SYSTEM, nullptr, format, args...); }

  // Report a failure and hand its result on: return log.warn(QEB_RESULT_..., "why\n");
  qebResult_t error(qebResult_t result, const char* format, auto... args) {
    error(format, args...);
    return leave(result);
  }
  qebResult_t warn(qebResult_t result, const char* format, auto... args) {
    warn(format, args...);
    return leave(result);
  }
  qebResult_t outOfMemory(qebResult_t result = QEB_RESULT_SYS_OUT_OF_MEMORY) {
    return error(result, "Memory allocation failed.\n");
  }

  // Notes the function's result, pointer or number for a Trace's leave line, and returns it.
  template <typename T>
  T leave(T value) {
    if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>) {
      outcome_ = Outcome::kPointer;
      value_ = reinterpret_cast<uintptr_t>(value);
    } else {
      outcome_ = std::is_same_v<T, qebResult_t> ? Outcome::kResult
                 : std::is_signed_v<T>          ? Outcome::kSigned
                                                : Outcome::kUnsigned;
      value_ = static_cast<uintptr_t>(value);
    }
    return value;
  }

 protected:
  enum class Outcome : uint8_t { kNone, kResult, kPointer, kSigned, kUnsigned };

  TraceSystem system_;
  const char* function_;
  uintptr_t value_ = 0;
  Outcome outcome_ = Outcome::kNone;

 private:
  template <typename... Args>
  void line(DbgClass_t lineClass, const char* kind, const char* format, Args... args) const {
    static_assert(((std::is_scalar_v<Args> && !std::is_floating_point_v<Args> && sizeof(Args) <= sizeof(void*)) && ...),
                  "a trace line takes pointers and 32-bit numbers");
    if (enabled(lineClass)) [[unlikely]] {
      write(lineClass, kind, format, args...);
    }
  }
  void write(DbgClass_t lineClass, const char* kind, const char* format, ...) const;
};

// A Log that also writes the enter line now, and the leave line with the noted result when the scope ends.
class Trace : public Log {
 public:
  explicit Trace(const TraceSystem& system, const char* function = __builtin_FUNCTION())
      : Log{system, function}, entered_{enabled(lineClass())} {
    if (entered_) [[unlikely]] {
      writeEnter();
    }
  }
  ~Trace() {
    if (entered_) [[unlikely]] {
      writeLeave();
    }
  }
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

 private:
  DbgClass_t lineClass() const { return system_.kind == TraceSystem::kApi ? DBG_CLASS_STATUS : DBG_CLASS_FUNCTION; }
  void writeMarks(const char* marks) const;
  void writeEnter() const;
  void writeLeave() const;

  bool entered_;
};

// Holds back the lines of the thread while it lives, for the turns of a poll after the first: a poll that asks the
// sensor again and again says once what it asks, and once how the asking ended.
class QuietTurn {
 public:
  QuietTurn() { ++debug::tHeldBack; }
  ~QuietTurn() { --debug::tHeldBack; }
  QuietTurn(const QuietTurn&) = delete;
  QuietTurn& operator=(const QuietTurn&) = delete;
};

// Holds back all but the errors and warnings of the thread while it lives, for work that repeats what the log has
// just told in full, such as the further touches of an enrollment.
class FailuresOnly {
 public:
  FailuresOnly() { ++debug::tOnlyFailures; }
  ~FailuresOnly() { --debug::tOnlyFailures; }
  FailuresOnly(const FailuresOnly&) = delete;
  FailuresOnly& operator=(const FailuresOnly&) = delete;
};

// What a failure message's one conversion receives: the result's name for "%s", else its number.
constexpr bool wantsResultName(const char* format) {
  for (; *format != '\0'; ++format) {
    if (format[0] == '%' && format[1] == 's') return true;
  }
  return false;
}

}  // namespace pal

// Returns the result of `call` from the enclosing function unless it is QEB_RESULT_OK.
#define QEB_CHECK(call)                                                                  \
  do {                                                                                   \
    if (const qebResult_t failure_ = (call); failure_ != QEB_RESULT_OK) return failure_; \
  } while (false)

// The same in a traced function.
#define QEB_TRY(trace, call)                                                                            \
  do {                                                                                                  \
    if (const qebResult_t failure_ = (call); failure_ != QEB_RESULT_OK) return (trace).leave(failure_); \
  } while (false)

// The same with a line: `report` is error or warn, and the format may print the result by name (%s) or by number.
#define QEB_TRY_OR(trace, report, call, format)                           \
  do {                                                                    \
    if (const qebResult_t failure_ = (call); failure_ != QEB_RESULT_OK) { \
      if constexpr (pal::wantsResultName(format)) {                       \
        return (trace).report(failure_, format, DbgQebResult(failure_));  \
      } else {                                                            \
        return (trace).report(failure_, format, failure_);                \
      }                                                                   \
    }                                                                     \
  } while (false)

// Stops the process if a condition that only a fault of the library can break does not hold. Never compiled out.
#define QEB_ASSERT(condition) ((condition) ? void() : pal::assertionFailed(#condition, __FILE__, __LINE__, __func__))
