// The lines of one capture, in the order in which the sensor scans them.
#pragma once

#include "sim/capture/printRequest.h"
#include "sim/hardware.h"

namespace sim {

class LineScanner {
 public:
  LineScanner(Hardware& hardware, PrintRequest request);

  [[nodiscard]] const PrintRequest& request() const { return request_; }
  [[nodiscard]] uint16_t frames() const { return frames_; }
  [[nodiscard]] bool exhausted() const;

  // The next line, with its header and padding.
  Bytes nextLine();

  // The two things that the firmware can make of the lines itself, each with its header.
  Bytes baselineFrame();
  Bytes image();

 private:
  Bytes identificationLine();
  Bytes nextFrameLine();
  Bytes nextSwipeLine();
  Bytes averagedRow(size_t row);
  Levels skinUnderStrips(const Touch& touch, double travelled) const;
  Levels swipeImage(size_t rows);
  [[nodiscard]] std::span<const int> fingerRow(size_t row) const;
  [[nodiscard]] Bytes padded(View header, View pixels) const;

  Hardware& hardware_;
  PrintRequest request_;
  Levels finger_;
  uint32_t lines_ = 0;
  uint16_t frames_ = 0;
  size_t lineInFrame_ = 0;

  double travelled_ = 0;  // finger rows of a swipe
  uint32_t emptyLines_ = 0;
};

}  // namespace sim
