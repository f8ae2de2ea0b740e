// The debug facility: per-module settings, and the assembly and output of trace lines.
// Library code writes its lines through palTrace.h.
#pragma once

#include <atomic>

#include <jox/qebTypes.h>

// A line is written if its class is set both in its module's flags and in the process-wide flags.
enum DbgClass_t : uint32_t {
  DBG_CLASS_ERROR = 0x1,
  DBG_CLASS_WARNING = 0x2,
  DBG_CLASS_NOTICE = 0x4,
  DBG_CLASS_FUNCTION = 0x8,  // enter and leave lines
  DBG_CLASS_SYSTEM = 0x20,   // labelled with the name of the site's system
  DBG_CLASS_BANNER = 0x80,
  DBG_CLASS_STATUS = 0x100,  // status and API lines
  DBG_CLASS_DETAIL = 0x200,
  DBG_CLASS_FATAL = 0x10000,
};

// Two bits of a module's flags stop the process: after an error line, and (both together) after initialization.
inline constexpr uint32_t DBG_BREAK_ON_ERROR = 0x8000;
inline constexpr uint32_t DBG_BREAK_ON_INIT = 0xC000;

inline constexpr uint32_t DBG_DEFAULT_FLAGS = DBG_CLASS_ERROR | DBG_CLASS_WARNING | DBG_CLASS_STATUS | DBG_CLASS_DETAIL;
inline constexpr uint32_t DBG_ALL_SYSTEMS = 0xFFFFFFFF;

// The settings of one module, always a static object. Until DbgInit it writes nothing.
struct DbgInfo_t {
  std::atomic<uint32_t> flags{};    // classes and break bits
  std::atomic<uint32_t> systems{};  // each trace site belongs to one bit
  // The rest is guarded by the facility's lock.
  uint32_t number = 0;
  const char* moduleName = nullptr;
  const char* logName = nullptr;
  uint32_t priority = 0;  // Android log priority of the next line; 0 means the default
};

// A thread's unfinished line and nesting level.
struct DbgThreadSlot_t {
  char* line;
  uint32_t used;
  int32_t level;
  uint32_t threadId;  // 0 while the slot is free
  DbgInfo_t* owner;
};

struct DbgValueName_t {
  uint32_t value;
  const char* name;
};

// The process-wide settings, whose flags mask those of every module. The service interface traces under them.
extern DbgInfo_t gDbgSettings;
inline constexpr DbgInfo_t* gDbgInfo = &gDbgSettings;
// The platform's module. The core and the extended API trace under it too.
extern DbgInfo_t gPalDbg;

// Sets a module up. QEBDBG_FLAGS_<module> and QEBDBG_SYSTEMS_<module> in the environment override the defaults.
JOX_API void DbgInit(DbgInfo_t* hDbgInfo, const char* moduleName, const char* logName, uint32_t number,
                     uint32_t defaultFlags, uint32_t defaultSystems);
// Given the process-wide object, makes the facility start afresh at its next use.
JOX_API void DbgHalt(DbgInfo_t* hDbgInfo);
// The module of that name if some thread last traced under it, else the process-wide object.
JOX_API DbgInfo_t* DbgFindInfo(const char* moduleName);

// The setters return the previous word.
JOX_API uint32_t DbgSetFlags(DbgInfo_t* hDbgInfo, uint32_t flags);
JOX_API uint32_t DbgGetFlags(const DbgInfo_t* hDbgInfo);
JOX_API uint32_t DbgSetSystems(DbgInfo_t* hDbgInfo, uint32_t systems);
JOX_API uint32_t DbgGetSystems(const DbgInfo_t* hDbgInfo);
// Level 2 admits errors, 3 warnings, 4 enter and leave lines, 5 notices, 6 status lines, 8 system-labelled lines,
// 11 banners and 255 everything. Unknown levels change nothing. The getter returns the resulting flags.
JOX_API void DbgSetLogLevel(uint32_t level);
JOX_API uint32_t DbgGetLogLevel();
// Gives the module's next line the Android log priority of a class.
JOX_API void DbgSetPriority(DbgInfo_t* hDbgInfo, uint32_t lineClass);

// System names are process-wide and kept by the number of significant bits of the system's bit.
JOX_API uint32_t DbgSystemIndex(uint32_t bit);
JOX_API void DbgSystemDefine(const char* name, uint32_t bit);
JOX_API const char* DbgSystemName(uint32_t bit);

JOX_API const char* DbgGetEnv(const char* name);
// The variable's value as a number, or the default if it is unset or empty.
JOX_API uint32_t DbgGetEnvULong(const char* name, uint32_t defaultValue);

JOX_API uint32_t DbgThreadId();
// For the child of a fork, whose one thread is not the parent's that forked.
void DbgForgetThreadId();
JOX_API uint32_t DbgTimeStamp();  // seconds since the epoch
JOX_API uint32_t DbgProcessorId();

// The calling thread's slot, claimed if need be. A module, if given, becomes the owner of the thread's line.
JOX_API DbgThreadSlot_t* DbgGetThreadBuffer(DbgInfo_t* hDbgInfo);
JOX_API DbgThreadSlot_t* DbgSetThreadInfo(DbgInfo_t* hDbgInfo);
// The calling thread's nesting level. Leaving the outermost level releases the slot.
JOX_API int32_t DbgGetLevel();
JOX_API int32_t DbgIncLevel();
JOX_API int32_t DbgDecLevel();

// Adds a fragment, formatted by tpi_vsprintf, to the calling thread's line. A line feed or form feed ends the line.
JOX_API void TPI_DbgPrintf(const char* format, ...);
// Writes a hex dump whose offsets start at baseOffset.
JOX_API void DbgPrintData(DbgInfo_t* hDbgInfo, const void* data, uint32_t length, uint32_t baseOffset);
// Print to the console at once, behind a time stamp, and return the text's length.
JOX_API int DbgPrint(const char* format, ...);
JOX_API int DbgPrintOut(const char* line, uint32_t length);
// The message hook: a place for a debugger's breakpoint. Returns line.
JOX_API const char* DbgMessageOut(const char* line, uint32_t length);
// Keeps the head of a line in the ring of recent lines, for whoever reads a core dump.
JOX_API void DbgQueueData(const char* line, uint32_t length, uint32_t sequence);
// Line buffers of 1024 bytes. When all are taken, a shared one is handed out.
JOX_API char* DbgBufferAlloc();
JOX_API void DbgBufferFree(char* buffer);

// The name of a result. The text for a code without a name lives until the thread's next such call.
JOX_API const char* DbgQebResult(uint32_t code);
// Writes the name that the table gives the value, else "Unknown 0x..", and returns its length.
JOX_API int DbgValToString(char* out, uint32_t value, const DbgValueName_t* table, uint32_t count);
JOX_API const char* DbgBool(uint32_t value);
JOX_API int DbgGetLastError();
JOX_API const char* DbgLastError(int errorNumber);
// Render bytes as text or as hex digits into 512 bytes at out, or into a per-thread buffer if out is null.
// Too many bytes give "...".
JOX_API const char* DbgDataToString(const void* data, uint32_t offset, uint32_t length, char* out);
JOX_API const char* DbgDataToHexString(const void* data, uint32_t offset, uint32_t length, char* out);
