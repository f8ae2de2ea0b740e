// What a caller gives back on two threads at once: of the two calls, one frees it and the other is refused, round
// after round, and nothing that the one frees is touched by the other.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <jox/joxDevice.h>
#include <jox/qebEvent.h>
#include <jox/qebImage.h>
#include <jox/qebMatcher.h>
#include <jox/qebTemplate.h>

#include "tests/client/surfaceGuard/client.h"

namespace guard {
namespace {

// Each round is one chance for the two calls to overlap, so the count sets how likely a race is to
// show. The buffer test gives back two buffers a round, 600 in all.
constexpr int kRounds = 300;

// Runs `giveBack` on two threads that start together, and returns both answers.
std::pair<qebResult_t, qebResult_t> twiceAtOnce(const std::function<qebResult_t()>& giveBack) {
  // Counts the threads that have arrived. Neither goes on until it reads 2, so thread start-up
  // time does not separate the two calls.
  std::atomic<int> ready{0};
  qebResult_t first = QEB_RESULT_OK;
  qebResult_t second = QEB_RESULT_OK;
  const auto run = [&](qebResult_t& answer) {
    ready.fetch_add(1);
    // Spins rather than blocks, since waking a sleeping thread would let the other one get ahead.
    while (ready.load() < 2) {
    }
    answer = giveBack();
  };
  // std::thread copies its arguments, so std::ref is needed for the answer to land in `second`.
  // Each thread writes a variable of its own, and the join makes `second` ready to read.
  std::thread other{run, std::ref(second)};
  run(first);
  other.join();
  return {first, second};
}

// A kind of object that a caller makes and gives back, and the answer that a second give-back gets.
struct Kind {
  const char* name;
  std::function<void*()> make;
  // Called by both threads at once with the same pointer, so it must keep no state of its own.
  std::function<qebResult_t(void*)> giveBack;
  qebResult_t refusal;
};

// Like the other makers, turns a failed creation into null, which the test then reports with the
// name of the kind.
void* madeTemplate() {
  const uint8_t data[64] = {1, 2, 3};
  qebTemplate_t* made = nullptr;
  return LIB(qebTemplateCreate)(&made, sizeof data, data) == QEB_RESULT_OK ? made : nullptr;
}

void* madeImage() {
  const uint8_t pixels[16 * 16] = {};
  qebImage_t* made = nullptr;
  return LIB(qebImageCreate)(&made, pixels, sizeof pixels, 16, 16, 50, 500, 500) == QEB_RESULT_OK ? made : nullptr;
}

void* madeEvent() {
  const uint8_t data[16] = {};
  qebEvent_s* made = nullptr;
  return LIB(qebEventCreate)(&made, 1, 0, sizeof data, data) == QEB_RESULT_OK ? made : nullptr;
}

void* madeMatcher() {
  mssMatcher* made = nullptr;
  return LIB(qebMatcherOpen)(QEB_MATCHER_ID_RIDGE, nullptr, &made) == QEB_RESULT_OK ? made : nullptr;
}

// This table is built before main runs. LIB stays inside functions and lambdas so that the library
// is first loaded by Root::SetUp, after it has set JOX_HOST_ROOT. A lookup made while filling the
// table would load it too early.
const Kind kKinds[] = {
    {"template", madeTemplate, [](void* made) { return LIB(qebTemplateDestroy)(static_cast<qebTemplate_t*>(made)); },
     QEB_RESULT_GEN_BAD_PARAM},
    {"image", madeImage, [](void* made) { return LIB(qebImageDestroy)(static_cast<qebImage_t*>(made)); },
     QEB_RESULT_GEN_BAD_PARAM},
    {"event", madeEvent, [](void* made) { return LIB(qebEventDestroy)(static_cast<qebEvent_s*>(made)); },
     QEB_RESULT_GEN_BAD_PARAM},
    {"matcher", madeMatcher, [](void* made) { return LIB(qebMatcherClose)(static_cast<mssMatcher*>(made), nullptr); },
     QEB_RESULT_GEN_NULL_POINTER},
};

TEST(GivingBack, OfTwoThreadsThatGiveOneObjectBackAtOnceOneFreesIt) {
  for (const Kind& kind : kKinds) {
    int doubled = 0;
    for (int round = 0; round < kRounds; ++round) {
      void* made = kind.make();
      ASSERT_NE(made, nullptr) << kind.name;
      const auto [first, second] = twiceAtOnce([&] { return kind.giveBack(made); });
      // Just one success, paired with this kind's own refusal, will do. Two successes, two
      // refusals or any other code count against the round.
      const bool one =
          (first == QEB_RESULT_OK && second == kind.refusal) || (second == QEB_RESULT_OK && first == kind.refusal);
      if (!one) ++doubled;
    }
    EXPECT_EQ(doubled, 0) << "rounds of " << kRounds << " in which a " << kind.name
                          << " was not given back exactly once";
  }
}

class GivingBackBuffers : public testing::Test {
 protected:
  void SetUp() override {
    // The library keeps a pointer to events_ for its callbacks, so the context must end before the
    // fixture goes. TearDown sees to that, as it runs before the members are destroyed.
    ASSERT_EQ(LIB(joxExInitialize)(&context_, record, &events_), QEB_RESULT_OK);
    // Readiness is reported through the callback, so the test body must not start before it. The
    // wait polls for up to 60 seconds.
    ASSERT_TRUE(waitFor([this] { return events_.seen(JOXEX_EVENT_DEVICE_READY); }));
  }
  void TearDown() override { EXPECT_EQ(LIB(joxExUninitialize)(context_), QEB_RESULT_OK); }

