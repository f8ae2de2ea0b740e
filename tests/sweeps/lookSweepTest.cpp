// A look that fails is no answer. One allocation, or one open, read, write, fsync or rename of the library's files,
// fails in a scenario where a look decides what is kept: keys whose header is damaged are proven against the
// enrollments, a damaged database is recovered, or an owner is recognised. After each, nobody has matched as another,
// no failure has passed for "no match", and once the fault is gone every enrolled finger matches as its user and no key
// file has been set aside. See docs/sweeps.md.
#include <filesystem>
#include <iostream>

#include "pal/os/palFile.h"
#include "port/host/hostPort.h"
#include "tests/support/callFaults/callFaults.h"
#include "tests/sweeps/faults.h"
#include "tests/sweeps/phone.h"
#include "tests/sweeps/process.h"

namespace sweep {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kPatience = 3s;

#if defined(__arm__) || defined(__SANITIZE_ADDRESS__)
constexpr uint32_t kSampledSteps = 1;
#else
constexpr uint32_t kSampledSteps = 3;
#endif

enum class Damage { kNone, kKeyHeader, kVersion };
enum class Stage { kIdentify, kEnroll };

struct Scenario {
  const char* name;
  uint32_t users;  // enrolled before the damage
  Damage damage;
  Stage stage;
};

constexpr Scenario kScenarios[] = {
    {"look_identifyWithDamagedKeys", 1, Damage::kKeyHeader, Stage::kIdentify},
    {"look_enrollWithDamagedKeys", 1, Damage::kKeyHeader, Stage::kEnroll},
    {"look_recoverFiveUsers", 5, Damage::kVersion, Stage::kIdentify},
    {"look_identify", 5, Damage::kNone, Stage::kIdentify},
};

// How many steps of each fault's kind a scenario took, by test::kFileFaults.
using Counts = std::array<uint32_t, std::size(test::kFileFaults)>;

const char* const kNames[] = {"ann", "bob", "cyd", "dan", "eve", "fay"};

std::string folder() { return std::string{pal::NativePath{"/data/quillmar"}.c_str()} + "/"; }

void flipBit(const std::string& path, const std::string& near, size_t offset, uint8_t bit) {
  std::string bytes = test::readFile(path);
  const size_t at = bytes.find(near);
  ASSERT_NE(at, std::string::npos) << path;
  bytes[at + offset] = static_cast<char>(bytes[at + offset] ^ bit);
  test::writeFile(path, bytes);
}

// While it lives, the n-th step of the fault's kind from now fails, and the steps of every kind are counted.
class Armed {
 public:
  Armed(const test::FileFault* fault, uint32_t step) : calls_{folder()} {
    if (fault == nullptr) return;
    if (fault->call == nullptr) {
      allocation_.emplace(step, 0, test::Allocator::kWithLibraries);
    } else {
      calls_.fail(*fault->call, step, fault->way);
    }
  }
  Counts counts() const {
    Counts counts{};
    for (size_t kind = 0; kind < counts.size(); ++kind) {
      const test::CallKind* call = test::kFileFaults[kind].call;
      counts[kind] = call != nullptr ? calls_.count(call->call) : allocations() - allocationsAtStart_;
    }
    return counts;
  }

 private:
  static uint64_t allocations() { return pal::memoryStatistics().calls + test::libraryAllocations(); }

  const uint64_t allocationsAtStart_ = allocations();
  test::FileCalls calls_;
  std::optional<test::FailingAllocation> allocation_;
};

class LookSweep : public test::HostTest, public testing::WithParamInterface<Scenario> {
 protected:
  void preparePhone() {
    host::setRoot(prepared_.c_str());
    Phone::configure();
    {
      Phone phone{model_};
      phone.startSoundly();
      for (uint32_t n = 0; n < scenario_.users; ++n) EXPECT_OK(phone.enroll(people_[n]));
    }
    const std::string quillmar = folder();
    if (scenario_.damage == Damage::kKeyHeader) flipBit(quillmar + "qlmfpssc", "SSC!", 0, 0x01);
    if (scenario_.damage == Damage::kVersion) flipBit(quillmar + "template.db", std::string{"2.0\0", 4}, 0, 0x10);
  }

  // Runs the scenario without a fault, and counts its steps.
  void rehearse() {
    host::setRoot(trial_.c_str());
    Phone phone{model_};
    const Armed counting{nullptr, 0};
    EXPECT_OK(runScenario(phone));
    *counts_ = counting.counts();
  }

  void tryFault(const test::FileFault& fault, uint32_t step) {
    copyPreparedPhone();
    *enrollResult_ = std::nullopt;
    Ending ending = inChild([&] { suffer(fault, step); });
    if (ending == Ending::kPassed) ending = inChild([&] { recover(); });
    if (ending == Ending::kPassed) return;
    const fs::path kept = fs::path{root()} / (std::string{fault.name} + "-" + std::to_string(step));
    fs::rename(trial_, kept);
    ADD_FAILURE() << ending << ": " << scenario_.name << " JOX_SWEEP_FAULT=" << fault.name
                  << " JOX_SWEEP_STEPS=" << step << " left " << kept.string();
  }

