// A bit of the version record that the sensor sends in clear, flipped at the start of a recovery, as a flex cable that
// is pressed would flip it: the service goes on serving its paired sensor in the session, and takes nothing over.
#include <algorithm>
#include <memory>

#include "tests/support/service/serviceTest.h"

namespace {

constexpr uint64_t kFinger = 7;
constexpr uint8_t kGetVersion = 0x01;
// In the reply to the version command: the status word, then the record.
constexpr size_t kFlagsAt = 25;
constexpr size_t kSecurityStateAt = 37;
// Commands that carry or start fingerprint data, and those that change an ownership.
constexpr uint8_t kDataCommands[] = {0x02, 0x51, 0x78, 0x7F};
constexpr uint8_t kOwnershipCommands[] = {0x10, 0x3F, 0x41, 0x4F};

const char* const kModels[] = {"area",  "area-flash", "area-old",       "frame",         "square",      "tall",
                               "strip", "swipe",      "factory-square", "factory-strip", "factory-area"};

struct Flip {
  size_t at;
  uint8_t bit;
};
// Unowned or unknown on every model, and without flash.
constexpr Flip kFlips[] = {{kSecurityStateAt, 0x1}, {kSecurityStateAt, 0x8}, {kFlagsAt, 0x02}};

struct ClearVersion : test::ServiceTest {
  static void flipInTheNextVersion(const Flip& flip) {
    auto done = std::make_shared<bool>(false);
    sim::editReplies([flip, done](pal::Bytes request, sim::Bytes& reply) {
      if (request[0] != kGetVersion || reply.size() <= flip.at || std::exchange(*done, true)) return;
      reply[flip.at] ^= flip.bit;
    });
  }

  static testing::AssertionResult nothingInClearOrTakenOver() {
    for (const sim::Command& command : sim::commands()) {
      if (std::ranges::count(kOwnershipCommands, command.id()) != 0) {
        return testing::AssertionFailure() << "ownership command " << int{command.id()};
      }
      if (!command.secure && std::ranges::count(kDataCommands, command.id()) != 0) {
        return testing::AssertionFailure() << "command " << int{command.id()} << " in clear";
      }
    }
    return testing::AssertionSuccess();
  }
};

TEST_F(ClearVersion, AtARecoveryServesThePairedSensorInItsSession) {
  for (const char* name : kModels) {
    SCOPED_TRACE(name);
    newPhone(name);
    start(name);
    ASSERT_OK(enroll("alice", 1, kFinger));
    for (const Flip& flip : kFlips) {
      SCOPED_TRACE(testing::Message() << "byte " << flip.at << ", bit " << int{flip.bit});
      sim::clearLogs();
      flipInTheNextVersion(flip);
      sim::reset();
      EXPECT_EQ(identify(kFinger), "alice 1");
      EXPECT_TRUE(nothingInClearOrTakenOver());
      sim::editReplies(nullptr);
    }
  }
}

// The firmware refuses the read of the host partition at the first two start-ups of a service, each time at its retry
// too: the recovery tries again, no ownership is given up or taken, and alice matches in the session once it answers.
TEST_F(ClearVersion, ARefusedReadOfTheKeysCostsNoPairing) {
  constexpr uint8_t kPartitionRead = 0x40;
  constexpr uint16_t kInvalidValue = 0x0404;
  for (const char* name : kModels) {
    const sim::Model model = sim::model(name);
    if (!model.flash) continue;
    SCOPED_TRACE(name);
    newPhone(name);
    start(model);
    ASSERT_OK(enroll("alice", 1, kFinger));
    // The phone restarts, and its first start-up meets the refusals.
    stop();
    sim::install(model);
    sim::failCommand(kPartitionRead, kInvalidValue, 4);
    const qeb::qebInterface_t client{"test", &listener};
    ASSERT_OK(CreateInterface(&client, &service));
    std::string identity;
    for (int attempt = 0; attempt < 3 && identity != "alice 1"; ++attempt) identity = identify(kFinger);
    EXPECT_EQ(identity, "alice 1");
    EXPECT_TRUE(nothingInClearOrTakenOver());
  }
}

}  // namespace
