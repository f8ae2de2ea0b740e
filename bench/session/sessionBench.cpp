// The two delays that a user feels: from a touch to the verdict, and a new initialization of the sensor.
// The simulator's own time is left out.
#include <benchmark/benchmark.h>
#include <jox/joxEx.h>

#include <cstdlib>
#include <filesystem>
#include <semaphore>
#include <stdexcept>

#include "pal/os/palSettings.h"
#include "port/host/hostPort.h"
#include "sim/simulator.h"

namespace {

// Subtracts the simulator's accumulated time from the steady clock, so a value means something
// only as the difference of two calls: 50 ms on the clock, in which sim::timeSpent() grew by 30
// ms, count as 20 ms.
std::chrono::duration<double> libraryTime() {
  return std::chrono::steady_clock::now().time_since_epoch() - sim::timeSpent();
}

// Throws rather than returns, so that no time is reported for a call that ended differently than
// planned. The second argument is for calls whose right answer is not OK, such as a search for a
// stranger.
void require(qebResult_t result, qebResult_t expected = QEB_RESULT_OK) {
  if (result != expected) throw std::runtime_error{"result " + std::to_string(result)};
}

// A new phone with a paired sensor.
class Phone {
 public:
  explicit Phone(const char* model) : root_{std::filesystem::temp_directory_path() / "jox-bench-XXXXXX"} {
    // mkdtemp replaces the six X's inside root_ itself, so from here on root_ names the folder
    // that was made, and the destructor removes that one.
    host::setRoot(mkdtemp(root_.data()));
    sim::install(sim::model(model));
    require(joxExInitialize(&session, hear, this));
    // Waits until hear has reported that the device is ready; the owner is set only then. If the
    // event came before this line, the semaphore has kept it and the wait ends at once.
    ready_.acquire();
    require(joxExSecuritySetOwner(session));
  }
  ~Phone() {
    // The members outlive this body, so an event that reaches hear during the call still finds the
    // semaphore and the times.
    joxExUninitialize(session);
    std::filesystem::remove_all(root_);
  }

  // The finger's number is its seed.
  void enroll(uint8_t finger) {
    sim::usePerson(sim::Finger::synthetic(finger));
    // Only the first byte is given and the others become zero: finger 3 gets the id 03 00 00 00.
    uint8_t id[4] = {finger};
    const qebBlobData_s blob{sizeof id, id};
    joxExAuthResult_t result{};
    require(joxExEnroll(session, &blob, &blob, nullptr, nullptr, &result));
    joxExBufferFree(result.templateId.pData);
  }

  // Serves both as the callback of the session and as that of each identification. It is static
  // because the library takes a plain function, and the Phone comes back through the context; a
  // Phone must therefore stay at its address while the session is open.
  static qebResult_t hear(qebEvent_s* event, void* context) {
    Phone& phone = *static_cast<Phone*>(context);
    if (event->id == JOXEX_EVENT_DEVICE_READY) phone.ready_.release();
    if (event->id == JOXEX_EVENT_FINGER_DETECTED) phone.touched_ = libraryTime();
    if (event->id == JOXEX_EVENT_IDENTIFY_DONE) phone.touchToVerdict = libraryTime() - phone.touched_;
    return QEB_RESULT_OK;
  }

  joxExContext_t* session = nullptr;
  std::chrono::duration<double> touchToVerdict{};

 private:
  std::string root_;
  std::binary_semaphore ready_{0};
  std::chrono::duration<double> touched_{};
};

// Five fingers of twelve views each.
void identify(benchmark::State& state, const char* model, bool enrolled) {
  constexpr uint8_t kFingers = 5;
  Phone phone{model};
  require(palSetPersistentDataLongValue(pal::kKeyMatcher, "maxEnrollAttempts", 12));
  for (uint8_t finger = 1; finger <= kFingers; ++finger) phone.enroll(finger);

  // Seeds 1 to 5 are enrolled, so 5 is the finger enrolled last and 6 is one that the database has
  // not seen.
  sim::usePerson(sim::Finger::synthetic(enrolled ? kFingers : kFingers + 1));
  for (auto _ : state) {
    joxExAuthResult_t result{};
    // The time is read from the phone right after this call, which relies on the event of the
    // verdict having reached hear by the time the call returns.
    require(joxExIdentify(phone.session, Phone::hear, &phone, nullptr, &result, nullptr, 0),
            enrolled ? QEB_RESULT_OK : QEB_RESULT_GEN_NO_MATCH);
    for (const qebBlobData_s& blob : {result.userId, result.subId, result.templateId}) joxExBufferFree(blob.pData);
    state.SetIterationTime(phone.touchToVerdict.count());
  }
}

// A call that waits for a recovery gives it 1500 ms.
void reinitialize(benchmark::State& state, const char* model) {
  Phone phone{model};
  for (auto _ : state) {
    require(joxExDeviceDisable(phone.session));
    // Taken after the disabling, so that only the enabling is measured.
    const auto start = libraryTime();
    require(joxExDeviceEnable(phone.session));
    state.SetIterationTime((libraryTime() - start).count());
  }
}

// With manual time the benchmark reports what SetIterationTime was given, in seconds, which is
// also what count() yields for a duration<double>. The fixed number of iterations spares the trial
// runs that would look for one, and with them further rounds of enrollment.
void inMilliseconds(benchmark::internal::Benchmark* run) {
  run->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(identify, areaEnrolled, "area", true)->Apply(inMilliseconds);
BENCHMARK_CAPTURE(identify, areaStranger, "area", false)->Apply(inMilliseconds);
BENCHMARK_CAPTURE(identify, frameEnrolled, "frame", true)->Apply(inMilliseconds);
BENCHMARK_CAPTURE(reinitialize, area, "area")->Apply(inMilliseconds);
BENCHMARK_CAPTURE(reinitialize, frame, "frame")->Apply(inMilliseconds);

}  // namespace
