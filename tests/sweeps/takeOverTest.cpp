// A phone killed while it takes over a sensor without flash, after it noted the take-over in its settings and before
// the sensor's answer reached it. Its next start in the same run of the phone gives its own lost take-over up and pairs
// the sensor again; but a sensor that has been in another phone since, and was paired there, is that phone's, and the
// note must not take it back.
#include <csignal>
#include <filesystem>

#include "port/host/hostPort.h"
#include "tests/sweeps/phone.h"
#include "tests/sweeps/process.h"

namespace sweep {
namespace {

namespace fs = std::filesystem;

constexpr uint8_t kTakeOwnership = 0x4F;
constexpr uint8_t kUnowned = 2;
constexpr std::string_view kRefusal = "it is owned by other keys";
constexpr std::string_view kOwnTakeOver = "for a take-over of this host's own whose answer was lost";
constexpr std::string_view kEarlierRun = "was sent before the phone last started, and explains no refusal";
// Each run of a phone has its own; it is gone when the phone is switched off.
constexpr char kBootId[] = "boot_id";

const char* const kModelsWithoutFlash[] = {"area", "area-old", "factory-area", "factory-square"};

class TakeOver : public test::HostTest, public testing::WithParamInterface<const char*> {
 protected:
  // Ann has enrolled on phone A, whose sensor has lost its owner since, while the settings still hold its pairing.
  void prepare() {
    ASSERT_EQ(inChild([&] {
                host::setRoot(a_.c_str());
                Phone::configure();
                Phone phone{model_};
                phone.startSoundly();
                EXPECT_OK(phone.enroll(ann_));
                sim::setSecurityState(kUnowned);
              }),
              Ending::kPassed);
  }

  // A's next start pairs the sensor anew, and is killed as the sensor answers the take-over.
  void killAtTheTakeOversAnswer() {
    const Ending ending = inChild([&] {
      host::setRoot(a_.c_str());
      Phone phone{model_};
      sim::editReplies([](std::span<const uint8_t> request, sim::Bytes&) {
        if (!request.empty() && request.front() == kTakeOwnership) std::raise(SIGKILL);
      });
      phone.start();
    });
    ASSERT_EQ(ending, Ending::kKilled) << "no take-over was sent";
  }

  // The sensor's flash, ownership and OTP go from one phone's root to the other's.
  static void moveSensor(const fs::path& from, const fs::path& to) {
    for (const auto& entry : fs::recursive_directory_iterator{from}) {
      if (entry.path().extension() != ".state") continue;
      const fs::path target = to / fs::relative(entry.path(), from);
      fs::create_directories(target.parent_path());
      fs::rename(entry.path(), target);
    }
  }

  std::string logOf(const fs::path& phone) const { return test::readFile((phone / "jox.log").string()); }

  const sim::Model model_ = sim::model(GetParam());
  const fs::path a_ = fs::path{root()} / "a";
  const fs::path b_ = fs::path{root()} / "b";
  const Person ann_{"ann", sim::Finger::synthetic(7)};
  const Person bob_{"bob", sim::Finger::synthetic(8)};
};

TEST_P(TakeOver, LostToAKillIsGivenUpAndMadeAgainByTheNextStart) {
  ASSERT_NO_FATAL_FAILURE(prepare());
  ASSERT_NO_FATAL_FAILURE(killAtTheTakeOversAnswer());
  EXPECT_EQ(inChild([&] {
              host::setRoot(a_.c_str());
              Phone phone{model_};
              phone.startSoundly();
              phone.expectRecognised(ann_);
            }),
            Ending::kPassed);
  const std::string log = logOf(a_);
  EXPECT_NE(log.find(kOwnTakeOver), std::string::npos) << "the note was not read";
  EXPECT_EQ(log.find(kRefusal), std::string::npos) << "the phone's own take-over named another owner";
}

// Phone A is switched off, and its sensor goes to phone B, which pairs it. Back in A, it refuses A's pairing for B's
// keys: A names another owner, and B, given its sensor back, recognises bob.
TEST_P(TakeOver, NotedBeforeThePhoneWasSwitchedOffTakesNoSensorFromItsNewOwner) {
  ASSERT_NO_FATAL_FAILURE(prepare());
  ASSERT_NO_FATAL_FAILURE(killAtTheTakeOversAnswer());
  fs::remove(a_ / kBootId);
  moveSensor(a_, b_);
  ASSERT_EQ(inChild([&] {
              host::setRoot(b_.c_str());
              Phone::configure();
              Phone phone{model_};
              phone.startSoundly();
              EXPECT_OK(phone.enroll(bob_));
            }),
            Ending::kPassed);
  moveSensor(b_, a_);

  EXPECT_EQ(inChild([&] {
              host::setRoot(a_.c_str());
              Phone phone{model_};
              phone.start();
              EXPECT_EQ(phone.identify(ann_), QEB_RESULT_SENSOR_UNAVAILABLE);
            }),
            Ending::kPassed);
  const std::string log = logOf(a_);
  EXPECT_NE(log.find(kEarlierRun), std::string::npos) << "the note was not read";
  EXPECT_EQ(log.find(kOwnTakeOver), std::string::npos);
  EXPECT_NE(log.find(kRefusal), std::string::npos) << "no other owner was named";

  moveSensor(a_, b_);
  EXPECT_EQ(inChild([&] {
              host::setRoot(b_.c_str());
              Phone phone{model_};
              phone.startSoundly();
              phone.expectRecognised(bob_);
            }),
            Ending::kPassed);
}

INSTANTIATE_TEST_SUITE_P(WithoutFlash, TakeOver, testing::ValuesIn(kModelsWithoutFlash));

}  // namespace
}  // namespace sweep
