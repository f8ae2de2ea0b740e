// A first pairing that fails, as a sensor or its link makes it fail: the pairing is made once more at once, and one
// that fails again leaves the sensor unowned, on its firmware and served over the plain link, and the next start pairs
// it. Each case is a new phone with a sensor that has never been paired.
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "pal/os/palSettings.h"
#include "pal/os/palTime.h"
#include "port/host/hostPort.h"
#include "tests/support/service/serviceTest.h"

namespace {

constexpr uint8_t kResetOwnership = 0x10;
constexpr uint8_t kTakeOwnership = 0x4F;
constexpr uint8_t kGetCertificate = 0x50;
constexpr uint8_t kFormat = 0x3F;
constexpr uint8_t kWrite = 0x41;
constexpr uint8_t kHandshake = 0x44;
constexpr uint8_t kBootLoaderPatch = 0x7D;
constexpr uint16_t kBadParameter = 0x0404;
constexpr uint16_t kBadSignature = 0x044F;
constexpr uint8_t kUnowned = 2;
// A command in clear that the firmware refuses as an invalid value is sent once more, so that a refusal that fails one
// pairing comes twice.
constexpr uint32_t kOnePairing = 2;
constexpr uint32_t kSecurityPhase = 0x4;  // of the patch that serves the ownership commands
constexpr uint64_t kFinger = 7;

// Those whose pairing starts with a new sensor: tall and strip come paired from the factory.
const char* const kFirstPairedModels[] = {"area",   "area-flash", "area-old",      "factory-area",  "frame",
                                          "square", "swipe",      "factory-strip", "factory-square"};

enum class Lasts : bool { kOnce, kAlways };

struct Fault {
  const char* what;
  Lasts lasts;
  // Whether the model has the step that fails.
  std::function<bool(const sim::Model&)> applies;
  // Arms the fault on the mounted sensor, and gives what tells afterwards that it struck.
  std::function<std::function<bool()>()> arm;
};

bool any(const sim::Model&) { return true; }
bool byKey(const sim::Model& model) { return !model.psk; }
bool withFlash(const sim::Model& model) { return model.flash; }
bool area(const sim::Model& model) { return model.isLurvik(); }
// Whether a pairing that fails after the take-over leaves the sensor owned by keys that no file holds. A sensor
// without flash that certifies the host's key takes its next owner at any time.
bool keepsALostOwner(const sim::Model& model) { return model.flash || model.psk; }

// The sensor answered that command with that status.
std::function<bool()> answered(uint8_t command, uint16_t status) {
  return [=] {
    return std::ranges::any_of(sim::commands(),
                               [&](const sim::Command& c) { return c.id() == command && c.status == status; });
  };
}

std::function<bool()> refuse(uint8_t command, uint16_t status, uint32_t times) {
  sim::failCommand(command, status, times);
  return answered(command, status);
}

// Runs `what` on the reply to the first `times` such commands, or to the first that `matches`; true once it has.
std::function<bool()> atFirst(uint8_t command, std::function<void(sim::Bytes& reply)> what,
                              std::function<bool(std::span<const uint8_t>)> matches = nullptr, bool onTheWire = false,
                              uint32_t times = 1) {
  auto struck = std::make_shared<uint32_t>(0);
  auto editor = [=](std::span<const uint8_t> request, sim::Bytes& reply) {
    if (*struck == times || request.empty() || request.front() != command || (matches && !matches(request))) return;
    ++*struck;
    what(reply);
  };
  onTheWire ? sim::editWireReplies(editor) : sim::editReplies(editor);
  return [struck, times] { return *struck == times; };
}

std::function<bool()> glitchAfter(uint8_t command, sim::Glitch glitch, uint32_t amount = 1) {
  return atFirst(command, [=](sim::Bytes&) { sim::glitchAt(1, glitch, amount); });
}

// The sensor resets as it takes each new owner, before the host hears of it: owned by keys that the host never got.
std::function<bool()> resetAfterEachTakeOver() {
  auto resets = std::make_shared<uint32_t>(0);
  sim::editReplies([=](std::span<const uint8_t> request, sim::Bytes&) {
    if (request.empty() || request.front() != kTakeOwnership) return;
    ++*resets;
    sim::glitchAt(1, sim::Glitch::Reset);
  });
  return [resets] { return *resets == 2; };
}

// A handshake message from the sensor, as opposed to a bare status.
bool carriesAMessage(const sim::Bytes& reply) { return reply.size() > 16; }

// Spoils the first `times` handshake messages of the sensor; true once it has spoiled them all.
std::function<bool()> spoilAHandshakeReply(std::function<void(sim::Bytes&)> spoil, uint32_t times = 1) {
  auto spoiled = std::make_shared<uint32_t>(0);
  sim::editWireReplies([=](std::span<const uint8_t> request, sim::Bytes& reply) {
    if (*spoiled == times || request.empty() || request.front() != kHandshake || !carriesAMessage(reply)) return;
    ++*spoiled;
    spoil(reply);
  });
  return [=] { return *spoiled == times; };
}

void flipABit(sim::Bytes& reply) { reply[reply.size() / 2] ^= 0x10; }
void cut(sim::Bytes& reply) { reply.resize(reply.size() - 9); }

// The settings of a platform other than the one whose signing key the sensor's maker was given.
std::function<bool()> anotherPlatformSeed() {
  const uint8_t seed[] = {0x5A, 0xA5};
  EXPECT_OK(palSetPersistentDataBinaryValue(pal::kKeySecurity, "platformSeed", seed, sizeof seed));
  return [] {
    return std::ranges::any_of(sim::commands(), [](const sim::Command& c) { return c.id() == kTakeOwnership; });
  };
}

bool holdsTheSecurityPatch(const sim::Bytes& request) {
  return !std::ranges::search(request, std::string_view{"QSEC"}).empty();
}

// Whether the request loads the patch that serves the ownership commands: into a boot loader, or as a patch whose
// image {"QPAT", 4 bytes, u32 phases} names that phase.
bool loadsTheSecurityPatch(std::span<const uint8_t> request) {
  constexpr uint8_t kPatch = 0x06;
  if (request.front() == kBootLoaderPatch) return holdsTheSecurityPatch({request.begin(), request.end()});
  const auto image = std::ranges::search(request, std::string_view{"QPAT"});
  if (request.front() != kPatch || image.empty() || request.end() - image.begin() < 12) return false;
  return (image.begin()[8] & kSecurityPhase) != 0;
}

// The sensor hangs on the take-ownership command, as one that will not answer it, until the host resets it. It is
// armed on the command just before: the patch's load into a boot loader, or the storage query that follows the patch.
// The reset that ends it is the watcher's to see.
struct Hang {
  enum Stage { kBefore, kPatched, kArmed };
  std::atomic<Stage> stage = kBefore;
  std::atomic<uint32_t> resetsBefore = 0;
};

std::function<bool()> hangOnTheOwnershipCommand(const std::shared_ptr<Hang>& hang) {
  constexpr uint8_t kStorageInfo = 0x3E;
  sim::editReplies([=](std::span<const uint8_t> request, sim::Bytes&) {
    if (hang->stage == Hang::kArmed) return;
    if (loadsTheSecurityPatch(request))
      hang->stage = request.front() == kBootLoaderPatch ? Hang::kArmed : Hang::kPatched;
    if (hang->stage == Hang::kPatched && request.front() == kStorageInfo) hang->stage = Hang::kArmed;
    if (hang->stage != Hang::kArmed) return;
    hang->resetsBefore = sim::status().resets;
    sim::setFaults({.neverReplies = true});
    host::setClockSpeed(1000);  // only now, or a slow machine would not bring the sensor up in time
  });
  return [hang] { return hang->stage == Hang::kArmed; };
}

// The pairing's take-over is lost on the link, which leaves the sensor owned by keys that the host never got, and the
// give-up of that ownership, the first or a later one, meets the glitch.
std::function<bool()> loseTheTakeOverThenGlitchTheGiveUp(sim::Glitch glitch, uint32_t amount = 1, uint32_t giveUp = 1) {
  auto giveUps = std::make_shared<uint32_t>(0);
  auto tookOver = std::make_shared<bool>(false);
  sim::editReplies([=](std::span<const uint8_t> request, sim::Bytes&) {
    if (request.empty()) return;
    if (request.front() == kTakeOwnership && !std::exchange(*tookOver, true)) {
      sim::glitchAt(1, sim::Glitch::FailTransfer);
    }
    if (request.front() == kResetOwnership && ++*giveUps == giveUp) sim::glitchAt(1, glitch, amount);
  });
  return [=] { return *tookOver && *giveUps >= giveUp; };
}

// The same, with the give-up refused `times` times.
std::function<bool()> loseTheTakeOverThenRefuseTheGiveUp(uint32_t times) {
  sim::failCommand(kResetOwnership, kBadParameter, times);
  const auto lost = glitchAfter(kTakeOwnership, sim::Glitch::FailTransfer);
  const auto refused = answered(kResetOwnership, kBadParameter);
  return [=] { return lost() && refused(); };
}

const Fault kGiveUpFaults[] = {
    {"give-up refused once", Lasts::kOnce, keepsALostOwner, [] { return loseTheTakeOverThenRefuseTheGiveUp(1); }},
    {"give-up's transfer fails", Lasts::kOnce, keepsALostOwner,
     [] { return loseTheTakeOverThenGlitchTheGiveUp(sim::Glitch::FailTransfer); }},
    {"give-up's reply cut", Lasts::kOnce, keepsALostOwner,
     [] { return loseTheTakeOverThenGlitchTheGiveUp(sim::Glitch::CutReply, 2); }},
    {"give-up refused always", Lasts::kAlways, keepsALostOwner,
     [] { return loseTheTakeOverThenRefuseTheGiveUp(sim::kForever); }},
};

const Fault kStepFaults[] = {
    {"take-ownership refused once", Lasts::kOnce, any,
     [] { return refuse(kTakeOwnership, kBadParameter, kOnePairing); }},
    {"take-ownership refused always", Lasts::kAlways, any,
     [] { return refuse(kTakeOwnership, kBadParameter, sim::kForever); }},
    {"certificate unreadable once", Lasts::kOnce, byKey,
     [] { return refuse(kGetCertificate, kBadParameter, kOnePairing); }},
    {"certificate cut", Lasts::kOnce, byKey, [] { return glitchAfter(kGetCertificate, sim::Glitch::CutReply, 100); }},
    {"partition format fails once", Lasts::kOnce, withFlash, [] { return refuse(kFormat, kBadParameter, 1); }},
    {"partition write fails once", Lasts::kOnce, withFlash, [] { return refuse(kWrite, kBadParameter, 1); }},
    {"boot record refused once", Lasts::kOnce, area,
     [] {
       return atFirst(
           kBootLoaderPatch,
           [](sim::Bytes& reply) {
             reply = {0x04, 0x04};
           },
           [](std::span<const uint8_t> request) {
             return holdsTheSecurityPatch({request.begin(), request.end()});
           },
           false, kOnePairing);
     }},
    {"failed transfer after take-ownership", Lasts::kOnce, any,
     [] { return glitchAfter(kTakeOwnership, sim::Glitch::FailTransfer); }},
    {"reset after take-ownership", Lasts::kOnce, any, [] { return glitchAfter(kTakeOwnership, sim::Glitch::Reset); }},
    {"reset after every take-ownership", Lasts::kAlways, any, resetAfterEachTakeOver},
};

class FailedPairing : public test::ServiceTest {
 protected:
  // Mounts a new sensor, arms the fault, and starts the library. What tells whether the fault struck is left in
  // `struck`.
  void startWith(const sim::Model& model, const Fault& fault) {
    sim::install(model);
    struck = fault.arm();
    listener.take();
    const qeb::qebInterface_t client{"test", &listener};
    ASSERT_OK(CreateInterface(&client, &service));
  }

