/*
 * Runs the service interface on a simulated sensor and records what it tells its listener. start()
 * installs a sensor and creates the service, and enroll() and identify() first set the finger that
 * will touch it. Events arrive in OnEvent(), which stores copies under a mutex; take(), await()
 * and identify() read that same list. stop() has to run before the phone's root changes and before
 * the listener goes away.
 */
#include "tests/support/service/serviceTest.h"

#include <filesystem>

#include "pal/os/palSettings.h"
#include "port/host/hostPort.h"

namespace test {
namespace {

// A person gives up after this many touches, so that a test of a broken library ends.
constexpr uint32_t kPatience = 60;

bool isMatchResult(joxExEventId_t id) { return id == JOXEX_EVENT_IDENTIFY_DONE || id == JOXEX_EVENT_VERIFY_DONE; }

// The sub id is read as one 32-bit number, so user "alice" with finger 1 gives "alice 1". Without
// a user the text is empty, with no number either.
std::string identityIn(const joxExAuthResult_t& result) {
  const pal::Bytes user = pal::bytesOf(result.userId);
  if (user.empty()) return "";
  return std::string{user.begin(), user.end()} + " " +
         std::to_string(pal::ByteReader{pal::bytesOf(result.subId)}.u32());
}

}  // namespace

qebResult_t Listener::OnEvent(qeb::qebListenerEvent_t* event) {
  const pal::Bytes data = pal::bytesOf({event->size, static_cast<uint8_t*>(event->data)});
  Heard heard{event->id, event->status, {data.begin(), data.end()}};
  // Only the results of an identify or verify carry a joxExAuthResult_t, so the cast depends on
  // the id check. The identity is read here because the pointers in the copied data do not outlast
  // the event.
  if (isMatchResult(event->id)) heard.identity = identityIn(*static_cast<joxExAuthResult_t*>(event->data));
  {
    const std::lock_guard lock{mutex_};
    heard_.push_back(std::move(heard));
    heardOne_.notify_all();
  }
  // The lock is released by now, so the reaction may itself call take() or takeSequence(), which
  // lock the same mutex. It also finds its own event already in the list.
  if (reaction) reaction(*event);
  return QEB_RESULT_OK;
}

std::vector<Heard> Listener::take() {
  const std::lock_guard lock{mutex_};
  return std::exchange(heard_, {});
}

std::string Listener::takeSequence() {
  std::string text;
  for (const Heard& heard : take()) {
    text += (text.empty() ? "" : " ") + std::to_string(heard.id);
    if (heard.status != 0) text += "(" + std::to_string(heard.status) + ")";
  }
  return text;
}

// An event that came before the call counts as well. It stays in the list, so waiting twice for
// one id returns at once the second time, unless take() ran in between.
bool Listener::await(joxExEventId_t id) {
  std::unique_lock lock{mutex_};
  return heardOne_.wait_for(lock, std::chrono::minutes{1},
                            [&] { return std::ranges::find(heard_, id, &Heard::id) != heard_.end(); });
}

void ServiceTest::start(const sim::Model& model) {
  stop();
  sim::install(model);
  const qeb::qebInterface_t client{"test", &listener};
  ASSERT_OK(CreateInterface(&client, &service));
}

void ServiceTest::stop() {
  if (service == nullptr) return;
  EXPECT_OK(DestroyInterface(std::exchange(service, nullptr)));
}

void ServiceTest::newPhone(const std::string& name) {
  stop();
  phone_ = root() + "/" + name;
  std::filesystem::create_directories(phone_);
  host::setRoot(phone_.c_str());
}

// Until newPhone() is called, the phone is the test's root itself.
std::string ServiceTest::phoneLog() const { return readFile((phone_.empty() ? root() : phone_) + "/jox.log"); }

void ServiceTest::enrollWithTouches(uint32_t touches) {
  EXPECT_OK(palSetPersistentDataLongValue(pal::kKeyMatcher, "maxEnrollAttempts", touches));
}

qebResult_t ServiceTest::enroll(const std::string& user, uint32_t finger, uint64_t seed) {
  sim::usePerson(sim::Finger::synthetic(seed), kPatience);
  qeb::qebEnrollUser_t enrollment{finger, user.c_str(), 0};
  return service->Enroll(enrollment);
}

std::string ServiceTest::identify(uint64_t seed, const std::string& claimedUser) {
  sim::usePerson(sim::Finger::synthetic(seed), kPatience);
  const qebBlobData_s user = pal::blobOf(pal::bytesOf(claimedUser.c_str()));
  qeb::qebIdentifyUser_t claim{user.length, user.pData};
  // Marks where this attempt's events begin: with five already heard, the search below starts at
  // index 5, so an older match is not mistaken for this one. It relies on nobody emptying the list
  // during Identify, such as a reaction that calls take().
  const auto heardSoFar = [&] {
    const std::lock_guard lock{listener.mutex_};
    return listener.heard_.size();
  }();
  if (const qebResult_t result = service->Identify(claim)) return std::to_string(result);

  const std::lock_guard lock{listener.mutex_};
  for (size_t i = heardSoFar; i < listener.heard_.size(); ++i) {
    const Heard& heard = listener.heard_[i];
    if (isMatchResult(heard.id) && heard.status == 0) return heard.identity;
  }
  return "a match that the listener was not told of";
}

qebResult_t ServiceTest::request(uint32_t cmd, uint32_t param, pal::Bytes data) {
  qeb::qebUtility_t in;
  qeb::qebUtility_t out;
  in.cmd = cmd;
  in.param = param;
  in.len = static_cast<uint32_t>(data.size());
  in.data = const_cast<uint8_t*>(data.data());
  const qebResult_t result = service->Request(&in, &out);
  // The reply is copied before its buffer goes back to the service, and it replaces the previous
  // one even when the request failed.
  reply.assign(out.data, out.data + out.len);
  service->FreeBuffer(out.data);
  return result;
}

}  // namespace test