  void copyPreparedPhone() {
    fs::remove_all(trial_);
    fs::copy(prepared_, trial_, fs::copy_options::recursive);
    fs::remove(trial_ / "jox.log");
  }

  const Scenario scenario_ = GetParam();
  const sim::Model model_ = sim::model("area");
  const Shared<Counts> counts_;

 private:
  qebResult_t runScenario(Phone& phone) {
    phone.start();
    if (!phone.awaitSensor()) return QEB_RESULT_SENSOR_NOT_READY_FOR_USE;
    if (scenario_.stage == Stage::kEnroll) return (*enrollResult_).emplace(phone.enroll(newcomer()));
    return phone.identify(people_[0]);
  }

  // A failure is the answer while the fault lasts, and after it; a "no match" for an owner's finger never is.
  void suffer(const test::FileFault& fault, uint32_t step) {
    host::setRoot(trial_.c_str());
    Phone phone{model_};
    phone.cancelAfter(kPatience);
    {
      const Armed armed{&fault, step};
      const qebResult_t result = runScenario(phone);
      if (scenario_.stage == Stage::kIdentify) {
        EXPECT_NE(result, QEB_RESULT_GEN_NO_MATCH) << "a failure read as no match";
      }
      // A call that a signal interrupted, or that did part of its work, is made again or continued: nothing fails.
      if (fault.way != test::Way::kFail) {
        EXPECT_OK(result) << "an interrupted or short call failed the scenario";
      }
    }
    if (!phone.awaitSensor()) return;
    EXPECT_NE(phone.identify(people_[0]), QEB_RESULT_GEN_NO_MATCH) << "a failure read as no match, after the fault";
    EXPECT_NE(phone.identify(stranger_), QEB_RESULT_OK) << "the stranger was let in";
  }

  // After the next start every owner is recognised, and no key file was set aside.
  void recover() {
    host::setRoot(trial_.c_str());
    Phone phone{model_};
    ASSERT_NO_FATAL_FAILURE(phone.startSoundly());
    for (uint32_t n = 0; n < scenario_.users; ++n) phone.expectRecognised(people_[n]);
    phone.expectRefused(stranger_);
    if (scenario_.stage == Stage::kEnroll) {
      const bool listed = phone.lists(newcomer());
      if (const std::optional<qebResult_t> result = *enrollResult_) {
        EXPECT_EQ(listed, *result == QEB_RESULT_OK) << "Enroll gave " << *result;
      }
      listed ? phone.expectRecognised(newcomer()) : phone.expectRefused(newcomer());
    }
    for (const auto& entry : fs::directory_iterator{folder()}) {
      EXPECT_FALSE(entry.path().filename().string().starts_with("qlmfpssc.damaged")) << "set aside: " << entry.path();
    }
  }

  const Person& newcomer() const { return people_[scenario_.users]; }

  const std::vector<Person> people_ = [] {
    std::vector<Person> people;
    for (uint64_t n = 0; n < std::size(kNames); ++n) people.push_back({kNames[n], sim::Finger::synthetic(30 + n)});
    return people;
  }();
  const Person stranger_{"stranger", sim::Finger::synthetic(50)};
  const fs::path prepared_ = fs::path{root()} / "prepared";
  const fs::path trial_ = fs::path{root()} / "trial";
  const Shared<std::optional<qebResult_t>> enrollResult_;
};

TEST_P(LookSweep, LosesNothing) {
  ASSERT_EQ(inChild([&] { preparePhone(); }), Ending::kPassed);
  copyPreparedPhone();
  ASSERT_EQ(inChild([&] { rehearse(); }), Ending::kPassed);
  const Counts counted = *counts_;

  for (size_t kind = 0; kind < std::size(test::kFileFaults); ++kind) {
    const test::FileFault& fault = test::kFileFaults[kind];
    if (!isChosenFault(fault.name, true)) continue;
    const std::vector<uint32_t> steps = chooseSteps(counted[kind], static_cast<uint32_t>(kind) + 1, kSampledSteps);
    for (const uint32_t step : steps) tryFault(fault, step);
    std::cout << "tried: " << scenario_.name << " " << fault.name << " " << steps.size() << " of " << counted[kind]
              << std::endl;
  }
}

INSTANTIATE_TEST_SUITE_P(FailedLooks, LookSweep, testing::ValuesIn(kScenarios),
                         [](const testing::TestParamInfo<Scenario>& scenario) {
                           return std::string{scenario.param.name};
                         });

}  // namespace
}  // namespace sweep
