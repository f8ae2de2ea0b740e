// The words in which limit tables are written. Stations match test names as they stand, misspellings and all.
#pragma once

#include <algorithm>
#include <array>

#include "joxSensorTest/common/qebSnsrTestSetupTable.h"

namespace snsrTest::limits {

using Limit = joxSnsrTestLimit_t;
using Bin = qebSnsrTestBin_t;

constexpr Limit equal(const char* name, int32_t value, Bin bin) {
  return {0, value, value, JOX_LIMIT_EQUAL, bin, name, ""};
}
constexpr Limit notZero(const char* name, Bin bin) { return {0, 0, 0, JOX_LIMIT_NOT_EQUAL, bin, name, ""}; }
constexpr Limit within(const char* name, int32_t lowest, int32_t highest, Bin bin) {
  return {0, lowest, highest, JOX_LIMIT_WITHIN, bin, name, ""};
}
constexpr Limit atLeast(const char* name, int32_t lowest, Bin bin, const char* units = "") {
  return {0, lowest, 0, JOX_LIMIT_AT_LEAST, bin, name, units};
}
constexpr Limit atMost(const char* name, int32_t highest, Bin bin, const char* units = "") {
  return {0, 0, highest, JOX_LIMIT_AT_MOST, bin, name, units};
}
constexpr Limit data(const char* name, const char* units = "") {
  return {0, 0, 0, JOX_LIMIT_DATA_ONLY, QEB_SNSR_TEST_BIN_UNUSED_VALUE, name, units};
}
constexpr Limit ignored(const char* name = "") {
  return {0, 0, 0, JOX_LIMIT_IGNORE, QEB_SNSR_TEST_BIN_UNUSED_VALUE, name, ""};
}

// A limit that is switched off, but keeps its numbers.
constexpr Limit relaxed(Limit limit, joxSnsrTestLimitType_t type = JOX_LIMIT_DATA_ONLY) {
  limit.limitType = type;
  return limit;
}
constexpr Limit onlyIf(bool applies, Limit limit) { return applies ? limit : relaxed(limit, JOX_LIMIT_IGNORE); }

// The setup's CRC and then the groups in order, with test numbers in steps of ten.
template <size_t... Sizes>
constexpr auto numbered(uint32_t firstTestNo, const std::array<Limit, Sizes>&... groups) {
  std::array<Limit, (1 + ... + Sizes)> table{
      relaxed(equal("Test setup CRC16 (No label checking)", 0, QEB_SNSR_TEST_BIN_SETUP_CHECK))};
  auto end = table.begin() + 1;
  ((end = std::ranges::copy(groups, end).out), ...);
  for (uint32_t index = 0; index < table.size(); ++index) table[index].testNo = firstTestNo + 10 * index;
  return table;
}

// The same for a section that goes on with the result and the place of a call that failed: all but the generic ones.
template <size_t... Sizes>
constexpr auto section(uint32_t firstTestNo, const std::array<Limit, Sizes>&... groups) {
  return numbered(firstTestNo,
                  std::array{equal("Internal call failure", 0, QEB_SNSR_TEST_BIN_INTERNAL),
                             equal("Id of location of internal call failure", 0, QEB_SNSR_TEST_BIN_INTERNAL)},
                  groups...);
}

}  // namespace snsrTest::limits
