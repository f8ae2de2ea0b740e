#include "sim/capture/lineScanner.h"

#include "sim/capture/sensorImage.h"

namespace sim {
namespace {

constexpr uint8_t kLineStart = 0x01;
constexpr uint8_t kScanLineTag = 0xFE;

// So many frames does a person hold still for a host that keeps asking for more.
constexpr uint16_t kFramesPerTouch = 6;

// The motion strip lies under the middle of the image strip, this many finger rows from it.
constexpr int kStripDistance = 8;
// Lines without a finger after which a swipe sensor stops by itself.
constexpr uint32_t kEmptyLinesAtEnd = 1400;
constexpr double kSlowestSwipe = 0.01;

}  // namespace

LineScanner::LineScanner(Hardware& hardware, PrintRequest request)
    : hardware_{hardware}, request_{std::move(request)}, finger_{hardware.array.sense(nullptr)} {
  if (hardware.faults.ignoresPixelCorrections) request_.settings.analog.pixelCorrection.clear();
}

bool LineScanner::exhausted() const {
  return request_.lineCount != 0 ? lines_ == request_.lineCount : emptyLines_ == kEmptyLinesAtEnd;
}

Bytes LineScanner::nextLine() {
  ++lines_;
  if (request_.identification) return identificationLine();
  return hardware_.model.isSwipe() ? nextSwipeLine() : nextFrameLine();
}

Bytes LineScanner::padded(View header, View pixels) const {
  const bool streaming = request_.delivery == Delivery::Endpoint && request_.lineCount == 0;
  const bool paddingFirst = hardware_.model.frontEnd.rightAligned && streaming;
  Writer line;
  line.u8(kLineStart).u8(kScanLineTag).bytes(header);
  line.padTo(paddingFirst ? request_.lineLength - pixels.size() : kLineHeaderSize);
  return line.bytes(pixels).padTo(request_.lineLength).take();
}

// Four bits for each channel, of which only the one that the module has wired up shows anything.
Bytes LineScanner::identificationLine() {
  const size_t channel = hardware_.model.idChannel;
  Bytes channels(request_.lineLength - kLineHeaderSize);
  if (channel != 0 && channel / 2 < channels.size()) channels[channel / 2] = channel % 2 == 0 ? 0x0F : 0xF0;
  return padded({}, channels);
}

std::span<const int> LineScanner::fingerRow(size_t row) const {
  const size_t width = hardware_.array.lineWidth();
  return std::span{finger_}.subspan(row * width, width);
}

Bytes LineScanner::averagedRow(size_t row) {
  std::vector<uint32_t> sums(hardware_.array.lineWidth());
  for (uint32_t pass = 0; pass < request_.rowRepeat; ++pass) {
    const Bytes samples = hardware_.array.measureLine(row, fingerRow(row), request_.settings);
    std::ranges::transform(sums, samples, sums.begin(), std::plus{});
  }
  Bytes means;
  for (const uint32_t sum : sums)
    means.push_back(static_cast<uint8_t>((sum + request_.rowRepeat / 2) / request_.rowRepeat));
  return means;
}

Bytes LineScanner::nextFrameLine() {
  const FrontEnd& frontEnd = hardware_.model.frontEnd;
  const Defects& defects = hardware_.faults.defects;
  const bool averaged = request_.delivery == Delivery::AveragedLines;
  const size_t linesPerRow = averaged ? 1 : request_.rowRepeat;
  if (lineInFrame_ == 0) {
    if (frames_++ == kFramesPerTouch) hardware_.surface.release();
    // The stamp shows only in captures of counted lines, which is how a test station reads.
    const bool stamped = request_.lineCount != 0 && hardware_.feelsStimulus();
    finger_ = stamped ? hardware_.array.senseStimulus(defects) : hardware_.array.sense(hardware_.surface.touch());
  }

  Bytes pixels;
  if (lineInFrame_ >= frontEnd.leadingLines) {
    const size_t row = (lineInFrame_ - frontEnd.leadingLines) / linesPerRow;
    pixels = averaged ? averagedRow(row) : hardware_.array.measureLine(row, fingerRow(row), request_.settings, defects);
  }
  ++lineInFrame_;
  Bytes line = padded(Writer{}.u8(defects.wrongRowNumbers ? 0 : lineInFrame_).u8(frames_).view(), pixels);
  if (lineInFrame_ == frontEnd.leadingLines + frontEnd.rows * linesPerRow) lineInFrame_ = 0;
  return line;
}

Levels LineScanner::skinUnderStrips(const Touch& touch, double travelled) const {
  const FrontEnd& frontEnd = hardware_.model.frontEnd;
  const Swipe& swipe = hardware_.swipe;
  const double edge = (swipe.rows - 1) / 2.0;
  const double y = swipe.reversed ? edge + kStripDistance - travelled : travelled - edge;
  const double sideways = swipe.drift * (travelled / swipe.rows - 0.5);

  Levels levels;
  for (const auto& [width, stripY] : {std::pair{frontEnd.columns, y}, {frontEnd.motionColumns, y - kStripDistance}}) {
    const bool onFinger = stripY >= -edge && stripY <= edge;
    for (int column = 0; column < width; ++column) {
      const double x = column - (width - 1) / 2.0 + sideways;
      levels.push_back(onFinger ? hardware_.array.levelOf(touch.sample(x, stripY)) : 0);
    }
  }
  return levels;
}

Bytes LineScanner::nextSwipeLine() {
  const Swipe& swipe = hardware_.swipe;
  const Touch* touch = hardware_.surface.touch();
  if (touch == nullptr) {
    std::ranges::fill(finger_, 0);
    ++emptyLines_;
  } else {
    finger_ = skinUnderStrips(*touch, travelled_);
    const double speed = swipe.startSpeed + (swipe.endSpeed - swipe.startSpeed) * travelled_ / swipe.rows;
    travelled_ += std::max(speed, kSlowestSwipe);
    if (travelled_ >= swipe.rows + kStripDistance) hardware_.surface.lift();
  }
  return padded(Writer{}.u16(lines_).view(), hardware_.array.measureLine(0, finger_, request_.settings));
}

Bytes LineScanner::baselineFrame() {
  constexpr size_t kHeaderSize = 12;
  const FrontEnd& frontEnd = hardware_.model.frontEnd;
  finger_ = hardware_.array.sense(hardware_.surface.touch());
  Writer out;
  out.u16(frontEnd.rows).u16(frontEnd.columns).padTo(kHeaderSize);
  for (size_t row = 0; row < frontEnd.rows; ++row) out.bytes(averagedRow(row));
  return out.take();
}

// The firmware's own reconstruction of a swipe is taken to be perfect.
Levels LineScanner::swipeImage(size_t rows) {
  const Touch* touch = hardware_.surface.touch();
  Levels levels;
  for (size_t row = 0; row < rows; ++row) {
    const size_t travelled = hardware_.swipe.reversed ? rows - 1 - row + kStripDistance : row;
    if (touch != nullptr) finger_ = skinUnderStrips(*touch, static_cast<double>(travelled));
    const Bytes samples = averagedRow(0);
    for (size_t column = 0; column < hardware_.model.frontEnd.columns; ++column) {
      levels.push_back(samples[column] - kMidLevel);
    }
  }
  hardware_.surface.lift();
  return levels;
}

// Only the corrections that the host sent flatten this image: the firmware measures no baseline of its own.
Bytes LineScanner::image() {
  const Model& model = hardware_.model;
  if (model.isSwipe()) return buildSensorImage(swipeImage(hardware_.swipe.rows), hardware_.swipe.rows, model);

  request_.settings.encoder = {};
  finger_ = hardware_.array.sense(hardware_.surface.touch());
  frames_ = 1;
  const Bytes& baseline = request_.baselineFrame;
  Levels levels;
  for (size_t row = 0; row < model.frontEnd.rows; ++row) {
    size_t at = row * (baseline.size() / model.frontEnd.rows) + kLineHeaderSize;
    for (const uint8_t sample : averagedRow(row))
      levels.push_back(sample - (baseline.empty() ? kMidLevel : baseline[at++]));
  }
  return buildSensorImage(levels, model.frontEnd.rows, model);
}

}  // namespace sim
