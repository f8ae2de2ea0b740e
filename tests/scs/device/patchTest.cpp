#include "scs/device/scsPatch.h"
#include "scs/protocol/qebFwCommand.h"
#include "tests/support/sensor/sensorTest.h"

namespace test {
namespace {

struct Patches : SensorTest {
  void start(const sim::Model& model) {
    ASSERT_OK(open(model));
    ASSERT_OK(initialize());
  }

  // The ids of the commands that a load sends.
  std::string sentBy(qebResult_t (*load)(scsSensor_t*)) {
    sim::clearLogs();
    EXPECT_OK(load(sensor()));
    return toHex(sim::commandIds());
  }
};

TEST_F(Patches, AreSentOnlyWhenTheResidentOneDoesNotServeThePhase) {
  start(sim::model("square"));
  EXPECT_EQ(sentBy(scsDownloadRunPatch), "") << "this firmware has none";
  EXPECT_EQ(sentBy(scsDownloadGetPrintPatch), "06");
  EXPECT_EQ(sim::status().patchPhases, 0x80U) << "the smaller of the two that serve";
  EXPECT_EQ(sentBy(scsDownloadGetPrintPatch), "");
  EXPECT_EQ(sentBy(scsDownloadImgReconPatch), "1a06");
  EXPECT_EQ(sentBy(scsDownloadGetPrintPatch), "");
  uint32_t level = 0;
  ASSERT_OK(scsSensorGetPatchLevel(sensor(), &level));
  EXPECT_EQ(level, 18U);

  // The pre-boot patch unloads itself, after which the sensor has nothing to unload.
  EXPECT_EQ(sentBy(scsDownloadPrebootPatch), "1a06");
  EXPECT_EQ(sentBy(scsDownloadGetPrintPatch), "1a06");
  EXPECT_EQ(sentBy(scsDownloadSecureMatchPatch), "1a");

  device()->bFwExtExists = 1;
  EXPECT_EQ(sentBy(scsDownloadGetPrintPatch), "");
  EXPECT_EQ(sentBy(scsDownloadFlashPatch), "06");
}

TEST_F(Patches, AFailedDownloadIsNotRemembered) {
  start(sim::model("frame"));
  ASSERT_OK(scsDownloadWof2Patch(sensor()));
  sim::failCommand(QEBFW_CMD_PATCH, 0x044F);
  EXPECT_EQ(scsDownloadGetPrintPatch(sensor()), QEB_RESULT_GEN_SIGNATURE_VERIFICATION_FAILED);
  EXPECT_EQ(sentBy(scsDownloadWof2Patch), "06");
}

TEST_F(Patches, TheRunPatchComesBackAfterItWasDisplaced) {
  sim::Model model = sim::model("square");
  model.minor = 3;
  start(model);
  EXPECT_EQ(sim::status().patchPhases, SCS_PATCH_PHASE_RUN);
  EXPECT_EQ(sentBy(scsSensorRestoreRunPatch), "");
  ASSERT_OK(scsDownloadPatchByPhase(sensor(), SCS_PATCH_PHASE_OTP));
  EXPECT_EQ(sentBy(scsSensorRestoreRunPatch), "1a06");
  EXPECT_EQ(sim::status().patchPhases, SCS_PATCH_PHASE_RUN);
}

TEST_F(Patches, ProductionPartsGetTheirOwnImages) {
  sim::Model model = sim::model("swipe");
  model.production = true;
  start(model);
  EXPECT_EQ(sentBy(scsDownloadGetPrintPatch), "06");
  EXPECT_EQ(sentBy(scsDownloadWof2Patch), "");
}

TEST_F(Patches, ExactRowsOutrankSmallerOnesButMustNotConflict) {
  start(sim::model("square"));
  constexpr uint32_t kAny = SCS_PATCH_ANY;
  const auto row = [](uint32_t flexId, uint32_t otpRomLevel, uint32_t size, uint32_t phases = 0x80) {
    return scsPatchDesc_t{6, 7, kAny, kAny, 1, phases, 0, 3, flexId, 1, otpRomLevel, size, nullptr};
  };
  const struct {
    scsPatchDesc_t first;
    scsPatchDesc_t second;
    int chosen;  // 0: neither
  } kCases[] = {
      {row(kAny, kAny, 9), row(kAny, kAny, 5), 2},
      {row(kAny, kAny, 5), row(kAny, kAny, 5), 1},
      {row(179, kAny, 9), row(kAny, kAny, 5), 1},
      {row(kAny, 4, 9), row(kAny, kAny, 5), 1},
      {row(179, kAny, 9), row(179, 4, 5), 2},
      {row(179, kAny, 9), row(kAny, 4, 5), 0},
      {row(kAny, 4, 9), row(179, kAny, 5), 0},
      {row(180, kAny, 5), row(kAny, 3, 5), 0},
      {row(kAny, kAny, 5, 0xA0), row(kAny, kAny, 9), 2},
  };
  for (const auto& [first, second, chosen] : kCases) {
    const scsPatchDesc_t* const rows[] = {nullptr, &first, &second, nullptr};
    EXPECT_EQ(scsPelloryFindPatchEx(device(), &rows[1], 0x80, 0, 0x20), rows[chosen]);
  }
}

}  // namespace
}  // namespace test
