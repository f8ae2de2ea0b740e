#include "tests/sweeps/phone.h"

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "pal/os/palSettings.h"
#include "pal/os/palTime.h"
#include "port/host/hostPort.h"

using namespace std::chrono_literals;

namespace {

constexpr uint32_t kClockSpeed = 50;
constexpr uint32_t kDevicePollMs = 50;

thread_local bool tInCreateInterface;
std::atomic<bool> gDeviceReported;

}  // namespace

extern "C" decltype(palSleep) __real_palSleep;

// Sleeps are most of a trial, so the clock is fast. But CreateInterface counts sleeps while another thread works:
// those last their real time, unless the sensor is reported earlier.
extern "C" void __wrap_palSleep(uint32_t milliseconds) {
  if (!tInCreateInterface || gDeviceReported || milliseconds != kDevicePollMs) return __real_palSleep(milliseconds);
  for (uint32_t slept = 0; slept < milliseconds && !gDeviceReported; ++slept) std::this_thread::sleep_for(1ms);
}

namespace sweep {
namespace {

constexpr uint32_t kFinger = 1;
constexpr uint32_t kViews = 2;
constexpr uint32_t kTouchesPerCall = 30;
constexpr sim::Spread kWideSpread{.offset = 16};  // a touch that shows nothing new is not counted as a view
constexpr uint32_t kTries = 5;
constexpr uint32_t kErrorsAndWarnings = 3;  // the allocator's complaints among them

// The shortest time that the library allows itself for bringing up the sensor.
constexpr auto kRecoveryLimit = 1500ms;

bool isRecovering(qebResult_t result) {
  return result == QEB_RESULT_SENSOR_NOT_READY_FOR_USE || result == QEB_RESULT_SENSOR_MALFUNCTION;
}

size_t openDescriptors() {
  host::setRoot(std::string{host::root()}.c_str());  // closes the log
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator{"/proc/self/fd"}, {}));
}

}  // namespace

Phone::Phone(const sim::Model& model) : blocksAtStart_{pal::memoryStatistics().liveBlocks} {
  host::setClockSpeed(kClockSpeed);
  sim::install(model);
  listener_.reaction = [](const qeb::qebListenerEvent_t&) { gDeviceReported = true; };
  descriptorsAtStart_ = openDescriptors();
}

Phone::~Phone() {
  stop();
  EXPECT_EQ(pal::memoryStatistics().liveBlocks, blocksAtStart_) << "the log ends with the list of leaks";
  EXPECT_EQ(openDescriptors(), descriptorsAtStart_);
  const std::string log = test::readFile(std::string{host::root()} + "/jox.log");
  for (const char* complaint : {"No matching address found", "guard value incorrect"}) {
    EXPECT_EQ(log.find(complaint), std::string::npos) << complaint;
  }
}

void Phone::configure() {
  EXPECT_OK(palSetPersistentDataLongValue(pal::kKeyMatcher, "maxEnrollAttempts", kViews));
  EXPECT_OK(palSetPersistentDataLongValue(pal::kKeyDbg, "debugLevel", kErrorsAndWarnings));
}

void Phone::start() {
  const qeb::qebInterface_t client{"sweep", &listener_};
  gDeviceReported = false;
  tInCreateInterface = true;
  EXPECT_OK(CreateInterface(&client, &service_));
  tInCreateInterface = false;
}

void Phone::restart() {
  stop();
  start();
}

void Phone::stop() {
  if (service_ == nullptr) return;
  EXPECT_OK(DestroyInterface(std::exchange(service_, nullptr)));
}

bool Phone::awaitSensor() {
  const auto start = std::chrono::steady_clock::now();
  for (; std::chrono::steady_clock::now() - start < patience_; std::this_thread::sleep_for(2ms)) {
    const qebResult_t status = service_->GetSensorStatus(0);
    if (!isRecovering(status)) return status == QEB_RESULT_OK;
  }
  return false;
}

qebResult_t Phone::touchOnce(const Person& person, const sim::Spread& spread, const Operation& operation) {
  sim::usePerson(person.finger, kTouchesPerCall, spread);
  auto result = std::async(std::launch::async, operation);
  while (result.wait_for(patience_) == std::future_status::timeout) {
    unsigned int status = 0;
    service_->Cancel(status);
  }
  // No finger is left behind for the next person's capture.
  sim::dismissPerson();
  sim::lift();
  return result.get();
}

// A busy machine can make the library miss a time limit, and take the sensor for broken.
qebResult_t Phone::touch(const Person& person, const sim::Spread& spread, const Operation& operation) {
  qebResult_t result = touchOnce(person, spread, operation);
  for (uint32_t tries = 1; tries < kTries && isRecovering(result) && awaitSensor(); ++tries) {
    result = touchOnce(person, spread, operation);
  }
  return result;
}

qebResult_t Phone::enroll(const Person& person) {
  qeb::qebEnrollUser_t enrollment{kFinger, person.name.c_str(), 0};
  return touch(person, kWideSpread, [&] { return service_->Enroll(enrollment); });
}

qebResult_t Phone::identify(const Person& person) {
  qeb::qebIdentifyUser_t anybody{};
  const qebResult_t result = touch(person, {}, [&] { return service_->Identify(anybody); });
  for (const test::Heard& heard : listener_.take()) {
    if (heard.id != JOXEX_EVENT_IDENTIFY_DONE || heard.status != QEB_RESULT_OK) continue;
    EXPECT_EQ(heard.identity, person.name + " " + std::to_string(kFinger)) << "a match for the wrong finger";
  }
  return result;
}

void Phone::startSoundly() {
  // On a machine too slow for its time limits, the library rightly leaves the pairing to its next start.
  for (uint32_t tries = 0; tries < kTries; ++tries) {
    stop();
    const auto before = std::chrono::steady_clock::now();
    start();
    const bool inTime = std::chrono::steady_clock::now() - before < kRecoveryLimit;
    ASSERT_TRUE(awaitSensor());
    if (inTime || sim::status().sessionOpen) break;
  }
  EXPECT_TRUE(sim::status().sessionOpen) << "security state " << int{sim::status().securityState};
}

bool Phone::lists(const Person& person) {
  unsigned int fingers = 0;
  EXPECT_OK(service_->GetEnrolledFingerList(person.name.c_str(), fingers));
  return fingers != 0;
}

void Phone::expectRecognised(const Person& person) {
  qebResult_t result = QEB_RESULT_GEN_NO_MATCH;
  for (uint32_t tries = 0; tries < kTries && result == QEB_RESULT_GEN_NO_MATCH; ++tries) result = identify(person);
  EXPECT_OK(result) << person.name;
}

void Phone::expectRefused(const Person& person) { EXPECT_EQ(identify(person), QEB_RESULT_GEN_NO_MATCH) << person.name; }

}  // namespace sweep
