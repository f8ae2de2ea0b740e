// A phone short of memory as its service first starts: one allocation fails, the library's own or one that OpenSSL or
// SQLite makes for it, at every step of the first CreateInterface of a process, whose crypto library has set up
// nothing yet. With memory back the service is started again in the same process, and it serves, or it answers every
// call with a lack of memory and names the crypto library's set-up as what failed; it never ends the process, nor
// answers as if the client were at fault or the start still under way. See docs/sweeps.md.
#include <filesystem>
#include <iostream>

#include "port/host/hostPort.h"
#include "tests/sweeps/faults.h"
#include "tests/sweeps/phone.h"
#include "tests/sweeps/process.h"

namespace {

// OpenSSL fills its table of algorithm names from its older table the first time that it fetches one, and an
// allocation that fails there leaves the entry that it was making unreachable: a leak of its own, once a process, whose
// stack the sanitizer does not unwind far enough into OpenSSL to tell apart. A trial's process therefore leaves leaks
// to the count of the library's own blocks, which each trial checks; the rehearsal keeps the sanitizer's check.
constinit bool gInTrial = false;

}  // namespace

extern "C" [[gnu::visibility("default")]] int __lsan_is_turned_off() { return gInTrial ? 1 : 0; }

namespace sweep {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kPatience = 3s;
constexpr std::string_view kNamedSetUp = "The crypto library";

#if defined(__arm__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr uint32_t kSampledSteps = 2;
#else
constexpr uint32_t kSampledSteps = 12;
#endif

struct Scenario {
  const char* name;
  bool enrolled;  // a paired phone on which ann has enrolled, else a new phone
};

constexpr Scenario kScenarios[] = {{"cold_newPhone", false}, {"cold_restart", true}};

uint64_t allocations() { return pal::memoryStatistics().calls + test::libraryAllocations(); }

class ColdStartSweep : public test::HostTest, public testing::WithParamInterface<Scenario> {
 protected:
  void preparePhone() {
    host::setRoot(prepared_.c_str());
    Phone::configure();
    if (!scenario_.enrolled) return;
    Phone phone{model_};
    phone.startSoundly();
    EXPECT_OK(phone.enroll(ann_));
  }

  // The first start of a process without a fault, and its allocations.
  void rehearse() {
    host::setRoot(trial_.c_str());
    Phone phone{model_};
    const uint64_t before = allocations();
    phone.start();
    *allocations_ = static_cast<uint32_t>(allocations() - before);
    EXPECT_TRUE(phone.awaitSensor());
  }

  void copyPreparedPhone() {
    fs::remove_all(trial_);
    fs::copy(prepared_, trial_, fs::copy_options::recursive);
    fs::remove(trial_ / "jox.log");
  }

  void tryStep(uint32_t step) {
    copyPreparedPhone();
    const Ending ending = inChild([&] { startShortOfMemory(step); });
    if (ending == Ending::kPassed) return;
    const fs::path kept = fs::path{root()} / ("allocation-" + std::to_string(step));
    fs::rename(trial_, kept);
    ADD_FAILURE() << ending << ": " << scenario_.name << " JOX_SWEEP_STEPS=" << step << " left " << kept.string();
  }

  const Scenario scenario_ = GetParam();
  const sim::Model model_ = sim::model("area");
  const Shared<uint32_t> allocations_;

 private:
  void startShortOfMemory(uint32_t step) {
    gInTrial = true;
    host::setRoot(trial_.c_str());
    Phone phone{model_};
    phone.cancelAfter(kPatience);
    {
      const test::FailingAllocation shortage{step, 0, test::Allocator::kWithLibraries};
      phone.start();
    }
    phone.awaitSensor();
    phone.restart();
    if (phone.awaitSensor()) return expectServed(phone);

    // Then it names the lack of memory, for each call alike.
    EXPECT_EQ(phone.sensorStatus(), QEB_RESULT_SYS_OUT_OF_MEMORY);
    EXPECT_EQ(phone.identify(ann_), QEB_RESULT_SYS_OUT_OF_MEMORY);
    EXPECT_EQ(phone.enroll(stranger_), QEB_RESULT_SYS_OUT_OF_MEMORY);
    const std::string log = test::readFile((trial_ / "jox.log").string());
    EXPECT_NE(log.find(kNamedSetUp), std::string::npos) << "the log does not name the crypto library's set-up";
  }

  void expectServed(Phone& phone) {
    EXPECT_TRUE(sim::status().sessionOpen) << "served over the plain link";
    if (!scenario_.enrolled) {
      EXPECT_OK(phone.enroll(ann_));
    }
    phone.expectRecognised(ann_);
    phone.expectRefused(stranger_);
  }

  const Person ann_{"ann", sim::Finger::synthetic(7)};
  const Person stranger_{"stranger", sim::Finger::synthetic(10)};
  const fs::path prepared_ = fs::path{root()} / "prepared";
  const fs::path trial_ = fs::path{root()} / "trial";
};

TEST_P(ColdStartSweep, ServesOrNamesTheShortage) {
  ASSERT_EQ(inChild([&] { preparePhone(); }), Ending::kPassed);
  copyPreparedPhone();
  ASSERT_EQ(inChild([&] { rehearse(); }), Ending::kPassed);
  const uint32_t counted = *allocations_;
  const std::vector<uint32_t> steps = chooseSteps(counted, 1, kSampledSteps);
  for (const uint32_t step : steps) tryStep(step);
  std::cout << "tried: " << scenario_.name << " allocation " << steps.size() << " of " << counted << std::endl;
}

INSTANTIATE_TEST_SUITE_P(ShortOfMemory, ColdStartSweep, testing::ValuesIn(kScenarios),
                         [](const testing::TestParamInfo<Scenario>& scenario) {
                           return std::string{scenario.param.name};
                         });

}  // namespace
}  // namespace sweep
