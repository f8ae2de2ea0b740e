// The setups of the scripts that ship. A test station's other module variants add their rows here.
#include "joxSensorTest/common/qebSnsrTestProtocol.h"
#include "joxSensorTest/common/qebSnsrTestSetupTable.h"
#include "joxSensorTest/common/setups/chipSetups.h"
#include "joxSensorTest/common/setups/frameSetups.h"

namespace snsrTest {
namespace {

constexpr qebSnsrTestSectListEntry_t testSectList[] = {
    {QEB_SNSR_TEST_SETUP_CLEAR_CTX, &setups::kClearCtx, {}},
    {QEB_SNSR_TEST_SETUP_SENSOR_INFO, &setups::kSensorInfo, {}},
    {QEB_SNSR_TEST_SETUP_CTX_VALUE, &setups::kCtxValue, {}},
    {QEB_SNSR_TEST_SETUP_RESET_CTX_VALUE, &setups::kResetCtxValue, {}},
    {QEB_SNSR_TEST_SETUP_SW_BASELINE, &setups::kSwBaseline, {}},

    // Layer ids, by chip revision
    {0x100000, &setups::kLayIdKelto2.hdr, {}},
    {0x100002, &setups::kLayIdDunmorrow219.hdr, {}},
    {0x100003, &setups::kLayIdDunmorrow181.hdr, {}},

    // Memory tests of firmware 6.20
    {0x110001, &setups::kRam620.hdr, {}},
    {0x110002, &setups::kDcram620.hdr, {}},
    {0x110003, &setups::kDctag620.hdr, {}},
    {0x110004, &setups::kIcram620.hdr, {}},
    {0x110005, &setups::kIctag620.hdr, {}},
    {0x110006, &setups::kOtpDiag620.hdr, {}},

    // Memory tests of firmware 6.7
    {0x130000, &setups::kRomChcksum607.hdr, {}},
    {0x130001, &setups::kRam607.hdr, {}},
    {0x130002, &setups::kDcram607.hdr, {}},
    {0x130003, &setups::kDctag607.hdr, {}},
    {0x130004, &setups::kIcram607.hdr, {}},
    {0x130005, &setups::kIctag607.hdr, {}},
    {0x130006, &setups::kOtpDiag607.hdr, {}},

    // Kelto2, flex 289
    {0x200000, &setups::kSnsrType289, {}},
    {0x200001, &setups::kOpenShort289.hdr, {}},
    {0x200002, &setups::kAfeMatch289.hdr, {}},
    {0x200003, &setups::kPxlUniformPatch289.hdr, {}},
    {0x200004, &setups::kOtp289.hdr, {}},
    {0x200006, &setups::kFrames289.collNoStim.hdr, {}},
    {0x200007, &setups::kFrames289.baseFrm.hdr, {}},
    {0x200008, &setups::kFrames289.pxlUniform.hdr, {}},
    {0x200009, &setups::kFrames289.whtNs.hdr, {}},
    {0x20000A, &setups::kFrames289.collStim.hdr, {}},
    {0x20000B, &setups::kFrames289.snr.hdr, {}},
    {0x20000C, &setups::kFrames289.pxlRspFrm.hdr, {}},
    {0x20000D, &setups::kFDetScore289.hdr, {}},

    // Kelto, flex 294, provisioned
    {0x210010, &setups::kSnsrType294, {}},
    {0x21000D, &setups::kOtp294.hdr, {}},

    // Dunmorrow, flex 181
    {0x220000, &setups::kSnsrType181, {}},
    {0x220001, &setups::kOpenShort181.hdr, {}},
    {0x220003, &setups::kPxlUniformPatch181.hdr, {}},
    {0x220004, &setups::kOtp181.hdr, {}},
    {0x220005, &setups::kPxlPxlGp181.hdr, {}},
    {0x220006, &setups::kFrames181.collNoStim.hdr, {}},
    {0x220007, &setups::kFrames181.baseFrm.hdr, {}},
    {0x220008, &setups::kFrames181.pxlUniform.hdr, {}},
    {0x220009, &setups::kFrames181.whtNs.hdr, {}},
    {0x22000A, &setups::kFrames181.collStim.hdr, {}},
    {0x22000B, &setups::kFrames181.snr.hdr, {}},
    {0x22000C, &setups::kFrames181.pxlRspFrm.hdr, {}},
    {0x22000D, &setups::kCustId181.hdr, {}},

    // Dunmorrow, flex 219
    {0x240000, &setups::kSnsrType219, {}},
    {0x240004, &setups::kOtp219.hdr, {}},
    {0x240005, &setups::kPxlPxlGp219.hdr, {}},
    {0x240006, &setups::kFrames219.collNoStim.hdr, {}},
    {0x240007, &setups::kFrames219.baseFrm.hdr, {}},
    {0x240008, &setups::kFrames219.pxlUniform.hdr, {}},
    {0x240009, &setups::kFrames219.whtNs.hdr, {}},

    // Gubrin
    {0x370000, &setups::kSnsrTypeGubrin, {}},
    {0x370002, &setups::kOpenShortGubrin.hdr, {}},
    {0x370003, &setups::kNoStimCalGubrin.hdr, {}},
    {0x370005, &setups::kNoStimGubrin.hdr, {}},
    {0x370006, &setups::kStimGubrin.hdr, {}},
    {0x370007, &setups::kStimBubbleGubrin.hdr, {}},
    {0x370008, &setups::kSnrGubrin.hdr, {}},
};

}  // namespace

std::span<const qebSnsrTestSectListEntry_t> setupTable() { return testSectList; }

}  // namespace snsrTest
