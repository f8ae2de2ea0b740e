// Frames for the tests to work on, and a context whose datalog they can read.
#pragma once

#include <gmock/gmock.h>

#include "joxSensorTest/executionEngine/qebSnsrTestDatalog.h"
#include "tests/support/hostTest.h"

namespace test {

using Values = std::vector<int32_t>;

struct TestFrame {
  TestFrame(uint16_t cols, uint16_t rows, std::vector<int16_t> content = {}) : values{std::move(content)} {
    values.resize(size_t{cols} * rows);
    view = {cols, rows, values.data()};
  }
  TestFrame(const TestFrame&) = delete;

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

  std::string text() {
    std::string all;
    for (const pal::Bytes payload : records(QEB_SNSR_TEST_RECORD_TEXT))
      all += reinterpret_cast<const char*>(payload.data());
    return all;
  }

  // Of the last result record.
  Values results() {
    const auto found = records(QEB_SNSR_TEST_RECORD_RESULTS);
    if (found.empty()) return {};
    pal::ByteReader in{found.back().subspan(4)};
    Values values(in.u32());
    for (int32_t& value : values) value = in.i32();
    return values;
  }

  std::vector<pal::Bytes> records(qebSnsrTestDatalogType_t type) {
    qebSnsrTestCloseLastStrInDatalog(&ctx);
    std::vector<pal::Bytes> payloads;
    for (pal::ByteReader in{{area_.data(), ctx.datalogUsed}}; in.remaining() != 0;) {
      const uint32_t found = in.u32();
      const pal::Bytes payload = in.bytes(in.u32() - 8);
      if (found == type) payloads.push_back(payload);
    }
    return payloads;
  }

  qebSnsrTestCtx_t ctx{};

 private:
  ByteVector area_ = ByteVector(255992);
};

}  // namespace test
