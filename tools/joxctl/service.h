// The library as the fingerprint service holds it: loaded at run time, with one interface object and a listener.
#pragma once

#include <jox/IQuillmar.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "tools/joxctl/options.h"
#include "tools/joxctl/runs.h"

namespace joxctl {

class Service : qeb::IListener {
 public:
  using Observer = std::function<void(const qeb::qebListenerEvent_t&)>;

  explicit Service(const Options& options);
  ~Service();

  qeb::IQuillmar* operator->() const { return object_; }
  const std::filesystem::path& root() const { return root_; }
  const Runs& runs() const { return runs_; }
  // The model of the phone's sensor.
  const std::string& sensor() const { return sensor_; }

  // An exported function of the library.
  template <typename Function>
  Function* find(const char* name) const {
    return reinterpret_cast<Function*>(symbol(name));
  }

  // Runs an operation and shows its events to the observer.
  qebResult_t observe(const std::function<qebResult_t()>& operation, const Observer& observer);
  // The same for one that waits for a finger, which is cancelled after kSilenceLimit without an event: no usable touch
  // has come, or the sensor has stopped answering, which require() then tells apart.
  qebResult_t capture(const std::function<qebResult_t()>& operation, const Observer& observer);

  // Throws a Failure that explains the result, unless it is success.
  void require(qebResult_t result, const std::string& what) const;
  // Whether the library has logged since the start that the disk that holds its files is full.
  bool diskIsFull() const;
  // What kept the library from starting, where it was short of memory and the system bears that out.
  std::optional<std::string> startShortOfMemory() const;
  // Whether the library has switched the sensor off for a cause that it named, which require() explains.
  bool switchedOffForACause() const { return lostFor_ != QEB_RESULT_OK; }
  // Throws a Failure with the result and what it means here.
  [[noreturn]] void fail(qebResult_t result, const std::string& what, const std::string& explanation) const;

 private:
  qebResult_t OnEvent(qeb::qebListenerEvent_t* event) override;
  void* symbol(const char* name) const;
  // False while the library is recovering the sensor, or has given it up.
  bool sensorAnswers() const;

  // Removes the run's scene when the run ends.
  struct SceneFile {
    std::filesystem::path path;
    ~SceneFile();
  };

  std::filesystem::path root_;
  std::uintmax_t logStart_;  // where the log ended as the run began
  bool ofEnrollments_;       // whether the command works on the stored enrollments
  Runs runs_;                // this run is live until its scene is gone
  SceneFile scene_;
  std::string sensor_;
  void* library_;
  qeb::IQuillmar* object_ = nullptr;

  std::mutex mutex_;  // device events come on a thread of the library
  std::condition_variable_any eventCame_;
  uint64_t eventCount_ = 0;
  const Observer* observer_ = nullptr;
  std::atomic<uint32_t> lostFor_ = QEB_RESULT_OK;  // the cause that the library gave when it switched the sensor off
  std::atomic<bool> lostSensorHasFlash_ = false;   // so a refused pairing was kept in the sensor, not in the settings
  bool sensorWentSilent_ = false;                  // a capture that the silence ended met a sensor being recovered
};

}  // namespace joxctl