  // Takes the fault away, as the next start would find the world.
  static void clearFaults() {
    sim::editReplies(nullptr);
    sim::editWireReplies(nullptr);
    sim::setFaults({});
    sim::failCommand(kTakeOwnership, 0, 0);
    sim::failCommand(kResetOwnership, 0, 0);
    palRemovePersistentDataValue(pal::kKeySecurity, "platformSeed");
  }

  // How many lines of the phone's log end so. Each line is there twice, and the Android log's copy is left out.
  size_t linesEndingWith(std::string_view text) const {
    std::istringstream lines{phoneLog()};
    size_t count = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.find('/') != 1 && line.ends_with(text)) ++count;
    }
    return count;
  }

  // How often the library began a pairing.
  size_t pairingsBegun() const { return linesEndingWith("STEP: doPairSecMgmtPatchLoad"); }

  // What `joxctl info` shows: the capability bits, and the flex id.
  qeb::qebSensorInfo_t info() {
    qeb::qebSensorInfo_t sensorInfo{};
    EXPECT_OK(request(qeb::QRC_SENSOR_INFO));
    if (reply.size() == sizeof sensorInfo) std::memcpy(&sensorInfo, reply.data(), sizeof sensorInfo);
    return sensorInfo;
  }

  // The sensor is on its firmware with no security patch, served in a secure session only if it is paired, and
  // every operation works over whichever link it has. Unpaired, it is unowned, unless it kept the owner whose keys
  // no file holds.
  void expectEveryOperationServed(const sim::Model& model, bool paired, bool keptTheLostOwner = false) {
    const sim::Status status = sim::status();
    EXPECT_FALSE(status.inBootLoader);
    EXPECT_EQ(status.patchPhases & kSecurityPhase, 0U);
    EXPECT_EQ(status.sessionOpen, paired);
    if (!paired && keepsALostOwner(model)) {
      EXPECT_EQ(status.securityState == kUnowned, !keptTheLostOwner) << "owned by keys that no file holds";
    }
    const qeb::qebSensorInfo_t shown = info();
    EXPECT_EQ(shown.flexId, model.flexId);
    EXPECT_EQ((shown.capabilities & JOX_CAPABILITY_SECURE_SESSION) != 0, paired) << "paired yes or no";
    EXPECT_EQ((shown.capabilities & JOX_CAPABILITY_OWNED) != 0, paired || keptTheLostOwner);
    EXPECT_OK(service->CalibrateDevice());
    EXPECT_OK(enroll("ann", 1, kFinger));
    EXPECT_EQ(identify(kFinger), "ann 1");
    sim::usePerson(sim::Finger::synthetic(kFinger), 1);
    EXPECT_OK(service->GetFingerprintImage());
  }

  // Runs the fault on every model that has its step. A give-up that fails for good leaves the sensor to the owner
  // whose keys are lost, who takes no second pairing.
  void tryOnEveryModel(std::span<const Fault> faults, bool keepsTheLostOwner = false) {
    uint32_t phone = 0;
    for (const char* name : kFirstPairedModels) {
      const sim::Model model = sim::model(name);
      for (const Fault& fault : faults) {
        if (!fault.applies(model)) continue;
        SCOPED_TRACE(std::string{name} + ", " + fault.what);
        newPhone(std::to_string(++phone));
        ASSERT_NO_FATAL_FAILURE(startWith(model, fault));
        EXPECT_TRUE(struck()) << "the fault never came";
        const bool passing = fault.lasts == Lasts::kOnce;
        const bool keptTheLostOwner = keepsTheLostOwner && !passing;
        EXPECT_EQ(pairingsBegun(), keptTheLostOwner ? 1U : 2U) << "one more pairing at once";
        clearFaults();
        expectEveryOperationServed(model, passing, keptTheLostOwner);
        if (passing) continue;

        // The failed pairing leaves nothing that keeps the next start from pairing.
        start(model);
        EXPECT_TRUE(sim::status().sessionOpen) << "the next start pairs";
        EXPECT_EQ(identify(kFinger), "ann 1");
        stop();
      }
    }
  }

  // Starts a new phone of each first-paired model with each fault that applies to it, and has `check` look at what
  // the start left, with the fault taken away.
  void strikeOnEveryModel(std::span<const Fault> faults, const std::function<void(const sim::Model&)>& check) {
    for (const char* name : kFirstPairedModels) {
      const sim::Model model = sim::model(name);
      for (const Fault& fault : faults) {
        if (!fault.applies(model)) continue;
        SCOPED_TRACE(std::string{name} + ", " + fault.what);
        newPhone("struck-" + std::to_string(++phones_));
        ASSERT_NO_FATAL_FAILURE(startWith(model, fault));
        EXPECT_TRUE(struck()) << "the fault never came";
        clearFaults();
        check(model);
      }
    }
  }

  std::function<bool()> struck;
  uint32_t phones_ = 0;
};

