#include "joxSensorTest/executionEngine/qebSnsrTestDatalog.h"

#include <algorithm>
#include <cstdio>

namespace snsrTest {
namespace {

constexpr uint32_t kHeadSize = sizeof(qebSnsrTestBinDataLog_t);
constexpr uint32_t kEndMargin = 4;
constexpr uint32_t kReservedSize = 1536;

// Reserved records may have carried datalogUsed past the shared room, so nothing is subtracted here.
bool fits(const qebSnsrTestCtx_t& ctx, uint64_t size, Room room) {
  if (ctx.datalogUsed + size <= (room == Room::kReserved ? ctx.datalogMax : ctx.datalogTextMax)) return true;
  pal::Log{kSystemExec}.warn("maximum size of data log reached\n");
  return false;
}

// The place for a record of `size` bytes; empty if there is none. The area starts zeroed, which is all the padding.
pal::MutableBytes claim(qebSnsrTestCtx_t& ctx, uint32_t type, uint64_t size, Room room) {
  qebSnsrTestCloseLastStrInDatalog(&ctx);
  const auto dataLen = static_cast<uint32_t>(size);
  pal::Log{kSystemExec}.warn("pBinHdrpBinHdr->type    = %d  pBinHdrpBinHdr->dataLen = %d (0x%08x)\n", type, dataLen,
                             dataLen);
  if (!fits(ctx, pal::roundUpToWord(size), room)) {
    ctx.resultsLost |= type == QEB_SNSR_TEST_RECORD_RESULTS;
    return {};
  }
  const pal::MutableBytes record{ctx.pDatalog + ctx.datalogUsed, static_cast<size_t>(pal::roundUpToWord(size))};
  ctx.datalogUsed += static_cast<uint32_t>(record.size());
  return record;
}

std::span<const int32_t> runOf(const int32_t* values, uint32_t count) {
  return {values, values != nullptr ? count : 0};
}

}  // namespace

void openDatalog(qebSnsrTestCtx_t& ctx, uint8_t* records, uint32_t capacity) {
  ctx.pDatalog = records;
  ctx.datalogMax = capacity - std::min(capacity, kEndMargin);
  ctx.datalogTextMax = ctx.datalogMax - std::min(ctx.datalogMax, kReservedSize);
  ctx.datalogUsed = 0;
  ctx.pOpenTextRec = nullptr;
  ctx.resultsLost = false;
  std::fill_n(records, ctx.datalogMax, 0);
}

void print(qebSnsrTestCtx_t& ctx, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  vprint(ctx, format, arguments);
  va_end(arguments);
}

void vprint(qebSnsrTestCtx_t& ctx, const char* format, va_list arguments) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, arguments);
  qebSnsrTestWriteDatalog(text, &ctx);
}

pal::ByteWriter appendRecord(qebSnsrTestCtx_t& ctx, qebSnsrTestDatalogType_t type, uint64_t payloadSize, Room room) {
  const pal::MutableBytes record = claim(ctx, type, kHeadSize + payloadSize, room);
  return pal::ByteWriter{record}.u32(type).u32(static_cast<uint32_t>(record.size()));
}

Title::Title(const char* format, const char* name) { palSprintf(text, sizeof text, format, name); }

}  // namespace snsrTest

using namespace snsrTest;

qebResult_t qebSnsrTestWriteDatalog(const char* text, qebSnsrTestCtx_t* pCtx) {
  if (text == nullptr || pCtx == nullptr) return QEB_RESULT_OK;
  const pal::Bytes characters = pal::bytesOf(text);
  const uint32_t headSize = pCtx->pOpenTextRec == nullptr ? kHeadSize : 0;
  if (!fits(*pCtx, headSize + characters.size() + 1, Room::kShared)) return QEB_RESULT_OK;

  uint8_t* end = pCtx->pDatalog + pCtx->datalogUsed;
  if (pCtx->pOpenTextRec == nullptr) pCtx->pOpenTextRec = end;
  std::ranges::copy(characters, end + headSize);
  pCtx->datalogUsed += headSize + static_cast<uint32_t>(characters.size());
  pal::Log{kSystemExec}.status("Datalog: %s", text);
  return QEB_RESULT_OK;
}

