#include "joxSensorTest/scriptEngine/scriptStep.h"

#include <algorithm>

#include "joxSensorTest/scriptEngine/datalog.h"
#include "joxSensorTest/scriptEngine/getPrintDoc.h"
#include "joxSensorTest/scriptEngine/limitChecks.h"
#include "joxSensorTest/scriptEngine/otpDoc.h"
#include "joxSensorTest/scriptEngine/patchDebug.h"
#include "joxSensorTest/scriptEngine/setupDoc.h"

using namespace scriptEngine;

namespace {

using pal::ByteReader;
using pal::Bytes;

constexpr uint32_t kReplySize = 256'000;
constexpr uint32_t kRecordRoom = kReplySize - sizeof(qebSnsrTestOutParam_t);
constexpr uint32_t kRecordHeaderSize = sizeof(qebSnsrTestBinDataLog_t);
constexpr uint32_t kPatchTextSize = 5'000'000;

// One request and its reply.
class Exchange {
 public:
  qebResult_t prepare(uint32_t testOptions, uint32_t datalogOptions, const uint32_t* setupIds) {
    uint32_t count = 1;
    while (setupIds[count - 1] != QEB_SNSR_TEST_SETUP_END) ++count;
    if (reply_.allocate(kReplySize) != QEB_RESULT_OK ||
        request_.allocate(sizeof(qebSnsrTestInParam_t) + count * sizeof *setupIds) != QEB_RESULT_OK) {
      return pal::Log{kSystem}.outOfMemory();
    }
    pal::ByteWriter out{request_};
    out.u32(testOptions).u32(datalogOptions).u32(count);
    for (const uint32_t id : std::span{setupIds, count}) out.u32(id);
    pal::ByteWriter{reply_}.u32(kRecordRoom);
    return QEB_RESULT_OK;
  }

  qebResult_t send(const joxSnsrTestScriptCtx_t& ctx) {
    pal::Log log{kSystem};
    qebBlobData_s in = request_.blob();
    qebBlobData_s out = reply_.blob();
    QEB_TRY_OR(log, warn, ctx.pExecEngineRequestFnc(ctx.pExecEngineRequestCtx, &in, &out),
               "pSnsrTestCtx->pExecEngineRequestFnc() failed (%d)\n");
    return QEB_RESULT_OK;
  }

  qebSnsrTestBin_t bin() const { return reply_[offsetof(qebSnsrTestOutParam_t, bin)]; }

  Bytes records() const {
    const uint32_t datalogLen = ByteReader{reply_}.u32();
    return Bytes{reply_}.subspan(sizeof(qebSnsrTestOutParam_t),
                                 datalogLen != 0 ? std::min(datalogLen - 1, kRecordRoom) : 0);
  }

 private:
  pal::Buffer<> request_;
  pal::Buffer<> reply_;
};

struct Step {
  joxSnsrTestScriptCtx_t* ctx;
  qebSnsrTestBin_t bin;
  qebResult_t result;
};

// Each reader takes a record's payload, and fails it instead of acting if the counts in it do not fit.

void text(Step& step, ByteReader& in) {
  const Bytes characters = in.rest();
  if (std::ranges::find(characters, 0) == characters.end()) return in.fail();
  const auto* string = reinterpret_cast<const char*>(characters.data());
  pal::Log{kSystem}.status("string length = %d\n", palStrlen(string));
  joxSnsrTestWriteDataLog(string, 0, step.ctx);
}

void byteList(Step& step, ByteReader& in) {
  const uint32_t count = in.u32();
  const uint32_t isUnsigned = in.u32();
  const Bytes values = in.bytes(count);
  if (in.ok()) joxSnsrTestWrite1DByteDataToLogFile(values.data(), count, isUnsigned, nullptr, step.ctx);
}

void frame(Step& step, ByteReader& in) {
  const uint16_t rows = in.u16();
  const uint16_t columns = in.u16();
  const auto* values = reinterpret_cast<const int16_t*>(in.bytes(uint64_t{rows} * columns * sizeof(int16_t)).data());
  if (!in.ok()) return;
  joxSnsrTestWrite2DDataToLogFile(columns, rows, values, nullptr, step.ctx);
  saveImage(*step.ctx, columns, rows, values);
}

template <typename Value, auto Write>
void byteFrame(Step& step, ByteReader& in) {
  const auto rows = static_cast<uint16_t>(in.u32());
  const auto columns = static_cast<uint16_t>(in.u32());
  const Bytes values = in.bytes(uint64_t{rows} * columns);
  if (in.ok()) Write(columns, rows, reinterpret_cast<const Value*>(values.data()), nullptr, step.ctx);
}

void getPrintCommand(Step& step, ByteReader& in) {
  const uint8_t kind = in.u8();
  in.skip(1);
  const Bytes command = in.bytes(in.u16());
  if (in.ok()) torvTestDocGpCmdToDatalog(command.data(), command.size(), kind, nullptr, step.ctx);
}

void otpImage(Step& step, ByteReader& in) {
  in.skip(sizeof(uint32_t));  // the image's length, which is fixed
  const OtpAreas areas = OtpAreas::takeFrom(in);
  if (!in.ok()) return;
  torvTestKltOtpDocToDatalog(areas.boot0.data(), kOtpBootBytes, areas.boot1.data(), kOtpBootBytes, areas.sectors.data(),
                             kOtpSectorBytes, 1, step.ctx);
}

void rawData(Step& step, ByteReader& in) {
  const uint32_t length = in.u32();
  const uint32_t lineWidth = in.u32();
  const uint32_t hexFlag = in.u32();
  const Bytes data = in.bytes(length);
  if (lineWidth > kRecordRoom) in.fail();
  if (in.ok()) qebSnsrTestWriteRawSnsrDataToLog2(data.data(), length, lineWidth, nullptr, hexFlag, step.ctx);
}

void testResults(Step& step, ByteReader& in) {
  // The reply is ours, and the first value is sealed in place.
  auto* record = reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(in.bytes(sizeof(uint32_t)).data()));
  in.skip(uint64_t{in.u32()} * sizeof(int32_t));
  if (!in.ok()) return;
  qebSnsrTestBin_t bin = QEB_SNSR_TEST_BIN_INTERNAL;
  joxSnsrTestParseBinDataTestResults(record, &bin, step.ctx);
  step.ctx->fold(step.bin, bin);
}

