// Noise on the link in the handshake of a paired sensor: bursts of spoiled replies, even a second and more of them,
// cost handshakes and time and nothing else. Only a sensor that refuses the kept keys at start-ups spread over
// seconds is taken for one owned by others.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "tests/support/service/serviceTest.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

constexpr uint8_t kHandshake = 0x44;
constexpr uint64_t kFinger = 3;
constexpr std::string_view kRefusal = "The sensor refuses the pairing kept in";
constexpr std::string_view kLookAgain = "The sensor named as another owner's is started again";
constexpr char kSettings[] = "/data/quillmar/QuillmarPersistentData";
// More than a second: the noise of a flex cable that a phone's case presses, or a charger's.
constexpr milliseconds kLongBurst = 1500ms;

// A handshake message from the sensor, as opposed to a bare status or an alert.
bool carriesAMessage(const sim::Bytes& reply) { return reply.size() > 16; }

using Spoil = void (*)(sim::Bytes& reply);
// In the sensor's first flight, where the host has nothing to check it by: the sensor refuses the host's answer.
void flipABit(sim::Bytes& reply) { reply[reply.size() / 2] ^= 0x10; }
// A reply that the host's own checks refuse.
void cutTheEnd(sim::Bytes& reply) { reply.resize(reply.size() - 9); }

// How the noise spoils the handshake of that number, counted from 0 at the first that it meets, that far into it; or
// not at all.
using Noise = std::function<Spoil(uint32_t handshake, milliseconds into)>;

Noise burst(Spoil spoil, milliseconds length) {
  return [=](uint32_t, milliseconds into) { return into < length ? spoil : nullptr; };
}

// Three replies that fail the host's checks and a flipped bit, over and over: no handshake answers, and one in four
// reads like a refusal.
Noise cutsAndAFlip(uint32_t handshakes) {
  return [=](uint32_t handshake, milliseconds) -> Spoil {
    if (handshake >= handshakes) return nullptr;
    return handshake % 4 == 3 ? flipABit : cutTheEnd;
  };
}

// Spoils the handshake replies that carry a message as they cross the link; gives how many it spoiled.
std::function<uint32_t()> spoilHandshakeReplies(const Noise& noise) {
  struct Seen {
    std::optional<std::chrono::steady_clock::time_point> began;
    uint32_t handshakes = 0;
    uint32_t spoiled = 0;
  };
  auto seen = std::make_shared<Seen>();
  sim::editWireReplies([=](std::span<const uint8_t> request, sim::Bytes& reply) {
    if (request.empty() || request.front() != kHandshake || !carriesAMessage(reply)) return;
    const auto now = std::chrono::steady_clock::now();
    if (!seen->began) seen->began = now;
    const Spoil spoil = noise(seen->handshakes++, std::chrono::duration_cast<milliseconds>(now - *seen->began));
    if (spoil == nullptr) return;
    ++seen->spoiled;
    spoil(reply);
  });
  return [seen] { return seen->spoiled; };
}

struct Case {
  const char* what;
  Noise noise;
};

const Case kNoises[] = {
    {"a burst of flipped bits", burst(flipABit, 250ms)},
    {"a burst of cut replies", burst(cutTheEnd, 250ms)},
    {"a second and a half of flipped bits", burst(flipABit, kLongBurst)},
    {"a second and a half of cut replies", burst(cutTheEnd, kLongBurst)},
    {"three cut replies and a flipped bit, three times", cutsAndAFlip(12)},
};

bool includes(const std::vector<test::Heard>& heard, joxExEventId_t id) {
  return std::ranges::any_of(heard, [id](const test::Heard& h) { return h.id == id; });
}
bool lost(const std::vector<test::Heard>& heard) { return includes(heard, JOXEX_EVENT_DEVICE_LOST); }

