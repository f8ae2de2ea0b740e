#include <filesystem>

#include "pal/os/palFile.h"
#include "pal/os/palSettings.h"
#include "scs/device/scsPipeTimeouts.h"
#include "scs/security/scsHostPart.h"
#include "scs/security/scsSecMgmt.h"
#include "scs/security/scsSensorCert.h"
#include "securityTest.h"

namespace test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

struct Profile {
  const char* name;
  sim::Model model;
  uint8_t ownedState;
  const char* pairingSteps;
  const char* unpairingSteps;
};
void PrintTo(const Profile& profile, std::ostream* out) { *out << profile.name; }

const Profile kProfiles[] = {
    {"Ecc", sim::model("frame"), 7, "02 02 02 02 02 0202020202 01", "01"},
    {"EccWithFlashPatch", sim::model("square"), 7, "02 02 02 02 02 0202020202 01", "01"},
    {"EccFlashless", withoutFlash("swipe"), 7, "02 02 02 02 02 01", "01"},
    {"Psk", variant("swipe", [](sim::Model& model) { model.psk = true; }), 3, "02 02 02 0202020202 01", "01"},
    {"Lurvik", sim::model("area-flash"), 3, "03 02 02 03 02 0202020202 01", "03 03 01"},
    {"LurvikFlashless", sim::model("area"), 3, "03 02 02 03 02 01", "03 03 01"},
};

struct Ownership : SecurityTest, testing::WithParamInterface<Profile> {};

TEST_P(Ownership, IsTakenKeptOverARestartAndGivenUp) {
  const Profile& profile = GetParam();
  ASSERT_OK(bringUp(profile.model));
  EXPECT_EQ(stepStatuses(), fromHex(profile.pairingSteps));
  EXPECT_EQ(sim::status().securityState, profile.ownedState);
  EXPECT_EQ(sim::status().resumedHandshakes, 1U) << "start-up after pairing";
  EXPECT_TRUE(commandsAreProtected());
  close();
  EXPECT_FALSE(sim::status().sessionOpen);

  ASSERT_OK(open(profile.model));
  ASSERT_OK(initialize());
  EXPECT_TRUE(commandsAreProtected());
  EXPECT_EQ(timesSent(QEBFW_CMD_TAKE_OWNERSHIP_EX2), 0U);

  ASSERT_OK(unpair());
  EXPECT_EQ(stepStatuses(), fromHex(profile.unpairingSteps));
  EXPECT_EQ(scsIsRawPartitionExistInPersistentStorage(sensor()), 0U);
  ASSERT_OK(restartSensor());
  ASSERT_OK(initialize());
  scsSecurityInfo_t info{};
  ASSERT_OK(scsSecMgmtGetInfo(sensor(), &info));
  EXPECT_EQ(info.owned, 0U);
  EXPECT_EQ(info.ownable, 1U);
  EXPECT_FALSE(inSession());

  ASSERT_OK(pair());
  EXPECT_TRUE(commandsAreProtected());
}

INSTANTIATE_TEST_SUITE_P(Profiles, Ownership, testing::ValuesIn(kProfiles), testing::PrintToStringParamName());

struct Pairing : SecurityTest {
  qebResult_t start(const sim::Model& model, uint32_t unit = 1) {
    QEB_CHECK(open(model, unit));
    return initialize();
  }

  qebResult_t step(const ByteVector& context = {}) {
    const qebBlobData_s input = pal::blobOf(context);
    qebBlobData_s output{};
    uint8_t status = 0;
    return scsSecMgmtDoPair(sensor(), &status, &input, &output);
  }
};

TEST_F(Pairing, FormatsEveryPartitionInsideTheSessionAndRestoresTheTimeouts) {
  ASSERT_OK(bringUp("frame"));
  ByteVector formatted;
  for (const sim::Command& command : sim::commands()) {
    if (command.id() == QEBFW_CMD_STORAGE_PART_FORMAT && command.secure) formatted.push_back(command.request[1]);
  }
  EXPECT_THAT(formatted, ElementsAre(1, 2, 5, 6, 4));

  uint32_t requestMs = 0;
  uint32_t replyMs = 0;
  ASSERT_OK(scsSensorSetPipeTimeouts(sensor(), 1, 1, &requestMs, &replyMs));
  EXPECT_EQ(requestMs, 500U);
  EXPECT_EQ(replyMs, 3000U);
}

