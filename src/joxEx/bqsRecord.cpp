// The BQS file of a capture: how the sensor was set up, then what it delivered.
#include "dliUtil/dliCdm.h"
#include "fcl/fclBqs.h"
#include "joxEx/device.h"
#include "joxEx/diagnostics.h"
#include "pal/os/palBytes.h"
#include "pal/os/palTime.h"

namespace joxEx {
namespace {

constexpr uint32_t kSwipeDirection = 2;
constexpr uint8_t kEncoderCdm16 = 2;

// Of the nine values of a frame dimension.
constexpr size_t kBitsPerPixel = 0;
constexpr size_t kLineHeaderBytes = 5;
constexpr size_t kPixelsPerLine = 6;

// An engineering record: a fixed head, and the bytes behind it.
template <typename Head>
struct Record {
  pal::Buffer<> bytes;

  explicit operator bool() const { return bytes.size() >= sizeof(Head); }
  Head head() const {
    Head head;
    std::memcpy(&head, bytes.data(), sizeof head);
    return head;
  }
  qebBlobData_s body() const { return pal::blobOf(bytes.span().subspan(sizeof(Head))); }
};

// An item that the sensor cannot deliver is left out or written as zeros; only the file's own failures end the file.
class BqsRecorder {
 public:
  BqsRecorder(Context& ctx, fclBqsFile_t* file, pal::Log& log) : ctx_{ctx}, file_{file}, log_{log} {}

  qebResult_t record(const RawDataList& rawDataList) {
    QEB_CHECK(writeHeader());
    QEB_CHECK(writeScanSettings());
    QEB_CHECK(writeWordTable(FCL_BQS_SECTION_ID_REGISTERS32, JOX_ENG_DATA_TYPE_GET_CFG_REPLY_DATA,
                             "JOX_ENG_DATA_TYPE_GET_CFG_REPLY_DATA failed\n"));
    QEB_CHECK(writeGetPrintCommand());
    QEB_CHECK(writeWordTable(FCL_BQS_SECTION_ID_TIME_SLOT_TABLE32, JOX_ENG_DATA_TYPE_GET_TS_TABLE,
                             "JOX_ENG_DATA_TYPE_GET_TS_TABLE failed\n"));
    QEB_CHECK(writeGetPrintConfig());
    QEB_CHECK(writeCalibration());
    QEB_CHECK(writeBaseline());
    QEB_CHECK(writeEncoder());
    QEB_CHECK(writeFrameDimension());
    QEB_CHECK(writeRawData(rawDataList));
    return isEncoded() && getPrint_ ? writeDecodedData(rawDataList) : QEB_RESULT_OK;
  }

 private:
  bool isEncoded() const { return encoder_.type == kEncoderCdm16; }

  qebResult_t write(fclBqsSectionId_t id, const fclBqsPayload_u& payload) {
    const fclBqsSection_t section{id, payload};
    QEB_TRY_OR(log_, error, fclBqsWriteSection(file_, &section), "fclBqsWriteSection failed with status %s\n");
    return QEB_RESULT_OK;
  }

  qebResult_t append(pal::Bytes data, bool isLast) {
    if (fclBqsAppendRawData(file_, data.data(), static_cast<uint32_t>(data.size()), isLast) == QEB_RESULT_OK) {
      return QEB_RESULT_OK;
    }
    return log_.error(QEB_RESULT_SYS_FILE_WRITE_FAILED, "BQS file write failed.\n");
  }

  // Leaves `out` empty if there is no such item. Fails only for lack of memory.
  template <typename Read>
  qebResult_t fetchWith(pal::Buffer<>& out, const char* failure, Read read) {
    constexpr qebResult_t outOfMemory = QEB_RESULT_GEN_BUFFER_TOO_SMALL;
    const qebResult_t result = readSized(out, read, outOfMemory);
    if (result == outOfMemory) return result;
    if (result != QEB_RESULT_OK) log_.error(failure);
    return QEB_RESULT_OK;
  }

  qebResult_t fetch(pal::Buffer<>& out, joxEngDataType_t type, const char* failure) {
    return fetchWith(out, failure,
                     [&](qebBlobData_s* blob) { return SENSOR_CALL(ctx_, joxEngBlobDataGet, type, blob); });
  }

