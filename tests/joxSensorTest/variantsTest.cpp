// The scripts of the modules that the simulator does not list. Both engines run on a device that the test has opened
// itself, for the service would pair and calibrate every sensor first.
#include "joxSensorTest/scriptEngine/joxSnsrTestScriptEngine.h"
#include "tests/joxSensorTest/engineTest.h"

namespace test {
namespace {

using testing::HasSubstr;
using testing::Not;

class Variants : public EngineTest {
 protected:
  // Joins the two engines without the service: the script engine takes the script and gets the
  // execute engine as its callback.
  int runScript(uint32_t scriptId) {
    // Captures nothing, so the device has to arrive as the untyped argument; the casts hold only
    // while the blobs carry the execute engine's in and out parameter structs.
    const auto forward = [](void* device, qebBlobData_s* in, qebBlobData_s* out) {
      return qebSnsrTestRunExecuteEngine(static_cast<joxDevice_t*>(device),
                                         reinterpret_cast<qebSnsrTestInParam_t*>(in->pData),
                                         reinterpret_cast<qebSnsrTestOutParam_t*>(out->pData));
    };
    // A call that fails before it writes a bin is reported by EXPECT_OK and still returns this 0.
    uint8_t bin = 0;
    EXPECT_OK(joxSnsrTestRunScriptEngine(scriptId, 0, QEB_SNSR_TEST_LOG_FILE, 1, &bin, forward, openDevice()));
    return bin;
  }
};

TEST_F(Variants, Flex219PassesOnlyWithASoftwareBaseline) {
  constexpr char kDatalog[] = "/data/TrvSnsrTest_219_NRSC.log";
  // A copy, so the edits below stay in this test.
  sim::Model model = sim::model("factory-square");
  model.flexId = 219;
  model.projectWord = 0;
  model.frontEnd = {.rows = 144, .columns = 144, .noise = 3, .rowErrors = sim::RowErrors::LnaAndPgaInOtp};

  start(model);
  EXPECT_EQ(runScript(7021), QEB_SNSR_TEST_BIN_SW_BASELINE);
  EXPECT_THAT(readFile(kDatalog), HasSubstr("**FAIL** ,getSwBaselineInfo,test software baseline valid"));

  // The model is unchanged for the second run; only bringUp in place of start turns the failing
  // bin into a pass.
  release();
  bringUp(model);
  EXPECT_EQ(runScript(7021), QEB_SNSR_TEST_BIN_PASS) << readFile(kDatalog);
  EXPECT_THAT(readFile(kDatalog), Not(HasSubstr("By Pxl Cal Var"))) << "no score was measured";
}

TEST_F(Variants, Flex294PassesWhenProvisionedAndNotYetOwned) {
  constexpr char kDatalog[] = "/data/TrvSnsrTest_294_NRSC_provisioned.log";
  sim::Model model = sim::model("factory-strip");
  model.flexId = 294;
  model.productType = '2';
  model.minor = 11;
  model.layerId = 1;
  model.production = true;

  open(model);
  ASSERT_OK(initialize());
  EXPECT_EQ(runScript(5516), QEB_SNSR_TEST_BIN_OTP_BOOT_FIELD);
  EXPECT_THAT(readFile(kDatalog), HasSubstr("**FAIL** ,klt_294_prov_Otp,QCEK_IV Tag exist check"));

  release();
  // The copy is edited between release and open, so the reopened unit differs from the first in
  // this field alone.
  model.securityInOtp = true;
  open(model);
  ASSERT_OK(initialize());
  // Here the generic id 11 stands in for 5516.
  EXPECT_EQ(runScript(11), QEB_SNSR_TEST_BIN_PASS) << readFile(kDatalog);

  release();
  // Same model again, but through start instead of open and initialize, and the script that just
  // passed now ends in the security bin.
  start(model);
  EXPECT_EQ(runScript(5516), QEB_SNSR_TEST_BIN_SECURITY) << readFile(kDatalog);
}

}  // namespace
}  // namespace test
