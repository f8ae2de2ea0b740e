#include "scs/device/scsUpdate.h"
#include "scs/device/scsUpdateData.h"
#include "scs/protocol/qebFwCommand.h"
#include "tests/support/sensor/sensorTest.h"

namespace test {
namespace {

ByteVector operator+(ByteVector front, const ByteVector& back) {
  std::ranges::copy(back, std::back_inserter(front));
  return front;
}

// {u32 length, data}
ByteVector counted(const ByteVector& data) {
  ByteVector length(4);
  pal::ByteWriter{length}.u32(data.size());
  return length + data;
}

ByteVector item(uint8_t tag, const ByteVector& data) { return ByteVector{tag, 0} + counted(data); }

const ByteVector kTrailer(256);

// A list entry for the configuration {word, 0x52}; a new unit has 0x51. Its one record makes that 0x61.
ByteVector configEntry(uint8_t word) {
  const ByteVector meta = fromHex("09000000") + ByteVector{word, 0, 0, 0} + fromHex("52000000 00000000");
  const ByteVector record = ByteVector{'Q', 'C', 'F', 'G'} + fromHex("01000000 61000000 52000000 00000000");
  return counted(item(3, meta) + item(4, counted(record)) + kTrailer);
}

struct Update : SensorTest {
  void start(const sim::Model& model, bool inBootLoader = false) {
    ASSERT_OK(open(model));
    sim::setBootLoaderMode(inBootLoader);
    ASSERT_OK(initialize());
  }

  bool needed() {
    uint32_t status = 2;
    EXPECT_OK(scsSensorUpdateInit(sensor(), nullptr, nullptr, &status));
    return status == 1;
  }

  static size_t recordsSent() { return std::ranges::count(sim::commandIds(), QEBFW_CMD_BOOTLDR_PATCH); }
};

TEST_F(Update, ReplacesOldFirmwareAndKeepsTheOwnership) {
  ASSERT_OK(bringUp("area-old"));
  sim::clearLogs();
  ASSERT_TRUE(needed());
  ASSERT_OK(update());
  EXPECT_EQ(toHex(stepStatuses()), "0203020301");
  EXPECT_EQ(recordsSent(), 2U);
  EXPECT_EQ(sim::status().firmwareBuild, 76U);

  ASSERT_OK(initialize());
  EXPECT_TRUE(sim::status().sessionOpen);
  EXPECT_FALSE(needed());
}

TEST_F(Update, ConcernsOnlyAnOlderBuildOfTheSameVersionAndProduct) {
  sim::Model model = sim::model("area-old");
  model.minor = 1;
  start(model);
  EXPECT_FALSE(needed());

  // The image is for another family, so there is nothing to send; but a sensor in its boot loader is taken out.
  model.productType = '8';
  start(model);
  EXPECT_FALSE(needed());
  sim::Model sound = sim::model("area");
  sound.productType = '8';
  start(sound, true);
  ASSERT_TRUE(needed());
  ASSERT_OK(update());
  EXPECT_EQ(toHex(stepStatuses()), "0301");
  EXPECT_EQ(recordsSent(), 0U);
}

TEST_F(Update, FirstLetsASensorFoundInItsBootLoaderTryItsFirmware) {
  start(sim::model("area"), true);
  ASSERT_TRUE(needed());
  ASSERT_OK(update());
  EXPECT_EQ(toHex(stepStatuses()), "0301");
  EXPECT_EQ(recordsSent(), 0U);

  start(sim::model("area-old"), true);
  ASSERT_TRUE(needed());
  ASSERT_OK(update());
  EXPECT_EQ(sim::status().firmwareBuild, 76U);
}

TEST_F(Update, ReportsARejectedRecordOnlyAfterLeavingTheBootLoader) {
  start(sim::model("area-old"));
  ASSERT_TRUE(needed());
  sim::failCommand(QEBFW_CMD_BOOTLDR_PATCH, 0x044F, 1, 1);
  EXPECT_EQ(update(), QEB_RESULT_GEN_SIGNATURE_VERIFICATION_FAILED);
  EXPECT_EQ(toHex(stepStatuses()), "02030203");
  EXPECT_FALSE(sim::status().inBootLoader);
  EXPECT_EQ(sim::status().firmwareBuild, 75U);
  EXPECT_EQ(sensor()->pUpdateContext, nullptr);
}

TEST_F(Update, EndsWhenTheBootLoaderCannotBeLeft) {
  start(sim::model("area-old"));
  ASSERT_TRUE(needed());
  const qebBlobData_s none{};
  qebBlobData_s output{};
  uint8_t state = 0;
  for (int call = 0; call < 3; ++call) {
    ASSERT_OK(scsSensorUpdateProcess(sensor(), &state, &none, &output));
    if (state == SCS_STEP_RESTART_SENSOR) {
      ASSERT_OK(restartSensor());
    }
  }
  // Only the request to leave fails; the version could still be read.
  sim::glitchAt(1, sim::Glitch::FailTransfer);
  EXPECT_NE(scsSensorUpdateProcess(sensor(), &state, &none, &output), QEB_RESULT_OK);
  EXPECT_EQ(sensor()->pUpdateContext, nullptr);
}

TEST_F(Update, AppliesTheConfigurationThatCouldNotBeCheckedInTheBootLoader) {
  const ByteVector list = configEntry(0x50) + configEntry(0x51);
  start(sim::model("area"), true);
  ASSERT_TRUE(needed());
  // As for a sensor whose firmware would not start: the update goes straight on to sending it.
  scsUpdateContext_t& context = *sensor()->pUpdateContext;
  context.step = 3;
  context.cfgData = pal::blobOf(list);
  qebBlobData_s entry{};
  ASSERT_OK(_scsSensorCheckForCfgUpdate(sensor(), &context.cfgData, &entry, &context.pendingFlags));

  ASSERT_OK(update());
  EXPECT_EQ(toHex(stepStatuses()), "020302030301");
  EXPECT_EQ(recordsSent(), 3U);

  ASSERT_OK(initialize());
  const qebBlobData_s blob = pal::blobOf(list);
  uint32_t flags = 0;
  ASSERT_OK(_scsSensorCheckForCfgUpdate(sensor(), &blob, &entry, &flags));
  EXPECT_EQ(flags, 0U);
}

TEST_F(Update, RefusesMalformedContainers) {
  start(sim::model("area"), true);
  for (const ByteVector& image : {ByteVector(10), item(1, {}) + kTrailer, item(2, {1, 0}) + kTrailer,
                                  item(2, fromHex("ffffffff 00")) + kTrailer}) {
    const qebBlobData_s blob = pal::blobOf(image);
    uint32_t flags = 0;
    EXPECT_EQ(_scsSensorMfwUpdate(sensor(), &blob), QEB_RESULT_GEN_UNEXPECTED_FORMAT);
    EXPECT_EQ(_scsSensorCheckForMfwUpdate(sensor(), &blob, &flags), QEB_RESULT_GEN_UNEXPECTED_FORMAT);
    const scsCfgMeta_t meta{};
    qebBlobData_s entry{};
    EXPECT_EQ(_scsSensorCfgDataFind(&blob, &entry, &meta), QEB_RESULT_GEN_UNEXPECTED_FORMAT);
  }
  EXPECT_EQ(recordsSent(), 0U);
}

}  // namespace
}  // namespace test
