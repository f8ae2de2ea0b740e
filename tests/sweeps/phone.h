// A phone in use by a few people, and what they may expect of it whatever has gone wrong.
#pragma once

#include <chrono>

#include "tests/support/service/serviceTest.h"

namespace sweep {

struct Person {
  std::string name;
  sim::Finger finger;
};

class Phone {
 public:
  // Mounts the sensor under the present host root. The end of a phone shuts it down and looks for leaks.
  explicit Phone(const sim::Model& model);
  ~Phone();
  Phone(const Phone&) = delete;
  Phone& operator=(const Phone&) = delete;

  // Writes the settings file of a new phone.
  static void configure();

  // ---- These may fail, but never with a wrong identity.

  void start();
  // Waits for a recovery to end. False if the sensor is of no use then.
  bool awaitSensor();
  // Ends the service, and starts it again in this process.
  void restart();
  // Ends the service.
  void stop();
  // The interface object while the service runs, else null.
  qeb::IQuillmar* service() const { return service_; }
  qebResult_t sensorStatus() { return service_->GetSensorStatus(0); }
  qebResult_t enroll(const Person& person);
  qebResult_t identify(const Person& person);

  // From now on a wait for a finger that has been missed is cancelled, as a person would do.
  void cancelAfter(std::chrono::milliseconds patience) { patience_ = patience; }

  // ---- These need a sound phone.

  // Starts, and expects a paired sensor in a secure session.
  void startSoundly();
  bool lists(const Person& person);
  // Like a person, tries again after a refusal.
  void expectRecognised(const Person& person);
  void expectRefused(const Person& person);

 private:
  using Operation = std::function<qebResult_t()>;

  qebResult_t touchOnce(const Person& person, const sim::Spread& spread, const Operation& operation);
  qebResult_t touch(const Person& person, const sim::Spread& spread, const Operation& operation);

  const uint32_t blocksAtStart_;
  size_t descriptorsAtStart_;
  test::Listener listener_;
  qeb::IQuillmar* service_ = nullptr;
  std::chrono::milliseconds patience_ = std::chrono::hours{1};
};

}  // namespace sweep
