#include "qebIr/dliRT/irDliRTData.h"

#include "dliUtil/dliCdm.h"
#include "qebIr/dliRT/frame/qebIRreconFrame.h"

using namespace dliRT;

namespace {

// A healthy sensor sends no bad tag at all; a broken or hostile one may send one in every other byte.
constexpr uint32_t kBadTagsLogged = 8;

constexpr uint32_t trailerLength(uint32_t cemMode) {
  return cemMode == IR_DLI_CEM_INSTEAD_OF_STRIP ? 24 : cemMode == IR_DLI_CEM_WITH_STRIP ? 52 : 0;
}

// Finds the lines in the carried bytes and the block after them, as if they were one stream.
class LineStream {
 public:
  LineStream(irDliCtx_t& h, pal::Bytes block) : h_{h}, block_{block}, lineLength_{h.printRecord.lineLength} {}

  // The next whole line, which lasts until pop(). When there is none, what is left of the block has been carried.
  pal::Bytes irDliTomsilExtractScanline() {
    for (;;) {
      if (h_.carryLength != 0 || block_.size() < lineLength_) topUpCarry();
      const pal::Bytes bytes = pending();
      const size_t garbage = bytesBeforeLine(bytes);
      if (garbage == 0) return bytes.size() >= lineLength_ ? bytes.first(lineLength_) : pal::Bytes{};
      pal::Log{kSystemImager}.warn("Corrupted line, %d extra bytes discarded\n", static_cast<uint32_t>(garbage));
      drop(garbage);
    }
  }

  void pop() { drop(lengthInStream(pending())); }

  // The bad tags of the block beyond those that were logged one by one.
  uint32_t unloggedBadTags() const { return badTags_ - std::min(badTags_, kBadTagsLogged); }

 private:
  pal::Bytes pending() const { return h_.carryLength != 0 ? pal::Bytes{h_.carry, h_.carryLength} : block_; }

  void topUpCarry() {
    const uint32_t taken = pal::copyBytes(std::span{h_.carry}.first(lineLength_).subspan(h_.carryLength), block_);
    h_.carryLength += taken;
    block_ = block_.subspan(taken);
  }

  void drop(size_t count) {
    if (h_.carryLength != 0) {
      h_.carryLength = pal::copyBytes(h_.carry, pending().subspan(count));
    } else {
      block_ = block_.subspan(count);
    }
  }

  // A start byte at the very end may yet get its tag.
  size_t bytesBeforeLine(pal::Bytes bytes) {
    for (size_t at = 0; at < bytes.size(); ++at) {
      if (bytes[at] != kLineStart) continue;
      if (at + 1 == bytes.size() || bytes[at + 1] == kScanlineTag || bytes[at + 1] == kLineStart) return at;
      if (++badTags_ > kBadTagsLogged) continue;
      pal::Log{kSystemImager}.warn(
          h_.carryLength != 0 ? "1,Invalide line tag: %02x %02x\n" : "2.Invalide line tag: %02x %02x\n", bytes[at],
          bytes[at + 1]);
    }
    return bytes.size();
  }

  // A line whose header names fewer bits for each sample is shorter, and padded to 16 bytes.
  uint32_t lengthInStream(pal::Bytes line) const {
    constexpr uint32_t kSampleBitsByte = 6;
    if (h_.pFlexInfo->lineFormat != DLI_LINE_FORMAT_HEADER_WIDTH || h_.bitReduction[0] == 0 ||
        lineLength_ <= DLI_LINE_HEADER_LENGTH) {
      return lineLength_;
    }
    const uint32_t bits = line[kSampleBitsByte] & 0x0F;
    const uint32_t fullBits = h_.pTimeSlotState->defaultBits;
    if (bits == 0 || bits >= fullBits) return lineLength_;
    const uint32_t length = DLI_LINE_HEADER_LENGTH + (lineLength_ - DLI_LINE_HEADER_LENGTH) / (fullBits / bits);
    return std::min((length + 15) & ~15U, lineLength_);
  }

