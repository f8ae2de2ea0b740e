// The setups that examine the chip: its identity, its OTP, its memories, and what test patches measure inside it.
#pragma once

#include <array>

#include "joxSensorTest/common/qebSnsrTestSections.h"

namespace snsrTest::setups {

extern const qebSnsrTestSectHdr_t kClearCtx, kSensorInfo, kCtxValue, kResetCtxValue, kSwBaseline;
extern const qebSnsrTestSectHdr_t kSnsrType181, kSnsrType219, kSnsrType289, kSnsrType294, kSnsrTypeGubrin;
extern const qebSnsrTestLayIdSetup_t kLayIdDunmorrow181, kLayIdDunmorrow219, kLayIdKelto2;
extern const qebSnsrTestCustIdSetup_t kCustId181;
extern const qebSnsrTestOtpSetup_t kOtp181, kOtp219, kOtp289, kOtp294;
extern const qebSnsrTestRomChcksumSetup_t kRomChcksum607;
extern const qebSnsrTestAutoRunPatchSetup_t kRam607, kDcram607, kDctag607, kIcram607, kIctag607, kOtpDiag607;
extern const qebSnsrTestAutoRunPatchSetup_t kRam620, kDcram620, kDctag620, kIcram620, kIctag620, kOtpDiag620;

// Each reports the pass bit and the fail bit of its status word, and then five parameter words.
extern const qebSnsrTestAtePatchSetup_t kOpenShort181, kPxlUniformPatch181;
extern const qebSnsrTestAtePatchSetup_t kOpenShort289, kPxlUniformPatch289, kAfeMatch289;

// Their run word is 1 for a pass.
extern const qebSnsrTestBldrAtePatchSetup_t kOpenShortGubrin, kNoStimCalGubrin, kNoStimGubrin, kStimGubrin,
    kStimBubbleGubrin;

// What each mask layer of a chip revision answers.
using LayerIds = std::array<uint32_t, qebSnsrTestLayIdSetup_t::kLayers>;
inline constexpr LayerIds kDunmorrowLayerIds{1, 1, 1, 2, 1, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1};
inline constexpr LayerIds kKelto2LayerIds{1, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1};

}  // namespace snsrTest::setups
