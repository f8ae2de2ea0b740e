// The execution engine's records, as a test reads them.
#pragma once

#include <algorithm>

#include "joxSensorTest/common/qebSnsrTestProtocol.h"
#include "tests/support/hostTest.h"

namespace test {

using Values = std::vector<int32_t>;

// A reply, taken apart.
struct StepReply {
  struct Record {
    uint32_t type;
    ByteVector payload;
  };

  // A record is its type, its length and its payload. The length counts the record's own header,
  // which is why that size is subtracted: behind a header of 8 bytes, a length of 20 leaves 12 of
  // payload.
  StepReply(qebSnsrTestBin_t stepBin, pal::Bytes stream) : bin{stepBin} {
    for (pal::ByteReader in{stream}; in.remaining() != 0;) {
      const uint32_t type = in.u32();
      const pal::Bytes payload = in.bytes(in.u32() - sizeof(qebSnsrTestBinDataLog_t));
      EXPECT_TRUE(in.ok() && payload.size() % 4 == 0) << "malformed record of type " << type;
      records.push_back({type, {payload.begin(), payload.end()}});
      // Stops at the first zero byte, or takes the whole payload if it has none. Several text
      // records run together.
      if (type == QEB_SNSR_TEST_RECORD_TEXT) text.append(payload.begin(), std::ranges::find(payload, 0));
      if (type == QEB_SNSR_TEST_RECORD_RESULTS) results.push_back(valuesOf(payload));
    }
  }

  std::vector<uint32_t> types() const {
    std::vector<uint32_t> all;
    for (const Record& record : records) all.push_back(record.type);
    return all;
  }

  // The last result record without its setup CRC.
  Values outcome() const {
    // Empty as well when no result record came.
    return results.empty() ? Values{} : Values{results.back().begin() + 1, results.back().end()};
  }

  qebSnsrTestBin_t bin;
  std::vector<Record> records;
  std::string text;
  std::vector<Values> results;

 private:
  // Skips the first word, then reads a count and that many signed values. A count of 3 followed by
  // c, 10 and 20 gives {c, 10, 20}, of which outcome() keeps {10, 20}.
  static Values valuesOf(pal::Bytes payload) {
    pal::ByteReader in{payload.subspan(sizeof(uint32_t))};
    Values values(in.u32());
    for (int32_t& value : values) value = in.i32();
    return values;
  }
};

}  // namespace test
