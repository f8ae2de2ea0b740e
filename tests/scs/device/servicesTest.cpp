#include "scs/calibration/scsBaseline.h"
#include "scs/device/scsDeviceValues.h"
#include "scs/device/scsFlash.h"
#include "scs/device/scsPipeTimeouts.h"
#include "scs/device/scsServices.h"
#include "tests/support/sensor/sensorTest.h"

namespace test {
namespace {

struct Services : SensorTest {
  void SetUp() override { ASSERT_OK(bringUp("strip")); }
};

TEST_F(Services, AFailedFlashOperationRestoresEachTimeout) {
  ASSERT_OK(scsSensorSetPipeTimeouts(sensor(), 111, 2222, nullptr, nullptr));
  sim::failCommand(QEBFW_CMD_STORAGE_PART_FORMAT, 0x0404);
  EXPECT_EQ(scsStoragePartitionsFormat(sensor(), 5), QEB_RESULT_GEN_INVALID_VALUE);
  uint32_t requestMs = 0;
  uint32_t replyMs = 0;
  ASSERT_OK(scsSensorSetPipeTimeouts(sensor(), 500, 3000, &requestMs, &replyMs));
  EXPECT_EQ(requestMs, 111U);
  EXPECT_EQ(replyMs, 2222U);
}

TEST_F(Services, IdentifyTheFlashPartOrLeaveTheRecordAlone) {
  scsStorageMemoryInfo_t part{};
  ASSERT_OK(scsGetStorageMemoryInfo(sensor(), &part));
  EXPECT_STREQ(part.partName, "W25Q40B");

  sim::editReplies([](pal::Bytes, sim::Bytes& reply) { reply.at(3) = 1; });  // maker 0x1EF
  part = {};
  ASSERT_OK(scsGetStorageMemoryInfo(sensor(), &part));
  EXPECT_EQ(part.sizeBytes, 0U);
  sim::editReplies(nullptr);
}

TEST_F(Services, InterpretTheStatusOfAnEnrollment) {
  constexpr uint32_t kUntouched = 99;
  const struct {
    uint8_t status;
    uint16_t state;
    uint32_t result = kUntouched;
  } kCases[] = {{2, 1}, {3, 2}, {4, 1}, {5, 3}, {6, 5}, {7, 4, QEB_RESULT_GEN_NO_MATCH}};
  for (const auto& expected : kCases) {
    sim::editReplies([&](pal::Bytes, sim::Bytes& reply) {
      reply = {0, 0, expected.status, 0, 0x7A, 0x04, 219};  // 219: no debug data follow
    });
    uint16_t state = 0;
    uint32_t result = kUntouched;
    scsStatusDbgInfo_t info{};
    ASSERT_OK(scsSensorEOCStateGet(sensor(), &state, &result, &info));
    EXPECT_EQ(state, expected.state);
    EXPECT_EQ(result, expected.result);
  }
  sim::editReplies(nullptr);
}

TEST_F(Services, InterpretTheStatusOfAnAuthentication) {
  constexpr uint32_t kUntouched = 99;
  const struct {
    uint8_t status;
    uint32_t state;
    uint32_t result = kUntouched;  // of the autonomous mode
    uint32_t param = kUntouched;   // of a session
  } kCases[] = {{0, 1},
                {2, 2},
                {3, 3},
                {4, 1},
                {5, 4, QEB_RESULT_GEN_NO_MATCH, QEB_RESULT_GEN_NO_MATCH},
                {6, 4, QEB_RESULT_GEN_NO_MATCH}};
  for (const auto& expected : kCases) {
    SCOPED_TRACE(int{expected.status});
    sim::editReplies([&](pal::Bytes, sim::Bytes& reply) { reply = {0, 0, expected.status, 0, 0x7A, 0x04, 219}; });
    uint32_t state = 0;
    uint32_t result = kUntouched;
    scsMocStatInfo_t statistics{};
    ASSERT_OK(scsSensorAutonomusModeStateGet(sensor(), 1, &state, &result, &statistics));
    EXPECT_EQ(std::pair(state, result), std::pair(expected.state, expected.result));

    uint16_t status = 0;
    uint32_t param = kUntouched;
    ASSERT_OK(scsSensorAuthenticationStateGet(sensor(), 1, &status, &param));
    EXPECT_EQ(status, expected.status);
    EXPECT_EQ(param, expected.param);
  }
  sim::editReplies(nullptr);
}

TEST_F(Services, SensitivityGoesToTheWakeThresholdOnceThatIsCalibrated) {
  ASSERT_OK(scsSensorSetFdetectSensitivity(sensor(), 250));
  EXPECT_EQ(device()->fdetectSensitivity, 100U);
  EXPECT_EQ(device()->wof2_thresh, 0U);
  device()->bWof2CalibSucceeded = 1;
  ASSERT_OK(scsSensorSetFdetectSensitivity(sensor(), 250));
  EXPECT_EQ(device()->fdetectSensitivity, 100U);
  EXPECT_EQ(device()->wof2_thresh, 250U);
}

TEST_F(Services, ASnapshotOwnsItsBuffersAndIsEmptyAfterAFailure) {
  const ByteVector reply = fromHex("88020030 01000000 11223344");
  const qebBlobData_s blob = pal::blobOf(reply);
  ASSERT_OK(scsSensorSetConfigReply(sensor(), &blob));

  scsPrintConfigurationData_t data{};
  for (uint32_t allocation = 1;; ++allocation) {
    const FailingAllocation failing{allocation};
    if (scsSensorGetPrintConfigurationData(sensor(), &data) == QEB_RESULT_OK) break;
    ASSERT_TRUE(failing.struck());
    EXPECT_EQ(data.pFwVersion, nullptr);
  }
  const uint8_t* firstCopy = data.configReply.pData;
  ASSERT_OK(scsSensorGetPrintConfigurationData(sensor(), &data));
  EXPECT_EQ(data.configReply.pData, firstCopy);

  ASSERT_OK(scsSensorSetConfigReply(sensor(), nullptr));
  EXPECT_EQ(data.flexId, 3278U);
  EXPECT_EQ(data.pFwVersion->minor, 10);
  EXPECT_EQ(toHex(pal::bytesOf(data.timeSlotTable)), "11223344");
  EXPECT_OK(scsSensorFreePrintConfigurationData(&data));
}

}  // namespace
}  // namespace test
