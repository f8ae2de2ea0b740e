// A client that gets the interface wrong: references given back while others are held, a second owner of the sensor,
// listeners that throw or call back in, and arguments that say one thing and hold another. Each gets its code, and no
// mistake widens who may match.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/service/serviceTest.h"

using namespace qeb;

namespace {

using Misuse = test::ServiceTest;

constexpr uint64_t kAlice = 1;
constexpr uint64_t kBob = 2;

// A second client in the process takes its own reference with its own listener, and gives it back while this one
// still holds its own.
TEST_F(Misuse, EachReferencesListenerIsHeardOnlyWhileTheReferenceIsHeld) {
  start();
  ASSERT_OK(enroll("alice", 1, kAlice));
  auto other = std::make_unique<test::Listener>();
  IQuillmar* second = nullptr;
  const qebInterface_t client{"other", other.get()};
  ASSERT_OK(CreateInterface(&client, &second));
  EXPECT_NE(second, service) << "a reference of its own";
  listener.take();

  // The sensor resets in the wait for the finger, and the device event of its recovery goes to every listener.
  other->reaction = [first = true](const qebListenerEvent_t& event) mutable {
    if (event.id == JOXEX_EVENT_CAPTURE_STARTED && std::exchange(first, false)) {
      sim::reset();
      sim::raiseDataReady();
    }
  };
  sim::usePerson(sim::Finger::synthetic(kAlice), 60);
  qebIdentifyUser_t anyone{};
  EXPECT_OK(second->Identify(anyone));
  other->reaction = nullptr;
  EXPECT_EQ(other->takeSequence(), "101 1 102 103 401 404") << "the events of its own operation";
  EXPECT_EQ(listener.takeSequence(), "1");

  ASSERT_OK(DestroyInterface(second));
  other.reset();
  EXPECT_EQ(identify(kAlice), "alice 1");
  EXPECT_EQ(listener.takeSequence(), "101 102 103 401 404");

  int notAReference = 0;
  EXPECT_EQ(DestroyInterface(second), QEB_RESULT_GEN_NULL_POINTER) << "given back already";
  EXPECT_EQ(DestroyInterface(reinterpret_cast<IQuillmar*>(&notAReference)), QEB_RESULT_GEN_NULL_POINTER);
  EXPECT_EQ(identify(kAlice), "alice 1") << "neither gave back this one";
}

// A client calls through the reference that it gave back while another is held: each call answers 112 at once and
// touches nothing of it, an operation and what may be called from a listener alike, and the other reference works.
TEST_F(Misuse, ACallThroughAReferenceGivenBackAnswers112) {
  start();
  ASSERT_OK(enroll("alice", 1, kAlice));
  test::Listener other;
  IQuillmar* given = nullptr;
  const qebInterface_t client{"other", &other};
  ASSERT_OK(CreateInterface(&client, &given));
  ASSERT_OK(DestroyInterface(given));

  unsigned int word = 1;
  qebUserListEntry_t users{};
  qebIdentifyUser_t anyone{};
  qebUtilityInArgs_t arguments{.cmd = QRC_SENSOR_INFO, .async = 1};
  qebUtility_t info{&arguments};
  const struct {
    const char* call;
    std::function<qebResult_t()> make;
  } calls[] = {
      {"Identify", [&] { return given->Identify(anyone); }},
      {"GetUserList", [&] { return given->GetUserList(word, &users); }},
      {"Request", [&] { return given->Request(&info, nullptr); }},
      {"Cancel", [&] { return given->Cancel(word); }},
      {"FreeBuffer", [&] { return given->FreeBuffer(&word); }},
  };
  sim::usePerson(sim::Finger::synthetic(kAlice), 60);
  for (const auto& [call, make] : calls) EXPECT_EQ(make(), QEB_RESULT_GEN_NULL_POINTER) << call;
  EXPECT_EQ(users.users, nullptr);
  EXPECT_EQ(other.takeSequence(), "");
  std::istringstream lines{log()};
  int named = 0;
  for (std::string line; std::getline(lines, line);) {
    named += line.starts_with("W/") && line.ends_with("called through a reference that was given back.");
  }
  EXPECT_EQ(named, 1) << "a warning, once";
  EXPECT_EQ(DestroyInterface(given), QEB_RESULT_GEN_NULL_POINTER) << "given back already";
  EXPECT_EQ(identify(kAlice), "alice 1") << "the reference held";
}

// A client goes on calling through its reference on another thread while it gives it back, and references are taken
// and given back beside the one held. The calls answer 112, or are served for whoever holds that memory again; what is
// handed out is the memory given back, besides at most one that a call was just reading.
TEST_F(Misuse, AReferenceGivenBackIsHandedOutAgainWhileACallRunsThroughIt) {
  constexpr int kCycles = 100;
  start();
  IQuillmar* given = nullptr;
  const qebInterface_t deaf{"deaf", nullptr};
  ASSERT_OK(CreateInterface(&deaf, &given));
  std::atomic<bool> done{};
  std::atomic<bool> refused{};
  std::set<qebResult_t> answers;
  std::thread calling{[&] {
    for (unsigned int status = 0; !done;) {
      const qebResult_t answer = given->Cancel(status);
      if (answer == QEB_RESULT_GEN_NULL_POINTER) refused = true;
      answers.insert(answer);
    }
  }};
  EXPECT_OK(DestroyInterface(given));
  while (!refused) std::this_thread::yield();
  std::set<IQuillmar*> handedOut;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    IQuillmar* reference = nullptr;
    EXPECT_OK(CreateInterface(&deaf, &reference)) << cycle;
    if (reference == nullptr) break;  // the calling thread must still be stopped
    handedOut.insert(reference);
    EXPECT_OK(reference->GetSensorStatus(0)) << cycle;
    EXPECT_OK(DestroyInterface(reference)) << cycle;
  }
  done = true;
  calling.join();
  EXPECT_THAT(answers, testing::IsSubsetOf({QEB_RESULT_OK, QEB_RESULT_GEN_NULL_POINTER}));
  EXPECT_THAT(handedOut, testing::AllOf(testing::Contains(given), testing::SizeIs(testing::Le(2U))));
  EXPECT_OK(service->GetSensorStatus(0));
}

