#include "sim/capture/lineCapture.h"

namespace sim {
namespace {

constexpr uint32_t kConfigurationMagic = 0x30000288;
constexpr size_t kLargestTable = 4088;
constexpr size_t kEndpointDepth = 8192;
constexpr size_t kLargestRead = 65000;

void scanInto(DataQueue& queue, LineScanner& scanner, size_t wanted) {
  while (queue.size() < wanted && !scanner.exhausted()) queue.append(scanner.nextLine());
  if (scanner.exhausted()) queue.finish();
}

Reply counted(View data) { return Writer{}.u32(data.size()).bytes(data).take(); }

}  // namespace

Reply LineCapture::start(PrintRequest request) {
  Writer reply;
  if (request.tableToEcho) {
    const Bytes& table = *request.tableToEcho;
    if (table.size() > kLargestTable) return kBadParameter;
    reply.u32(kConfigurationMagic).u32((table.size() + 3) / 4).bytes(table).alignTo(4);
  }

  wakeMode_ = kWakeOff;
  endpoint_ = {};
  const bool onlyWatches = request.untilLift && request.delivery == Delivery::Image && hardware_.surface.occupied();
  const bool waitsForFinger = request.waitsForFinger;
  Capture& capture = capture_.emplace(Capture{LineScanner{hardware_, std::move(request)}});
  if (onlyWatches) {
    capture.stage = Stage::AwaitingLift;
    capture.news = {kFingerAlreadyOn};
  } else if (!waitsForFinger) {
    beginScanning(capture);
  }
  return reply.take();
}

void LineCapture::beginScanning(Capture& capture) {
  capture.stage = Stage::Scanning;
  const Delivery delivery = capture.scanner.request().delivery;
  if (delivery == Delivery::BaselineFrame) {
    capture.news = {kNotYet};
    capture.data.append(capture.scanner.baselineFrame());
  } else if (delivery == Delivery::Image) {
    capture.news = {kFingerDetected, kFingerSettled};
    capture.data.append(capture.scanner.image());
  }
}

void LineCapture::end() {
  if (capture_) framesScanned_ = capture_->scanner.frames();
  capture_.reset();
  hardware_.surface.release();
}

Reply LineCapture::stop(Reader& /*in*/) {
  endpoint_ = {};
  end();
  return kOk;
}

LineCapture::Capture* LineCapture::delivering(Delivery delivery) {
  return capture_ && capture_->scanner.request().delivery == delivery ? &*capture_ : nullptr;
}

bool LineCapture::fingerHasCome(Capture& capture) {
  if (capture.stage == Stage::AwaitingFinger) hardware_.inviteFinger();
  update();
  return capture.stage != Stage::AwaitingFinger;
}

bool LineCapture::fingerHasLeft() {
  hardware_.surface.release();
  return !hardware_.surface.occupied();
}

Reply LineCapture::readImage(Reader& in) {
  const size_t wanted = in.u32();
  Capture* capture = delivering(Delivery::Image);
  if (capture == nullptr) capture = delivering(Delivery::BaselineFrame);
  if (capture == nullptr) return counted({});
  if (!fingerHasCome(*capture)) return kNotYet;

  if (!capture->news.empty()) {
    const FirmwareStatus news = capture->news.front();
    capture->news.pop_front();
    return news;
  }
  const bool onlyWatching = capture->stage == Stage::AwaitingLift;
  if ((onlyWatching || capture->scanner.request().holdsUntilLift) && !fingerHasLeft()) return kNotYet;
  if (onlyWatching) return kFingerRemoved;

  Reply reply = counted(capture->data.take(std::min(wanted, kLargestRead)));
  if (capture->data.size() == 0) end();
  return reply;
}

Reply LineCapture::readLines(Reader& in) {
  const size_t wanted = std::min<size_t>(in.u32(), kLargestRead);
  Capture* capture = delivering(Delivery::AveragedLines);
  if (capture == nullptr) return counted({});
  if (!fingerHasCome(*capture)) return kNotYet;
  scanInto(capture->data, capture->scanner, wanted);
  return counted(capture->data.take(wanted));
}

DataQueue& LineCapture::endpoint() {
  Capture* capture = delivering(Delivery::Endpoint);
  if (capture == nullptr || capture->stage != Stage::Scanning) return endpoint_;
  // Counted lines come all at once, for the host does not ask twice for them.
  scanInto(endpoint_, capture->scanner, capture->scanner.request().lineCount != 0 ? SIZE_MAX : kEndpointDepth);
  if (endpoint_.finished()) end();
  return endpoint_;
}

Reply LineCapture::fingerStatus(Reader& /*in*/) {
  constexpr uint8_t kAbsent = 1;
  constexpr uint8_t kPresent = 2;
  return Writer{}.u8(hardware_.surface.occupied() ? kPresent : kAbsent).u32(0).take();
}

Reply LineCapture::statistics(Reader& /*in*/) {
  constexpr size_t kStatisticsSize = 304;
  const FrontEnd& frontEnd = hardware_.model.frontEnd;
  Writer out;
  out.u16(capture_ ? capture_->scanner.frames() : framesScanned_).fill(6).u16(frontEnd.rows).u16(frontEnd.columns);
  return out.u8(kLineHeaderSize).padTo(kStatisticsSize).take();
}

Reply LineCapture::configureWake(Reader& in) {
  const uint8_t mode = in.u8();
  in.skip(3 + 14);
  const uint16_t outputConfigurationSize = in.u16();
  in.skip(4 + size_t{outputConfigurationSize});
  if (!in.done() || (mode != kWakeOff && mode != kWakeOnTouch && mode != kWakeOnLift)) return kBadParameter;
  wakeMode_ = mode;
  return kOk;
}

Reply LineCapture::wakeStatus(Reader& /*in*/) {
  constexpr uint8_t kTouched = 1;
  constexpr uint8_t kUntouched = 2;
  constexpr size_t kStatusSize = 8;
  const uint8_t state = hardware_.surface.occupied() ? kTouched : kUntouched;
  return Writer{}.u8(wakeMode_).u8(state).u8(signals().dataReady ? state : 0).padTo(kStatusSize).take();
}

void LineCapture::update() {
  if (capture_ && capture_->stage == Stage::AwaitingFinger && hardware_.surface.occupied()) beginScanning(*capture_);
}

void LineCapture::hostWaits() {
  if (wakeMode_ == kWakeOnLift) {
    hardware_.surface.release();
  } else if (wakeMode_ == kWakeOnTouch) {
    hardware_.inviteFinger();
  } else if (capture_) {
    fingerHasCome(*capture_);
  }
}

void LineCapture::hostPollsEndpoint() {
  if (Capture* capture = delivering(Delivery::Endpoint)) fingerHasCome(*capture);
}

void LineCapture::dataReadyAnnounced() {
  if (capture_) std::erase(capture_->news, kFingerDetected);
}

Signals LineCapture::signals() const {
  const bool occupied = hardware_.surface.occupied();
  const bool woken = wakeMode_ == (occupied ? kWakeOnTouch : kWakeOnLift);
  // A capture that had no finger to wait for starts without a word, unless one lies there anyway.
  const bool triggered =
      capture_ && capture_->stage != Stage::AwaitingFinger && (capture_->scanner.request().waitsForFinger || occupied);
  return {.deviceState = triggered ? Signals::kFingerDown : uint8_t{0}, .dataReady = woken || triggered};
}

}  // namespace sim