  Events events_;
  joxExContext_t* context_ = nullptr;
};

TEST_F(GivingBackBuffers, OfTwoThreadsThatGiveOneBufferBackAtOnceOneFreesIt) {
  const char user[] = "bea";
  // The length leaves out the terminating zero: 3 for "bea". The comparison with the listed name
  // below relies on that.
  const qebBlobData_s userId{sizeof user - 1, reinterpret_cast<uint8_t*>(const_cast<char*>(user))};
  const uint8_t finger[] = {1, 0, 0, 0};
  const qebBlobData_s subId{sizeof finger, const_cast<uint8_t*>(finger)};
  joxExAuthResult_t enrolled{};
  // The scene written by Root::SetUp supplies the finger, so enrolling needs nobody at the sensor.
  // It gives the list below its one entry.
  ASSERT_EQ(LIB(joxExEnroll)(context_, &userId, &subId, record, &events_, &enrolled), QEB_RESULT_OK);
  ASSERT_EQ(LIB(joxExBufferFree)(enrolled.templateId.pData), QEB_RESULT_OK);

  int doubled = 0;
  for (int round = 0; round < kRounds; ++round) {
    qebBlobData_s* list = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(LIB(joxExGetEnrolledUserList)(context_, &list, &count), QEB_RESULT_OK);
    ASSERT_EQ(count, 1U);
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(list[0].pData), list[0].length), user);
    // Both pointers are copied before the loop body runs, so list[0].pData is read while the list
    // still exists. The name's bytes go back first, then the list that pointed to them.
    for (void* buffer : {static_cast<void*>(list[0].pData), static_cast<void*>(list)}) {
      const auto [first, second] = twiceAtOnce([&] { return LIB(joxExBufferFree)(buffer); });
      const bool one = (first == QEB_RESULT_OK && second == QEB_RESULT_GEN_BAD_PARAM) ||
                       (second == QEB_RESULT_OK && first == QEB_RESULT_GEN_BAD_PARAM);
      if (!one) ++doubled;
    }
  }
  // Takes the user away again, as the tests of this process share one root. It comes before the
  // verdict and does not depend on it.
  EXPECT_EQ(LIB(joxExRemoveEnrolledTemplate)(context_, &userId, &subId, 0), QEB_RESULT_OK);
  EXPECT_EQ(doubled, 0) << "buffers, of " << 2 * kRounds << ", not given back exactly once";
}

// An opening that the caller ends: a device of the core, a context of the extended API and a reference of the service.
// Of two ends at once, one ends it and the other is refused; the opening after proves that the one end was counted
// once, since a second would have ended what was opened next or left the sensor held.
struct Opening {
  const char* name;
  std::function<void()> setUp;  // around every round
  std::function<void*()> open;
  std::function<qebResult_t(void*)> end;
  // Every answer that the losing call may get. A context has two, and either is accepted.
  std::vector<qebResult_t> refusals;
  std::function<void()> tearDown;
};

