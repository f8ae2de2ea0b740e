// Where the decoders' text goes, and the table form in which they describe a line.
#pragma once

#include <cstdarg>

#include "pal/os/palBytes.h"
#include "pal/os/palString.h"

struct joxSnsrTestScriptCtx_t;

// Writes to the run's datalog file; without one the text is dropped. Never fails.
JOX_API qebResult_t joxSnsrTestWriteDataLog(const char* text, uint32_t ignored, joxSnsrTestScriptCtx_t* ctx);

// Appends the whole text at *pCursor, or nothing if it would fill the *pFree bytes left. Never fails.
JOX_API qebResult_t parsePatchDebugAddStrToBuff(const char* text, char** pCursor, uint32_t* pFree);

namespace scriptEngine {

// Some bits of a little-endian record.
struct Field {
  uint32_t firstBit = 0;
  uint8_t bits = 0;  // at most 32
  bool isSigned = false;

  // Bytes that the record lacks read as 0.
  int32_t in(pal::Bytes record) const;
};

constexpr Field u8At(uint32_t offset) { return {offset * 8, 8}; }
constexpr Field u16At(uint32_t offset) { return {offset * 8, 16}; }
constexpr Field u32At(uint32_t offset) { return {offset * 8, 32}; }
constexpr Field i8At(uint32_t offset) { return {offset * 8, 8, true}; }
constexpr Field i16At(uint32_t offset) { return {offset * 8, 16, true}; }

// A format and the fields that its conversions show.
struct FieldLine {
  const char* format;
  Field fields[4];
};

// A text from outside, which may lack its terminator.
class BoundedText {
 public:
  explicit BoundedText(pal::Bytes bytes) { pal::copyBytes({text_, sizeof text_ - 1}, bytes); }
  const char* c_str() const { return reinterpret_cast<const char*>(text_); }

 private:
  uint8_t text_[256] = {};
};

// The datalog, or a caller's buffer. A line is printed in pieces and ends with the piece whose format ends in a line
// feed; a buffer takes or drops each line whole.
class TextSink {
 public:
  explicit TextSink(joxSnsrTestScriptCtx_t* ctx) : ctx_{ctx} {}
  TextSink(char** pCursor, uint32_t* pFree) : pCursor_{pCursor}, pFree_{pFree} {}

  // A sink to the same buffer whose lines, with their terminator, are cut to `size` bytes.
  TextSink cutTo(uint32_t size) const;

  void print(const char* format, ...) PAL_PRINTF(2);
  void print(const FieldLine& line, pal::Bytes record);
  // For a line whose first conversion is a name.
  void print(const FieldLine& line, const char* name, pal::Bytes record);
  void endLine() { print("\n"); }

  // Prints `count` numbers, value(0) first, each with the same format.
  void printEach(const char* format, uint32_t count, auto value) {
    for (uint32_t index = 0; index < count; ++index) print(format, value(index));
  }
  void printIndexes(const char* format, uint32_t count, uint32_t first = 0) {
    printEach(format, count, [first](uint32_t index) { return first + index; });
  }

 private:
  void appendToBuffer(const char* format, va_list args);

  joxSnsrTestScriptCtx_t* ctx_ = nullptr;
  char** pCursor_ = nullptr;
  uint32_t* pFree_ = nullptr;
  uint32_t lineSize_ = UINT32_MAX;
  uint32_t pending_ = 0;  // characters of the unfinished line, which is built in place behind the cursor
};

}  // namespace scriptEngine
