// A client that gets the session wrong: handles given back or never made, a second session, a callback that throws,
// and arguments that say one thing and hold another. Each gets its code, and nothing reads or writes freed memory.
#include <jox/joxDevice.h>

#include <functional>

#include "tests/support/session/sessionTest.h"

namespace {

using test::Id;
using test::word;

// Every kind of call that takes a handle: guarded, beside a guarded one, and one that ends the session.
const struct {
  const char* name;
  std::function<qebResult_t(joxExContext_t*)> call;
} kCallsOnAHandle[] = {
    {"joxExDeviceGetState", joxExDeviceGetState},
    {"joxExGetDeviceInfo",
     [](joxExContext_t* c) {
       qebDeviceInfo_s info{};
       return joxExGetDeviceInfo(c, &info);
     }},
    {"joxExGetEnrolledUserList",
     [](joxExContext_t* c) {
       uint32_t count = 0;
       return joxExGetEnrolledUserList(c, nullptr, &count);
     }},
    {"joxExStopCapture", joxExStopCapture},
    {"joxExGetFdetectMode",
     [](joxExContext_t* c) {
       uint32_t mode = 0;
       return joxExGetFdetectMode(c, &mode);
     }},
    {"joxExBqsSaveFileNameSet", [](joxExContext_t* c) { return joxExBqsSaveFileNameSet(c, "name"); }},
    {"joxExImgSaveFileNameSet", [](joxExContext_t* c) { return joxExImgSaveFileNameSet(c, "name"); }},
    {"joxExUninitialize", joxExUninitialize},
};

size_t occurrences(std::string_view text, std::string_view what) {
  size_t found = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++found;
  return found;
}

class Misuse : public test::SessionTest {
 protected:
  // The log has a line in as many places as the one that a null handle gets.
  size_t copiesOfALine() const {
    const size_t before = log().size();
    joxExDeviceGetState(nullptr);
    return occurrences(log().substr(before), "Invalid hJoxEx.");
  }
};

TEST_F(Misuse, AContextGivenBackAnswersAnErrorToEveryCall) {
  for (const auto& [name, call] : kCallsOnAHandle) {
    open();
    joxExContext_t* givenBack = std::exchange(session, nullptr);
    ASSERT_OK(joxExUninitialize(givenBack));
    EXPECT_EQ(call(givenBack), QEB_RESULT_GEN_NULL_POINTER) << name;
  }
}

// A buffer of zeros is not read as a context, alone or beside a real one: the call returns at once, with one line.
TEST_F(Misuse, AContextNeverMadeAnswersAnErrorAtOnce) {
  constexpr unsigned kAtOnceSeconds = 60;
  constexpr std::string_view kRefusal = "is no context of this library";
  alignas(64) static uint8_t zeros[4096];
  auto* neverMade = reinterpret_cast<joxExContext_t*>(zeros);
  for (const bool beside : {false, true}) {
    if (beside) open();
    for (const auto& [name, call] : kCallsOnAHandle) {
      const test::Watchdog watchdog{kAtOnceSeconds};
      const size_t before = log().size();
      EXPECT_EQ(call(neverMade), QEB_RESULT_GEN_NULL_POINTER) << name;
      const std::string lines = log().substr(before);
      EXPECT_EQ(occurrences(lines, kRefusal), copiesOfALine()) << name << " " << beside;
      EXPECT_EQ(occurrences(lines, "Invalid mutex handle"), 0U) << name;
    }
  }
  std::ranges::fill(zeros, 0xFF);
  EXPECT_EQ(joxExDeviceGetState(neverMade), QEB_RESULT_GEN_NULL_POINTER);
  EXPECT_OK(joxExDeviceGetState(session));
}

// The second would share the sensor with the first, and free it under the first when given back.
TEST_F(Misuse, ASecondSessionInTheProcessIsRefused) {
  open();
  enroll("ann", 1, 1);
  joxExContext_t* second = nullptr;
  EXPECT_EQ(joxExInitialize(&second, record, this), QEB_RESULT_GEN_BUSY);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(identify(1), "ann");

  close();
  ASSERT_OK(joxExInitialize(&session, record, this)) << "the first, once given back, leaves the sensor free";
}

// The core beneath a context is the context's: the client's own start, stop and open of it are refused, as a second
// context is, and the session goes on.
TEST_F(Misuse, TheCoreIsNotStartedStoppedOrOpenedBesideAContext) {
  open();
  enroll("ann", 1, 1);
  const joxInitParams_t params{};
  const qebBlobData_s node = pal::blobOf(pal::bytesOf("/dev/hwnspi"));
  joxDevice_t* device = nullptr;
  EXPECT_EQ(joxInitialize(&params), QEB_RESULT_GEN_BUSY);
  EXPECT_EQ(joxDeviceOpen(&device, &node), QEB_RESULT_GEN_BUSY);
  EXPECT_EQ(device, nullptr);
  EXPECT_EQ(joxUninitialize(), QEB_RESULT_GEN_BUSY);
  EXPECT_OK(joxExDeviceGetState(session));
  EXPECT_EQ(identify(1), "ann");

  close();
  ASSERT_OK(joxInitialize(&params)) << "once the context is given back, the core is free";
  ASSERT_OK(joxDeviceOpen(&device, &node));
  EXPECT_EQ(joxExInitialize(&session, record, this), QEB_RESULT_GEN_BUSY) << "nor is a device of the core's shared";
  EXPECT_EQ(session, nullptr);
  EXPECT_OK(joxDeviceClose(device, 0));
  EXPECT_OK(joxUninitialize());
  takeEvents();
  open();
  EXPECT_EQ(identify(1), "ann");
}

TEST_F(Misuse, WhatACallbackThrowsStaysInTheLibrary) {
  constexpr std::string_view kThrew = "threw an exception";
  sim::install(sim::model("area"));
  const auto thrower = [](qebEvent_s* event, void* context) -> qebResult_t {
    record(event, context);
    throw std::runtime_error{"the client's own"};
  };
  ASSERT_OK(joxExInitialize(&session, thrower, this));
  awaitEvent();
  EXPECT_EQ(takeEvents(), "1") << "the device event, on the library's thread";
  ASSERT_OK(joxExSecuritySetOwner(session));

  touchWith(1);
  test::Verdict verdict;
  const size_t before = log().size();
  EXPECT_NO_THROW(EXPECT_OK(joxExEnroll(session, Id{"ann"}, word(1), thrower, this, &verdict)));
  const std::string events = takeEvents();
  EXPECT_THAT(events, testing::EndsWith("202")) << "the enrollment went on to its end";
  EXPECT_EQ(occurrences(log().substr(before), kThrew), (occurrences(events, " ") + 1) * copiesOfALine())
      << "once for each event";
  EXPECT_EQ(identify(1), "ann");
}

// A list that says it has an entry and has none, or an entry that says it has bytes and has none, would drop the
// restriction, or narrow it by nothing: either is the caller's mistake.
TEST_F(Misuse, AnIdentifyAmongTemplatesThatTheListDoesNotHoldIsRefused) {
  open();
  enroll("ann", 1, 1);
  const Id bobs{enroll("bob", 1, 2)};
  const qebBlobData_s withoutData{4, nullptr};
  const qebBlobData_s mixed[] = {*static_cast<const qebBlobData_s*>(bobs), withoutData};
  const struct {
    const char* what;
    const qebBlobData_s* list;
    uint32_t count;
  } cases[] = {{"no list", nullptr, 1}, {"an entry without data", &withoutData, 1}, {"one of two", mixed, 2}};
  for (const auto& [what, list, count] : cases) {
    touchWith(1);
    test::Verdict verdict;
    const qebResult_t result = joxExIdentifyEx(session, list, count, nullptr, record, this, &verdict, nullptr, 0);
    EXPECT_EQ(verdict.after(result), "112") << what;
  }
  EXPECT_EQ(identify(1, std::span{mixed, 1}), "107") << "ann's finger is not among bob's templates";
  EXPECT_EQ(identify(1), "ann");
}

// The allocator frees only its own blocks, and each once.
TEST_F(Misuse, ABufferThatTheLibraryDidNotHandOutIsLeftAlone) {
  open();
  enroll("ann", 1, 1);
  qebBlobData_s* users = nullptr;
  uint32_t count = 0;
  ASSERT_OK(joxExGetEnrolledUserList(session, &users, &count));
  ASSERT_EQ(count, 1U);
  int onTheStack = 0;
  EXPECT_EQ(joxExBufferFree(&onTheStack), QEB_RESULT_GEN_BAD_PARAM);
  EXPECT_EQ(joxExBufferFree(users[0].pData + 1), QEB_RESULT_GEN_BAD_PARAM) << "inside a block";
  EXPECT_OK(joxExBufferFree(users[0].pData));
  EXPECT_EQ(joxExBufferFree(users[0].pData), QEB_RESULT_GEN_BAD_PARAM) << "freed already";
  EXPECT_OK(joxExBufferFree(users));
  EXPECT_OK(joxExBufferFree(nullptr));
  EXPECT_EQ(joxExBufferFree(session), QEB_RESULT_GEN_BAD_PARAM) << "the context is no buffer";
  EXPECT_OK(joxExDeviceGetState(session));
}

// What an event holds is lent for the callback's call: the event itself, its copy of the data, and an enrollment's
// image. Freeing any of them there is refused, and the operation goes on with them. (A match's ids are the caller's
// from the moment they are written into its result.)
TEST_F(Misuse, WhatACallbackIsLentCannotBeFreedThere) {
  static std::string freed;
  freed.clear();
  const auto freeing = [](qebEvent_s* event, void* context) {
    const qebResult_t result = record(event, context);
    const uint32_t id = event->id;
    std::vector<const void*> lent{event->data, event};
    if (id == JOXEX_EVENT_ENROLL_PROGRESS) {
      lent.insert(lent.begin(),
                  joxExCaptureResultImage(&reinterpret_cast<const joxExEnrollProgress_t*>(event->data)->capture));
    }
    for (const void* buffer : lent) {
      if (buffer != nullptr && joxExBufferFree(const_cast<void*>(buffer)) != QEB_RESULT_GEN_BAD_PARAM) {
        freed += std::to_string(id) + " ";
      }
    }
    return result;
  };
  open();
  touchWith(1);
  test::Verdict enrolled;
  ASSERT_OK(joxExEnroll(session, Id{"ann"}, word(1), freeing, this, &enrolled));
  touchWith(1);
  test::Verdict verdict;
  EXPECT_EQ(verdict.after(joxExIdentify(session, freeing, this, nullptr, &verdict, nullptr, 0)), "ann");
  EXPECT_THAT(takeEvents(), testing::HasSubstr("202"));
  EXPECT_EQ(freed, "") << "events whose lent buffers were freed";
  EXPECT_EQ(identify(1), "ann");
}

class Properties : public test::SessionTest {
 protected:
  void SetUp() override {
    open();
    enroll("ann", 1, 1);
  }
};

// A bad argument is 111 or 112, an owner that does not exist 118; 119 is for a database that cannot be used.
TEST_F(Properties, AnswerTheCodeOfTheirMistake) {
  const Id id = word(0x100);
  const Id threeBytes{std::string{"\x00\x01\x00", 3}};
  const Id zero = word(0);
  const qebBlobData_s noData{100, nullptr};
  const Id value{"v"};
  ASSERT_OK(joxExSetUserProperty(session, Id{"ann"}, id, value));
  const struct {
    const char* what;
    std::function<qebResult_t()> call;
    qebResult_t expected;
  } cases[] = {
      {"a 3-byte id", [&] { return joxExSetCommonProperty(session, threeBytes, value); }, QEB_RESULT_GEN_BAD_PARAM},
      {"a 3-byte id of a user's", [&] { return joxExSetUserProperty(session, Id{"ann"}, threeBytes, value); },
       QEB_RESULT_GEN_BAD_PARAM},
      {"a 3-byte id to delete", [&] { return joxExDeleteCommonProperty(session, threeBytes); },
       QEB_RESULT_GEN_BAD_PARAM},
      {"id 0 to delete", [&] { return joxExDeleteCommonProperty(session, zero); }, QEB_RESULT_GEN_BAD_PARAM},
      {"id 0 of a user's", [&] { return joxExSetUserProperty(session, Id{"ann"}, zero, value); },
       QEB_RESULT_GEN_BAD_PARAM},
      {"data without bytes", [&] { return joxExSetCommonProperty(session, id, &noData); }, QEB_RESULT_GEN_NULL_POINTER},
      {"a user's data without bytes", [&] { return joxExSetUserProperty(session, Id{"ann"}, id, &noData); },
       QEB_RESULT_GEN_NULL_POINTER},
      {"an unknown user", [&] { return joxExSetUserProperty(session, Id{"eve"}, id, value); },
       QEB_RESULT_GEN_OBJECT_DOESNT_EXIST},
      {"an unknown template", [&] { return joxExSetTemplatePropertyByTuid(session, Id{"t9"}, id, value); },
       QEB_RESULT_GEN_OBJECT_DOESNT_EXIST},
      {"a second set", [&] { return joxExSetUserProperty(session, Id{"ann"}, id, value); }, QEB_RESULT_GEN_BAD_PARAM},
  };
  for (const auto& [what, call, expected] : cases) EXPECT_EQ(call(), expected) << what;

  qebBlobData_s read{};
  ASSERT_OK(joxExGetUserProperty(session, Id{"ann"}, id, &read));
  EXPECT_EQ(test::take(read), "v") << "the first set stands";
}

// A record, count or name that a call needs and was not handed is an argument that is wrong (111); a value that claims
// bytes and has none, or a capture with nowhere to put its image, a missing one (112); room that is too short gets
// the needed length (116). Each is refused before the sensor is touched, and the session goes on.
TEST_F(Misuse, AMissingOrShortArgumentAnswersItsCode) {
  open();
  enroll("ann", 1, 1);
  takeEvents();
  const qebBlobData_s claimsFour{4, nullptr};
  qebBlobData_s* list = nullptr;
  qebBlobData_s noRoom{};
  uint8_t oneByte = 0;
  qebBlobData_s tooShort{1, &oneByte};
  uint8_t twoBytes[2] = {};
  qebBlobData_s shortWord{sizeof twoBytes, twoBytes};
  const struct {
    const char* what;
    std::function<qebResult_t()> call;
    qebResult_t expected;
  } cases[] = {
      {"joxExGetDeviceInfo", [&] { return joxExGetDeviceInfo(session, nullptr); }, QEB_RESULT_GEN_BAD_PARAM},
      {"joxExGetCalDataAvailability", [&] { return joxExGetCalDataAvailability(session, nullptr); },
       QEB_RESULT_GEN_BAD_PARAM},
      {"joxExSecurityGetSensorCertificate", [&] { return joxExSecurityGetSensorCertificate(session, nullptr); },
       QEB_RESULT_GEN_BAD_PARAM},
      {"joxExGetEnrolledUserList's count", [&] { return joxExGetEnrolledUserList(session, &list, nullptr); },
       QEB_RESULT_GEN_BAD_PARAM},
      {"joxExGetTuidList's count", [&] { return joxExGetTuidList(session, Id{"ann"}, nullptr, &list, nullptr); },
       QEB_RESULT_GEN_BAD_PARAM},
      {"joxExSensorTest's bin", [&] { return joxExSensorTest(session, 0, 0, 0, 0, nullptr); },
       QEB_RESULT_GEN_BAD_PARAM},
      {"joxExBqsSaveFileNameSet", [&] { return joxExBqsSaveFileNameSet(session, nullptr); }, QEB_RESULT_GEN_BAD_PARAM},
      {"joxExImgSaveFileNameSet", [&] { return joxExImgSaveFileNameSet(session, nullptr); }, QEB_RESULT_GEN_BAD_PARAM},
      {"joxExSetParam of 4 bytes that are not there",
       [&] { return joxExSetParam(session, JOXEX_PARAM_TPL_UPD_YIELD_TIME, &claimsFour); },
       QEB_RESULT_GEN_NULL_POINTER},
      {"joxExCaptureImage without a result",
       [&] {
         touchWith(1);
         return joxExCaptureImage(session, nullptr, nullptr, nullptr, 0);
       },
       QEB_RESULT_GEN_NULL_POINTER},
      {"joxExGetDeviceFriendlyName without room", [&] { return joxExGetDeviceFriendlyName(session, &noRoom); },
       QEB_RESULT_GEN_NULL_POINTER},
      {"joxExGetDeviceFriendlyName with too little room",
       [&] { return joxExGetDeviceFriendlyName(session, &tooShort); }, QEB_RESULT_GEN_BUFFER_TOO_SMALL},
      {"joxExGetParam with too little room",
       [&] { return joxExGetParam(session, JOXEX_PARAM_TPL_UPD_YIELD_TIME, &shortWord); },
       QEB_RESULT_GEN_BUFFER_TOO_SMALL},
  };
  for (const auto& [what, call, expected] : cases) EXPECT_EQ(call(), expected) << what;
  EXPECT_EQ(list, nullptr);
  EXPECT_GT(tooShort.length, 1U) << "the friendly name's length";
  EXPECT_EQ(shortWord.length, sizeof(uint32_t)) << "the yield's length";
  EXPECT_EQ(takeEvents(), "") << "no capture was started";
  EXPECT_EQ(identify(1), "ann");
}

TEST_F(Misuse, ProvisioningRefusesFlagsThatItDoesNotKnow) {
  EXPECT_EQ(joxProvisionImpl(0, 0, 0x2), QEB_RESULT_GEN_BAD_PARAM);
  EXPECT_EQ(joxProvisionImpl(0, 0, 0x80000000), QEB_RESULT_GEN_BAD_PARAM);
}

}  // namespace