qebResult_t qebSnsrTestCloseLastStrInDatalog(qebSnsrTestCtx_t* pCtx) {
  if (pCtx == nullptr || pCtx->pOpenTextRec == nullptr) return QEB_RESULT_OK;
  uint8_t* record = std::exchange(pCtx->pOpenTextRec, nullptr);
  const auto start = static_cast<uint32_t>(record - pCtx->pDatalog);
  const auto dataLen = static_cast<uint32_t>(pal::roundUpToWord(pCtx->datalogUsed - start + 1));
  pal::ByteWriter{{record, kHeadSize}}.u32(QEB_SNSR_TEST_RECORD_TEXT).u32(dataLen);
  pCtx->datalogUsed = start + dataLen;
  return QEB_RESULT_OK;
}

qebResult_t qebSnsrTestWriteDataLogBinary(qebSnsrTestBinDataLog_t* pBinHdr, uint32_t size, uint32_t useFull,
                                          qebSnsrTestCtx_t* pCtx) {
  if (pBinHdr == nullptr || pCtx == nullptr) return QEB_RESULT_OK;
  const pal::MutableBytes record = claim(*pCtx, pBinHdr->type, size, useFull != 0 ? Room::kReserved : Room::kShared);
  pBinHdr->dataLen = static_cast<uint32_t>(pal::roundUpToWord(pBinHdr->dataLen));
  pal::copyBytes(record, {reinterpret_cast<const uint8_t*>(pBinHdr), size});
  return QEB_RESULT_OK;
}

qebResult_t qebSnsrTestWriteTestResultToBinary(uint32_t count1, const int32_t* values1, uint32_t count2,
                                               const int32_t* values2, uint32_t count3, const int32_t* values3,
                                               qebSnsrTestCtx_t* pCtx) {
  pal::Trace trace{kSystemExec};
  if (pCtx == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "sensor test context is null\n");
  const std::span<const int32_t> runs[] = {runOf(values1, count1), runOf(values2, count2), runOf(values3, count3)};
  uint64_t total = 0;
  for (const auto run : runs) total += run.size();
  if (total == 0) return trace.warn(QEB_RESULT_OK, "No Test Values\n");

  pal::ByteWriter out = appendRecord(*pCtx, QEB_SNSR_TEST_RECORD_RESULTS, (2 + total) * 4, Room::kReserved);
  out.u32(pCtx->curSetupId).u32(static_cast<uint32_t>(total));
  for (const auto run : runs) {
    for (const int32_t value : run) out.u32(value);
  }
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t qebSnsrTestWriteInsertSetupToBinary(qebSnsrTestCtx_t* pCtx) {
  pal::Trace trace{kSystemExec};
  if (pCtx == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "sensor test context is null\n");
  appendRecord(*pCtx, QEB_SNSR_TEST_RECORD_SETUP_INFO, 4).u32(pCtx->curSetupId);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t qebSnsrTestWriteRawSnsrDataToLog2Uint8(const uint8_t* pData, uint32_t length, uint32_t lineWidth,
                                                   const char* pLabel, uint32_t hexFlag, qebSnsrTestCtx_t* pCtx) {
  pal::Trace trace{kSystemExec};
  if (pData == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "incoming data is null \n");
  if (pLabel == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "pLabel null \n");
  if (pCtx == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "sensor test context is null\n");

  print(*pCtx, "\nStart of %s Data <CSV Format>\n", pLabel);
  pal::ByteWriter out = appendRecord(*pCtx, QEB_SNSR_TEST_RECORD_RAW_DATA, uint64_t{12} + length);
  out.u32(length).u32(std::min(lineWidth, length)).u32(hexFlag).bytes({pData, length});
  print(*pCtx, "\nEnd of %s Data <CSV Format>\n", pLabel);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t qebSnsrTestWriteGpCmdDatalog(const uint8_t* pCmdData, uint16_t cmdLength, uint8_t kind, const char* pLabel,
                                         qebSnsrTestCtx_t* pCtx) {
  pal::Trace trace{kSystemExec};
  if (pCmdData == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "pCmdData is null \n");
  if (pLabel == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "pLabel is null \n");
  if (pCtx == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "sensor test context is null\n");

  print(*pCtx, "Start of %s GetPrint Cmd Data\n", pLabel);
  pal::ByteWriter out = appendRecord(*pCtx, QEB_SNSR_TEST_RECORD_GP_CMD, 4 + cmdLength);
  out.u8(kind).u8(0).u16(cmdLength).bytes({pCmdData, cmdLength});
  print(*pCtx, "\nEnd of %s GetPrint Cmd Data\n", pLabel);
  return trace.leave(QEB_RESULT_OK);
}
