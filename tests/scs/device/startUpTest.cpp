#include <future>

#include "pal/os/palSettings.h"
#include "scs/config/scsPrintConfig.h"
#include "scs/device/scsFlash.h"
#include "scs/device/scsIdentity.h"
#include "scs/device/scsLifecycle.h"
#include "scs/device/scsServices.h"
#include "scs/device/scsSubsystem.h"
#include "scs/protocol/qebFwCommand.h"
#include "scs/security/scsTLS.h"
#include "tests/support/sensor/sensorTest.h"

namespace test {
namespace {

using testing::HasSubstr;

struct StartUp : SensorTest {};

TEST_F(StartUp, BringsEveryModelFromPowerUpToReady) {
  const struct {
    const char* model;
    const char* commands;
    uint32_t siliconVersion;
    const char* version;
  } kModels[] = {
      {"area", "01 19 44 44", SCS_SILICON_VERSION_UNKNOWN, "08.00.00.0076 Gubrin"},
      {"area-flash", "01 19 43 3e 3e 40 44 44", SCS_SILICON_VERSION_UNKNOWN, "08.00.00.0076 Gubrin"},
      {"frame", "01 57 19 43 3e 3e 40 44 44 08 07 75", 10, "06.20.00.0200 Kelto2"},
      {"square", "01 57 19 43 06 3e 3e 40 44 44 08 07 75", 5, "06.07.00.0164 Dunmorrow"},
      {"tall", "01 57 19 43 3e 3e 40 44 44 08 07 75", 5, "06.06.00.0142 Dunmorrow"},
      {"strip", "01 57 19 43 3e 3e 40 44 44 08 07 75", 0, "06.10.00.0180 Kelto"},
      {"swipe", "01 57 19 43 3e 3e 40 44 44 08 07 75", 2, "06.11.00.0190 Kelto"},
  };
  for (const auto& expected : kModels) {
    SCOPED_TRACE(expected.model);
    const sim::Model model = sim::model(expected.model);
    ASSERT_OK(bringUp(model));
    ASSERT_OK(open(model));
    ASSERT_OK(initialize());

    EXPECT_EQ(toHex(sim::commandIds()), toHex(fromHex(expected.commands)));
    EXPECT_TRUE(sim::status().sessionOpen);
    EXPECT_EQ(device()->flexId, model.flexId);
    EXPECT_EQ(device()->projectId, model.projectWord);
    EXPECT_EQ(device()->siliconVersion, expected.siliconVersion);
    EXPECT_EQ(scs::isUsable(device()->pDefaultPrintConfig), !model.isLurvik());
    EXPECT_EQ(scsSensorIsTouchSensor(sensor()), model.isSwipe() ? 0U : 1U);
    char text[SCS_VERSION_STRING_SIZE];
    ASSERT_OK(scsSensorGetVersionString(sensor(), text));
    EXPECT_THAT(text, testing::StartsWith(expected.version));
    EXPECT_THAT(text, HasSubstr(model.isLurvik() ? " ROM" : " ROM ["));
  }
}

TEST_F(StartUp, EndsEarlyWhereOnlyOutsideActionCanHelp) {
  ASSERT_OK(open(sim::model("area")));
  uint32_t bootLoader = 0;
  EXPECT_EQ(scsSensorInBootLoaderMode(sensor(), &bootLoader), QEB_RESULT_GEN_NULL_POINTER);
  sim::setBootLoaderMode(true);
  EXPECT_OK(initialize());
  EXPECT_EQ(toHex(sim::commandIds()), "0101") << "a version that ends the start is read twice";
  EXPECT_OK(scsSensorInBootLoaderMode(sensor(), &bootLoader));
  EXPECT_EQ(bootLoader, 1U);
}

// Owned by its own account, but the host has no keys for it: such a sensor takes a new owner at any time, so it counts
// as unowned, and is started in full for the plain link until it is paired, as one that is unowned is.
TEST_F(StartUp, StartsASensorWithoutFlashWhoseKeysAreLostForThePlainLink) {
  constexpr uint8_t kHandshake = 0x44;
  sim::Model flashless = sim::model("factory-square");
  for (const uint8_t state : {2, 7}) {
    SCOPED_TRACE(state);
    ASSERT_OK(open(flashless));
    sim::setSecurityState(state);
    EXPECT_OK(initialize());
    EXPECT_THAT(sim::commandIds(), testing::Not(testing::Contains(kHandshake)));
    EXPECT_EQ(device()->flexId, flashless.flexId) << "the module is known";
    EXPECT_FALSE(scsTLSIsInSecureSession(device()));
  }
}

TEST_F(StartUp, ReconcilesTheTwoSidesOfTheSession) {
  ASSERT_OK(bringUp("strip"));
  ASSERT_OK(initialize());
  EXPECT_EQ(sim::status().resumedHandshakes, 0U) << "a live session is kept";

  ASSERT_OK(restartSensor());
  ASSERT_OK(initialize());
  EXPECT_EQ(sim::status().resumedHandshakes, 1U);

  ASSERT_OK(scsTLSSessionClose(device(), 0));
  EXPECT_EQ(initialize(), QEB_RESULT_SENSOR_MALFUNCTION);
  EXPECT_EQ(sim::status().fullHandshakes, 1U);
}

TEST_F(StartUp, StopsAtAFailedCommandUnlessItCanDoWithout) {
  const struct {
    uint8_t command;
    uint16_t status;
    qebResult_t result;
  } kFailures[] = {
      {QEBFW_CMD_GET_VERSION, 0x0404, QEB_RESULT_GEN_INVALID_VALUE},
      {QEBFW_CMD_TIDLE_SET, 0x0404, QEB_RESULT_GEN_INVALID_VALUE},
      {QEBFW_CMD_STORAGE_FWPART_INFO_GET, 0x044F, QEB_RESULT_OK},
      {QEBFW_CMD_STORAGE_FWPART_INFO_GET, 0x0999, QEB_RESULT_SENSOR_MALFUNCTION},
      {QEBFW_CMD_STORAGE_PART_READ, 0x0999, QEB_RESULT_SENSOR_MALFUNCTION},
      {QEBFW_CMD_PEEK, 0x0404, QEB_RESULT_GEN_INVALID_VALUE},
      {QEBFW_CMD_CUSTID_GET, 0x0401, QEB_RESULT_OK},
  };
  for (const auto& [command, status, result] : kFailures) {
    SCOPED_TRACE(int{command});
    ASSERT_OK(open(sim::model("strip")));
    sim::failCommand(command, status, sim::kForever);
    EXPECT_EQ(initialize(), result);
    sim::failCommand(command, 0, 0);
    EXPECT_OK(initialize());
    EXPECT_EQ(device()->flexId, 3278U);
  }
}

TEST_F(StartUp, RecoversFromRunningOutOfMemoryAnywhere) {
  for (uint32_t allocation = 1;; ++allocation) {
    ASSERT_OK(open(sim::model("strip")));
    {
      const FailingAllocation failing{allocation};
      EXPECT_NE(initialize(), QEB_RESULT_SENSOR_BAD_CMD);
      if (!failing.struck()) break;
    }
    ASSERT_OK(restartSensor());
    ASSERT_OK(initialize()) << "after allocation " << allocation;
  }
}

TEST_F(StartUp, TellsTheSiliconVersionFromLayerAndFirmware) {
  const struct {
    const char* model;
    uint8_t layerId;
    uint32_t version;
  } kChips[] = {{"square", 3, 9}, {"tall", 3, 7},
                {"tall", 10, 4},  {"tall", 6, SCS_SILICON_VERSION_UNKNOWN},
                {"strip", 1, 1},  {"strip", 2, SCS_SILICON_VERSION_UNKNOWN}};
  for (const auto& [name, layerId, version] : kChips) {
    sim::Model model = sim::model(name);
    model.layerId = layerId;
    ASSERT_OK(open(model));
    ASSERT_OK(initialize());
    EXPECT_EQ(device()->siliconVersion, version) << name << ", layer " << int{layerId};
  }
}

TEST_F(StartUp, KeepsAResetLogWhenAskedTo) {
  constexpr std::string_view kPath = "/data/quillmar/resets.txt";
  ASSERT_OK(palSetPersistentDataLongValue(pal::kKeyDbg, "resetLog", 1));
  ASSERT_OK(palSetPersistentDataStringValue(pal::kKeyDbg, "resetLogFilePath", kPath.data(), kPath.size()));
  ASSERT_OK(bringUp("strip"));
  const std::string first = readFile(kPath.data());
  EXPECT_THAT(first, testing::AllOf(testing::StartsWith("Time: "), HasSubstr("reset_nvinfo[12] = ")));
  ASSERT_OK(initialize());
  EXPECT_EQ(readFile(kPath.data()).size(), 2 * first.size());
}

TEST_F(StartUp, FindsAFirmwareExtensionUntilItsPartitionIsFormatted) {
  ASSERT_OK(open(sim::model("strip")));
  sim::editReplies([](pal::Bytes request, sim::Bytes& reply) {
    if (request[0] == QEBFW_CMD_STORAGE_FWPART_INFO_GET) reply = fromHex("0000 0100 0200 0000 03000000");
  });
  ASSERT_OK(initialize());
  scsFwExtVersion_t version{};
  ASSERT_OK(scsSensorGetFwExtVersion(sensor(), &version));
  EXPECT_THAT(version, testing::FieldsAre(1, 2, 0, 3));
  EXPECT_EQ(scsSensorFWExtExists(sensor()), 1U);

  ASSERT_OK(scsStoragePartitionsFormat(sensor(), SCS_PARTITION_FW_EXT));
  ASSERT_OK(scsSensorGetFwExtVersion(sensor(), &version));
  EXPECT_THAT(version, testing::FieldsAre(0, 0, 0, 0));
  EXPECT_EQ(scsSensorFWExtExists(sensor()), 0U);
}

struct Lifecycle : SensorTest {};

TEST_F(Lifecycle, RefusesMissingHandles) {
  EXPECT_EQ(scsInit(nullptr, 0), QEB_RESULT_GEN_BAD_PARAM);
  EXPECT_EQ(scsUnInit(nullptr), QEB_RESULT_GEN_NULL_POINTER);
  EXPECT_EQ(scsSensorClose(nullptr, 0), QEB_RESULT_GEN_BAD_PARAM);
  EXPECT_EQ(scsSensorRemount(nullptr), QEB_RESULT_GEN_BAD_PARAM);
  EXPECT_EQ(scsSensorIsPellory(nullptr), QEB_RESULT_GEN_BAD_PARAM);
}

TEST_F(Lifecycle, ClosesSilentlyWhenAskedToAndLeavesTheRecordToItsLastHolder) {
  ASSERT_OK(bringUp("strip"));
  ASSERT_OK(scsTLSSessionClose(device(), 1));
  scsSensor_t* second = nullptr;
  ASSERT_OK(scsSensorOpen(sensor()->pSubsystem, "/dev/hwnspi", &second));
  ASSERT_OK(scsSensorDeviceInititialize(second, nullptr, 0, 1));

  const scs::DeviceRef held{second};
  EXPECT_EQ(held->flexId, 0U) << "the module id was to be skipped";
  sim::clearLogs();
  ASSERT_OK(scsSensorClose(second, SCS_CLOSE_SKIP_SESSION_QUERY));
  EXPECT_THAT(sim::commandIds(), testing::IsEmpty());
  EXPECT_OK(scsTLSSessionClose(held.get(), 1));
}

TEST_F(Lifecycle, DeliversOneEventToTheClient) {
  ASSERT_OK(bringUp("strip"));
  using Event = std::promise<std::pair<uint32_t, uint32_t>>;
  Event event;
  const auto callback = [](uint32_t type, uint32_t status, uint32_t, void* context) {
    static_cast<Event*>(context)->set_value({type, status});
  };
  auto delivered = event.get_future();
  ASSERT_OK(scsSensorEventListenStart(sensor(), 3, callback, &event));
  sim::raiseDataReady();
  ASSERT_EQ(delivered.wait_for(std::chrono::seconds{30}), std::future_status::ready);
  EXPECT_THAT(delivered.get(), testing::Pair(3, 0));
  close();
}

}  // namespace
}  // namespace test