class HandshakeNoise : public test::ServiceTest {
 protected:
  // How many lines of the phone's log hold the text. Each line is there twice, and the Android log's copy is left out.
  size_t linesWith(std::string_view text) const {
    std::istringstream lines{phoneLog()};
    size_t count = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.find('/') != 1 && line.find(text) != std::string::npos) ++count;
    }
    return count;
  }

  // A new phone on which ann has enrolled, with the service stopped.
  void prepare(const sim::Model& model, const std::string& phone) {
    newPhone(phone);
    start(model);
    ASSERT_TRUE(sim::status().sessionOpen) << "paired";
    ASSERT_OK(enroll("ann", 1, kFinger));
    stop();
  }

  // Starts the service after a power cut, which makes the next handshake a full one, with the noise armed; gives how
  // many replies it spoiled.
  std::function<uint32_t()> restartWith(const sim::Model& model, const Noise& noise) {
    sim::install(model);
    auto spoiled = spoilHandshakeReplies(noise);
    listener.take();
    const qeb::qebInterface_t client{"test", &listener};
    EXPECT_OK(CreateInterface(&client, &service));
    sim::editWireReplies(nullptr);
    return spoiled;
  }
};

// Every model, each kind of noise: the start that meets it names no other owner, switches nothing off, opens the
// session and recognises the user.
TEST_F(HandshakeNoise, IsALinkFaultThatALaterHandshakeHeals) {
  uint32_t phone = 0;
  for (const sim::Model& model : sim::kModels) {
    for (const auto& [what, noise] : kNoises) {
      SCOPED_TRACE(std::string{model.name} + ", " + what);
      ASSERT_NO_FATAL_FAILURE(prepare(model, std::to_string(++phone)));
      EXPECT_GT(restartWith(model, noise)(), 1U) << "the noise came";
      EXPECT_EQ(linesWith(kRefusal), 0U);
      EXPECT_FALSE(lost(listener.take()));
      EXPECT_TRUE(sim::status().sessionOpen);
      EXPECT_EQ(identify(kFinger), "ann 1");
    }
  }
}

// A service that stays up: the sensor resets, and its recovery's handshakes meet more than a second of noise. The
// sensor comes back with event 1, and a person who tries again is recognised.
TEST_F(HandshakeNoise, AfterAResetInAServiceThatStaysUpEndsInTheSensorsReturn) {
  uint32_t phone = 0;
  for (const sim::Model& model : sim::kModels) {
    SCOPED_TRACE(model.name);
    ASSERT_NO_FATAL_FAILURE(prepare(model, std::to_string(++phone)));
    start(model);
    const auto spoiled = spoilHandshakeReplies(burst(flipABit, kLongBurst));
    sim::forgetSessions();
    sim::reset();
    listener.take();
    const std::string first = identify(kFinger);
    if (first != "ann 1") {
      EXPECT_TRUE(listener.await(JOXEX_EVENT_DEVICE_READY)) << first;
    }
    EXPECT_GT(spoiled(), 1U) << "the noise came";
    sim::editWireReplies(nullptr);
    EXPECT_FALSE(lost(listener.take()));
    EXPECT_EQ(linesWith(kRefusal), 0U);
    EXPECT_EQ(identify(kFinger), "ann 1");
  }
}

// Noise that outlasts the spread start-ups, which no span tells from a refusal: another owner is named, with event 2
// and 205, but only until a handshake opens. The next request looks again, and so does the service by itself.
TEST_F(HandshakeNoise, OutlastingTheSpreadStartUpsNamesAnOwnerOnlyUntilTheNextLook) {
  constexpr milliseconds kOutlasting = 4000ms;
  uint32_t phone = 0;
  for (const sim::Model& model : sim::kModels) {
    SCOPED_TRACE(model.name);
    ASSERT_NO_FATAL_FAILURE(prepare(model, std::to_string(++phone)));
    EXPECT_GT(restartWith(model, burst(flipABit, kOutlasting))(), 1U) << "the noise came";
    EXPECT_EQ(listener.takeSequence(), "2(205)") << "named at the start";
    EXPECT_EQ(linesWith(kRefusal), 1U);
    // The first request after the noise looks again, and is served.
    EXPECT_EQ(identify(kFinger), "ann 1");
    EXPECT_TRUE(sim::status().sessionOpen);
    EXPECT_EQ(listener.takeSequence().substr(0, 1), "1") << "the sensor's return is told";
    stop();

    // Without a request: the service looks again by itself and the sensor comes back with event 1.
    restartWith(model, burst(flipABit, kOutlasting));
    EXPECT_EQ(listener.takeSequence(), "2(205)");
    EXPECT_TRUE(listener.await(JOXEX_EVENT_DEVICE_READY));
    EXPECT_EQ(identify(kFinger), "ann 1");
    stop();
  }
}

