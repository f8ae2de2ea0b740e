// One fault at one step of one stage in a phone's life, for every step or a sample. See docs/sweeps.md.
#include <filesystem>
#include <iostream>
#include <ranges>

#include "port/host/hostPort.h"
#include "tests/sweeps/faults.h"
#include "tests/sweeps/phone.h"
#include "tests/sweeps/process.h"

namespace sweep {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kPatience = 3s;
constexpr uint32_t kWritesOfATemplate = 20;  // at the least
constexpr std::string_view kRefusal = "it is owned by other keys";
// What a trial may write to a log of errors and warnings, its fault, its recovery and the next start included.
constexpr size_t kMostLogBytes = 1 << 20;

// A sample tries so many steps of every n-th fault. An instrumented trial is slow, and an emulated one slower.
struct Sample {
  uint32_t steps;
  uint32_t everyNthFault;
};
#if defined(__arm__)
constexpr Sample kSample{1, 6};
#elif defined(__SANITIZE_ADDRESS__)
constexpr Sample kSample{1, 1};
#else
constexpr Sample kSample{2, 1};
#endif

// At a repair, a sensor without flash has lost its owner while the settings still hold its pairing, and the start
// pairs it again.
enum class Stage { kFirstStart, kRestart, kEnroll, kIdentify, kRefuse, kRepair };
constexpr const char* kStageNames[] = {"firstStart", "restart", "enroll", "identify", "refuse", "repair"};
constexpr uint8_t kUnowned = 2;

bool isChosen(const Fault& fault, size_t salt, Stage stage) {
  // The repair is swept for kills; its replies are the business of the other stages' sweeps.
  if (stage == Stage::kRepair && !fault.kills()) return false;
  return isChosenFault(fault.name, (fault.kind + salt) % kSample.everyNthFault == 0);
}

class Sweep : public test::HostTest, public testing::WithParamInterface<std::tuple<std::string_view, Stage>> {
 protected:
  // Ann and Bob have enrolled, unless the phone is new.
  void preparePhone() {
    host::setRoot(prepared_.c_str());
    Phone::configure();
    if (stage_ == Stage::kFirstStart) return;
    {
      Phone phone{model_};
      phone.startSoundly();
      EXPECT_OK(phone.enroll(ann_));
      EXPECT_OK(phone.enroll(bob_));
    }
    if (stage_ == Stage::kRepair) sim::setSecurityState(kUnowned);
  }

  // Runs the stage without a fault, and counts its steps.
  void rehearse() {
    host::setRoot(trial_.c_str());
    Phone phone{model_};
    approachStage(phone);
    const Steps before = Steps::soFar();
    EXPECT_EQ(runStage(phone), stage_ == Stage::kRefuse ? QEB_RESULT_GEN_NO_MATCH : QEB_RESULT_OK);
    const Steps steps = *steps_ = Steps::soFar().since(before);
    // Otherwise no template was written, or SQLite's writes went unseen.
    const bool stores = stage_ == Stage::kEnroll || (stage_ == Stage::kIdentify && model_.isLurvik());
    EXPECT_GE(steps.fileWrites, stores ? kWritesOfATemplate : 0);
  }

  void tryFault(const Fault& fault, uint32_t step) {
    copyPreparedPhone();
    *enrollResult_ = std::nullopt;
    Ending ending = inChild([&] {
      suffer(fault, step);
      recover();
    });
    if (ending == Ending::kKilled && fault.kills()) ending = inChild([&] { recover(); });
    if (ending == Ending::kPassed) return;

    const fs::path kept = fs::path{root()} / (std::string{fault.name} + "-" + std::to_string(step));
    fs::rename(trial_, kept);
    ADD_FAILURE() << ending << ": " << name_ << " JOX_SWEEP_FAULT=" << fault.name << " JOX_SWEEP_STEPS=" << step
                  << " left " << kept.string();
  }

  void copyPreparedPhone() {
    fs::remove_all(trial_);
    fs::copy(prepared_, trial_, fs::copy_options::recursive);
    fs::remove(trial_ / "jox.log");
  }

  const sim::Model model_ = sim::model(std::get<0>(GetParam()));
  const Stage stage_ = std::get<1>(GetParam());
  const std::string name_ = testing::UnitTest::GetInstance()->current_test_info()->name();
  const Shared<Steps> steps_;

 private:
  void approachStage(Phone& phone) {
    if (stage_ == Stage::kFirstStart || stage_ == Stage::kRestart || stage_ == Stage::kRepair) return;
    phone.startSoundly();
    // The library's last image and last match are then an owner's, which a failure must not bring back.
    if (stage_ == Stage::kRefuse) phone.expectRecognised(ann_);
  }

  qebResult_t runStage(Phone& phone) {
    switch (stage_) {
      case Stage::kEnroll: return (*enrollResult_).emplace(phone.enroll(carol_));
      case Stage::kIdentify: return phone.identify(ann_);
      case Stage::kRefuse: return phone.identify(stranger_);
      default: phone.start(); return QEB_RESULT_OK;
    }
  }

