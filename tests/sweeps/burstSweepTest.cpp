// Noise on the link for a span of seconds, in a service that stays up: from a reset of the sensor on, every handshake
// reply that carries a message is spoiled until the span has passed, so that each start-up of the recovery meets it. No
// span can tell such noise from a refusal of the kept keys, and a long one may name another owner; but once it is over,
// alice matches again within the time that a start allows the sensor, without a restart. See docs/sweeps.md.
#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

#include "port/host/hostPort.h"
#include "tests/sweeps/faults.h"
#include "tests/sweeps/phone.h"
#include "tests/sweeps/process.h"

namespace sweep {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint8_t kHandshake = 0x44;
constexpr size_t kBareStatus = 16;  // or an alert: no handshake message
constexpr auto kSpanStep = 250ms;
constexpr uint32_t kSpans = 40;  // up to 10 s
// What a start of the service allows the sensor to come up in.
constexpr auto kOneStart = 9s;
constexpr size_t kMostLogBytes = 1 << 20;
// A sample tries so many spans of each kind, or of one kind only where the build is slow.
#if defined(__arm__) || defined(__SANITIZE_THREAD__)
constexpr uint32_t kSampledSpans = 1;
constexpr bool kOneKind = true;
#elif defined(__SANITIZE_ADDRESS__)
constexpr uint32_t kSampledSpans = 1;
constexpr bool kOneKind = false;
#else
constexpr uint32_t kSampledSpans = 2;
constexpr bool kOneKind = false;
#endif

struct Noise {
  std::string_view name;
  void (*spoil)(sim::Bytes& reply);
};
// A flipped bit in the sensor's first flight has it refuse the host's answer, as it refuses a stranger's keys; a reply
// cut short fails the host's own checks.
constexpr Noise kNoises[] = {
    {"burst-flip", [](sim::Bytes& reply) { reply[reply.size() / 2] ^= 0x10; }},
    {"burst-cut", [](sim::Bytes& reply) { reply.resize(reply.size() - 9); }},
};

class BurstSweep : public test::HostTest, public testing::WithParamInterface<const char*> {
 protected:
  void preparePhone() {
    host::setRoot(prepared_.c_str());
    Phone::configure();
    Phone phone{model_};
    phone.startSoundly();
    EXPECT_OK(phone.enroll(alice_));
  }

  void tryBurst(const Noise& noise, uint32_t step) {
    fs::remove_all(trial_);
    fs::copy(prepared_, trial_, fs::copy_options::recursive);
    fs::remove(trial_ / "jox.log");
    const auto span = step * kSpanStep;
    const Ending ending = inChild([&] { suffer(noise, span); });
    if (ending == Ending::kPassed) return;
    const fs::path kept = fs::path{root()} / (std::string{noise.name} + "-" + std::to_string(step));
    fs::rename(trial_, kept);
    ADD_FAILURE() << ending << ": " << model_.name << " JOX_SWEEP_FAULT=" << noise.name << " JOX_SWEEP_STEPS=" << step
                  << " (" << span.count() << " ms) left " << kept.string();
  }

  void suffer(const Noise& noise, std::chrono::milliseconds span) {
    host::setRoot(trial_.c_str());
    Phone phone{model_};
    phone.startSoundly();
    host::setClockSpeed(1);  // the noise keeps the world's time, and so does the library here
    phone.cancelAfter(3s);

    const Clock::time_point began = Clock::now();
    const Clock::time_point ends = began + span;
    sim::editWireReplies([&noise, ends](std::span<const uint8_t> request, sim::Bytes& reply) {
      if (request.empty() || request.front() != kHandshake || reply.size() <= kBareStatus) return;
      if (Clock::now() < ends) noise.spoil(reply);
    });
    sim::forgetSessions();  // the next handshake is a full one, which the noise can spoil
    sim::reset();
    phone.identify(alice_);  // meets the reset, and may meet the noise
    std::this_thread::sleep_until(ends);
    sim::editWireReplies(nullptr);

    qebResult_t result = QEB_RESULT_GEN_NO_MATCH;
    while (result != QEB_RESULT_OK && Clock::now() - ends < kOneStart) {
      result = phone.identify(alice_);
      if (result != QEB_RESULT_OK) std::this_thread::sleep_for(50ms);
    }
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - ends).count();
    EXPECT_OK(result) << "alice, " << after << " ms after the noise";
    std::cout << "matched: " << model_.name << " " << noise.name << " " << span.count() << " ms of noise, then "
              << after << " ms" << std::endl;
    EXPECT_TRUE(sim::status().sessionOpen);
    EXPECT_LT(test::readFile((trial_ / "jox.log").string()).size(), kMostLogBytes);
    EXPECT_FALSE(fs::exists(trial_ / "jox.log.1")) << "the log was moved aside";
  }

  const sim::Model model_ = sim::model(GetParam());
  const Person alice_{"alice", sim::Finger::synthetic(7)};
  const fs::path prepared_ = fs::path{root()} / "prepared";
  const fs::path trial_ = fs::path{root()} / "trial";
};

TEST_P(BurstSweep, EndsWithTheNoise) {
  ASSERT_EQ(inChild([&] { preparePhone(); }), Ending::kPassed);
  for (const Noise& noise : kNoises) {
    const bool sampled = !kOneKind || (&noise - kNoises) == static_cast<ptrdiff_t>(model_.name.size() % 2);
    if (!isChosenFault(noise.name, sampled)) continue;
    const std::vector<uint32_t> steps = chooseSteps(kSpans, model_.name.size() + noise.name.size(), kSampledSpans);
    for (const uint32_t step : steps) tryBurst(noise, step);
    std::cout << "tried: " << model_.name << " " << noise.name << " " << steps.size() << " of " << kSpans << std::endl;
  }
}

std::string nameOf(const testing::TestParamInfo<const char*>& model) {
  std::string name{model.param};
  std::erase(name, '-');
  return name + "_burst";
}

INSTANTIATE_TEST_SUITE_P(Bursts, BurstSweep,
                         testing::Values("area", "area-flash", "area-old", "frame", "square", "tall", "strip", "swipe",
                                         "factory-square", "factory-strip", "factory-area"),
                         nameOf);

}  // namespace
}  // namespace sweep
