// What the execution engine keeps from one section to the next, across steps and scripts.
#pragma once

#include <jox/joxDevice.h>

#include "joxSensorTest/common/qebSnsrTestProtocol.h"
#include "pal/debug/palTrace.h"
#include "pal/os/palBytes.h"
#include "pal/os/palOwners.h"

extern DbgInfo_t gSnsrTestExecEngDbg;

namespace snsrTest {

inline constexpr pal::TraceSystem kSystemExec{&gSnsrTestExecEngDbg, 0x10};

// A frame that owns its values.
struct Frame : torvTestFrameData_t {
  Frame() : torvTestFrameData_t{} {}
  Frame(Frame&& other) noexcept : Frame{} { std::swap<torvTestFrameData_t>(*this, other); }
  Frame& operator=(Frame&& other) noexcept {
    Frame taken{std::move(other)};
    std::swap<torvTestFrameData_t>(*this, taken);
    return *this;
  }
  ~Frame() {
    if (pData != nullptr) pal::deallocate(pData);
  }

  // Replaces the values with zeros. After a failure the frame is empty.
  [[nodiscard]] qebResult_t allocate(uint16_t newCols, uint16_t newRows, pal::Site site = pal::Site::here()) {
    reset();
    pal::Buffer<int16_t> buffer;
    QEB_CHECK(buffer.allocate(uint64_t{newCols} * newRows, site));
    static_cast<torvTestFrameData_t&>(*this) = {newCols, newRows, buffer.release()};
    return QEB_RESULT_OK;
  }
  void reset() { *this = Frame{}; }

  explicit operator bool() const { return pData != nullptr; }
  std::span<int16_t> values() const { return {pData, size_t{cols} * rows}; }
};

// What sections leave for later ones. A cleanup drops all of it.
struct Findings;

}  // namespace snsrTest

// A GET_PRINT command, and the shape of the frames that it delivers.
struct qebSnsrTestGpCmd_t {
  uint32_t mode;      // for joxTestGetPrintBulkSaveReqGp
  uint8_t colOffset;  // leading bytes of each line that are not pixels
  uint16_t lineLength;
  uint16_t linesPerFrame;
  pal::Buffer<> pCmd;  // empty if there is no command

  uint16_t cmdLength() const { return static_cast<uint16_t>(pCmd.size()); }
};

// Captured bytes, each widened to a value. The buffer's size is the capacity.
struct qebSnsrTestCollFrmsData_t {
  uint32_t count;
  pal::Buffer<int16_t> pData;
};

struct snsrTest::Findings {
  Frame noStimAvFrame;
  Frame noStimStdDevFrame;
  Frame stimAvFrame;
  Frame stimStdDevFrame;
  Frame signalFrame;
  Frame noStimRawAvFrame;
  Frame stimRawAvFrame;
  Frame ateFrame1;  // these two come from the area sensor's boot-loader patch
  Frame ateFrame2;
  qebSnsrTestGpCmd_t savedGpCmd;
  pal::Buffer<> ateReply;
  pal::Buffer<> lnaOffsetTag;  // OTP tags, without their calibration header
  pal::Buffer<> pgaOffsetTag;
  pal::Buffer<> hpfBaselineTag;  // or the per-pixel calibration reference
  qebSnsrTestCollFrmsData_t collFrmsData;
  int32_t ctxTestValue;
  std::array<uint8_t, 20> mtInfo;  // the module test's OTP tag
  uint32_t flexId;
};

// The fields declared here are those of the request that is running.
struct qebSnsrTestCtx_t : snsrTest::Findings {
  qebSnsrTestBin_t passBin;  // no section changes it
  uint32_t testOptions;
  uint32_t datalogOptions;
  uint32_t curSetupId;

  uint8_t* pDatalog;
  uint32_t datalogMax;
  uint32_t datalogTextMax;  // less, so that a talkative step still has room for its results
  uint32_t datalogUsed;
  uint8_t* pOpenTextRec;  // the text record that further texts are appended to, or null
  bool resultsLost;       // a result record did not fit, so its limits will never be checked

  bool logs(qebSnsrTestDatalogOption_t option) const { return (datalogOptions & option) != 0; }
};

// Null before the first request and after a release; tools find the context here. The extended API lets only one test
// run at a time.
JOX_API qebSnsrTestCtx_t* g_pSnsrTestCtx;

// Drops all that sections have left. An area sensor is also taken out of its boot loader, and reset.
JOX_API qebResult_t qebSnsrTestDataCleanupCtx(joxDevice_t* hDevice, qebSnsrTestCtx_t* pCtx);

// Lets a tool fail the next script that checks the value. Only the first value that is not 0 is kept.
JOX_API qebResult_t qebSnsrTestSetCtxTestVal(qebSnsrTestCtx_t* pCtx, int32_t value);
