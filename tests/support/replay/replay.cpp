/*
 * Makes the line streams a sensor would send and runs them through the irDli decoder.
 * swipeStream() and frameStream() build the bytes; a Replay takes its parameters first, then
 * open(), feed() as often as needed, and finish() for the image. The configuration points into the
 * object itself, so a copy would still refer to the original.
 */
#include "tests/support/replay/replay.h"

namespace test {
namespace {

constexpr int kStripDistance = 8;

void addHeader(Stream& stream, size_t low, size_t high) {
  stream.insert(stream.end(), {0x01, 0xFE, static_cast<uint8_t>(low), static_cast<uint8_t>(high), 0, 0, 0, 0});
}

}  // namespace

Stream swipeStream(const sim::Touch& touch, const sim::Swipe& swipe, size_t emptyLines) {
  Stream stream;
  size_t counter = 1;
  // Moves on by the current speed, which has to stay above 0 for the loop to end.
  for (double travelled = 0; travelled < swipe.rows; ++counter) {
    // Centres the path on 0: 101 rows run from -50 to 50, or the other way if reversed.
    const double y = (travelled - (swipe.rows - 1) / 2.0) * (swipe.reversed ? -1 : 1);
    const double x = swipe.drift * travelled / swipe.rows - 71.5;
    addHeader(stream, counter, counter >> 8);
    for (int column = 0; column < 144; ++column) stream.push_back(touch.sample(x + column, y));
    // The middle 64 columns again, as a second strip 8 rows away sees them.
    for (int column = 40; column < 104; ++column) stream.push_back(touch.sample(x + column, y - kStripDistance));
    travelled += swipe.startSpeed + (swipe.endSpeed - swipe.startSpeed) * travelled / swipe.rows;
  }
  for (; emptyLines != 0; --emptyLines, ++counter) {
    addHeader(stream, counter, counter >> 8);
    stream.insert(stream.end(), kSwipeLineLength - DLI_LINE_HEADER_LENGTH, 128);
  }
  return stream;
}

Stream frameStream(const sim::GreyImage& frame, size_t lineLength, uint8_t number, int repeat) {
  Stream stream;
  for (int line = 0; line < frame.rows * repeat; ++line) {
    addHeader(stream, line + 1, number);
    for (int column = 0; column < frame.cols; ++column) stream.push_back(frame.at(line / repeat, column));
    // Pads a short line with zeros, or cuts a long one, to exactly lineLength.
    stream.resize((line + 1) * lineLength);
  }
  return stream;
}

sim::GreyImage greyOf(const qebImage_t& image) {
  const pal::Bytes pixels = qebObjects::pixels(image);
  return {static_cast<int>(image.rows), static_cast<int>(image.columns), {pixels.begin(), pixels.end()}};
}

Replay::Replay(uint32_t flexId) {
  info.flexId = configuration.flexId = flexId;
  info.pReplay = &configuration;
  configuration.timeSlotTable = {sizeof table_, table_};
  configuration.getPrint = {
      .lineLength = dliFindFlexInfo(flexId)->unpackedLineLength, .printCfgItem7 = 200, .bitDepth = 8};
}

void Replay::addParam(uint16_t id, const Stream& data) {
  // Id and length are stored in one byte each, so data may hold at most 255 bytes.
  command_.insert(command_.end(), {static_cast<uint8_t>(id), 0, static_cast<uint8_t>(data.size()), 0});
  command_.insert(command_.end(), data.begin(), data.end());
}

qebResult_t Replay::open() {
  close();
  seen = {};
  // Taken here rather than earlier, as addParam() may move the buffer when it grows.
  configuration.getPrint.pGpCmdData = command_.data();
  configuration.getPrint.gpCmdDataLen = command_.size();
  return irDliOpen(&hIr, &info);
}

void Replay::close() {
  if (hIr != nullptr) irDliClose(std::exchange(hIr, nullptr));
}

qebResult_t Replay::feed(const Stream& stream, size_t blockSize) {
  for (size_t at = 0; at < stream.size() && seen.complete == 0; at += blockSize) {
    Stream bytes{stream.data() + at, stream.data() + std::min(at + blockSize, stream.size())};
    seen.pData = bytes.data();
    seen.length = bytes.size();
    QEB_CHECK(irDliData(hIr, &seen));
  }
  return QEB_RESULT_OK;
}

qebObjects::Image Replay::finish() {
  uint8_t nothing = 0;
  // A single dummy byte marked complete ends the stream; if decoding then fails, the empty image
  // is returned.
  qebIrDataBlock_t last{.pData = &nothing, .length = 1, .complete = 1};
  qebObjects::Image image;
  if (irDliData(hIr, &last) == QEB_RESULT_OK && irDliService(hIr, UINT32_MAX) == QEB_RESULT_IMGPROC_COMPLETE) {
    irDliGetImage(hIr, image.out());
  }
  return image;
}

}  // namespace test
