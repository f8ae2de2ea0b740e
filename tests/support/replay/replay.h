// The swipe and frame imager without a sensor, and noiseless streams to feed it.
#pragma once

#include <vector>

#include "qebIr/dliRT/irDliCtx.h"
#include "sim/finger/finger.h"
#include "sim/swipe.h"

namespace test {

using Stream = std::vector<uint8_t>;

constexpr uint32_t kSwipeFlexId = 20279;
constexpr size_t kSwipeLineLength = 216;

// The scanlines of a swipe, followed by so many without a finger.
Stream swipeStream(const sim::Touch& touch, const sim::Swipe& swipe, size_t emptyLines = 0);

// The rows of one frame, each sent `repeat` times.
Stream frameStream(const sim::GreyImage& frame, size_t lineLength, uint8_t number, int repeat = 1);

sim::GreyImage greyOf(const qebImage_t& image);

class Replay {
 public:
  // Change `info` and `configuration`, and add parameters, before open().
  explicit Replay(uint32_t flexId = kSwipeFlexId);
  ~Replay() { close(); }
  Replay(const Replay&) = delete;
  Replay& operator=(const Replay&) = delete;

  void addParam(uint16_t id, const Stream& data);
  qebResult_t open();
  void close();

  // Stops at the first failure or when the imager has had enough. Each block is a heap block of its own, so that a
  // read beyond it is caught.
  qebResult_t feed(const Stream& stream, size_t blockSize = 4800);
  // Ends the capture as the capture code does. Empty on a failure.
  qebObjects::Image finish();

  irDliCtx_t& handle() const { return *static_cast<irDliCtx_t*>(hIr); }

  qebIrOpenInfo_t info{};
  scsPrintConfigurationData_t configuration{};
  qebIrDataBlock_t seen{};  // what the blocks so far have reported
  void* hIr = nullptr;

 private:
  Stream command_ = Stream(4);
  uint8_t table_[4] = {};
};

}  // namespace test
