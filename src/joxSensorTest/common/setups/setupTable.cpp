// The setups of the scripts that ship. A test station's other module variants add their rows here.
#include "joxSensorTest/common/qebSnsrTestProtocol.h"
#include "joxSensorTest/common/qebSnsrTestSetupTable.h"
#include "joxSensorTest/common/setups/chipLimits.h"
#include "joxSensorTest/common/setups/chipSetups.h"
#include "joxSensorTest/common/setups/frameLimits.h"
#include "joxSensorTest/common/setups/frameSetups.h"

namespace snsrTest {
namespace {

constexpr qebSnsrTestSectListEntry_t testSectList[] = {
    {QEB_SNSR_TEST_SETUP_CLEAR_CTX, &setups::kClearCtx, limits::kClearCtx},
    {QEB_SNSR_TEST_SETUP_SENSOR_INFO, &setups::kSensorInfo, limits::kSensorInfo},
    {QEB_SNSR_TEST_SETUP_CTX_VALUE, &setups::kCtxValue, limits::kCtxValue},
    {QEB_SNSR_TEST_SETUP_RESET_CTX_VALUE, &setups::kResetCtxValue, limits::kResetCtxValue},
    {QEB_SNSR_TEST_SETUP_SW_BASELINE, &setups::kSwBaseline, limits::kSwBaseline},

    // Layer ids, by chip revision
    {0x100000, &setups::kLayIdKelto2.hdr, limits::kLayIdKelto2},
    {0x100002, &setups::kLayIdDunmorrow219.hdr, limits::kLayIdDunmorrow},
    {0x100003, &setups::kLayIdDunmorrow181.hdr, limits::kLayIdDunmorrow},

    // Memory tests of firmware 6.20
    {0x110001, &setups::kRam620.hdr, limits::kRam},
    {0x110002, &setups::kDcram620.hdr, limits::kDcram},
    {0x110003, &setups::kDctag620.hdr, limits::kDctag},
    {0x110004, &setups::kIcram620.hdr, limits::kIcram},
    {0x110005, &setups::kIctag620.hdr, limits::kIctag},
    {0x110006, &setups::kOtpDiag620.hdr, limits::kOtpDiag},

    // Memory tests of firmware 6.7
    {0x130000, &setups::kRomChcksum607.hdr, limits::kRomChcksum},
    {0x130001, &setups::kRam607.hdr, limits::kRam},
    {0x130002, &setups::kDcram607.hdr, limits::kDcram},
    {0x130003, &setups::kDctag607.hdr, limits::kDctag},
    {0x130004, &setups::kIcram607.hdr, limits::kIcram},
    {0x130005, &setups::kIctag607.hdr, limits::kIctag},
    {0x130006, &setups::kOtpDiag607.hdr, limits::kOtpDiag},

    // Kelto2, flex 289
    {0x200000, &setups::kSnsrType289, limits::kSnsrType289},
    {0x200001, &setups::kOpenShort289.hdr, limits::kOpenShort},
    {0x200002, &setups::kAfeMatch289.hdr, limits::kAfeMatch},
    {0x200003, &setups::kPxlUniformPatch289.hdr, limits::kPxlUniformPatch},
    {0x200004, &setups::kOtp289.hdr, limits::kOtpKelto},
    {0x200006, &setups::kFrames289.collNoStim.hdr, limits::kCollNoStim},
    {0x200007, &setups::kFrames289.baseFrm.hdr, limits::kBaselineFrm},
    {0x200008, &setups::kFrames289.pxlUniform.hdr, limits::kPxlUniform},
    {0x200009, &setups::kFrames289.whtNs.hdr, limits::kWhiteNoise},
    {0x20000A, &setups::kFrames289.collStim.hdr, limits::kCollStim},
    {0x20000B, &setups::kFrames289.snr.hdr, limits::kSnr},
    {0x20000C, &setups::kFrames289.pxlRspFrm.hdr, limits::kPxlResponse},
    {0x20000D, &setups::kFDetScore289.hdr, limits::kFDetScrPatch},

    // Kelto, flex 294, provisioned
    {0x210010, &setups::kSnsrType294, limits::kSnsrType294},
    {0x21000D, &setups::kOtp294.hdr, limits::kOtpKeltoProvisioned},

    // Dunmorrow, flex 181
    {0x220000, &setups::kSnsrType181, limits::kSnsrType181},
    {0x220001, &setups::kOpenShort181.hdr, limits::kOpenShort},
    {0x220003, &setups::kPxlUniformPatch181.hdr, limits::kPxlUniformPatch},
    {0x220004, &setups::kOtp181.hdr, limits::kOtpDunmorrow},
    {0x220005, &setups::kPxlPxlGp181.hdr, limits::kPxlPxlGp},
    {0x220006, &setups::kFrames181.collNoStim.hdr, limits::kCollNoStim},
    {0x220007, &setups::kFrames181.baseFrm.hdr, limits::kBaselineFrm},
    {0x220008, &setups::kFrames181.pxlUniform.hdr, limits::kPxlUniform},
    {0x220009, &setups::kFrames181.whtNs.hdr, limits::kWhiteNoise},
    {0x22000A, &setups::kFrames181.collStim.hdr, limits::kCollStim},
    {0x22000B, &setups::kFrames181.snr.hdr, limits::kSnr},
    {0x22000C, &setups::kFrames181.pxlRspFrm.hdr, limits::kPxlResponse},
    {0x22000D, &setups::kCustId181.hdr, limits::kCustId},

    // Dunmorrow, flex 219
    {0x240000, &setups::kSnsrType219, limits::kSnsrType219},
    {0x240004, &setups::kOtp219.hdr, limits::kOtpDunmorrow},
    {0x240005, &setups::kPxlPxlGp219.hdr, limits::kPxlPxlGpOffsetsOnly},
    {0x240006, &setups::kFrames219.collNoStim.hdr, limits::kCollNoStim},
    {0x240007, &setups::kFrames219.baseFrm.hdr, limits::kBaselineFrm},
    {0x240008, &setups::kFrames219.pxlUniform.hdr, limits::kPxlUniform},
    {0x240009, &setups::kFrames219.whtNs.hdr, limits::kWhiteNoise},

    // Gubrin
    {0x370000, &setups::kSnsrTypeGubrin, limits::kSnsrTypeGubrin},
    {0x370002, &setups::kOpenShortGubrin.hdr, limits::kOpenShortGubrin},
    {0x370003, &setups::kNoStimCalGubrin.hdr, limits::kNoStimCalGubrin},
    {0x370005, &setups::kNoStimGubrin.hdr, limits::kNoStimGubrin},
    {0x370006, &setups::kStimGubrin.hdr, limits::kStimGubrin},
    {0x370007, &setups::kStimBubbleGubrin.hdr, limits::kStimBubbleGubrin},
    {0x370008, &setups::kSnrGubrin.hdr, limits::kGubrinSnr},
};

}  // namespace

const qebSnsrTestSectListEntry_t* findSetup(const pal::Log& log, uint32_t setupId) {
  log.status("searching for setupId %d (0x%0X)\n:", setupId, setupId);
  for (const qebSnsrTestSectListEntry_t& row : testSectList) {
    if (row.setupId != setupId) continue;
    log.status("found setupId %d (0x%0X)\n:", setupId, setupId);
    return &row;
  }
  log.warn("unable to find setup id %d (0x%0X)in database\n", setupId, setupId);
  return nullptr;
}

}  // namespace snsrTest
