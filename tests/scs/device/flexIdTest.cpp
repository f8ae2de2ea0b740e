#include "pal/os/palSettings.h"
#include "scs/config/scsPrintConfig.h"
#include "scs/device/scsFlexId.h"
#include "scs/device/scsPatch.h"
#include "scs/protocol/qebFwCommand.h"
#include "tests/support/sensor/sensorTest.h"

namespace test {
namespace {

struct FlexId : SensorTest {
  uint32_t determine(const char* name, uint32_t projectWord, uint16_t idChannel = 0, uint8_t target = 1) {
    sim::Model model = sim::model(name);
    model.projectWord = projectWord;
    model.idChannel = idChannel;
    model.target = target;
    EXPECT_OK(open(model));
    EXPECT_OK(initialize());
    return device()->flexId;
  }
};

TEST_F(FlexId, ComesFromChipProjectScanOrSetting) {
  constexpr uint32_t kUnknownProject = 0x77770001;
  EXPECT_EQ(determine("square", 0), 219U);
  EXPECT_EQ(determine("square", 0x00480002), 179U) << "the table's 2179";
  EXPECT_EQ(determine("square", 0x00480055), 234U) << "the customer's row for every project";
  EXPECT_EQ(determine("frame", kUnknownProject, 7), 289U);
  EXPECT_EQ(determine("strip", kUnknownProject, 12), 3278U);
  EXPECT_EQ(determine("frame", kUnknownProject, 9), 0U);
  EXPECT_EQ(determine("frame", kUnknownProject), 0U);
  EXPECT_EQ(determine("square", kUnknownProject, 0, SCS_FW_TARGET_FPGA), 196U);

  ASSERT_OK(palSetPersistentDataLongValue(pal::kKeySensor, "flexId", 0x10000 + 181));
  EXPECT_EQ(determine("square", 0x00480001), 181U);
}

// The setting names a flex by its low 16 bits; a value that is 0 there names none.
TEST_F(FlexId, ASettingWithoutAFlexInItsLowHalfOverridesNothing) {
  ASSERT_OK(palSetPersistentDataLongValue(pal::kKeySensor, "flexId", 0x10000));
  EXPECT_EQ(determine("square", 0x00480001), 179U);
  EXPECT_EQ(determine("frame", 0x77770001, 7), 289U) << "by the scan";
  EXPECT_EQ(device()->pDefaultPrintConfig->items[SCS_PRINT_CFG_FLEX_ID], 289U);

  ASSERT_OK(palSetPersistentDataLongValue(pal::kKeySensor, "flexId", 0));
  EXPECT_EQ(determine("square", 0x00480001), 0U) << "0 itself asks for the scan";
}

// A chip whose silicon version cannot be told fits only the rows that take any version.
TEST_F(FlexId, ByDefaultFollowsTheSiliconVersion) {
  constexpr uint8_t kUnknownLayer = 5;
  for (const auto& [name, layerId, flexId] : {std::tuple{"strip", 0, 3278U},
                                              {"strip", 1, 294U},
                                              {"strip", kUnknownLayer, 272U},
                                              {"frame", 0, 289U},
                                              {"frame", kUnknownLayer, 0U},
                                              {"square", kUnknownLayer, 219U}}) {
    SCOPED_TRACE(testing::Message() << name << ", layer " << int{layerId});
    sim::Model model = sim::model(name);
    model.projectWord = 0;
    model.layerId = static_cast<uint8_t>(layerId);
    ASSERT_OK(open(model));
    ASSERT_OK(initialize());
    EXPECT_EQ(device()->siliconVersion == SCS_SILICON_VERSION_UNKNOWN, layerId == kUnknownLayer);
    EXPECT_EQ(device()->flexId, flexId);
  }
}

TEST_F(FlexId, FallsBackToTheChipsDefaultOnlyWhenTheFirmwareSaysSo) {
  ASSERT_OK(bringUp("square"));
  {
    const FailingAllocation failing{2};
    EXPECT_EQ(scsSensorDetermineFlexId(sensor()), QEB_RESULT_SYS_OUT_OF_MEMORY);
  }
  sim::glitchAt(1, sim::Glitch::Reset);
  EXPECT_EQ(scsSensorDetermineFlexId(sensor()), QEB_RESULT_SENSOR_RESET);
  EXPECT_EQ(device()->flexId, 179U);

  // A reply that lost its status on the way says nothing; asked again, the firmware does.
  sim::editReplies([](std::span<const uint8_t> request, sim::Bytes& reply) {
    if (request.front() != QEBFW_CMD_CUSTID_GET) return;
    reply.clear();
    sim::editReplies(nullptr);
  });
  ASSERT_OK(initialize());
  EXPECT_EQ(device()->flexId, 179U);

  sim::failCommand(QEBFW_CMD_CUSTID_GET, 0x0999, sim::kForever);
  ASSERT_OK(initialize());
  EXPECT_EQ(device()->flexId, 219U);
}

TEST_F(FlexId, AModuleTakenForAnotherGetsItsOwnPrintConfigurationOnceItIsKnown) {
  const auto madeFor = [&] { return device()->pDefaultPrintConfig->items[SCS_PRINT_CFG_FLEX_ID]; };
  ASSERT_OK(open(sim::model("swipe")));
  // A sensor that has just reset itself answers with zeros.
  sim::editReplies([](std::span<const uint8_t> request, sim::Bytes& reply) {
    if (request.front() != QEBFW_CMD_CUSTID_GET) return;
    std::ranges::fill(reply, 0);
    sim::editReplies(nullptr);
  });
  ASSERT_OK(initialize());
  EXPECT_EQ(madeFor(), 279U);
  ASSERT_OK(initialize());
  EXPECT_EQ(device()->flexId, 20279U);
  EXPECT_EQ(madeFor(), 20279U);
}

TEST_F(FlexId, AProjectsOwnRowWinsWhereverItStands) {
  ASSERT_OK(open(sim::model("frame")));
  constexpr scsFlexIdEntry_t kTable[] = {
      {1, 10, 0, 0, "generic"}, {1, 11, 0x0105, 0xFF, "own"}, {1, 12, 0, 0, "later"}, {1, 13, 6, 0xFF, "last"}};
  const auto find = [&](uint16_t custId, uint16_t projId) {
    return scsSensorFindFlexId(sensor(), custId, projId, kTable, std::size(kTable));
  };
  EXPECT_EQ(find(1, 0x0205), 11);
  EXPECT_STREQ(device()->pFlexName, "own");
  EXPECT_EQ(find(1, 9), 12);
  EXPECT_EQ(find(1, 0), 13);
  EXPECT_EQ(find(2, 5), 0);
}

TEST_F(FlexId, ACountedCaptureThatEndsShortIsAMalfunction) {
  ASSERT_OK(bringUp("swipe"));
  ASSERT_OK(scsDownloadGetPrintPatch(sensor()));
  for (const auto& [lineLength, result] : {std::pair{216U, QEB_RESULT_OK}, {432U, QEB_RESULT_SENSOR_MALFUNCTION}}) {
    qebBlobData_s lines{};
    EXPECT_EQ(
        scsSensorGetCountedLinesSynch(sensor(), lineLength, 10, 0, 0, device()->pDefaultPrintConfig, nullptr, &lines),
        result);
    EXPECT_EQ(lines.length, 10 * lineLength);
    pal::deallocate(lines.pData);
  }
}

}  // namespace
}  // namespace test