// A passing fault at any step, from the take-over to the last partition, is healed by the second pairing; one that
// lasts leaves the sensor to the plain link.
TEST_F(FailedPairing, IsMadeOnceMoreAtOnceAndElseLeavesTheSensorOnItsFirmwareForThePlainLink) {
  tryOnEveryModel(kStepFaults);
}

// A pairing that fails after the take-over leaves the sensor owned by keys that no file holds, and that ownership is
// given up before the pairing is made once more. A passing fault in the give-up costs one more give-up; a sensor
// that keeps its owner all the same is served over the plain link as the module it is, and the next start pairs it.
TEST_F(FailedPairing, GivesUpALostOwnershipOnceMoreAtOnceAndElseServesTheSensorOverThePlainLink) {
  tryOnEveryModel(kGiveUpFaults, true);
}

// A sensor that falls silent as it gives up the lost ownership, and stays so through every reset and power cut, ends
// the start as any dead sensor does: within the recovery's bound the sensor is switched off, and every operation says
// so.
TEST_F(FailedPairing, ASensorThatFallsSilentAsItGivesUpItsOwnershipIsSwitchedOff) {
  // The recovery's resets and power cuts, and the time-outs of each start-up that it makes, on the sped-up clock: the
  // bound that the integration guide gives.
  constexpr uint32_t kBoundMs = 100000;
  for (const char* name : {"frame", "area"}) {
    SCOPED_TRACE(name);
    newPhone(name);
    const sim::Model model = sim::model(name);
    const auto diedAt = std::make_shared<std::atomic<uint32_t>>(0);
    const Fault death{"silence at the give-up", Lasts::kAlways, any, [diedAt] {
                        // The take-over is lost on the link, so that the ownership is given up.
                        sim::editReplies([diedAt](std::span<const uint8_t> request, sim::Bytes&) {
                          if (request.empty()) return;
                          if (request.front() == kTakeOwnership) sim::glitchAt(1, sim::Glitch::FailTransfer);
                          if (request.front() != kResetOwnership || *diedAt != 0) return;
                          sim::setFaults({.silent = true});
                          host::setClockSpeed(1000);
                          *diedAt = palGetTickCount();
                        });
                        return [diedAt] { return *diedAt != 0; };
                      }};
    ASSERT_NO_FATAL_FAILURE(startWith(model, death));
    const uint32_t tookMs = palGetTickCount() - *diedAt;
    host::setClockSpeed(1);
    EXPECT_TRUE(struck());
    EXPECT_LT(tookMs, kBoundMs);
    EXPECT_FALSE(sim::status().powered) << "switched off";
    EXPECT_EQ(identify(kFinger), "203");
    clearFaults();
    start(model);
    EXPECT_TRUE(sim::status().sessionOpen) << "the next start pairs";
    stop();
  }
}

