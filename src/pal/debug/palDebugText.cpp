// Values as text for trace lines.
#include <cerrno>
#include <cstring>
#include <iterator>
#include <span>

#include "pal/debug/palDebugLines.h"
#include "pal/debug/tpiText.h"

namespace {

#define NAMED(code) \
  { code, #code }
constexpr DbgValueName_t kResultNames[] = {
    NAMED(QEB_RESULT_OK),
    NAMED(QEB_RESULT_GEN_BUSY),
    NAMED(QEB_RESULT_GEN_NO_MATCH),
    NAMED(QEB_RESULT_GEN_FINGER_NOT_ENROLLED),
    NAMED(QEB_RESULT_GEN_SIGNATURE_VERIFICATION_FAILED),
    NAMED(QEB_RESULT_GEN_INVALID),
    NAMED(QEB_RESULT_GEN_BAD_PARAM),
    NAMED(QEB_RESULT_GEN_NULL_POINTER),
    NAMED(QEB_RESULT_GEN_NOT_IMPLEMENTED),
    NAMED(QEB_RESULT_GEN_UNEXPECTED_FORMAT),
    NAMED(QEB_RESULT_GEN_NO_MORE_ENTRIES),
    NAMED(QEB_RESULT_GEN_BUFFER_TOO_SMALL),
    NAMED(QEB_RESULT_GEN_TIMEOUT),
    NAMED(QEB_RESULT_GEN_OBJECT_DOESNT_EXIST),
    NAMED(QEB_RESULT_GEN_ERROR),
    NAMED(QEB_RESULT_SENSOR_NOT_READY_FOR_USE),
    NAMED(QEB_RESULT_SENSOR_BAD_CMD),
    NAMED(QEB_RESULT_SENSOR_DRV_OPEN_FAILED),
    NAMED(QEB_RESULT_MATCHER_OPEN_FAILED),
    NAMED(QEB_RESULT_MATCHER_MATCH_FAILED),
    NAMED(QEB_RESULT_MATCHER_EXTRACT_FAILED),
    NAMED(QEB_RESULT_MATCHER_ENROLL_FAILED),
    NAMED(QEB_RESULT_MATCHER_ADD_IMAGE_FAILED),
    NAMED(QEB_RESULT_IMGPROC_COMPLETE),
    NAMED(QEB_RESULT_SYS_OUT_OF_MEMORY),
    NAMED(QEB_RESULT_SYS_FILE_OPEN_FAILED),
    NAMED(QEB_RESULT_SYS_FILE_WRITE_FAILED),
    NAMED(QEB_RESULT_SYS_FILE_READ_FAILED),
};
#undef NAMED

constexpr uint32_t kMaxRenderedBytes = 255;
constexpr uint32_t kMaxRenderedSize = 512;
constexpr uint32_t kBytesPerDumpLine = 16;

// Searches in row order, so the first of two rows with the same value wins; an empty table gives
// null.
const char* findName(uint32_t value, std::span<const DbgValueName_t> table) {
  for (const DbgValueName_t& row : table) {
    if (row.value == value) return row.name;
  }
  return nullptr;
}

// Stops at 'z', so the braces, the bar and the tilde count as unprintable, along with control
// bytes and those from 0x80 up.
bool isPrintable(uint8_t byte) { return byte >= ' ' && byte <= 'z'; }

// Joins the renderings of the bytes; formatOf gives the format for a byte and its index.
const char* render(const void* data, uint32_t offset, uint32_t length, char* out,
                   const char* (*formatOf)(uint8_t byte, uint32_t index)) {
  // Shared by the text and the hex form: a second call without out on the same thread overwrites
  // the first one's result, so two renderings in one trace line need separate buffers.
  thread_local char ownText[kMaxRenderedSize];
  if (out == nullptr) out = ownText;
  if (data == nullptr) return tpi_strcpy(out, "<NULL>");
  if (length > kMaxRenderedBytes) return tpi_strcpy(out, "...");

  uint32_t used = 0;
  out[0] = '\0';
  for (uint32_t i = 0; i < length; ++i) {
    const uint8_t byte = static_cast<const uint8_t*>(data)[offset + i];
    char piece[8];
    const uint32_t pieceLength = tpi_sprintf(piece, formatOf(byte, i), byte);
    // One byte stays free for the terminator. Hex takes 2 characters for the first byte and 3 for
    // each further one, so 170 bytes make 509 and fit, while the 171st would reach 512 and turns
    // the whole text into "...".
    if (used + pieceLength >= kMaxRenderedSize) return tpi_strcpy(out, "...");
    tpi_strcpy(out + used, piece);
    used += pieceLength;
  }
  return out;
}

}  // namespace

const char* DbgQebResult(uint32_t code) {
  if (const char* name = findName(code, kResultNames)) return name;
  thread_local char unknown[sizeof "Unknown 0xFFFFFFFF"];
  // The null table of no rows forces the "Unknown" branch, whose longest form, with eight digits
  // and the terminator, just fills the 19 bytes.
  DbgValToString(unknown, code, nullptr, 0);
  return unknown;
}

int DbgValToString(char* out, uint32_t value, const DbgValueName_t* table, uint32_t count) {
  const char* name = findName(value, {table, count});
  return name != nullptr ? tpi_sprintf(out, "%s", name) : tpi_sprintf(out, "Unknown 0x%02X", value);
}

const char* DbgBool(uint32_t value) { return value != 0 ? "True" : "False"; }
int DbgGetLastError() { return errno; }
const char* DbgLastError(int errorNumber) { return std::strerror(errorNumber); }

const char* DbgDataToString(const void* data, uint32_t offset, uint32_t length, char* out) {
  return render(data, offset, length, out, [](uint8_t byte, uint32_t) { return isPrintable(byte) ? "%c" : "[%02X]"; });
}

const char* DbgDataToHexString(const void* data, uint32_t offset, uint32_t length, char* out) {
  return render(data, offset, length, out, [](uint8_t, uint32_t index) { return index == 0 ? "%02X" : " %02X"; });
}

// Tests no flags, so the caller decides whether a dump is wanted. The lock is held throughout,
// which keeps other threads' lines out of the middle.
void DbgPrintData(DbgInfo_t* hDbgInfo, const void* data, uint32_t length, uint32_t baseOffset) {
  const pal::StaticLock lock{pal::debug::gMutex};
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (uint32_t offset = 0; offset < length; offset += kBytesPerDumpLine) {
    const uint32_t count = tpi_min(kBytesPerDumpLine, length - offset);
    const uint32_t missing = kBytesPerDumpLine - count;
    // Needed for each line: at level 0 the line feed frees the slot, and the next fragment may
    // claim another one that still has a different owner.
    DbgSetThreadInfo(hDbgInfo);
    TPI_DbgPrintf("%04lX: ", baseOffset + offset);
    for (const uint8_t byte : std::span{bytes + offset, count}) TPI_DbgPrintf("%02lX ", byte);
    // A last line of 4 bytes lacks 12, and 36 blanks keep its text column under those above.
    TPI_DbgPrintf("%*s  ", 3 * missing, "");
    // The dot also protects the layout, since a raw line feed or form feed would end the line
    // here.
    for (const uint8_t byte : std::span{bytes + offset, count}) TPI_DbgPrintf("%c", isPrintable(byte) ? byte : '.');
    TPI_DbgPrintf("%*s\n", missing, "");
  }
}
