// What every section function is made of.
//
// A section measures and reports; the script engine's limits judge. So a measurement that went wrong is still a run
// that succeeded: it says why in its result record. A section fails only if it cannot write one.
//
//   qebResult_t qebSnsrTestFrob(joxDevice_t* hDevice, const qebSnsrTestSectHdr_t* hTestInfo, qebSnsrTestBin_t* pBin,
//                               qebSnsrTestCtx_t* pCtx) {
//     pal::Trace trace{kSystemExec};
//     QEB_TRY(trace, beginSection(trace, hDevice, hTestInfo, pBin, pCtx));
//     const auto& setup = setupOf<qebSnsrTestFrobSetup_t>(hTestInfo);
//     int32_t values[kValueCount] = {setupCrc(setup)};
//     measure(hDevice, setup, Results{values});  // returns early with results.fail(result, kFailWhere, "why\n")
//     return trace.leave(finishSection(pBin, *pCtx, values));
//   }
#pragma once

#include "joxSensorTest/common/crc16.h"
#include "joxSensorTest/common/qebSnsrTestFrameSections.h"
#include "joxSensorTest/executionEngine/qebSnsrTestDatalog.h"

// Declares one: JOX_API qebSnsrTestSectFn_t qebSnsrTestFrob;
using qebSnsrTestSectFn_t = qebResult_t(joxDevice_t* hDevice, const qebSnsrTestSectHdr_t* hTestInfo,
                                        qebSnsrTestBin_t* pBin, qebSnsrTestCtx_t* pCtx);

// Continues the CRC in *pOutCRC.
JOX_API qebResult_t qebSnsrTestCalcCRC16(uint16_t* pOutCRC, const uint8_t* pData, uint32_t length);

namespace snsrTest {

// Every result record begins with these.
enum CommonValue : uint32_t { kValueSetupCrc, kValueResult, kValueFailId, kFirstMeasuredValue };

// Sections of this thread whose result was a failure of the link to the sensor: a transfer lost or spoiled, or a
// sensor that reset itself. The engine reads it around each section.
inline thread_local uint32_t tLinkFailures = 0;

constexpr bool isLinkFailure(qebResult_t result) {
  return result == QEB_RESULT_SENSOR_MALFUNCTION || result == QEB_RESULT_SENSOR_RESET;
}

// Counts a failure of the link in a step whose result the record does not carry, such as the way back out of the boot
// loader: the engine runs the section again all the same.
inline void noteLinkFailure(qebResult_t result) {
  if (isLinkFailure(result)) ++tLinkFailures;
}

// A view of a section's result values.
class Results {
 public:
  explicit Results(std::span<int32_t> values, const char* function = __builtin_FUNCTION())
      : values_{values}, log_{kSystemExec, function} {}

  int32_t& operator[](uint32_t index) const { return values_[index]; }
  int32_t* data() const { return values_.data(); }
  bool failed() const { return values_[kValueResult] != 0 || values_[kValueFailId] != 0; }

  // Notes what went wrong (a result, a firmware status, or 0) and where, with or without a warning. Returns false.
  bool fail(uint32_t code, uint32_t failId) const {
    values_[kValueResult] = static_cast<int32_t>(code);
    values_[kValueFailId] = static_cast<int32_t>(failId);
    return false;
  }
  bool fail(uint32_t code, uint32_t failId, const char* format, auto... args) const {
    log_.warn(format, args...);
    return fail(code, failId);
  }

  // Whether a call succeeded; else notes its failure. The message may print the result with %d.
  bool check(qebResult_t result, uint32_t failId, const char* format) const {
    return result == QEB_RESULT_OK || fail(result, failId, format, result);
  }

 private:
  std::span<int32_t> values_;
  pal::Log log_;
};

// What some sections call a missing device.
inline constexpr char kNoJoxExText[] = "joxEx context is null\n";

// Checks the arguments, and sets the bin to "internal failure" until finishSection.
qebResult_t beginSection(pal::Log& log, const joxDevice_t* hDevice, const qebSnsrTestSectHdr_t* hTestInfo,
                         qebSnsrTestBin_t* pBin, const qebSnsrTestCtx_t* pCtx,
                         const char* noDeviceText = "hDevice is null\n");

// Sets the pass bin and writes the result record, and counts a result that the link failed.
qebResult_t finishSection(qebSnsrTestBin_t* pBin, qebSnsrTestCtx_t& ctx, std::span<const int32_t> values,
                          std::span<const int32_t> moreValues = {}, std::span<const int32_t> lastValues = {});

// What came of a raw command.
struct Answer {
  static constexpr uint16_t kNoStatus = 0xFFFF;

  qebResult_t result;
  uint16_t status;   // the firmware's; kNoStatus if the reply is too short to hold one, so silence is never a pass
  pal::Bytes bytes;  // the reply as far as it came, with the status

  // The result if the command failed, else the status.
  uint32_t code() const { return result != QEB_RESULT_OK ? uint32_t{result} : uint32_t{status}; }

  // What follows the status.
  pal::ByteReader payload() const {
    pal::ByteReader in{bytes};
    in.skip(sizeof status);
    return in;
  }
};

// Zeroes `reply`, sends the command and receives into it.
Answer sendCommand(joxDevice_t* hDevice, pal::Bytes command, pal::MutableBytes reply);

// A shift whose count comes from a setup: 32 or more leaves nothing.
constexpr uint32_t shiftRight(uint32_t word, uint32_t count) { return count < 32 ? word >> count : 0; }

inline Crc16& add(Crc16& crc, std::span<const qebSnsrTestPatchCheck_t> checks) {
  for (const auto [position, andMask, shift] : checks) crc.u32(position).u32(andMask).u32(shift);
  return crc;
}

}  // namespace snsrTest