// A service that stays up: a reset of the sensor, then noise that outlasts the recovery's spread start-ups. After
// the noise the sensor is served again, without a restart or QRC_ENABLE_SENSOR.
TEST_F(HandshakeNoise, NamingInAServiceThatStaysUpEndsWithTheNoise) {
  for (const char* name : {"area", "frame", "factory-square"}) {
    SCOPED_TRACE(name);
    const sim::Model model = sim::model(name);
    ASSERT_NO_FATAL_FAILURE(prepare(model, name));
    start(model);
    const auto spoiled = spoilHandshakeReplies(burst(flipABit, 4000ms));
    sim::forgetSessions();
    sim::reset();
    listener.take();
    identify(kFinger);  // meets the reset
    EXPECT_TRUE(listener.await(JOXEX_EVENT_DEVICE_LOST));
    EXPECT_GT(spoiled(), 1U) << "the noise came";
    sim::editWireReplies(nullptr);
    EXPECT_EQ(identify(kFinger), "ann 1");
    stop();
  }
}

// Settings put back from before the sensor was paired anew: the sensor is owned by other keys, and a cut reply in
// every fourth handshake does not hide that. It is named once, and the sensor is switched off with 205.
TEST_F(HandshakeNoise, HidesNoRefusalOfTheKeptPairing) {
  uint32_t phone = 0;
  for (const char* name : {"area", "factory-square"}) {
    SCOPED_TRACE(name);
    const sim::Model model = sim::model(name);
    ASSERT_NO_FATAL_FAILURE(prepare(model, std::to_string(++phone)));
    const std::string backup = test::readFile(kSettings);
    test::writeFile(kSettings, "");  // lost, so that the sensor is paired anew
    start(model);
    ASSERT_TRUE(sim::status().sessionOpen) << "paired anew";
    stop();
    test::writeFile(kSettings, backup);

    const Noise everyFourth = [](uint32_t handshake, milliseconds) { return handshake % 4 == 3 ? cutTheEnd : nullptr; };
    EXPECT_GT(restartWith(model, everyFourth)(), 1U) << "the noise came";
    EXPECT_EQ(listener.takeSequence(), "2(205)");
    EXPECT_EQ(linesWith(kRefusal), 1U);
    EXPECT_EQ(identify(kFinger), "203") << "looked at again, and still refused";
    // The service's own looks, 1 and 3 s after the naming, are refused alike, and take nothing over.
    std::this_thread::sleep_for(3500ms);
    EXPECT_GE(linesWith(kLookAgain), 3U);
    EXPECT_EQ(identify(kFinger), "203");
    EXPECT_FALSE(includes(listener.take(), JOXEX_EVENT_DEVICE_READY)) << "no return is told";
    EXPECT_EQ(linesWith(kRefusal), 1U) << "named once";
    EXPECT_FALSE(sim::status().sessionOpen);
    // A client that switches the sensor off keeps it off: no look follows.
    EXPECT_OK(request(qeb::QRC_ENABLE_SENSOR, 0));
    const size_t looks = linesWith(kLookAgain);
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(identify(kFinger), "203");
    EXPECT_EQ(linesWith(kLookAgain), looks);
    stop();
    test::writeFile(kSettings, "");  // the other keys: without the old pairing the sensor is paired anew
    start(model);
    EXPECT_EQ(identify(kFinger), "ann 1") << "the sensor was not taken from them";
    stop();
  }
}