TEST_F(Pairing, LeavesTheSessionBehindWhenItEntersTheBootLoader) {
  ASSERT_OK(bringUp("area"));
  ASSERT_OK(step());
  ASSERT_OK(restartSensor());
  EXPECT_OK(step());
  EXPECT_EQ(sim::commands().back().id(), QEBFW_CMD_BOOTLDR_PATCH);
}

TEST_F(Pairing, WorksOnASensorFoundInItsBootLoader) {
  ASSERT_OK(open(sim::model("area-flash")));
  sim::setBootLoaderMode(true);
  ASSERT_OK(initialize());
  ASSERT_OK(pair());
  EXPECT_EQ(stepStatuses().front(), SCS_STEP_CALL_AGAIN);
  EXPECT_TRUE(commandsAreProtected());
}

TEST_F(Pairing, WorksWithAHostKeyWhoseTopByteIsZero) {
  ASSERT_OK(start(withoutFlash("frame")));
  ASSERT_OK(step());
  pal::SecretBuffer scalar;
  do {
    ASSERT_OK(step({SCS_PAIR_PREPARE_PARAMS, 0, 0, 0}));
    ASSERT_OK(scs::readHostSecret(sensor(), SCS_HOST_PART_HOST_PRIVATE_KEY, scalar));
    ASSERT_EQ(scalar.size(), 32U);
  } while (scalar[31] != 0);
  ASSERT_OK(pair());
  EXPECT_TRUE(commandsAreProtected());
}

TEST_F(Pairing, ResetsTheOwnershipOfASensorInTheUnknownState) {
  ASSERT_OK(open(sim::model("frame")));
  sim::setSecurityState(15);
  ASSERT_EQ(initialize(), QEB_RESULT_SENSOR_NO_SECURE_SESSION);
  ASSERT_OK(unpair());
  EXPECT_EQ(sim::status().securityState, 2);

  sim::clearLogs();
  ASSERT_OK(unpair());
  EXPECT_THAT(sim::commandIds(), ElementsAre(QEBFW_CMD_GET_VERSION));
  EXPECT_EQ(_scsSecMgmtResetOwnerSendCommand(sensor()), QEB_RESULT_GEN_INVALID_VALUE);
}

TEST_F(Pairing, RefusesAMalformedInputContext) {
  ASSERT_OK(bringUp("frame"));
  sim::clearLogs();
  for (const char* context : {"07", "070000", "09000000", "03000000", "03000000 0102030405060708", "07000000 05000000",
                              "07000000 0200", "07000000 02000000 00"}) {
    EXPECT_EQ(step(fromHex(context)), QEB_RESULT_GEN_BAD_PARAM) << context;
    EXPECT_EQ(sensor()->pPairState, nullptr);
  }
  EXPECT_THAT(sim::commandIds(), ElementsAre());

  ASSERT_OK(step(fromHex("07000000 02000000")));
  EXPECT_EQ(sim::commands().front().request, fromHex("3f 05"));
}

TEST_F(Pairing, IsNotDoneWhenTheOnlyCopyOfTheKeysCannotBeSaved) {
  ASSERT_OK(start(sim::model("area")));
  for (int call = 0; call < 5; ++call) {
    ASSERT_OK(step());
    if (call == 0 || call == 3) {
      ASSERT_OK(restartSensor());
    }
  }
  std::filesystem::remove_all(pal::NativePath{"/data/quillmar"}.c_str());
  EXPECT_EQ(step(), QEB_RESULT_SYS_FILE_OPEN_FAILED);
}

TEST_F(Pairing, FailsOnAForgedAnswerAndKeepsNothing) {
  // Offsets count from the status word. The ECC certificate starts at 526.
  const struct {
    const char* what;
    const char* model;
    uint8_t command;
    size_t offset;
    uint8_t flip;
  } kForgeries[] = {
      {"sensor's point", "frame", QEBFW_CMD_GET_CERTIFICATE_EX, 526 + 8, 0x01},
      {"signature", "frame", QEBFW_CMD_GET_CERTIFICATE_EX, 526 + 160, 0x01},
      {"signature length", "frame", QEBFW_CMD_GET_CERTIFICATE_EX, 526 + 146, 0x01},
      {"host certificate", "frame", QEBFW_CMD_TAKE_OWNERSHIP_EX2, 6 + 8, 0x01},
      {"wrapped key", "area", QEBFW_CMD_TAKE_OWNERSHIP_EX2, 6 + 40, 0x01},
      {"wrapped key's length", "area", QEBFW_CMD_TAKE_OWNERSHIP_EX2, 2, 0x80},
  };
  uint32_t unit = 0;
  for (const auto& forgery : kForgeries) {
    SCOPED_TRACE(forgery.what);
    ASSERT_OK(start(sim::model(forgery.model), ++unit));
    sim::editReplies([&](pal::Bytes request, sim::Bytes& reply) {
      if (request[0] == forgery.command) reply.at(forgery.offset) ^= forgery.flip;
    });
    EXPECT_NE(pair(), QEB_RESULT_OK);
    EXPECT_FALSE(inSession());
    EXPECT_EQ(sensor()->pPairState, nullptr);
    EXPECT_EQ(scsSensorHostPartitionIsOpened(sensor()), 0U);
    EXPECT_EQ(timesSent(QEBFW_CMD_STORAGE_PART_FORMAT), 0U);
  }
}

