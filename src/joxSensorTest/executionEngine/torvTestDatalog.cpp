// The frame library's ways into the reply.
#include "joxSensorTest/common/frameMath.h"
#include "joxSensorTest/executionEngine/qebSnsrTestDatalog.h"

namespace snsrTest {

void CalcBlock::text(const char* format, ...) const {
  if (ctx_ == nullptr) return;
  va_list arguments;
  va_start(arguments, format);
  vprint(*ctx_, format, arguments);
  va_end(arguments);
}

void CalcBlock::area(const char* label, const torvTestArea_t& area) const {
  text("%s: (col=%d, row=%d) to (col=%d, row=%d)\n", label, area.colStart, area.rowStart, area.colEnd, area.rowEnd);
}

void CalcBlock::size(const char* label, const torvTestFrameData_t& frame) const {
  text("  %s Size =, Rows=,%d, Cols=%d \n", label, frame.rows, frame.cols);
}

void CalcBlock::frame(const char* heading, const torvTestFrameData_t& frame) const {
  if (ctx_ == nullptr) return;
  qebSnsrTestWriteDatalog(heading, ctx_);
  torvTestWrite2DDataToLogFile(&frame, nullptr, ctx_);
}

}  // namespace snsrTest

using namespace snsrTest;

qebResult_t torvTestWrite2DDataToLogFile(const torvTestFrameData_t* frame, const char* title, qebSnsrTestCtx_t* ctx) {
  if (!hasData(frame) || ctx == nullptr) return QEB_RESULT_GEN_NULL_POINTER;
  if (title != nullptr) print(*ctx, "\nStart of %s Data \n", title);
  const std::span values = valuesOf(*frame);
  pal::ByteWriter out = appendRecord(*ctx, QEB_SNSR_TEST_RECORD_2D_INT16, uint64_t{4} + values.size_bytes());
  if (out.u16(frame->rows).u16(frame->cols).ok()) {
    for (const int16_t value : values) out.u16(value);
  }
  if (title != nullptr) print(*ctx, "End of %s Data \n\n", title);
  return QEB_RESULT_OK;
}

qebResult_t torvTestWrite1DByteDataToLogFile(const uint8_t* data, uint32_t length, uint32_t isUnsigned,
                                             const char* title, qebSnsrTestCtx_t* ctx) {
  if (data == nullptr || ctx == nullptr) return QEB_RESULT_GEN_NULL_POINTER;
  if (title != nullptr) print(*ctx, "Start of %s Data \n", title);
  pal::ByteWriter out = appendRecord(*ctx, QEB_SNSR_TEST_RECORD_1D_BYTES, uint64_t{8} + length);
  out.u32(length).u32(isUnsigned).bytes({data, length});
  if (title != nullptr) print(*ctx, "End of %s Data \n", title);
  return QEB_RESULT_OK;
}