// A client that asks every tenth of a second for a sensor that another phone owns is answered from the latest look:
// only the first request after the naming looks, and the service's own looks, 1 and 3 s after it, keep their
// schedule, whatever the requests. None of them serves the sensor.
TEST_F(HandshakeNoise, RequestsForAnotherOwnersSensorAreAnsweredFromTheLatestLook) {
  constexpr auto kAsking = 4500ms;
  uint32_t phone = 0;
  for (const char* name : {"area", "factory-square"}) {
    SCOPED_TRACE(name);
    const sim::Model model = sim::model(name);
    ASSERT_NO_FATAL_FAILURE(prepare(model, std::to_string(++phone)));
    const std::string backup = test::readFile(kSettings);
    test::writeFile(kSettings, "");
    start(model);
    ASSERT_TRUE(sim::status().sessionOpen) << "paired anew";
    stop();
    test::writeFile(kSettings, backup);

    listener.take();
    start(model);
    EXPECT_EQ(listener.takeSequence(), "2(205)") << "named at the start";
    const size_t looksBefore = linesWith(kLookAgain);
    const uint32_t powerCycles = sim::status().powerCycles;
    const auto ends = std::chrono::steady_clock::now() + kAsking;
    uint32_t requests = 0;
    for (; std::chrono::steady_clock::now() < ends; ++requests) {
      EXPECT_EQ(identify(kFinger), "203");
      std::this_thread::sleep_for(100ms);
    }
    const size_t looks = linesWith(kLookAgain) - looksBefore;
    EXPECT_GE(requests, 10U);
    EXPECT_GE(looks, 3U) << "the first request's look and the service's at 1 and 3 s";
    EXPECT_LE(looks, 4U) << "after " << requests << " requests";
    EXPECT_EQ(sim::status().powerCycles - powerCycles, looks) << "a power cycle for each look";
    EXPECT_FALSE(includes(listener.take(), JOXEX_EVENT_DEVICE_READY));
    EXPECT_FALSE(sim::status().sessionOpen);
    stop();
  }
}

// Noise on every transfer, not the handshakes alone, in front of a real other owner: the start-ups that it fails tell
// nothing of the owner, so the start ends with the sensor still being recovered, and the naming comes later, in the
// service that stays up. The looks that follow never serve it.
TEST_F(HandshakeNoise, NamesARealOwnerAfterNoiseThatHidItAndNeverServesIt) {
  uint32_t phone = 0;
  for (const char* name : {"area", "factory-square"}) {
    SCOPED_TRACE(name);
    const sim::Model model = sim::model(name);
    ASSERT_NO_FATAL_FAILURE(prepare(model, std::to_string(++phone)));
    const std::string backup = test::readFile(kSettings);
    test::writeFile(kSettings, "");
    start(model);
    ASSERT_TRUE(sim::status().sessionOpen) << "paired anew";
    stop();
    test::writeFile(kSettings, backup);

    sim::install(model);
    auto replies = std::make_shared<uint32_t>(0);
    const auto ends = std::chrono::steady_clock::now() + 6s;
    sim::editWireReplies([=](std::span<const uint8_t>, sim::Bytes& answer) {
      if (std::chrono::steady_clock::now() < ends && ++*replies % 3 == 0 && answer.size() > 9) {
        answer.resize(answer.size() - 9);
      }
    });
    listener.take();
    const qeb::qebInterface_t client{"test", &listener};
    EXPECT_OK(CreateInterface(&client, &service));
    EXPECT_TRUE(listener.await(JOXEX_EVENT_DEVICE_LOST));
    sim::editWireReplies(nullptr);
    EXPECT_EQ(listener.takeSequence(), "2(205)");
    EXPECT_EQ(identify(kFinger), "203");
    std::this_thread::sleep_for(1500ms);  // and the service's first look
    EXPECT_FALSE(includes(listener.take(), JOXEX_EVENT_DEVICE_READY));
    EXPECT_EQ(linesWith(kRefusal), 1U);
    EXPECT_FALSE(sim::status().sessionOpen);
    stop();
  }
}

}  // namespace
