// What the sensor says before the session comes in clear. One bit of its version record or one refusal must not have a
// paired sensor served over the plain link, its ownership given up (204), or another owner's sensor served.
#include "pairedElsewhere.h"

namespace test {
namespace {

constexpr qebResult_t kResetOwnership = QEB_RESULT_SENSOR_NO_SECURE_SESSION;
// In the reply to the version command: the status word, then the record.
constexpr size_t kFlagsAt = 25;
constexpr size_t kSecurityStateAt = 37;
constexpr uint8_t kHasFlash = 0x02;

const char* const kModels[] = {"area",  "area-flash", "area-old",       "frame",         "square",      "tall",
                               "strip", "swipe",      "factory-square", "factory-strip", "factory-area"};

struct Flip {
  size_t at;
  uint8_t bit;
};
// Each bit of the state, which makes it unowned, unknown or another kind of owned, and the flash flag.
constexpr Flip kFlips[] = {{kSecurityStateAt, 0x1},
                           {kSecurityStateAt, 0x2},
                           {kSecurityStateAt, 0x4},
                           {kSecurityStateAt, 0x8},
                           {kFlagsAt, kHasFlash}};

// Flips the bit in the next version record that the sensor sends, and in no other.
void flipInTheNextVersion(const Flip& flip) {
  auto done = std::make_shared<bool>(false);
  sim::editReplies([flip, done](pal::Bytes request, sim::Bytes& reply) {
    if (request[0] != QEBFW_CMD_GET_VERSION || reply.size() <= flip.at || std::exchange(*done, true)) return;
    reply[flip.at] ^= flip.bit;
  });
}

using ClearReplies = PairedElsewhere;

// The start either opens the session or fails as the link failed; the next one, without the fault, is in the session.
TEST_F(ClearReplies, AFlippedBitOfTheVersionNeverServesAPairedSensorInClear) {
  for (const char* name : kModels) {
    SCOPED_TRACE(name);
    ASSERT_OK(bringUp(name));
    for (const Flip& flip : kFlips) {
      SCOPED_TRACE(testing::Message() << "byte " << flip.at << ", bit " << int{flip.bit});
      forgetSession();
      flipInTheNextVersion(flip);
      const qebResult_t result = initialize();
      sim::editReplies(nullptr);
      if (result == QEB_RESULT_OK) {
        EXPECT_TRUE(commandsAreProtected());
      } else {
        EXPECT_NE(result, kResetOwnership);
        forgetSession();
        EXPECT_OK(initialize());
        EXPECT_TRUE(commandsAreProtected()) << "after " << result;
      }
    }
  }
}

// Every model that can be paired anew: the tall and the strip sensor keep the pairing that they got in the factory.
TEST_F(ClearReplies, AFlippedBitOfTheVersionNeverServesAnotherOwnersSensor) {
  for (const char* name : kModels) {
    const sim::Model model = sim::model(name);
    if (model.shipped != sim::Shipped::Unowned) continue;
    SCOPED_TRACE(name);
    ASSERT_NO_FATAL_FAILURE(handToAnotherOwner(model));
    for (const Flip& flip : {Flip{kSecurityStateAt, 0x1}, Flip{kSecurityStateAt, 0x8}, Flip{kFlagsAt, kHasFlash}}) {
      SCOPED_TRACE(testing::Message() << "byte " << flip.at << ", bit " << int{flip.bit});
      forgetSession();
      flipInTheNextVersion(flip);
      const qebResult_t result = initialize();
      sim::editReplies(nullptr);
      EXPECT_NE(result, QEB_RESULT_OK);
      EXPECT_NE(result, kResetOwnership);
    }
  }
}

// A refusal of the flash's table or of the host partition says nothing about the keys: the start fails with it, and
// the next start finds the pairing.
TEST_F(ClearReplies, ARefusedReadOfTheKeysIsNoVerdictOnThem) {
  for (const char* name : kModels) {
    const sim::Model model = sim::model(name);
    if (!model.flash) continue;
    SCOPED_TRACE(name);
    ASSERT_OK(bringUp(model));
    for (const uint8_t command : {QEBFW_CMD_STORAGE_INFO_GET, QEBFW_CMD_STORAGE_PART_READ}) {
      SCOPED_TRACE(int{command});
      forgetSession();
      sim::failCommand(command, 0x0404, sim::kForever);
      EXPECT_EQ(initialize(), QEB_RESULT_GEN_INVALID_VALUE);
      sim::failCommand(command, 0, 0);
      forgetSession();
      EXPECT_OK(initialize());
      EXPECT_TRUE(commandsAreProtected());
    }
  }
}

}  // namespace
}  // namespace test
