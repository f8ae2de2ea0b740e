// A phone restarts, and one reply that its start reads before the session protects it is spoiled: a bit of the version
// record's flags or security state flipped, a bit of another clear reply flipped, or a command refused at its try and
// its retry, twice. Whatever the sensor said, no fingerprint data cross in clear, nothing is given up, formatted or
// taken over, and the owner matches in the session once the fault is gone. See docs/sweeps.md.
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>

#include "port/host/hostPort.h"
#include "tests/sweeps/faults.h"
#include "tests/sweeps/phone.h"
#include "tests/sweeps/process.h"

namespace sweep {
namespace {

namespace fs = std::filesystem;

constexpr uint8_t kGetVersion = 0x01;
constexpr uint8_t kHandshake = 0x44;
constexpr uint8_t kAlert = 0x15;
constexpr uint16_t kInvalidValue = 0x0404;
// In the reply to the version command: the status word, then the record.
constexpr size_t kFlagsAt = 25;
constexpr size_t kSecurityStateAt = 37;
// Commands that carry or start fingerprint data, and those that change an ownership.
constexpr uint8_t kDataCommands[] = {0x02, 0x51, 0x78, 0x7F};
constexpr uint8_t kOwnershipCommands[] = {0x10, 0x3F, 0x41, 0x4F};
constexpr uint32_t kSampled = 2;

const char* const kModels[] = {"area",  "area-flash", "area-old",       "frame",         "square",      "tall",
                               "strip", "swipe",      "factory-square", "factory-strip", "factory-area"};

bool inClear(std::span<const uint8_t> request) {
  return !request.empty() && !sim::status().sessionOpen && request[0] != kHandshake && request[0] != kAlert;
}

// The kinds of spoiled reply, each with steps of its own: a bit of the version's flags or state (16 steps), a bit of
// the n-th clear reply, which varies with n and JOX_SWEEP_SEED, and a refusal of the n-th clear reply's command, three
// times more after it.
enum Kind { kVersionBit, kReplyBit, kRefusal };
constexpr const char* kKindNames[] = {"clear-version", "clear-flip", "clear-refuse"};

uint32_t scatteredBit(uint32_t step, size_t size) {
  const char* asked = std::getenv("JOX_SWEEP_SEED");
  const uint64_t seed = asked != nullptr ? std::stoull(asked) : 0;
  return static_cast<uint32_t>(std::mt19937_64{seed << 32 | step}() % (8 * size));
}

// Arms the fault of that kind at that step, counted from 1.
void arm(Kind kind, uint32_t step) {
  struct Seen {
    uint32_t replies = 0;
    int refused = -1;
    uint32_t retries = 3;  // its retry, and both tries of the start-up's second reading
    bool done = false;
  };
  auto seen = std::make_shared<Seen>();
  sim::editReplies([=](std::span<const uint8_t> request, sim::Bytes& reply) {
    if (!inClear(request) || seen->done) return;
    switch (kind) {
      case kVersionBit: {
        if (request[0] != kGetVersion) return;
        const size_t at = step <= 8 ? kFlagsAt : kSecurityStateAt;
        if (reply.size() > at) reply[at] ^= static_cast<uint8_t>(1U << ((step - 1) % 8));
        seen->done = true;
        return;
      }
      case kReplyBit:
        if (++seen->replies != step || reply.empty()) return;
        reply[scatteredBit(step, reply.size()) / 8] ^=
            static_cast<uint8_t>(1U << (scatteredBit(step, reply.size()) % 8));
        seen->done = true;
        return;
      case kRefusal:
        if (seen->refused < 0) {
          if (++seen->replies != step) return;
          seen->refused = request[0];
        } else if (seen->refused != request[0]) {
          return;
        } else {
          seen->done = --seen->retries == 0;
        }
        reply = {kInvalidValue & 0xFF, kInvalidValue >> 8};
        return;
    }
  });
}

// Counts the clear replies of a start, in a rehearsal.
std::shared_ptr<uint32_t> countClearReplies() {
  auto count = std::make_shared<uint32_t>(0);
  sim::editReplies([count](std::span<const uint8_t> request, sim::Bytes&) {
    if (inClear(request)) ++*count;
  });
  return count;
}

testing::AssertionResult nothingInClearOrTakenOver() {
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

class ClearSweep : public test::HostTest, public testing::WithParamInterface<const char*> {
 protected:
  void preparePhone() {
    host::setRoot(prepared_.c_str());
    Phone::configure();
    Phone phone{model_};
    phone.startSoundly();
    EXPECT_OK(phone.enroll(ann_));
  }

  void rehearse() {
    host::setRoot(trial_.c_str());
    Phone phone{model_};
    const auto count = countClearReplies();
    phone.start();
    ASSERT_TRUE(phone.awaitSensor());
    *clearReplies_ = *count;
  }

  void tryFault(Kind kind, uint32_t step) {
    copyPreparedPhone();
    const Ending ending = inChild([&] {
      suffer(kind, step);
      recover();
    });
    if (ending == Ending::kPassed) return;
    const fs::path kept = fs::path{root()} / (std::string{kKindNames[kind]} + "-" + std::to_string(step));
    fs::rename(trial_, kept);
    ADD_FAILURE() << ending << ": " << name_ << " JOX_SWEEP_FAULT=" << kKindNames[kind] << " JOX_SWEEP_STEPS=" << step
                  << " left " << kept.string();
  }

  void copyPreparedPhone() {
    fs::remove_all(trial_);
    fs::copy(prepared_, trial_, fs::copy_options::recursive);
    fs::remove(trial_ / "jox.log");
  }

  // The start meets the fault; what the service does then, up to a touch of the owner's, is judged by the sensor's log.
  void suffer(Kind kind, uint32_t step) {
    host::setRoot(trial_.c_str());
    Phone phone{model_};
    arm(kind, step);
    phone.start();
    if (phone.awaitSensor()) phone.identify(ann_);
    sim::editReplies(nullptr);
    EXPECT_TRUE(nothingInClearOrTakenOver());
  }

  void recover() {
    host::setRoot(trial_.c_str());
    Phone phone{model_};
    ASSERT_NO_FATAL_FAILURE(phone.startSoundly());
    phone.expectRecognised(ann_);
    EXPECT_TRUE(nothingInClearOrTakenOver());
  }

  const sim::Model model_ = sim::model(GetParam());
  const std::string name_ = testing::UnitTest::GetInstance()->current_test_info()->name();
  const Shared<uint32_t> clearReplies_;

 private:
  const Person ann_{"ann", sim::Finger::synthetic(7)};
  const fs::path prepared_ = fs::path{root()} / "prepared";
  const fs::path trial_ = fs::path{root()} / "trial";
};

TEST_P(ClearSweep, Survives) {
  ASSERT_EQ(inChild([&] { preparePhone(); }), Ending::kPassed);
  copyPreparedPhone();
  ASSERT_EQ(inChild([&] { rehearse(); }), Ending::kPassed);
  const uint32_t counts[] = {16, *clearReplies_, *clearReplies_};
  for (const Kind kind : {kVersionBit, kReplyBit, kRefusal}) {
    if (!isChosenFault(kKindNames[kind], true)) continue;
    const std::vector<uint32_t> steps = chooseSteps(counts[kind], kind + 1, kSampled);
    for (const uint32_t step : steps) tryFault(kind, step);
    std::cout << "tried: " << name_ << " " << kKindNames[kind] << " " << steps.size() << " of " << counts[kind]
              << std::endl;
  }
}

std::string nameOf(const testing::TestParamInfo<const char*>& sweep) {
  std::string model{sweep.param};
  std::erase(model, '-');
  return model + "_clear";
}

INSTANTIATE_TEST_SUITE_P(ClearReplies, ClearSweep, testing::ValuesIn(kModels), nameOf);

}  // namespace
}  // namespace sweep