void setupInformation(Step& step, ByteReader& in) {
  const uint32_t setupId = in.u32();
  if (in.ok()) joxSnsrTestOutputSectSetupInfo(setupId, step.ctx);
}

void patchDebugData(Step& step, ByteReader& in) {
  pal::Log log{kSystem};
  const auto selection = static_cast<uint8_t>(in.u32());
  const uint32_t dataLength = in.u32();
  const uint32_t tableLength = in.u32();
  const Bytes data = in.bytes(dataLength);
  const Bytes table = in.bytes(tableLength);
  if (!in.ok()) return;

  pal::Buffer<char> decoded;
  if (decoded.allocate(kPatchTextSize) != QEB_RESULT_OK) {
    step.result = log.warn(QEB_RESULT_SYS_OUT_OF_MEMORY, "unable to allocate decoded data buffer\n");
    return;
  }
  uint32_t size = decoded.size();
  const qebResult_t result = parsePatchDebugToBuffer(data.data(), dataLength, table.data(), tableLength, selection,
                                                     decoded.data(), &size, nullptr, 0);
  if (result != QEB_RESULT_OK) return log.warn("parsePatchDebugToBuffer failed: %d\n", result);
  joxSnsrTestWriteDataLog(decoded.data(), 0, step.ctx);
}

struct RecordReader {
  uint32_t type;
  void (*read)(Step&, ByteReader& payload);
};

constexpr RecordReader kRecordReaders[] = {
    {QEB_SNSR_TEST_RECORD_TEXT, text},
    {QEB_SNSR_TEST_RECORD_1D_BYTES, byteList},
    {QEB_SNSR_TEST_RECORD_2D_INT16, frame},
    {QEB_SNSR_TEST_RECORD_GP_CMD, getPrintCommand},
    {QEB_SNSR_TEST_RECORD_OTP, otpImage},
    {QEB_SNSR_TEST_RECORD_RAW_DATA, rawData},
    {QEB_SNSR_TEST_RECORD_RESULTS, testResults},
    {QEB_SNSR_TEST_RECORD_SETUP_INFO, setupInformation},
    {QEB_SNSR_TEST_RECORD_PATCH_DEBUG, patchDebugData},
    {QEB_SNSR_TEST_RECORD_2D_INT8, byteFrame<int8_t, joxSnsrTestWrite2DDataToLogFileInt8>},
    {QEB_SNSR_TEST_RECORD_2D_UINT8, byteFrame<uint8_t, joxSnsrTestWrite2DDataToLogFileUint8>},
};

