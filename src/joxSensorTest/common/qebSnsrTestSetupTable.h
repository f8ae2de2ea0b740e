// The table of setups. Both engines read the same rows, so a setup and its limits cannot drift apart.
#pragma once

#include "joxSensorTest/common/qebSnsrTestBins.h"
#include "joxSensorTest/common/qebSnsrTestFrameSections.h"
#include "pal/debug/palTrace.h"

// How a value x is judged. All comparisons are signed.
enum joxSnsrTestLimitType_t : uint8_t {
  JOX_LIMIT_BETWEEN = 1,    // LSL < x < USL
  JOX_LIMIT_WITHIN = 2,     // LSL <= x <= USL
  JOX_LIMIT_ABOVE = 3,      // LSL < x
  JOX_LIMIT_AT_LEAST = 4,   // LSL <= x
  JOX_LIMIT_BELOW = 5,      // x < USL
  JOX_LIMIT_AT_MOST = 6,    // x <= USL
  JOX_LIMIT_EQUAL = 7,      // LSL = x
  JOX_LIMIT_NOT_EQUAL = 8,  // LSL != x
  JOX_LIMIT_DATA_ONLY = 9,  // logged
  JOX_LIMIT_IGNORE = 10,    // not even logged
};

struct joxSnsrTestLimit_t {
  uint32_t testNo;
  int32_t LSL;
  int32_t USL;
  uint8_t limitType;  // a joxSnsrTestLimitType_t
  qebSnsrTestBin_t failBin;
  const char* name;
  const char* units;
};

struct qebSnsrTestSectListEntry_t {
  uint32_t setupId;
  const qebSnsrTestSectHdr_t* section;
  // One for each value of the section's result record, in that order: the main values, then three for each zone
  // (included or not) and nine for the Rx spread, or one for each check.
  std::span<const joxSnsrTestLimit_t> limits;
};

using joxSnsrTestSectRec_t = qebSnsrTestSectListEntry_t;

namespace snsrTest {

// The first row with this id, or null. The search is traced for the engine that asks.
const qebSnsrTestSectListEntry_t* findSetup(const pal::Log& log, uint32_t setupId);

}  // namespace snsrTest