// The same silence, with a recovery that outlasts the give-up's second try, as on a phone's clock: the start says that
// the sensor is being recovered, never that a sensor which answers nothing is served over the plain link, and ends
// with event 2.
TEST_F(FailedPairing, SaysThatASensorSilentAfterTheGiveUpIsBeingRecovered) {
  // Fast through the give-up's reply time-out, then slow enough that the recovery's power cuts last.
  constexpr uint32_t kRecoverySpeed = 10;
  newPhone("frame");
  const sim::Model model = sim::model("frame");
  const auto died = std::make_shared<std::atomic<bool>>(false);
  const Fault death{"silence at the give-up", Lasts::kAlways, any, [died] {
                      sim::editReplies([died](std::span<const uint8_t> request, sim::Bytes&) {
                        if (request.empty()) return;
                        if (request.front() == kTakeOwnership) sim::glitchAt(1, sim::Glitch::FailTransfer);
                        if (request.front() != kResetOwnership || *died) return;
                        sim::setFaults({.silent = true});
                        host::setClockSpeed(1000);
                        *died = true;
                      });
                      return [died] { return died->load(); };
                    }};
  std::jthread slower{[this](std::stop_token stop) {
    while (!stop.stop_requested() && phoneLog().find("joxSecurityUnPair failed") == std::string::npos) {
      std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    host::setClockSpeed(kRecoverySpeed);
  }};
  ASSERT_NO_FATAL_FAILURE(startWith(model, death));
  EXPECT_TRUE(struck());
  EXPECT_EQ(linesEndingWith("it is served over the plain link, and the next start gives it up"), 0U);
  EXPECT_EQ(linesEndingWith("it is served over the plain link, and the next start pairs it"), 0U);
  EXPECT_EQ(linesEndingWith("is being recovered, and event 1 or 2 tells how that ends"), 1U);
  EXPECT_TRUE(listener.await(JOXEX_EVENT_DEVICE_LOST));
  slower.request_stop();
  slower.join();
  host::setClockSpeed(1);
  EXPECT_EQ(identify(kFinger), "203");
}

// Where the sensor will not be paired, every model serves every operation over the plain link, with the module it
// has. The area sensors were left in their boot loaders, and the one without flash that pairs by key without its
// module.
TEST_F(FailedPairing, LeavesEveryModelThatRefusesItToThePlainLink) {
  const Fault refusals[] = {
      {"take-ownership refused", Lasts::kAlways, any,
       [] { return refuse(kTakeOwnership, kBadParameter, sim::kForever); }},
      {"the signing key refused", Lasts::kAlways, any,
       [] { return refuse(kTakeOwnership, kBadSignature, sim::kForever); }},
  };
  tryOnEveryModel(refusals);
}

// Settings of another platform derive another host signing key: a sensor that pairs by key refuses it, and one that
// hands out a pre-shared key wraps it for a key that this host cannot open, which leaves that sensor owned by a key
// that nobody has until the pairing gives the ownership up.
TEST_F(FailedPairing, UnderAnotherPlatformsSigningKeyGivesTheOwnershipUpAndSaysPairedNo) {
  const Fault otherPlatform[] = {{"another platform's seed", Lasts::kAlways, any, anotherPlatformSeed}};
  tryOnEveryModel(otherPlatform);
}

// The ownership step waits two minutes for its reply. A sensor that goes silent there, and is back after the reset
// that follows, holds the start for that time once: the pairing is not made again in the same start, and the next
// start pairs the sensor.
TEST_F(FailedPairing, ThatWaitedOutTheOwnershipStepIsNotMadeAgainInTheSameStart) {
  for (const char* name : {"frame", "area"}) {
    SCOPED_TRACE(name);
    newPhone(name);
    const sim::Model model = sim::model(name);
    const auto hang = std::make_shared<Hang>();
    const Fault silence{"a hang at take-ownership", Lasts::kAlways, any,
                        [hang] { return hangOnTheOwnershipCommand(hang); }};
    // The sensor answers again once it has been reset.
    std::jthread watcher{[hang](std::stop_token stop) {
      while (!stop.stop_requested() && (hang->stage != Hang::kArmed || sim::status().resets == hang->resetsBefore)) {
        std::this_thread::sleep_for(std::chrono::microseconds{100});
      }
      sim::setFaults({});
    }};
    ASSERT_NO_FATAL_FAILURE(startWith(model, silence));
    watcher.request_stop();
    watcher.join();
    host::setClockSpeed(1);
    EXPECT_TRUE(struck());
    EXPECT_EQ(linesEndingWith("Reading reply data is timed out (after 120000ms)"), 1U);
    EXPECT_EQ(pairingsBegun(), 1U);
    clearFaults();
    expectEveryOperationServed(model, false);
    start(model);
    EXPECT_TRUE(sim::status().sessionOpen);
    stop();
  }
}

// The flash-less models: their pairing lies in the settings.
const char* const kModelsWithoutFlash[] = {"area", "area-old", "factory-area", "factory-square"};

const Fault kLostTakeOvers[] = {
    {"failed transfer after take-ownership", Lasts::kOnce, any,
     [] { return glitchAfter(kTakeOwnership, sim::Glitch::FailTransfer); }},
    {"reset after take-ownership", Lasts::kOnce, any, [] { return glitchAfter(kTakeOwnership, sim::Glitch::Reset); }},
};

// A sensor without flash that lost its owner while the settings still hold its old pairing is paired anew. Where the
// take-over's answer is lost, the sensor refuses that old pairing for the new keys that the host never got: it is
// the host's own take-over, so the ownership is given up and the sensor paired again, and no other owner is named.
TEST_F(FailedPairing, ThatLostTheAnswerToItsOwnTakeOverGivesItUpAndPairsAgain) {
  uint32_t phone = 0;
  for (const char* name : kModelsWithoutFlash) {
    const sim::Model model = sim::model(name);
    for (const Fault& fault : kLostTakeOvers) {
      SCOPED_TRACE(std::string{name} + ", " + fault.what);
      newPhone("lost-take-over-" + std::to_string(++phone));
      start(model);
      ASSERT_TRUE(sim::status().sessionOpen) << "paired";
      ASSERT_OK(enroll("ann", 1, kFinger));
      stop();
      sim::setSecurityState(kUnowned);

      ASSERT_NO_FATAL_FAILURE(startWith(model, fault));
      EXPECT_TRUE(struck()) << "the fault never came";
      clearFaults();
      EXPECT_EQ(linesEndingWith("it is owned by other keys, and is left to them"), 0U);
      EXPECT_TRUE(sim::status().sessionOpen) << "paired again in the same start";
      EXPECT_EQ(identify(kFinger), "ann 1");
      stop();

      start(model);
      EXPECT_TRUE(sim::status().sessionOpen) << "the next start finds the pairing";
      EXPECT_EQ(identify(kFinger), "ann 1");
    }
  }
}

// The pairing's own handshake meets noise as the start's does, and is made again at once: the pairing goes on to its
// end, and the sensor is paired in the start that met the noise.
TEST_F(FailedPairing, MakesItsOwnHandshakeAgainAfterNoise) {
  const Fault noise[] = {
      {"a handshake reply with a flipped bit", Lasts::kOnce, any, [] { return spoilAHandshakeReply(flipABit); }},
      {"two handshake replies with a flipped bit", Lasts::kOnce, any, [] { return spoilAHandshakeReply(flipABit, 2); }},
      {"two handshake replies cut", Lasts::kOnce, any, [] { return spoilAHandshakeReply(cut, 2); }},
  };
  // The first pairing fails at the take-over, and the one after the give-up meets the noise.
  const Fault afterAGiveUp[] = {
      {"a lost take-over given up, then a handshake reply with a flipped bit", Lasts::kOnce, keepsALostOwner, [] {
         const auto lost = glitchAfter(kTakeOwnership, sim::Glitch::FailTransfer);
         const auto spoiled = spoilAHandshakeReply(flipABit);
         return [=] { return lost() && spoiled(); };
       }}};
  for (const auto& [faults, pairings] : {std::pair{std::span<const Fault>{noise}, 1U}, {afterAGiveUp, 2U}}) {
    strikeOnEveryModel(faults, [&](const sim::Model& model) {
      EXPECT_EQ(pairingsBegun(), pairings) << "no pairing is made again for noise in its handshake";
      expectEveryOperationServed(model, true);
    });
  }
}

// A give-up that the sensor carried out, but whose answer was lost after an earlier one was refused: the sensor is
// asked how it stands, and the start goes on from there, pairing the sensor that is unowned now.
TEST_F(FailedPairing, AsksTheSensorAfterAGiveUpWhoseAnswerWasLost) {
  const auto refusedThenLost = [](sim::Glitch glitch, uint32_t amount) {
    sim::failCommand(kResetOwnership, kBadParameter, 1);
    const auto lost = loseTheTakeOverThenGlitchTheGiveUp(glitch, amount, 2);
    const auto refused = answered(kResetOwnership, kBadParameter);
    return [=] { return lost() && refused(); };
  };
  const Fault faults[] = {
      {"give-up refused, then its transfer fails", Lasts::kOnce, keepsALostOwner,
       [=] { return refusedThenLost(sim::Glitch::FailTransfer, 1); }},
      {"give-up refused, then its reply cut", Lasts::kOnce, keepsALostOwner,
       [=] { return refusedThenLost(sim::Glitch::CutReply, 2); }},
  };
  strikeOnEveryModel(faults, [&](const sim::Model& model) {
    EXPECT_EQ(linesEndingWith("the next start gives it up"), 0U) << "no lost owner is claimed";
    expectEveryOperationServed(model, true);
  });
}

// A reply lost late in a pairing, after the sensor had carried out the step: the sensor then opens its session under
// the pairing that it keeps, and the log says so, not that it is served over the plain link. Every transfer of a new
// phone's start and of a take-over meets the loss in turn.
TEST_F(FailedPairing, WhoseLastAnswerWasLostIsSaidToServeInASecureSession) {
  constexpr std::string_view kPlainLink = "it is served over the plain link, and the next start pairs it";
  uint32_t phone = 0;
  for (const auto& [name, takeOver] : {std::pair{"frame", false}, {"area", true}}) {
    const sim::Model model = sim::model(name);
    // The phone as the start finds it: new, or with its sensor's owner lost while the settings hold its pairing.
    const auto prepare = [&] {
      newPhone("lost-answer-" + std::to_string(++phone));
      if (takeOver) {
        start(model);
        ASSERT_OK(enroll("ann", 1, kFinger));
        stop();
        sim::setSecurityState(kUnowned);
      }
      sim::install(model);
    };
    ASSERT_NO_FATAL_FAILURE(prepare());
    ASSERT_NO_FATAL_FAILURE(startWith(model, {"none", Lasts::kOnce, any, [] { return [] { return true; }; }}));
    const uint64_t transfers = sim::status().transfers;
    stop();
    for (uint64_t transfer = 1; transfer <= transfers; ++transfer) {
      SCOPED_TRACE(std::string{name} + ", a reply lost at transfer " + std::to_string(transfer));
      ASSERT_NO_FATAL_FAILURE(prepare());
      const Fault lost{"lost", Lasts::kOnce, any, [&] {
                         sim::glitchAt(transfer, sim::Glitch::FailTransfer);
                         return [] { return true; };
                       }};
      ASSERT_NO_FATAL_FAILURE(startWith(model, lost));
      const bool paired = (info().capabilities & JOX_CAPABILITY_SECURE_SESSION) != 0;
      EXPECT_EQ(paired, sim::status().sessionOpen);
      if (paired) {
        EXPECT_EQ(linesEndingWith(kPlainLink), 0U);
      }
      stop();
    }
  }
}

}  // namespace