  irDliCtx_t& h_;
  pal::Bytes block_;
  uint32_t lineLength_;
  uint32_t badTags_ = 0;
};

// A replay can write the unpacked lines of its latest block to a file.
class LineDump {
 public:
  explicit LineDump(const irDliCtx_t& h) {
    if (!h.dumpLines) return;
    char path[PAL_MAX_PATH];
    if (snprintf(path, sizeof path, "%sraw.bmp", h.buffers.initialValue) < int{sizeof path}) {
      file_.reset(palFileOpen(path, "w+b"));
    }
    if (!file_) pal::Log{kSystemImager}.warn("temp bmp file creation failed");
  }

  void append(const pal::Buffer<uint8_t>& line) {
    if (!file_ || palFileWrite(line.data(), 1, line.size(), file_.get()) == line.size()) return;
    pal::Log{kSystemImager}.warn("Failed to write to raw bmp during replay\n");
    file_.reset();
  }

 private:
  pal::File file_;
};

// False for a line too short for its trailer.
bool takeTrailer(pal::Bytes line, qebIrSensorLagRecord_t* record) {
  if (record == nullptr) return true;
  irDliReadLineTrailer(record->mode, static_cast<uint32_t>(line.size()), line.data(), record);
  return line.size() >= trailerLength(record->mode);
}

bool unpackSamples(irDliCtx_t& h, pal::Bytes line, bool useTableDepth) {
  const auto length = static_cast<uint32_t>(line.size());
  return UnpackLineRT(line.data(), length, h.pLine.data(), h.pTimeSlotState.get(), useTableDepth, 0) != 0;
}

// Leaves a byte for each sample in the line buffer. False for a line too short for its samples.
bool unpackLine(irDliCtx_t& h, pal::Bytes line) {
  const uint32_t format = h.pFlexInfo->lineFormat;
  if (format == DLI_LINE_FORMAT_PELLORY && h.pTimeSlotState->defaultBits == 8) {
    if (line.size() < DLI_LINE_HEADER_LENGTH + h.pTimeSlotState->sampleCount) return false;
    pal::copyBytes(h.pLine.span(), line);
  } else if (!unpackSamples(h, line, format == DLI_LINE_FORMAT_TABLE_WIDTH || format == DLI_LINE_FORMAT_PELLORY)) {
    return false;
  }
  const scs::DataEncoder& encoder = h.dataEncoder;
  if (encoder.encoding == scs::DataEncoder::kCdm4 && encoder.offset < h.lineBufferSize) {
    decode_cdm4(&h.pLine[encoder.offset], std::min<uint32_t>(encoder.samples, h.lineBufferSize - encoder.offset));
  }
  return true;
}

qebResult_t takeLines(irDliCtx_t& h, pal::Bytes block, uint32_t* pFingerDetected, uint32_t* pFingerSettled,
                      uint32_t* pComplete, qebIrSensorLagRecord_t* pLagRecord) {
  pal::Log log{kSystemImager};
  if (!h.pLine) return log.warn(QEB_RESULT_SYS_OUT_OF_MEMORY, "Failed to allocate Unpacked Line\n");
  if (h.printRecord.lineLength == 0 || h.printRecord.lineLength > IR_DLI_MAX_LINE_LENGTH) {
    return log.warn(QEB_RESULT_GEN_BAD_PARAM, "line length (=%d) is not set correctly.\n", h.printRecord.lineLength);
  }
  if (pLagRecord != nullptr && pLagRecord->mode == IR_DLI_CEM_INSTEAD_OF_STRIP) log.warn("1.LastChunk.\n");

  qebIrState_t& engine = h.engine();
  LineDump dump{h};
  LineStream stream{h, block};
  for (; engine.captureComplete == 0; stream.pop()) {
    const pal::Bytes line = stream.irDliTomsilExtractScanline();
    if (line.empty()) break;
    if (!takeTrailer(line, pLagRecord) || !unpackLine(h, line)) continue;
    if (h.isFrameSensor()) {
      irDliRTComposeFrame(&h, h.pLine.data(), h.lineBufferSize, pFingerDetected, pFingerSettled);
      if (h.state == IR_DLI_CAPTURED) *pComplete = 1;
    } else if (swipeHasEnded(h, qebDoIR(&engine, h.pLine.data(), pLagRecord))) {
      *pComplete = engine.captureComplete = 1;
    }
    dump.append(h.pLine);
  }
  if (const uint32_t unlogged = stream.unloggedBadTags(); unlogged != 0) {
    log.warn("%d more invalid line tags in the block\n", unlogged);
  }
  if (h.isFrameSensor()) engine.selectedFrame = h.frameSelection.selectedFrame;
  return QEB_RESULT_OK;
}

qebResult_t endCapture(irDliCtx_t& h) {
  if (!h.isFrameSensor()) {
    QEB_CHECK(h.notify(QEB_IR_CLIENT_CAPTURE_COMPLETE));
    QEB_CHECK(h.notify(QEB_IR_CLIENT_DATA_DONE));
  }
  if (h.state == IR_DLI_COLLECTING) {
    h.state = IR_DLI_CAPTURED;
    std::ranges::copy(h.bitReduction, h.engine().bitReduction);
  }
  return QEB_RESULT_OK;
}

}  // namespace