constexpr int kOpeningRounds = 30;
const char kNode[] = "/dev/hwnspi";
// Unlike the user id above, this length includes the terminating zero: 12 for the 11 characters of
// the path.
const qebBlobData_s kNodeId{sizeof kNode, reinterpret_cast<uint8_t*>(const_cast<char*>(kNode))};
const joxInitParams_t kCoreParams{};
const qeb::qebInterface_t kClient{"giving back", nullptr};
Events gOpeningEvents;

const Opening kOpenings[] = {
    {"device",
     [] { ASSERT_EQ(LIB(joxInitialize)(&kCoreParams), QEB_RESULT_OK); },
     []() -> void* {
       joxDevice_t* device = nullptr;
       return LIB(joxDeviceOpen)(&device, &kNodeId) == QEB_RESULT_OK ? device : nullptr;
     },
     [](void* opened) { return LIB(joxDeviceClose)(static_cast<joxDevice_t*>(opened), JOX_CLOSE_SKIP_SESSION_QUERY); },
     {QEB_RESULT_GEN_BAD_PARAM},
     // A close counted twice would let the module stop while another device is open.
     [] {
       joxDevice_t* other = nullptr;
       ASSERT_EQ(LIB(joxDeviceOpen)(&other, &kNodeId), QEB_RESULT_OK);
       // The order matters: stopping must be refused while `other` is open, and succeed only once
       // it is closed.
       EXPECT_EQ(LIB(joxUninitialize)(), QEB_RESULT_GEN_BUSY);
       EXPECT_EQ(LIB(joxDeviceClose)(other, JOX_CLOSE_SKIP_SESSION_QUERY), QEB_RESULT_OK);
       EXPECT_EQ(LIB(joxUninitialize)(), QEB_RESULT_OK);
     }},
    {"context",
     [] {},
     []() -> void* {
       joxExContext_t* context = nullptr;
       return LIB(joxExInitialize)(&context, record, &gOpeningEvents) == QEB_RESULT_OK ? context : nullptr;
     },
     [](void* opened) { return LIB(joxExUninitialize)(static_cast<joxExContext_t*>(opened)); },
     {QEB_RESULT_GEN_NULL_POINTER, QEB_RESULT_GEN_BUSY},
     [] {}},
    {"reference",
     [] {},
     []() -> void* {
       qeb::IQuillmar* reference = nullptr;
       return LIB(CreateInterface)(&kClient, &reference) == QEB_RESULT_OK ? reference : nullptr;
     },
     [](void* opened) { return LIB(DestroyInterface)(static_cast<qeb::IQuillmar*>(opened)); },
     {QEB_RESULT_GEN_NULL_POINTER},
     [] {}},
};

TEST(GivingBack, OfTwoThreadsThatEndOneOpeningAtOnceOneEndsIt) {
  for (const Opening& opening : kOpenings) {
    // Runs once for all 30 rounds, as does tearDown, so a miscount in any round carries over to
    // the check at the end.
    opening.setUp();
    int doubled = 0;
    for (int round = 0; round < kOpeningRounds; ++round) {
      void* opened = opening.open();
      ASSERT_NE(opened, nullptr) << opening.name << " in round " << round;
      const auto [first, second] = twiceAtOnce([&] { return opening.end(opened); });
      // Comparing the count with 1 works as a membership test because no list names a code twice;
      // a repeated code would count 2 and be taken for no refusal.
      const auto refused = [&](qebResult_t answer) { return std::ranges::count(opening.refusals, answer) == 1; };
      const bool one = (first == QEB_RESULT_OK && refused(second)) || (second == QEB_RESULT_OK && refused(first));
      if (!one) ++doubled;
    }
    opening.tearDown();
    EXPECT_EQ(doubled, 0) << "rounds of " << kOpeningRounds << " in which a " << opening.name
                          << " was not ended exactly once";
  }
}

}  // namespace
}  // namespace guard