TEST_F(Pairing, FailsForASensorThatNoKeyVouchesFor) {
  ASSERT_OK(start(variant("frame", [](sim::Model& model) { model.production = true; })));
  EXPECT_NE(pair(), QEB_RESULT_OK);
  EXPECT_FALSE(inSession());

  ASSERT_OK(start(variant("area", [](sim::Model& model) { model.production = true; })));
  EXPECT_EQ(pair(), QEB_RESULT_GEN_BAD_PARAM);
  EXPECT_THAT(log(), HasSubstr("SS Public Key not found"));
  EXPECT_EQ(sim::status().securityState, 2) << "owned with a key that nobody has";
}

TEST_F(Pairing, SurvivesRunningOutOfMemoryAnywhere) {
  uint32_t unit = 0;
  for (const char* model : {"frame", "area"}) {
    // A stride keeps the sweep short; neighbouring allocations mostly fail along the same path.
    for (uint32_t allocation = 1;; allocation += 7) {
      // Each unit is paired on a phone of its own. What the earlier ones left in the settings, such as the note of a
      // take-over whose pairing failed, would make every later pairing longer than the stride, and the sweep endless.
      std::filesystem::remove(pal::NativePath{pal::kSettingsFile}.c_str());
      ASSERT_OK(start(sim::model(model), ++unit));
      qebResult_t result = QEB_RESULT_OK;
      {
        const FailingAllocation failing{allocation};
        result = pair();
        if (!failing.struck()) break;
      }
      if (result != QEB_RESULT_OK) continue;
      ASSERT_OK(open(sim::model(model), unit));
      ASSERT_OK(initialize()) << "pairing said done without allocation " << allocation;
    }
  }
}

TEST_F(Pairing, HandsOutTheValidatedCertificateOfEitherKind) {
  ByteVector record(SCS_SENSOR_CERT_RECORD_SIZE);
  ASSERT_OK(bringUp("frame"));
  ASSERT_OK(scsSecMgmtGetSensorCertificate(sensor(), record.data()));
  scs::EccCertificate ecc{};
  ASSERT_OK(scs::readHostEntry(sensor(), SCS_HOST_PART_SENSOR_ECC_CERT, ecc));
  EXPECT_EQ(toHex(pal::Bytes{record}.first(4 + 144)), "01000000" + toHex(pal::Bytes{ecc}.first(144)));
  EXPECT_EQ(sim::status().patchPhases, 0U);

  ASSERT_OK(bringUp("tall"));
  ASSERT_OK(scsSecMgmtGetSensorCertificate(sensor(), record.data()));
  ByteVector modulus(256);
  ASSERT_OK(scs::readHostEntry(sensor(), SCS_HOST_PART_SENSOR_RSA_MODULUS, modulus));
  EXPECT_EQ(toHex(pal::Bytes{record}.first(8)), "0000000000010000");
  EXPECT_EQ(toHex(pal::Bytes{record}.subspan(12, 256)), toHex(modulus));

  const uint8_t* rsa = &record[4];
  EXPECT_OK(scsSensorValidateCertificate(sensor(), rsa, ecc.data()));
  record[4] = 1;  // a body of 257 bytes
  EXPECT_EQ(scsSensorValidateCertificate(sensor(), rsa, ecc.data()), QEB_RESULT_GEN_UNEXPECTED_FORMAT);
  record[4] = 0;
  record[100] ^= 1;
  EXPECT_NE(scsSensorValidateCertificate(sensor(), rsa, ecc.data()), QEB_RESULT_OK);
}

}  // namespace
}  // namespace test
