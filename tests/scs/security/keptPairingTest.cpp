// Start-up's 204 makes the service give up the ownership, so only keys that are really unusable may lead to it.
#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <string_view>

#include "pal/os/palSettings.h"
#include "scs/security/scsHostPart.h"
#include "securityTest.h"

namespace {
bool gRefuseSettings = false;
}  // namespace

extern "C" {
int __real_openat64(int folder, const char* path, int flags, mode_t mode);
int __wrap_openat64(int folder, const char* path, int flags, mode_t mode) {
  const std::string_view name{path};  // in the folder that `folder` holds open, or a whole path
  if (gRefuseSettings && (name == "QuillmarPersistentData" || name.ends_with("/QuillmarPersistentData"))) {
    errno = EACCES;
    return -1;
  }
  return __real_openat64(folder, path, flags, mode);
}
}

namespace test {
namespace {

using testing::HasSubstr;
using testing::Not;

constexpr qebResult_t kResetOwnership = QEB_RESULT_SENSOR_NO_SECURE_SESSION;

struct KeptPairing : SecurityTest {
  // Leaves the next start-up to read the stored keys and run a full handshake.
  void forgetSession() {
    EXPECT_OK(restartSensor());
    EXPECT_OK(scsTLSSessionClose(device(), 0));
    EXPECT_OK(scsSensorStorageClose(sensor()));
  }

  testing::AssertionResult stillPaired() {
    forgetSession();
    if (const qebResult_t result = initialize(); result != QEB_RESULT_OK) return testing::AssertionFailure() << result;
    return commandsAreProtected();
  }

  static qebResult_t setBaseKey(uint32_t length) {
    return palSetPersistentDataBinaryValue(pal::kKeySecurity, "baseKey", ByteVector(length, 7).data(), length);
  }
};

TEST_F(KeptPairing, SurvivesRunningOutOfMemoryAnywhere) {
  for (const sim::Model& model : {sim::model("strip"), sim::model("tall"), withoutFlash("frame")}) {
    ASSERT_OK(bringUp(model));
    for (uint32_t allocation = 1;; ++allocation) {
      forgetSession();
      const FailingAllocation failing{allocation};
      ASSERT_NE(initialize(), kResetOwnership) << "allocation " << allocation;
      if (!failing.struck()) break;
    }
    EXPECT_TRUE(stillPaired());
  }
  EXPECT_THAT(log(), Not(HasSubstr("No usable keys."))) << "the second reading hid a wrong verdict";
}

TEST_F(KeptPairing, SurvivesAResetOrAFailureAtAnyTransfer) {
  ASSERT_OK(bringUp("strip"));
  forgetSession();
  sim::logTransfers(true);
  ASSERT_OK(initialize());
  const size_t transfers = sim::transfers().size();
  sim::logTransfers(false);

  for (const sim::Glitch glitch : {sim::Glitch::Reset, sim::Glitch::FailTransfer}) {
    for (size_t transfer = 1; transfer <= transfers; ++transfer) {
      forgetSession();
      sim::glitchAt(transfer, glitch);
      ASSERT_NE(initialize(), kResetOwnership) << "transfer " << transfer;
    }
  }
  EXPECT_TRUE(stillPaired());
}

TEST_F(KeptPairing, SurvivesABitFlippedInAClearReply) {
  const struct {
    const char* what;
    uint8_t command;
    size_t at;
    uint8_t bit;
  } kFlips[] = {
      {"state unknown", QEBFW_CMD_GET_VERSION, 37, 0x8},
      {"state of another kind", QEBFW_CMD_GET_VERSION, 37, 0x4},
      {"no host partition", QEBFW_CMD_STORAGE_INFO_GET, 16, 0x8},
      {"damaged entry", QEBFW_CMD_STORAGE_PART_READ, 100, 0x1},
  };
  ASSERT_OK(bringUp("frame"));
  for (const auto& flip : kFlips) {
    SCOPED_TRACE(flip.what);
    forgetSession();
    ASSERT_OK(scsSensorStorageOpen(sensor()));
    sim::clearLogs();
    bool done = false;
    sim::editReplies([&](pal::Bytes request, sim::Bytes& reply) {
      if (request[0] == flip.command && !std::exchange(done, true)) reply.at(flip.at) ^= flip.bit;
    });
    EXPECT_OK(initialize());
    sim::editReplies(nullptr);
    EXPECT_EQ(timesSent(QEBFW_CMD_GET_VERSION), 2U);
    EXPECT_TRUE(commandsAreProtected());
  }
}

// A bit flipped on its way spoils one handshake, which the sensor may refuse as it refuses a stranger's keys. Only the
// stranger's are refused again, so no flip may count as a refused pairing.
TEST_F(KeptPairing, IsNotRefusedForABitFlippedOnTheWay) {
  constexpr uint32_t kBitInFrame = 8 * 60 + 3;  // within the keys of the longest frames
  ASSERT_OK(bringUp("strip"));
  forgetSession();
  sim::logTransfers(true);
  ASSERT_OK(initialize());
  const size_t transfers = sim::transfers().size();
  sim::logTransfers(false);

  for (size_t transfer = 1; transfer <= transfers; ++transfer) {
    forgetSession();
    sim::glitchAt(transfer, sim::Glitch::FlipBit, kBitInFrame);
    const qebResult_t result = initialize();
    ASSERT_NE(result, QEB_RESULT_SENSOR_PAIRING_REFUSED) << "transfer " << transfer;
    ASSERT_NE(result, kResetOwnership) << "transfer " << transfer;
  }
  EXPECT_THAT(log(), HasSubstr("TLS Alert received: level = 2; description = 40")) << "a flip reached the keys";
  EXPECT_TRUE(stillPaired());
}

// A flash-less sensor that counted as unowned would be paired anew, over the keys that are still in the file.
// Permissions do not stop root, so the open of the settings fails as they would for another user.
TEST_F(KeptPairing, SurvivesSettingsThatCannotBeRead) {
  for (const sim::Model& model : {sim::model("strip"), sim::model("area"), withoutFlash("frame")}) {
    ASSERT_OK(bringUp(model));
    forgetSession();
    gRefuseSettings = true;
    EXPECT_EQ(initialize(), QEB_RESULT_SYS_FILE_OPEN_FAILED);
    gRefuseSettings = false;
    EXPECT_TRUE(stillPaired());
  }
}

TEST_F(KeptPairing, IsGivenUpOnlyForKeysThatAreWrongOrMissing) {
  ASSERT_OK(open(sim::model("strip")));
  ASSERT_OK(setBaseKey(31));
  EXPECT_EQ(initialize(), QEB_RESULT_SYS_FILE_READ_FAILED);
  ASSERT_OK(setBaseKey(32));
  EXPECT_EQ(initialize(), kResetOwnership);

  ASSERT_OK(palRemovePersistentDataValue(pal::kKeySecurity, "baseKey"));
  EXPECT_TRUE(stillPaired());
  forgetSession();
  sim::setPartition(1, sim::Bytes(sim::partition(1).size(), 0xFF));
  EXPECT_EQ(initialize(), kResetOwnership);
}

}  // namespace
}  // namespace test
