#include "sim/capture/areaCapture.h"

#include "sim/capture/sensorImage.h"

namespace sim {
namespace {

// The raw frame: a header, then the lines, with a border of unconnected pixels around the image.
constexpr uint16_t kBitsPerPixel = 16;
constexpr size_t kFrameHeaderSize = 8;
constexpr size_t kLineHeaderSize = 4;
constexpr size_t kBorderLines = 1;
constexpr size_t kBorderPixels = 2;
constexpr uint16_t kBorderLevel = 0x7FFF;

constexpr size_t kStateHeaderSize = 12;
constexpr uint8_t kBaselineState = 2;
constexpr uint8_t kDimensionState = 7;

constexpr uint32_t kContinuousFlag = 1;
constexpr uint32_t kBaselineFlag = 2;
constexpr uint16_t kLastFrameFlag = 1;

// So many frames does a person hold still for a host that keeps asking for more.
constexpr uint16_t kFramesPerTouch = 4;

}  // namespace

Reply AreaCapture::getState(Reader& in) {
  in.skip(7);
  const uint8_t wanted = in.u8();
  if (wanted != kBaselineState && wanted != kDimensionState) return kBadParameter;
  return Writer{}.fill(kStateHeaderSize).bytes(wanted == kBaselineState ? baseline() : dimensions()).take();
}

Bytes AreaCapture::dimensions() const {
  const FrontEnd& frontEnd = hardware_.model.frontEnd;
  Writer out;
  out.u16(kBitsPerPixel).u16(frontEnd.rows + 2 * kBorderLines).u16(kFrameHeaderSize).u16(kBorderLines);
  out.u16(frontEnd.rows).u16(frontEnd.columns + 2 * kBorderPixels).u16(kLineHeaderSize).u16(kBorderPixels);
  return out.u16(frontEnd.columns).alignTo(4).take();
}

Bytes AreaCapture::baseline() const {
  if (!hardware_.memory.hasAreaBaseline) return {};
  Writer out;
  for (const int level : hardware_.array.fixedPattern()) out.u16(static_cast<uint16_t>(level));
  return out.take();
}

Bytes AreaCapture::rawFrame(const Levels& levels) const {
  const size_t rows = hardware_.model.frontEnd.rows;
  const size_t columns = hardware_.model.frontEnd.columns;
  Writer out;
  out.u16(framesTaken_).padTo(kFrameHeaderSize);
  auto level = levels.begin();
  for (size_t line = 0; line < rows + 2 * kBorderLines; ++line) {
    out.u16(line).fill(kLineHeaderSize - 2);
    const bool imageLine = line >= kBorderLines && line < kBorderLines + rows;
    for (size_t pixel = 0; pixel < columns + 2 * kBorderPixels; ++pixel) {
      const bool inImage = imageLine && pixel >= kBorderPixels && pixel < kBorderPixels + columns;
      out.u16(inImage ? static_cast<uint16_t>(*level++) : kBorderLevel);
    }
    out.alignTo(4);
  }
  return out.take();
}

Reply AreaCapture::acquire(Reader& in) {
  const uint32_t flags = in.u32();
  in.skip(4);
  if (flags == kBaselineFlag) {
    if (!in.done()) return kBadParameter;
    hardware_.memory.hasAreaBaseline = true;
    hardware_.save();
    return kOk;
  }

  in.skip(4);
  Acquisition acquisition{.continuous = flags == kContinuousFlag, .waitsForFinger = in.u8() != 0};
  in.skip(1);
  acquisition.buildsImage = in.u8() != 0 && hardware_.model.flash;  // the code for it lives in flash
  in.skip(1);
  if (!in.done() || flags > kContinuousFlag) return kBadParameter;
  acquisition_ = acquisition;
  framesTaken_ = 0;
  return kOk;
}

bool AreaCapture::awaitsFinger() const { return acquisition_ && acquisition_->waitsForFinger && framesTaken_ == 0; }

// After the first frame the sensor keeps the host's pace, so that no frame is ever lost to a slow machine.
void AreaCapture::takeFrameIfDue(Acquisition& acquisition) {
  if (!acquisition.frame.empty() || (framesTaken_ > 0 && !acquisition.continuous)) return;
  if (awaitsFinger() && !hardware_.surface.occupied()) return;
  if (framesTaken_ == kFramesPerTouch) hardware_.surface.release();

  PixelArray& array = hardware_.array;
  const Levels levels = array.measureFrame(array.sense(hardware_.surface.touch()), hardware_.memory.hasAreaBaseline);
  ++framesTaken_;
  acquisition.frame = acquisition.buildsImage ? buildSensorImage(levels, hardware_.model.frontEnd.rows, hardware_.model)
                                              : rawFrame(levels);
}

Reply AreaCapture::readFrame(Reader& in) {
  if (!acquisition_ || in.u16() != acquisition_->framesRead) return kBadParameter;
  Acquisition& acquisition = *acquisition_;
  if (awaitsFinger()) hardware_.inviteFinger();
  takeFrameIfDue(acquisition);
  if (acquisition.frame.empty()) return awaitsFinger() ? kNotYet : kBadParameter;

  ++acquisition.framesRead;
  Writer out;
  out.u16(acquisition.continuous ? 0 : kLastFrameFlag).u16(0).u16(framesTaken_).u16(0).bytes(acquisition.frame);
  acquisition.frame.clear();
  return out.take();
}

Reply AreaCapture::finish(Reader& /*in*/) {
  acquisition_.reset();
  hardware_.surface.release();
  return kOk;
}

// The present state is reported at once, so that the host need not ask for it.
Reply AreaCapture::configureEvents(Reader& in) {
  constexpr size_t kNextEventOffset = 62;
  eventMask_ = in.u32();
  events_.clear();
  Bytes reply = Writer{}.padTo(kNextEventOffset).u16(eventCount_).take();
  reportFinger();
  return reply;
}

Reply AreaCapture::readEvents(Reader& in) {
  if (in.u16() != static_cast<uint16_t>(eventCount_ - events_.size())) return kBadParameter;
  const size_t count = std::min<size_t>(in.u16(), events_.size());
  Writer out;
  out.u16(count).u16(events_.size());
  for (size_t i = 0; i < count; ++i) {
    out.u32(events_.front()).u32(framesTaken_).u32(0);
    events_.pop_front();
  }
  return out.take();
}

void AreaCapture::reportFinger() {
  fingerSeen_ = hardware_.surface.occupied();
  const EventType type = fingerSeen_ ? kFingerDownEvent : kFingerUpEvent;
  if (!reports(type)) return;
  events_.push_back(type);
  ++eventCount_;
}

void AreaCapture::update() {
  if (fingerSeen_ != hardware_.surface.occupied()) reportFinger();
  if (acquisition_ && framesTaken_ == 0) takeFrameIfDue(*acquisition_);
}

void AreaCapture::hostWaits() {
  if (acquisition_) {
    if (awaitsFinger()) hardware_.inviteFinger();
    takeFrameIfDue(*acquisition_);
  } else if (reports(kFingerUpEvent)) {
    hardware_.surface.release();
  } else if (reports(kFingerDownEvent)) {
    hardware_.inviteFinger();
  }
}

Signals AreaCapture::signals() const {
  return {.deviceState = acquisition_ && hardware_.surface.occupied() ? Signals::kFingerDown : uint8_t{0},
          .acquisitionNumber = framesTaken_,
          .eventNumber = eventCount_,
          .dataReady = !events_.empty() || (acquisition_ && !acquisition_->frame.empty())};
}

}  // namespace sim
