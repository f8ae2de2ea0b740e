/*
 * Formats lines of text, including bit fields unpacked from binary records, and sends them to a
 * caller's buffer or, without one, to the script's datalog file. In the buffer a line may be built
 * from several prints: it stays pending behind the cursor until a format ends in a newline, and
 * only then do the cursor and the free count move.
 */
#include "joxSensorTest/scriptEngine/textSink.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "joxSensorTest/scriptEngine/scriptContext.h"

namespace scriptEngine {

int32_t Field::in(pal::Bytes record) const {
  // Also keeps the shift by 32 - bits below from reaching 32, which would be undefined.
  if (bits == 0) return 0;
  pal::ByteReader reader{record};
  reader.seek(firstBit / 8);
  // Bytes are gathered lowest first. A 32-bit field starting at bit 7 of a byte spans five of
  // them, hence the 64-bit window.
  uint64_t window = 0;
  for (uint32_t shift = 0; shift < firstBit % 8 + bits; shift += 8) window |= uint64_t{reader.u8()} << shift;

  // Moving the field to the top drops the bits above it, and the shift back extends the sign if
  // wanted: four bits 1101 give -3 signed and 13 unsigned.
  const uint32_t unused = 32 - bits;
  const uint32_t atTop = static_cast<uint32_t>(window >> firstBit % 8) << unused;
  return isSigned ? static_cast<int32_t>(atTop) >> unused : static_cast<int32_t>(atTop >> unused);
}

TextSink TextSink::cutTo(uint32_t size) const {
  // The copy shares the cursor and free count with this sink, so both write to the same buffer.
  TextSink cut = *this;
  cut.lineSize_ = size;
  return cut;
}

void TextSink::print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (pCursor_ != nullptr && *pCursor_ != nullptr && pFree_ != nullptr) {
    appendToBuffer(format, args);
  } else if (ctx_ != nullptr && ctx_->datalogFile() != nullptr) {
    char piece[1024];
    std::vsnprintf(piece, sizeof piece, format, args);
    joxSnsrTestWriteDataLog(piece, 0, ctx_);
  }
  va_end(args);
}

void TextSink::print(const FieldLine& line, pal::Bytes record) {
  const Field* field = line.fields;
  // All four fields are read whatever the format uses; printf ignores surplus arguments.
  print(line.format, field[0].in(record), field[1].in(record), field[2].in(record), field[3].in(record));
}

void TextSink::print(const FieldLine& line, const char* name, pal::Bytes record) {
  const Field* field = line.fields;
  print(line.format, name, field[0].in(record), field[1].in(record), field[2].in(record), field[3].in(record));
}

// A line that the end of the buffer has cut fills it, so the appender refuses it.
void TextSink::appendToBuffer(const char* format, va_list args) {
  const uint32_t size = std::min(lineSize_, *pFree_);
  if (size == 0) return;
  const int length = std::vsnprintf(*pCursor_ + pending_, size - pending_, format, args);
  // vsnprintf returns the length it wanted, or a negative value on error, so the count is held
  // between 0 and the room left before the terminator.
  pending_ += std::min(static_cast<uint32_t>(std::max(length, 0)), size - 1 - pending_);
  // The format decides, not the output: a newline that arrives through %s leaves the line pending.
  if (!std::string_view{format}.ends_with('\n')) return;

  // The text already lies at the cursor, so this only advances it. After a refusal the terminator
  // written next erases the fragment.
  parsePatchDebugAddStrToBuff(*pCursor_, pCursor_, pFree_);
  **pCursor_ = '\0';
  pending_ = 0;
}

}  // namespace scriptEngine

qebResult_t joxSnsrTestWriteDataLog(const char* text, uint32_t /*ignored*/, joxSnsrTestScriptCtx_t* ctx) {
  if (text != nullptr && ctx != nullptr && ctx->datalogFile() != nullptr) {
    palFileWrite(text, 1, palStrlen(text), ctx->datalogFile());
    // Each call is searched by itself, so a mark split over two calls is not noticed.
    if (std::strstr(text, scriptEngine::kFailMark) != nullptr) ctx->failureWritten = true;
  }
  return QEB_RESULT_OK;
}

qebResult_t parsePatchDebugAddStrToBuff(const char* text, char** pCursor, uint32_t* pFree) {
  if (text == nullptr || pCursor == nullptr || *pCursor == nullptr || pFree == nullptr) return QEB_RESULT_OK;
  const uint32_t length = palStrlen(text);
  // One byte beyond the terminator must stay free: with 10 free, 8 characters are accepted and 9
  // are dropped, still with an OK result.
  if (length + 1 >= *pFree) {
    return pal::Log{scriptEngine::kSystem}.warn(QEB_RESULT_OK, "maximum size of data log reached\n");
  }
  // Source and target may be the same address, which memcpy would not allow.
  std::memmove(*pCursor, text, length + 1);
  *pCursor += length;
  *pFree -= length;
  return QEB_RESULT_OK;
}