qebResult_t irDliRTTomsilData(irDliCtx_t* h, const uint8_t* pData, uint32_t length, uint32_t frames,
                              uint32_t* pComplete, uint32_t* pFingerDetected, uint32_t* pFingerSettled,
                              uint32_t* pFingerOnSensor, qebIrSensorLagRecord_t* pLagRecord) {
  pal::Trace trace{kSystemImager};
  if (h == nullptr) return invalidHandle(trace, QEB_RESULT_GEN_NULL_POINTER);
  if (length == 0 || pData == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Image contain zero raw lines\n");

  if (frames == 0) {
    QEB_TRY(trace, takeLines(*h, {pData, length}, pFingerDetected, pFingerSettled, pComplete, pLagRecord));
  } else if (h->isFrameSensor()) {
    irDliRTProcessFrame(h, pData, length, pFingerDetected, pFingerSettled);
    if (h->state == IR_DLI_CAPTURED) *pComplete = 1;
  } else {
    return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Frame mode not supported\n");
  }

  if (*pComplete != 0) QEB_TRY(trace, endCapture(*h));
  if (std::exchange(h->frameEventPending, false)) *pFingerOnSensor = 1;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t irDliRTTomsilPrependedData(irDliCtx_t* h, const uint8_t* pData, uint32_t length, const uint32_t* pComplete,
                                       qebIrSensorLagRecord_t* pLagRecord) {
  constexpr size_t kLineLength = 144;
  constexpr uint8_t kStartCode[] = {kLineStart, kScanlineTag};
  pal::Trace trace{kSystemImager};
  if (h == nullptr) return invalidHandle(trace, QEB_RESULT_GEN_NULL_POINTER);
  if (!h->pLine) return trace.warn(QEB_RESULT_SYS_OUT_OF_MEMORY, "Failed to allocate Unpacked Line\n");

  const pal::Bytes block{pData, pData != nullptr ? length : 0};
  const auto lastStart = std::find_end(block.begin(), block.end(), std::begin(kStartCode), std::end(kStartCode));
  if (lastStart == block.end()) return trace.leave(QEB_RESULT_OK);
  h->engine().irFlags |= QEB_IR_PREPENDING;
  for (size_t end = lastStart - block.begin(); end >= kLineLength; end -= kLineLength) {
    const pal::Bytes line = block.subspan(end - kLineLength, kLineLength);
    if (takeTrailer(line, pLagRecord) &&
        unpackSamples(*h, line, h->pFlexInfo->lineFormat == DLI_LINE_FORMAT_TABLE_WIDTH)) {
      qebDoIR(&h->engine(), h->pLine.data(), pLagRecord);
    }
    if (*pComplete != 0 && h->state == IR_DLI_COLLECTING) h->state = IR_DLI_CAPTURED;
  }
  return trace.leave(QEB_RESULT_OK);
}

void irDliReadLineTrailer(uint32_t mode, uint32_t lineLength, const uint8_t* pLine,
                          qebIrSensorLagRecord_t* pLagRecord) {
  const uint32_t length = trailerLength(mode);
  if (length == 0 || lineLength < length) return;
  pal::ByteReader trailer{pal::Bytes{pLine, lineLength}.last(length)};
  const std::span values{pLagRecord->values};
  for (uint16_t& value : values.first<4>()) value = trailer.u16();
  if (mode == IR_DLI_CEM_WITH_STRIP) trailer.skip(2);
  trailer.copyTo(pLagRecord->lagBytes);
  for (uint16_t& value : values.last<4>()) value = trailer.u16();
}
