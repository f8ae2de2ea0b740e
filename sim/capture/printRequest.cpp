#include "sim/capture/printRequest.h"

#include <map>

#include "sim/capture/lineUpdate.h"

namespace sim {
namespace {

enum RecordId : uint16_t {
  kReplyConfiguration = 23,
  kBaseline = 36,
  kFingerDetect = 38,
  kAcmConfig = 42,
  kImageReconstruction = 46,
  kLinesPerFrame = 47,
  kLineUpdate = 48,
  kTimeSlotTable = 52,
  kOlderWake = 55,
  kWake = 63,
  kDataEncoder = 66,
  kLineUpdateArrays = 67,
  kInterleave = 68,
  kBaselineFrame = 72,
  kSlowFingerDetect = 78,
};

enum ReconstructionOption : uint8_t {
  kAveragedLinesOption = 0x04,
  kBaselineOption = 0x08,
  kUntilLiftOption = 0x10,
  kWaitForLiftOption = 0x20,
};

// The first record of each id.
class Records {
 public:
  explicit Records(Reader& in) {
    while (in.left() > 0) {
      const uint16_t id = in.u16();
      byId_.emplace(id, in.bytes(in.u16()));
    }
  }

  [[nodiscard]] bool has(RecordId id) const { return byId_.contains(id); }
  [[nodiscard]] View data(RecordId id) const { return has(id) ? byId_.at(id) : View{}; }
  [[nodiscard]] uint32_t word(RecordId id) const { return Reader{data(id)}.u32(); }

 private:
  std::map<uint16_t, View> byId_;
};

bool readDelivery(const Records& records, const Model& model, PrintRequest& request) {
  constexpr uint16_t kSwipeMode = 1;
  constexpr uint16_t kFrameMode = 2;
  request.waitsForFinger =
      records.has(kFingerDetect) || records.has(kSlowFingerDetect) || records.has(kWake) || records.has(kOlderWake);
  if (!records.has(kImageReconstruction)) return true;

  Reader in{records.data(kImageReconstruction)};
  const uint16_t mode = in.u16();
  in.skip(2);
  const uint32_t options = mode == kFrameMode ? in.u32() : 0;
  if (!in.ok() || mode != (model.isSwipe() ? kSwipeMode : kFrameMode)) return false;

  request.untilLift = (options & kUntilLiftOption) != 0;
  request.holdsUntilLift = (options & kWaitForLiftOption) != 0;
  if ((options & kBaselineOption) != 0) {
    request.delivery = Delivery::BaselineFrame;
  } else if ((options & kAveragedLinesOption) != 0) {
    request.delivery = Delivery::AveragedLines;
  } else {
    request.delivery = Delivery::Image;
    request.waitsForFinger = true;
  }
  return true;
}

bool readEncoder(View record, size_t width, Encoder& encoder) {
  if (record.empty()) return true;
  Reader in{record};
  encoder.kind = in.u8();
  const size_t offset = in.u8();
  encoder.pixelCount = in.u16();
  if (!in.ok() || offset < kLineHeaderSize || offset + encoder.pixelCount > kLineHeaderSize + width) return false;
  encoder.firstPixel = static_cast<uint16_t>(offset - kLineHeaderSize);
  return true;
}

bool readBaselineFrame(View record, const FrontEnd& frontEnd, Bytes& frame) {
  if (record.empty()) return true;
  Reader in{record};
  const size_t width = in.u16();
  const size_t height = in.u16();
  frame = copyOf(in.bytes(width * height));
  return in.ok() && width >= kLineHeaderSize + frontEnd.columns && height == frontEnd.rows;
}

// Newer firmware is told the repeats apart; older firmware gets them multiplied into the lines of a frame.
bool readRowRepeat(const Records& records, size_t rows, uint32_t& rowRepeat) {
  constexpr uint64_t kMostRepeats = 255;
  const uint64_t lines = records.has(kLinesPerFrame) ? records.word(kLinesPerFrame) : rows;
  const uint64_t repeats = lines / rows * (uint64_t{records.word(kInterleave)} + 1);
  rowRepeat = static_cast<uint32_t>(repeats);
  return lines % rows == 0 && repeats >= 1 && repeats <= kMostRepeats;
}

}  // namespace

std::optional<PrintRequest> parsePrintRequest(Reader& in, const Model& model) {
  const FrontEnd& frontEnd = model.frontEnd;
  const size_t width = size_t{frontEnd.columns} + frontEnd.motionColumns;
  PrintRequest request;
  request.lineLength = in.u16();
  request.lineCount = in.u16();
  const Records records{in};
  if (!in.ok() || request.lineLength < kLineHeaderSize) return std::nullopt;

  if (records.has(kReplyConfiguration)) request.tableToEcho = copyOf(records.data(kTimeSlotTable));
  request.identification = records.has(kAcmConfig) && request.lineCount == 1;
  if (request.identification) return request;

  if (request.lineLength < kLineHeaderSize + width || !readDelivery(records, model, request) ||
      !readRowRepeat(records, frontEnd.rows, request.rowRepeat) ||
      !readEncoder(records.data(kDataEncoder), width, request.settings.encoder) ||
      !readBaselineFrame(records.data(kBaselineFrame), frontEnd, request.baselineFrame)) {
    return std::nullopt;
  }
  // Frame sensors use this record for their finger detector only.
  if (model.isSwipe()) {
    for (const uint8_t byte : records.data(kBaseline))
      request.settings.lineBaseline.push_back(static_cast<int8_t>(byte));
  }
  if (!records.has(kLineUpdate)) return request;

  const LineUpdate update{.groups = records.data(kLineUpdate),
                          .arrays = records.data(kLineUpdateArrays),
                          .table = records.data(kTimeSlotTable),
                          .lines = records.has(kLinesPerFrame) ? records.word(kLinesPerFrame) : frontEnd.rows};
  auto analog = decodeLineUpdate(update, model);
  if (!analog) return std::nullopt;
  request.settings.analog = std::move(*analog);
  return request;
}

}  // namespace sim