// A client gives back its reference while the listener is being called on the operation's thread: DestroyInterface
// returns once that call has ended, and the listener hears nothing of the operation after it.
TEST_F(Misuse, AReferenceGivenBackDuringACallToItsListenerWaitsForThatCall) {
  constexpr auto kListening = std::chrono::milliseconds{300};
  start();
  listener.take();
  auto other = std::make_unique<test::Listener>();
  IQuillmar* second = nullptr;
  const qebInterface_t client{"other", other.get()};
  ASSERT_OK(CreateInterface(&client, &second));
  std::atomic<bool> returned{};
  other->reaction = [&](const qebListenerEvent_t& event) {
    if (event.id != JOXEX_EVENT_CAPTURE_STARTED) return;
    std::this_thread::sleep_for(kListening);
    returned = true;
  };
  std::thread identifying{[second] {
    qebIdentifyUser_t anyone{};
    EXPECT_EQ(second->Identify(anyone), QEB_RESULT_GEN_CANCELED);
  }};
  ASSERT_TRUE(other->await(JOXEX_EVENT_CAPTURE_STARTED));
  EXPECT_OK(DestroyInterface(second));
  EXPECT_TRUE(returned) << "the listener was still being called";

  unsigned int status = 1;
  EXPECT_OK(service->Cancel(status)) << "the operation goes on without a listener";
  identifying.join();
  EXPECT_EQ(other->takeSequence(), "101");
  EXPECT_EQ(listener.takeSequence(), "") << "nor does the other reference's";
}