  // The service lives on after the fault. It need not work, but must not mix people up.
  void suffer(const Fault& fault, uint32_t step) {
    host::setRoot(trial_.c_str());
    Phone phone{model_};
    approachStage(phone);
    phone.cancelAfter(kPatience);
    {
      const Injection injection{fault, step};
      const qebResult_t result = runStage(phone);
      EXPECT_FALSE(stage_ == Stage::kRefuse && result == QEB_RESULT_OK) << "the stranger was let in";
      if (result == QEB_RESULT_GEN_CANCELED) note("had to be cancelled", fault, step);
    }
    if (!phone.awaitSensor()) return note("needs a restart", fault, step);
    if (stage_ != Stage::kFirstStart) phone.identify(bob_);
    if (const qebResult_t result = phone.identify(stranger_); result != QEB_RESULT_GEN_NO_MATCH) {
      EXPECT_NE(result, QEB_RESULT_OK) << "the stranger was let in";
      note("then answers " + std::to_string(result), fault, step);
    }
  }

  // After the next start all is well.
  void recover() {
    host::setRoot(trial_.c_str());
    Phone phone{model_};
    ASSERT_NO_FATAL_FAILURE(phone.startSoundly());
    if (stage_ == Stage::kFirstStart) {
      EXPECT_OK(phone.enroll(ann_));
    } else {
      phone.expectRecognised(bob_);
    }
    phone.expectRecognised(ann_);
    phone.expectRefused(stranger_);
    if (stage_ == Stage::kEnroll) expectWholeEnrollmentOrNone(phone);
    expectTruthfulBoundedLog();
  }

  // The sensor took the kept pairing, so nothing may have named another owner; and a fault costs the log little.
  void expectTruthfulBoundedLog() const {
    const std::string log = test::readFile((trial_ / "jox.log").string());
    EXPECT_EQ(log.find(kRefusal), std::string::npos) << "a refusal was named, yet the sensor takes the kept pairing";
    EXPECT_LT(log.size(), kMostLogBytes);
    EXPECT_FALSE(fs::exists(trial_ / "jox.log.1")) << "the log was moved aside";
  }

  void expectWholeEnrollmentOrNone(Phone& phone) {
    const bool listed = phone.lists(carol_);
    if (const std::optional<qebResult_t> result = *enrollResult_) {
      EXPECT_EQ(listed, *result == QEB_RESULT_OK) << "Enroll gave " << *result;
    }
    listed ? phone.expectRecognised(carol_) : phone.expectRefused(carol_);
  }

  // Worth knowing, but no failure.
  void note(const std::string& what, const Fault& fault, uint32_t step) const {
    std::cout << "note: " << name_ << " " << fault.name << " " << step << " " << what << std::endl;
  }

  const Person ann_{"ann", sim::Finger::synthetic(7)};
  const Person bob_{"bob", sim::Finger::synthetic(8)};
  const Person carol_{"carol", sim::Finger::synthetic(9)};
  const Person stranger_{"stranger", sim::Finger::synthetic(10)};
  const fs::path prepared_ = fs::path{root()} / "prepared";
  const fs::path trial_ = fs::path{root()} / "trial";
  const Shared<std::optional<qebResult_t>> enrollResult_;  // none if the process died first
};

TEST_P(Sweep, Survives) {
  ASSERT_EQ(inChild([&] { preparePhone(); }), Ending::kPassed);
  copyPreparedPhone();
  ASSERT_EQ(inChild([&] { rehearse(); }), Ending::kPassed);
  const Steps counted = *steps_;

  for (const Fault& fault : kFaults) {
    if (!isChosen(fault, model_.name.size() + static_cast<size_t>(stage_), stage_)) continue;
    const std::vector<uint32_t> steps = chooseSteps(counted.*fault.counted, fault.kind + 1, kSample.steps);
    for (const uint32_t step : steps) tryFault(fault, step);
    std::cout << "tried: " << name_ << " " << fault.name << " " << steps.size() << " of " << counted.*fault.counted
              << std::endl;
  }
}

std::string nameOf(const testing::TestParamInfo<Sweep::ParamType>& sweep) {
  std::string model{std::get<0>(sweep.param)};
  std::erase(model, '-');
  return model + "_" + kStageNames[static_cast<int>(std::get<1>(sweep.param))];
}

INSTANTIATE_TEST_SUITE_P(EveryStage, Sweep,
                         testing::Combine(testing::Values("area", "frame", "swipe", "tall"),
                                          testing::Values(Stage::kFirstStart, Stage::kRestart, Stage::kEnroll,
                                                          Stage::kIdentify, Stage::kRefuse)),
                         nameOf);

// These start differently: a flash formatted after the boot loader, a firmware update, the factory's shared key, a
// polled sensor, the factory's models. Every model's start-up and pairing meets each fault at each transfer.
INSTANTIATE_TEST_SUITE_P(StartUp, Sweep,
                         testing::Combine(testing::Values("area-flash", "area-old", "strip", "square", "factory-square",
                                                          "factory-strip", "factory-area"),
                                          testing::Values(Stage::kFirstStart, Stage::kRestart)),
                         nameOf);

// A sensor without flash keeps its pairing in the settings, and a kill between its take-over and their write must not
// leave it to keys that no file holds.
INSTANTIATE_TEST_SUITE_P(Repair, Sweep,
                         testing::Combine(testing::Values("area", "area-old", "factory-area", "factory-square"),
                                          testing::Values(Stage::kRepair)),
                         nameOf);

}  // namespace
}  // namespace sweep
