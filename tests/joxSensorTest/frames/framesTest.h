// Frames for the tests to work on, and a context whose datalog they can read.
#pragma once

#include <gmock/gmock.h>

#include "joxSensorTest/executionEngine/qebSnsrTestDatalog.h"
#include "tests/support/stepReply.h"

namespace test {

struct TestFrame {
  TestFrame(uint16_t cols, uint16_t rows, std::vector<int16_t> content = {}) : values{std::move(content)} {
    // Short content is filled up with zeros and longer content is cut.
    values.resize(size_t{cols} * rows);
    view = {cols, rows, values.data()};
  }
  // `view` points into this object's `values`, so a copy would work on the original's pixels.
  TestFrame(const TestFrame&) = delete;

  // Lets a test pass `&frame` straight to the library; the object's own address takes
  // `std::addressof`.
  torvTestFrameData_t* operator&() { return &view; }
  int16_t& at(size_t row, size_t column) { return values.at(row * view.cols + column); }

  std::vector<int16_t> values;
  torvTestFrameData_t view;
};

class Datalog {
 public:
  Datalog() { restart(); }

  void restart() {
    ctx.passBin = QEB_SNSR_TEST_BIN_PASS;
    snsrTest::openDatalog(ctx, area_.data(), area_.size());
  }

  // The text is a view into `area_`, so read it before the next `restart`.
  StepReply read() {
    qebSnsrTestCloseLastStrInDatalog(&ctx);
    return {ctx.passBin, {area_.data(), ctx.datalogUsed}};
  }

  qebSnsrTestCtx_t ctx{};

 private:
  ByteVector area_ = ByteVector(255992);
};

}  // namespace test