  qebResult_t writeHeader() {
    const uint32_t now = palGetSecondsSinceEpoch();
    qebDeviceInfo_s info{};
    QEB_CHECK(_joxExGetDeviceInfo(ctx_, info));
    fclBqsHeader_t header{now, {info.flexId, info.interface, info.idVendor, info.idProduct}, {}};
    readEngineeringItem(ctx_, JOX_ENG_DATA_ID_GET_FW_VERSION, header.firmwareVersion);
    return write(FCL_BQS_SECTION_ID_HEADER, {.header = header});
  }

  qebResult_t writeScanSettings() {
    QEB_CHECK(write(FCL_BQS_SECTION_ID_SWIPE_DIRECTION, {.value = kSwipeDirection}));
    uint32_t variance = 0;
    readEngineeringItem(ctx_, JOX_ENG_DATA_TYPE_GET_BASELINE_VARIANCE, variance);
    QEB_CHECK(write(FCL_BQS_SECTION_ID_BASELINE_VARIANCE, {.value = variance}));
    fclBqsBitReduction_t reduction{};
    readEngineeringItem(ctx_, JOX_ENG_DATA_TYPE_GET_BIT_REDUCTION_DATA, reduction);
    return write(FCL_BQS_SECTION_ID_BIT_REDUCTION, {.bitReduction = reduction});
  }

  qebResult_t writeWordTable(fclBqsSectionId_t id, joxEngDataType_t type, const char* failure) {
    pal::Buffer<> table;
    QEB_CHECK(fetch(table, type, failure));
    if (table.empty()) return QEB_RESULT_OK;
    const uint32_t count = table.size() / uint32_t{sizeof(uint32_t)};
    return write(id, {.wordTable = {count, reinterpret_cast<const uint32_t*>(table.data())}});
  }

  qebResult_t writeGetPrintCommand() {
    QEB_CHECK(fetch(getPrint_.bytes, JOX_ENG_DATA_TYPE_GET_GETPRINT_CMD_DATA,
                    "JOX_ENG_DATA_TYPE_GET_GETPRINT_CMD_DATA failed\n"));
    return getPrint_ ? write(FCL_BQS_SECTION_ID_GETPRINT_CMD_DATA, {.blob = getPrint_.body()}) : QEB_RESULT_OK;
  }

  qebResult_t writeGetPrintConfig() {
    if (!getPrint_) return QEB_RESULT_OK;
    const joxEngGetPrintCmd_t command = getPrint_.head();
    const fclBqsGetPrintConfig_t config{command.printCfgItem7, command.swipeSpeed,
                                        static_cast<uint16_t>(command.soClock)};
    return write(FCL_BQS_SECTION_ID_GETPRINT_CONFIG, {.getPrintConfig = config});
  }

  qebResult_t writeCalibration() {
    Record<joxEngCalResult_t> results;
    QEB_CHECK(fetch(results.bytes, JOX_ENG_DATA_TYPE_GET_CALIBRATION_RESULT,
                    "JOX_ENG_DATA_TYPE_GET_CALIBRATION_RESULT failed\n"));
    return results ? write(FCL_BQS_SECTION_ID_CAL_RESULT_DATA, {.blob = results.body()}) : QEB_RESULT_OK;
  }

  qebResult_t writeBaseline() {
    Record<joxEngBaseline_t> baseline;
    QEB_CHECK(
        fetchWith(baseline.bytes, "JOX_VENDOR_OP_MODE_GETPOWER_UP_BASELINE_DATA failed\n", [&](qebBlobData_s* blob) {
          return SENSOR_CALL(ctx_, joxEngBaselineDataGet, JOX_ENG_BASELINE_CAPTURED, blob);
        }));
    if (!baseline) return QEB_RESULT_OK;
    const joxEngBaseline_t head = baseline.head();
    const fclBqsBaselineData_t data{static_cast<uint16_t>(head.width), static_cast<uint16_t>(head.height),
                                    baseline.body().pData};
    return write(FCL_BQS_SECTION_ID_BASELINE_DATA_0, {.baselineData = data});
  }

  qebResult_t writeEncoder() {
    if (readEngineeringItem(ctx_, JOX_ENG_DATA_TYPE_GET_FPDATA_ENCODER, encoder_) != QEB_RESULT_OK) {
      return log_.error(QEB_RESULT_OK, "JOX_ENG_DATA_TYPE_GET_FPDATA_ENCODER failed\n");
    }
    log_.status("fpEncoderInfo: type = %d, offset = %d, pixels = %d\n", encoder_.type, encoder_.offset,
                encoder_.pixels);
    return write(FCL_BQS_SECTION_ID_FP_ENCODER_INFO, {.fpEncoderInfo = encoder_});
  }

