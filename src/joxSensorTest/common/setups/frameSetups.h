// The setups that calibrate the pixel array, collect frames from it, and measure them.
#pragma once

#include "joxSensorTest/common/qebSnsrTestFrameSections.h"

namespace snsrTest::setups {

// What a line-by-line module goes through once its GET_PRINT command is ready.
struct FrameTests {
  qebSnsrTestCollFrmsSetup_t collNoStim;
  qebSnsrTestBaselineFrmSetup_t baseFrm;
  qebSnsrTestPxlUniformSetup_t pxlUniform;
  qebSnsrTestWhiteNoiseSetup_t whtNs;  // one zone
  qebSnsrTestCollFrmsSetup_t collStim;
  qebSnsrTestSnrSetup_t snr;  // seven zones and the Rx spread
  qebSnsrTestPxlResponseSetup_t pxlRspFrm;
};

extern const qebSnsrTestPxlPxlGpSetup_t kPxlPxlGp181, kPxlPxlGp219;
extern const qebSnsrTestFDetScrPatchSetup_t kFDetScore289;
extern const FrameTests kFrames181, kFrames219, kFrames289;
extern const qebSnsrTestGubrinSnrSetup_t kSnrGubrin;

// The commands come with the sensor module, so these are defined in moduleData/.
extern const qebSnsrTestGpDesc_t kGetPrint181, kGetPrint219, kGetPrint289;

}  // namespace snsrTest::setups