// Returns false at a malformed record. Values are read in place, so each record must begin on a word.
bool readRecords(Step& step, ByteReader records) {
  const pal::Log log{kSystem};
  while (records.remaining() != 0) {
    if (records.position() % sizeof(uint32_t) != 0) return false;
    const uint32_t type = records.u32();
    const uint32_t length = records.u32();
    if (length < kRecordHeaderSize) return false;
    ByteReader payload{records.bytes(length - kRecordHeaderSize)};
    if (!records.ok()) return false;

    log.warn("pBinDataLog->type    = %d pBinDataLog->dataLen = %d (0x%08x)\n", type, length, length);
    const RecordReader* reader = std::ranges::find(kRecordReaders, type, &RecordReader::type);
    if (reader != std::end(kRecordReaders)) {
      reader->read(step, payload);
    } else {
      TextSink{step.ctx}.print("**Warning: Unknown Datalog Type %d (Data Size=%d)\n", type, length);
    }
    if (!payload.ok()) return false;
  }
  return true;
}

bool canRequest(const joxSnsrTestScriptCtx_t* ctx) { return ctx != nullptr && ctx->pExecEngineRequestFnc != nullptr; }

}  // namespace

namespace {

// Sends one setup and judges its reply. Results may lie behind a malformed record, and a unit must not pass on values
// that nobody has compared. `ran` is false if the execution engine could not run the setup, which ends its step as it
// would end a list of setups.
qebResult_t runSetup(uint32_t setupId, qebSnsrTestBin_t& bin, bool& ran, joxSnsrTestScriptCtx_t& ctx) {
  const uint32_t setupIds[] = {setupId, QEB_SNSR_TEST_SETUP_END};
  Exchange exchange;
  QEB_CHECK(exchange.prepare(ctx.testOptions, ctx.datalogOptions, setupIds));
  // What the execution engine wrote before a failure still goes to the datalog.
  const qebResult_t sent = exchange.send(ctx);
  Step step{&ctx, exchange.bin(), sent};
  ran = step.bin != QEB_SNSR_TEST_BIN_INTERNAL;
  if (!readRecords(step, ByteReader{exchange.records()})) ctx.fold(step.bin, QEB_SNSR_TEST_BIN_INTERNAL);
  ctx.fold(bin, step.bin);
  return step.result;
}

}  // namespace

qebResult_t joxSnsrTestRunExecutionEngTestList(const uint32_t* setupIds, uint8_t* pStepBin,
                                               joxSnsrTestScriptCtx_t* ctx) {
  pal::Trace trace{kSystem};
  if (pStepBin == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "return bin is null\n");
  *pStepBin = QEB_SNSR_TEST_BIN_INTERNAL;
  if (setupIds == nullptr || !canRequest(ctx)) return trace.leave(QEB_RESULT_GEN_NULL_POINTER);

  // One setup at a time, so that a failure is judged before anything more is sent to the sensor, and the bin is that
  // of the setup that failed first, whether the execution engine saw the failure or its records show it.
  qebSnsrTestBin_t bin = ctx->passBin;
  qebResult_t result = QEB_RESULT_OK;
  bool ran = true;
  for (const uint32_t* id = setupIds; *id != QEB_SNSR_TEST_SETUP_END && result == QEB_RESULT_OK && ran; ++id) {
    result = runSetup(*id, bin, ran, *ctx);
    if (bin != ctx->passBin && (ctx->testOptions & QEB_SNSR_TEST_STOP_ON_FAIL) != 0) break;
  }
  *pStepBin = bin;
  return trace.leave(result);
}

qebResult_t joxSnsrTestGetSensorInfo(joxSnsrTestScriptCtx_t* ctx) {
  pal::Trace trace{kSystem};
  if (!canRequest(ctx)) return trace.leave(QEB_RESULT_GEN_NULL_POINTER);
  constexpr uint32_t kSetupIds[] = {QEB_SNSR_TEST_SETUP_SENSOR_INFO, QEB_SNSR_TEST_SETUP_END};
  Exchange exchange;
  QEB_TRY(trace, exchange.prepare(0, 0, kSetupIds));
  QEB_TRY(trace, exchange.send(*ctx));

  ByteReader in{exchange.records()};
  const uint32_t type = in.u32();
  // A sensor that the link failed could not be asked; one that answered without the record has said nothing of itself.
  if (exchange.bin() == QEB_SNSR_TEST_BIN_NO_SENSOR) {
    return trace.warn(QEB_RESULT_SENSOR_MALFUNCTION, "The sensor could not be asked what it is (bin %d)\n",
                      exchange.bin());
  }
  if (type != QEB_SNSR_TEST_RECORD_SENSOR_INFO)
    return trace.warn(QEB_RESULT_OK, "Unexpected bin data log tag %d\n", type);
  in.skip(2 * sizeof(uint32_t));  // the record's length and a constant
  in.copyTo({reinterpret_cast<uint8_t*>(&ctx->snsrInfo), sizeof ctx->snsrInfo});
  ctx->knowsSensor = in.ok();
  return trace.leave(QEB_RESULT_OK);
}