  qebResult_t writeFrameDimension() {
    if (readEngineeringItem(ctx_, JOX_ENG_DATA_ID_GET_FRAME_DIMENSION, frame_) != QEB_RESULT_OK) {
      return log_.error(QEB_RESULT_OK, "JOX_ENG_DATA_TYPE_GET_FRAME_DIMENSION failed\n");
    }
    return write(FCL_BQS_SECTION_ID_FRAME_DIMENSION, {.frameDimension = frame_});
  }

  // A raw section that is still empty.
  fclBqsRawFpData_t lineGeometry() const {
    if (getPrint_) {
      const joxEngGetPrintCmd_t command = getPrint_.head();
      return {static_cast<uint16_t>(command.lineLength), static_cast<uint16_t>(command.bitDepth), 0, nullptr};
    }
    const uint32_t bits = uint32_t{frame_.values[kBitsPerPixel]} * frame_.values[kPixelsPerLine];
    const auto lineLength = static_cast<uint32_t>(pal::wordBytesForBits(bits) + frame_.values[kLineHeaderBytes]);
    return {static_cast<uint16_t>(lineLength), frame_.values[kBitsPerPixel], 0, nullptr};
  }

  qebResult_t writeRawData(const RawDataList& rawDataList) {
    const auto id = isEncoded() ? FCL_BQS_SECTION_ID_RAW_FP_DATA_ENCODED : FCL_BQS_SECTION_ID_RAW_FP_DATA;
    QEB_CHECK(write(id, {.rawFpData = lineGeometry()}));
    for (const RawBlock& block : rawDataList) QEB_CHECK(append(block.data, block.next == nullptr));
    return QEB_RESULT_OK;
  }

  // Lines straddle the blocks. An incomplete last line is dropped.
  qebResult_t writeDecodedData(const RawDataList& rawDataList) {
    const fclBqsRawFpData_t geometry = lineGeometry();
    if (encoder_.offset + encoder_.pixels > geometry.lineLength) return QEB_RESULT_OK;
    pal::Buffer<> line;
    if (line.allocate(geometry.lineLength) != QEB_RESULT_OK) return log_.outOfMemory();
    QEB_CHECK(write(FCL_BQS_SECTION_ID_RAW_FP_DATA, {.rawFpData = geometry}));

    uint64_t totalBytes = 0;
    for (const RawBlock& block : rawDataList) totalBytes += block.data.size();
    uint64_t linesLeft = totalBytes / line.size();
    uint32_t filled = 0;
    for (const RawBlock& block : rawDataList) {
      for (pal::Bytes rest = block.data; !rest.empty();) {
        const uint32_t taken = pal::copyBytes(line.span().subspan(filled), rest);
        rest = rest.subspan(taken);
        filled += taken;
        if (filled < line.size()) break;
        decode_cdm16_line(&line[encoder_.offset], nullptr, encoder_.pixels);
        QEB_CHECK(append(line, --linesLeft == 0));
        filled = 0;
      }
    }
    return QEB_RESULT_OK;
  }

  Context& ctx_;
  fclBqsFile_t* file_;
  pal::Log& log_;
  Record<joxEngGetPrintCmd_t> getPrint_;
  fclBqsFpEncoderInfo_t encoder_{};
  fclBqsFrameDimension_t frame_{};
};

}  // namespace

qebResult_t _joxExBqsSaveFile(Context& ctx, uint32_t index, Purpose purpose, const RawDataList& rawDataList) {
  pal::Trace trace{kSystem};
  Path path;
  QEB_TRY(trace, nextFilePath(ctx.bqs, "%s_%s_%d_%02d.bqs", index, purpose, path));
  trace.status("Bqs filePath is=%s\n", &path[0]);

  pal::Handle<fclBqsFile_t*, fclBqsClose> file;
  QEB_TRY_OR(trace, error, fclBqsCreateA(file.out(), path), "fclBqsCreate failed\n");
  return trace.leave(BqsRecorder{ctx, file.get(), trace}.record(rawDataList));
}

}  // namespace joxEx
