// A phone with a simulated sensor, driven through the service interface.
#pragma once

#include <jox/IQuillmar.h>

#include <condition_variable>
#include <functional>
#include <mutex>

#include "sim/simulator.h"
#include "tests/support/hostTest.h"

namespace test {

// What the listener was told, copied while it could be.
struct Heard {
  joxExEventId_t id;
  uint32_t status;
  ByteVector data;       // any pointers in it are stale
  std::string identity;  // "user finger", from the result of an identify or verify
};

class Listener : public qeb::IListener {
 public:
  virtual ~Listener() = default;

  // Called with each event after it was recorded, on the raising thread. Set it only while nothing is raised.
  std::function<void(const qeb::qebListenerEvent_t&)> reaction;

  // Returns the events so far and forgets them.
  std::vector<Heard> take();
  // The same as text, with any status but 0 in brackets: "101 102 103 401 404(107)".
  std::string takeSequence();
  // Waits for an event that has not been taken yet. False after a minute.
  bool await(joxExEventId_t id);

  qebResult_t OnEvent(qeb::qebListenerEvent_t* event) override;

 private:
  std::mutex mutex_;
  std::condition_variable heardOne_;
  std::vector<Heard> heard_;
  friend class ServiceTest;
};

class ServiceTest : public HostTest {
 protected:
  ~ServiceTest() override { stop(); }

  // Mounts the sensor, with the power cut that this implies, and creates the interface object.
  void start(const sim::Model& model);
  void start(std::string_view model = "area") { start(sim::model(model)); }
  void stop();
  // Stops, and moves on to a new phone under the test's root, for one case of a table. Its log is phoneLog().
  void newPhone(const std::string& name);
  std::string phoneLog() const;

  // Enrollments from now on take that many touches; the library's default is one. Needs a start to take effect.
  static void enrollWithTouches(uint32_t touches);

  // These have the synthetic finger of that seed touch the sensor.
  qebResult_t enroll(const std::string& user, uint32_t finger, uint64_t seed);
  // "user finger" for a match, else the result's number. A claimed user makes it a verify.
  std::string identify(uint64_t seed, const std::string& claimedUser = "");

  // Sends a utility request. The reply's data, if any, are left in `reply`.
  qebResult_t request(uint32_t cmd, uint32_t param = 0, pal::Bytes data = {});

  Listener listener;
  qeb::IQuillmar* service = nullptr;
  ByteVector reply;

 private:
  std::string phone_;
};

}  // namespace test