// A service that starts anew by creating the new reference before it destroys the old one.
TEST_F(Misuse, ANewReferenceMadeBeforeTheOldOneIsGivenBackHearsItsOperations) {
  auto old = std::make_unique<test::Listener>();
  sim::install(sim::model("area"));
  IQuillmar* oldReference = nullptr;
  const qebInterface_t oldClient{"old", old.get()};
  ASSERT_OK(CreateInterface(&oldClient, &oldReference));
  const qebInterface_t newClient{"new", &listener};
  ASSERT_OK(CreateInterface(&newClient, &service));
  ASSERT_OK(DestroyInterface(oldReference));
  old.reset();

  ASSERT_OK(enroll("alice", 1, kAlice));
  EXPECT_EQ(listener.takeSequence(), "101 102 103 401 202 402");
}

// Threads that each take a reference, identify, ask for an event and give the reference back, while the first stays
// held. Each listener hears just its own operations, and nothing after its reference is gone.
TEST_F(Misuse, ReferencesTakenAndGivenBackOnManyThreadsHearOnlyTheirOwn) {
  constexpr int kThreads = 4;
  constexpr int kCycles = 10;
  constexpr uint32_t kTouches = kThreads * kCycles * 4;
  start();
  listener.take();
  sim::usePerson(sim::Finger::synthetic(kAlice), kTouches);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      for (int cycle = 0; cycle < kCycles; ++cycle) {
        auto own = std::make_unique<test::Listener>();
        const qebInterface_t client{"thread", own.get()};
        IQuillmar* reference = nullptr;
        ASSERT_OK(CreateInterface(&client, &reference));
        qebIdentifyUser_t anyone{};
        const qebResult_t identified = reference->Identify(anyone);
        EXPECT_THAT(identified, testing::AnyOf(QEB_RESULT_GEN_NO_MATCH, QEB_RESULT_GEN_BUSY));
        qebUtilityInArgs_t arguments{.cmd = QRC_SENSOR_INFO, .async = 1};
        qebUtility_t info{&arguments};
        EXPECT_OK(reference->Request(&info, nullptr)) << "the listener's answer";
        EXPECT_OK(DestroyInterface(reference));
        // The information, or busy beside another thread's operation.
        const std::string answered = "405(\\(102\\))?";
        EXPECT_THAT(own->takeSequence(),
                    testing::MatchesRegex(identified == QEB_RESULT_GEN_BUSY ? answered : ".*404\\(107\\) " + answered));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(listener.takeSequence(), "") << "none of theirs";
}

// Whichever interface asks first keeps the sensor until it gives it back.
TEST_F(Misuse, ASecondOwnerOfTheSensorIsRefused) {
  const auto record = [](qebEvent_s*, void*) { return QEB_RESULT_OK; };
  start();
  joxExContext_t* session = nullptr;
  EXPECT_EQ(joxExInitialize(&session, record, nullptr), QEB_RESULT_GEN_BUSY);
  EXPECT_EQ(session, nullptr);
  EXPECT_OK(service->GetSensorStatus(0));
  stop();

  ASSERT_OK(joxExInitialize(&session, record, nullptr));
  const qebInterface_t client{"test", &listener};
  EXPECT_EQ(CreateInterface(&client, &service), QEB_RESULT_GEN_BUSY);
  EXPECT_EQ(service, nullptr);
  ASSERT_OK(joxExUninitialize(session));
  start();
  EXPECT_OK(enroll("alice", 1, kAlice));
}

// The core beneath the interface object is the object's: the client's own start, stop and open of it are refused, as
// a second owner is, and the object goes on.
TEST_F(Misuse, TheCoreIsNotStartedStoppedOrOpenedBesideTheInterface) {
  start();
  ASSERT_OK(enroll("alice", 1, kAlice));
  const joxInitParams_t params{};
  const qebBlobData_s node = pal::blobOf(pal::bytesOf("/dev/hwnspi"));
  joxDevice_t* device = nullptr;
  EXPECT_EQ(joxInitialize(&params), QEB_RESULT_GEN_BUSY);
  EXPECT_EQ(joxDeviceOpen(&device, &node), QEB_RESULT_GEN_BUSY);
  EXPECT_EQ(device, nullptr);
  EXPECT_EQ(joxUninitialize(), QEB_RESULT_GEN_BUSY);
  EXPECT_OK(service->GetSensorStatus(0));
  EXPECT_EQ(identify(kAlice), "alice 1");

  stop();
  ASSERT_OK(joxInitialize(&params)) << "once the object is gone, the core is free";
  EXPECT_OK(joxUninitialize());
  start();
  EXPECT_EQ(identify(kAlice), "alice 1");
}

// A core that a tool started is the tool's until the tool stops it: no owner is admitted beside it, as none is beside
// a device that the tool opened, and the tool's core is left as it was.
TEST_F(Misuse, NoOwnerIsAdmittedBesideACoreThatAToolStarted) {
  const auto record = [](qebEvent_s*, void*) { return QEB_RESULT_OK; };
  sim::install(sim::model("area"));
  const joxInitParams_t params{};
  const qebBlobData_s node = pal::blobOf(pal::bytesOf("/dev/hwnspi"));
  ASSERT_OK(joxInitialize(&params));
  joxExContext_t* session = nullptr;
  EXPECT_EQ(joxExInitialize(&session, record, nullptr), QEB_RESULT_GEN_BUSY);
  EXPECT_EQ(session, nullptr);
  const qebInterface_t client{"test", &listener};
  EXPECT_EQ(CreateInterface(&client, &service), QEB_RESULT_GEN_BUSY);
  EXPECT_EQ(service, nullptr);

  joxDevice_t* device = nullptr;
  ASSERT_OK(joxDeviceOpen(&device, &node)) << "the tool's core was stopped under it";
  EXPECT_OK(joxDeviceClose(device, 0));
  EXPECT_OK(joxUninitialize());
  start();
  EXPECT_OK(service->GetSensorStatus(0)) << "once the tool has stopped the core, an owner may take it";
}

TEST_F(Misuse, WhatAListenerThrowsStaysInTheLibrary) {
  constexpr std::string_view kThrew = "The listener threw an exception at event";
  listener.reaction = [](const qebListenerEvent_t& event) {
    if (event.id == JOXEX_EVENT_DEVICE_READY || event.id == JOXEX_EVENT_CAPTURE_STARTED) throw std::bad_alloc{};
  };
  start();
  EXPECT_EQ(listener.takeSequence(), "1") << "on the library's thread";
  EXPECT_NO_THROW(EXPECT_OK(enroll("alice", 1, kAlice)));
  EXPECT_NO_THROW(EXPECT_EQ(identify(kAlice), "alice 1"));
  EXPECT_THAT(listener.takeSequence(), testing::EndsWith("402 101 102 103 401 404")) << "the operations went on";
  const std::string lines = log();
  EXPECT_NE(lines.find(std::string{kThrew} + " 1,"), std::string::npos);
  EXPECT_NE(lines.find(std::string{kThrew} + " 101,"), std::string::npos);
}

// From every event of an operation, the others answer 102, as they do from another thread while it runs; so does a
// new reference, which the factory could be busy giving out or taking back.
TEST_F(Misuse, AListenerCannotRunAnOperationInsideAnother) {
  start();
  ASSERT_OK(enroll("bob", 1, kBob));
  const qebBlobData_s bob = pal::blobOf(pal::bytesOf("bob"));
  const std::function<qebResult_t()> inside[] = {
      [&] {
        qebIdentifyUser_t anyone{};
        return service->Identify(anyone);
      },
      [&] { return service->RemoveEnrolledFinger(&bob, 1); },
      [&] {
        qebEnrollUser_t carol{1, "carol", 0};
        return service->Enroll(carol);
      },
      [&] { return service->GetFingerprintImage(); },
      [&] {
        IQuillmar* another = nullptr;
        const qebInterface_t client{"inside", &listener};
        return CreateInterface(&client, &another);
      },
  };
  const struct {
    bool enrolls;
    joxExEventId_t id;
  } cases[] = {
      {true, JOXEX_EVENT_CAPTURE_STARTED}, {true, JOXEX_EVENT_ENROLL_PROGRESS}, {true, JOXEX_EVENT_IMAGE},
      {true, JOXEX_EVENT_ENROLL_DONE},     {false, JOXEX_EVENT_IMAGE},          {false, JOXEX_EVENT_IDENTIFY_DONE},
  };
  uint64_t seed = kBob;
  for (const auto& [enrolls, id] : cases) {
    std::vector<qebResult_t> answers;
    listener.reaction = [&, id = id](const qebListenerEvent_t& event) {
      if (event.id != id) return;
      for (const auto& call : inside) answers.push_back(call());
    };
    ++seed;
    if (enrolls) {
      EXPECT_OK(enroll("user" + std::to_string(seed), 1, seed)) << id;
    } else {
      EXPECT_EQ(identify(kBob), "bob 1") << id;
    }
    listener.reaction = nullptr;
    EXPECT_THAT(answers, testing::AllOf(testing::SizeIs(std::size(inside)), testing::Each(QEB_RESULT_GEN_BUSY))) << id;
    EXPECT_EQ(identify(kBob), "bob 1") << id;
  }
  unsigned int status = 1;
  listener.reaction = [&](const qebListenerEvent_t& event) {
    if (event.id == JOXEX_EVENT_CAPTURE_STARTED) {
      EXPECT_OK(service->Cancel(status));
    }
  };
  qebIdentifyUser_t anyone{};
  EXPECT_EQ(service->Identify(anyone), QEB_RESULT_GEN_CANCELED) << "a cancel is taken";
  listener.reaction = nullptr;
}

// A restriction that the request names and does not hold is an error, never no restriction.
TEST_F(Misuse, AnIdentifyWhoseRestrictionIsMissingIsRefused) {
  start();
  ASSERT_OK(enroll("alice", 1, kAlice));
  ASSERT_OK(enroll("bob", 1, kBob));
  const struct {
    const char* what;
    qebIdentifyUser_t request;
  } cases[] = {
      {"a count of templates and no list", {.tuidCount = 1, .tuidList = nullptr}},
      {"a length of the user id and no id", {.userIdLength = 3, .userId = nullptr}},
  };
  for (const auto& refused : cases) {
    qebIdentifyUser_t request = refused.request;
    sim::usePerson(sim::Finger::synthetic(kAlice), 60);
    EXPECT_EQ(service->Identify(request), QEB_RESULT_GEN_NULL_POINTER) << refused.what;
  }
  EXPECT_EQ(identify(kAlice), "alice 1");
}

TEST_F(Misuse, FingersAndUsersThatAreNotThereAnswerTheirCodes) {
  start();
  ASSERT_OK(enroll("alice", 1, kAlice));
  const qebBlobData_s alice = pal::blobOf(pal::bytesOf("alice"));
  const qebBlobData_s nobody = pal::blobOf(pal::bytesOf("nobody"));
  for (const unsigned int finger : {0U, 11U, 98U, 100U, 0xFFFFFFFFU}) {
    EXPECT_EQ(service->RemoveEnrolledFinger(&alice, finger), QEB_RESULT_GEN_INVALID_VALUE) << finger;
  }
  for (const unsigned int finger : {1U, QEB_FINGER_ALL}) {
    EXPECT_EQ(service->RemoveEnrolledFinger(&nobody, finger), QEB_RESULT_GEN_OBJECT_DOESNT_EXIST) << finger;
  }
  EXPECT_EQ(service->RemoveEnrolledFinger(&alice, 2), QEB_RESULT_GEN_OBJECT_DOESNT_EXIST);

  const qebBlobData_s withoutData{4, nullptr};
  qebTUIDsListEntry_t templates{};
  EXPECT_EQ(service->GetTUIDsList(nullptr, &templates, &withoutData), QEB_RESULT_GEN_NULL_POINTER);
  EXPECT_EQ(service->GetTUIDsList(&withoutData, &templates, nullptr), QEB_RESULT_GEN_NULL_POINTER);
  EXPECT_EQ(templates.tuids, nullptr);

  // No list names a user by a C string that ends inside the id.
  const uint8_t withZero[] = {'e', 0, 'v', 'e'};
  const qebBlobData_s eve{sizeof withZero, const_cast<uint8_t*>(withZero)};
  qebEnrollUser_t enrollment{1, &eve, 0};
  sim::usePerson(sim::Finger::synthetic(kBob), 60);
  EXPECT_EQ(service->Enroll(enrollment), QEB_RESULT_GEN_BAD_PARAM);
  unsigned int count = 0;
  qebUserListEntry_t users{};
  ASSERT_OK(service->GetUserList(count, &users));
  EXPECT_EQ(count, 1U);
  service->FreeBuffer(users.users[0].pData);
  service->FreeBuffer(users.users);

  EXPECT_OK(service->RemoveEnrolledFinger(&alice, QEB_FINGER_ALL));
}

TEST_F(Misuse, FreeBufferTakesOnlyWhatTheLibraryHandedOut) {
  start();
  qebTUIDsListEntry_t templates{};
  ASSERT_OK(enroll("alice", 1, kAlice));
  ASSERT_OK(service->GetTUIDsList(nullptr, &templates, nullptr));
  ASSERT_NE(templates.tuids, nullptr);
  test::Listener other;
  IQuillmar* second = nullptr;
  const qebInterface_t client{"other", &other};
  ASSERT_OK(CreateInterface(&client, &second));
  int onTheStack = 0;
  void* ownBlock = std::malloc(16);
  const struct {
    const char* what;
    void* buffer;
  } cases[] = {
      {"a stack address", &onTheStack},
      {"the client's own block", ownBlock},
      {"a pointer inside a buffer", templates.tuids + 1},
      {"the reference called through", service},
      {"another reference", second},
  };
  for (const auto& [what, buffer] : cases) EXPECT_EQ(service->FreeBuffer(buffer), QEB_RESULT_GEN_BAD_PARAM) << what;
  EXPECT_EQ(joxExBufferFree(second), QEB_RESULT_GEN_BAD_PARAM) << "nor through the extended API";
  EXPECT_OK(service->FreeBuffer(templates.tuids));
  EXPECT_EQ(service->FreeBuffer(templates.tuids), QEB_RESULT_GEN_BAD_PARAM) << "freed already";
  EXPECT_EQ(service->FreeBuffer(nullptr), QEB_RESULT_GEN_NULL_POINTER);
  std::free(ownBlock);

  EXPECT_OK(second->GetSensorStatus(0));
  ASSERT_OK(DestroyInterface(second));
  EXPECT_EQ(identify(kAlice), "alice 1");
}

// What a listener is lent lives until it returns, and the operation goes on with it: an event's data, an enrollment's
// image and a match's ids cannot be freed there.
TEST_F(Misuse, FreeBufferRefusesWhatAListenerIsLent) {
  start();
  std::string freed;
  listener.reaction = [&](const qebListenerEvent_t& event) {
    std::vector<void*> lent{event.data};
    if (event.id == JOXEX_EVENT_ENROLL_DONE || event.id == JOXEX_EVENT_IDENTIFY_DONE) {
      const auto* result = static_cast<const joxExAuthResult_t*>(event.data);
      for (const qebBlobData_s& id : {result->userId, result->subId, result->templateId}) lent.push_back(id.pData);
    }
    for (void* buffer : lent) {
      if (buffer != nullptr && service->FreeBuffer(buffer) != QEB_RESULT_GEN_BAD_PARAM) {
        freed += std::to_string(event.id) + " ";
      }
    }
  };
  ASSERT_OK(enroll("alice", 1, kAlice));
  EXPECT_EQ(identify(kAlice), "alice 1");
  EXPECT_THAT(listener.takeSequence(), testing::EndsWith("401 202 402 101 102 103 401 404"));
  listener.reaction = nullptr;
  EXPECT_EQ(freed, "") << "events whose lent buffers were freed";
  EXPECT_EQ(identify(kAlice), "alice 1");
}

}  // namespace
