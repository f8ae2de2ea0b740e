// A session of the extended API on a simulated sensor.
#pragma once

#include <jox/joxEx.h>

#include <condition_variable>
#include <mutex>

#include "sim/simulator.h"
#include "tests/support/hostTest.h"

namespace test {

// A text as the blob that an argument points to.
class Id {
 public:
  Id(std::string text) : text_{std::move(text)} {}
  Id(const char* text) : text_{text} {}
  operator const qebBlobData_s*() const {
    blob_ = pal::blobOf({reinterpret_cast<const uint8_t*>(text_.data()), text_.size()});
    return &blob_;
  }

 private:
  std::string text_;
  mutable qebBlobData_s blob_{};
};

// Four little-endian bytes, as fingers and properties are named.
inline Id word(uint32_t value) { return std::string{reinterpret_cast<const char*>(&value), sizeof value}; }

// Copies a blob that the library handed out, and frees it.
inline std::string take(qebBlobData_s& blob) {
  std::string text{blob.pData, blob.pData + blob.length};
  joxExBufferFree(std::exchange(blob, {}).pData);
  return text;
}

struct Verdict : joxExAuthResult_t {
  Verdict() : joxExAuthResult_t{} {}
  Verdict(const Verdict&) = delete;
  ~Verdict() {
    for (qebBlobData_s* blob : {&userId, &subId, &appResponse, &templateId}) take(*blob);
  }

  // The user after a match, else the result's number.
  std::string after(qebResult_t result) { return result == QEB_RESULT_OK ? take(userId) : std::to_string(result); }
};

class SessionTest : public HostTest {
 protected:
  ~SessionTest() override { close(); }

  // Returns with the sensor ready and paired.
  void open(const sim::Model& model);
  void open(std::string_view model = "area") { open(sim::model(model)); }

  void close();

  // Gives the template id.
  std::string enroll(const Id& user, uint32_t finger, uint64_t seed);

  std::string identify(uint64_t seed, std::span<const qebBlobData_s> among = {});

  static void touchWith(uint64_t seed) { sim::usePerson(sim::Finger::synthetic(seed), 60); }

  void awaitEvent();

  // "101 404(107)"
  std::string takeEvents();

  static qebResult_t record(qebEvent_s* event, void* context);

  joxExContext_t* session = nullptr;
  joxExEnrollProgress_t progress{};  // the latest

 private:
  std::mutex mutex_;
  std::condition_variable heard_;
  std::string events_;
};

}  // namespace test
