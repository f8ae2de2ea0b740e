#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "pal/os/palFile.h"
#include "pal/os/palSettings.h"
#include "pal/os/palTime.h"
#include "port/host/hostPort.h"
#include "tests/support/service/serviceTest.h"

using namespace qeb;

namespace {

using Interface = test::ServiceTest;

TEST_F(Interface, IsSharedByCountAndHeardByTheListenersOfTheReferencesHeld) {
  IQuillmar* second = nullptr;
  const qebInterface_t nameless{nullptr, &listener};
  EXPECT_EQ(CreateInterface(&nameless, &second), QEB_RESULT_GEN_NULL_POINTER);

  start();
  test::Listener otherListener;
  const qebInterface_t other{"other", &otherListener};
  ASSERT_OK(CreateInterface(&other, &second));
  EXPECT_OK(DestroyInterface(second));

  qebEnrollUser_t badFinger{11, "alice", 0};
  EXPECT_EQ(service->Enroll(badFinger), QEB_RESULT_GEN_INVALID_VALUE);
  EXPECT_EQ(listener.takeSequence(), "1 402(104)");
  EXPECT_EQ(otherListener.takeSequence(), "");
  stop();
  EXPECT_EQ(DestroyInterface(second), QEB_RESULT_GEN_NULL_POINTER);
}

TEST_F(Interface, PairsTheSensorWithoutAListener) {
  sim::install(sim::model("area"));
  const qebInterface_t deaf{"deaf", nullptr};
  ASSERT_OK(CreateInterface(&deaf, &service));
  EXPECT_OK(enroll("alice", 1, 1));
}

TEST_F(Interface, AnswersAClientWithoutAListenerInTheReply) {
  sim::install(sim::model("area"));
  const qebInterface_t deaf{"deaf", nullptr};
  ASSERT_OK(CreateInterface(&deaf, &service));
  ASSERT_OK(request(QRC_SENSOR_INFO));
  EXPECT_EQ(reply.size(), sizeof(qebSensorInfo_t));
  qebUtilityInArgs_t arguments{.cmd = QRC_SENSOR_INFO, .async = 1};
  qebUtility_t asynchronous{&arguments};
  EXPECT_EQ(service->Request(&asynchronous, nullptr), QEB_RESULT_GEN_NULL_POINTER) << "nobody to send it to";

  // The bin, or the request's failure.
  const auto runScript = [&](uint32_t script) {
    uint8_t test[16];
    pal::ByteWriter{test}.u32(script).u32(0).u32(0).u32(1);
    qebUtility_t in;
    in.cmd = QRC_SENSOR_TEST;
    in.len = sizeof test;
    in.data = test;
    qebUtility_t out;
    const qebResult_t result = service->Request(&in, &out);
    EXPECT_EQ(out.data, nullptr);
    return result == QEB_RESULT_OK ? out.param : result;
  };
  constexpr uint32_t kNoStimulusScript = 11;
  constexpr uint32_t kShutDownScript = 6666;
  constexpr uint32_t kPass = 1;
  EXPECT_EQ(runScript(kNoStimulusScript), kPass);
  EXPECT_EQ(runScript(kShutDownScript), kPass);
}

TEST_F(Interface, PairsASensorOfAFamilyThatTheFirmwareImageIsNotFor) {
  constexpr uint8_t kUnowned = 2;
  sim::Model model = sim::model("area");
  model.productType = '8';
  start(model);
  EXPECT_EQ(listener.takeSequence(), "1");
  EXPECT_NE(sim::status().securityState, kUnowned);
  EXPECT_TRUE(sim::status().sessionOpen);
  EXPECT_OK(enroll("alice", 1, 1));
}

// The old firmware goes on working while its update is refused, and the next start tries again.
TEST_F(Interface, PairsAndServesASensorWhoseUpdateFailsAndUpdatesItLater) {
  constexpr uint8_t kBootLoaderPatch = 0x7D;
  constexpr uint8_t kUnowned = 2;
  // The firmware's records are refused, but not the patch that the pairing sends to the boot loader.
  const auto refuseFirmware = [](pal::Bytes request, sim::Bytes& answer) {
    constexpr std::string_view kFirmwareRecord = "QMFW";
    if (request[0] == kBootLoaderPatch && !std::ranges::search(request, kFirmwareRecord).empty()) answer = {0x4F, 0x04};
  };
  const sim::Model model = sim::model("area-old");
  for (int start = 0; start < 2; ++start) {
    sim::install(model);
    sim::editReplies(refuseFirmware);
    const qebInterface_t client{"test", &listener};
    ASSERT_OK(CreateInterface(&client, &service));
    EXPECT_EQ(sim::status().firmwareBuild, 75U);
    EXPECT_NE(sim::status().securityState, kUnowned) << start;
    EXPECT_TRUE(sim::status().sessionOpen) << start;
    if (start == 0) {
      ASSERT_OK(enroll("alice", 1, 1));
    }
    EXPECT_EQ(identify(1), "alice 1") << start;
    stop();
  }

  this->start(model);
  EXPECT_EQ(sim::status().firmwareBuild, 76U);
  EXPECT_TRUE(sim::status().sessionOpen);
  EXPECT_EQ(identify(1), "alice 1");
  EXPECT_EQ(identify(2), "107");
}

// The update waits two minutes for each record, which the sped-up clock makes short.
TEST_F(Interface, SaysOnceThatASensorWentSilentDuringItsUpdate) {
  constexpr uint8_t kBootLoaderPatch = 0x7D;
  constexpr size_t kFewLines = 100;
  sim::install(sim::model("area-old"));
  size_t linesBefore = 0;
  sim::editReplies([&](pal::Bytes request, sim::Bytes& /*answer*/) {
    if (request[0] != kBootLoaderPatch || std::ranges::search(request, std::string_view{"QMFW"}).empty()) return;
    linesBefore = std::ranges::count(log(), '\n');
    sim::Faults silent;
    silent.silent = true;
    sim::setFaults(silent);
    sim::editReplies(nullptr);
    host::setClockSpeed(1000);  // only now, or a slow machine would not bring the sensor up in time
  });
  const qebInterface_t client{"test", &listener};
  ASSERT_OK(CreateInterface(&client, &service));
  host::setClockSpeed(1);
  ASSERT_NE(linesBefore, 0U) << "the update began";
  const std::string lines = log();
  EXPECT_LT(std::ranges::count(lines, '\n') - linesBefore, kFewLines);
  EXPECT_NE(lines.find("Reading reply data is timed out (after 120000ms)"), std::string::npos) << "its full time";
}

// The sensor takes the update's record and loses every command from then on. Its end is measured on the clock of the
// thread that sends it, and comes after the record's whole time-out and a recovery.
TEST_F(Interface, EndsAnUpdateWhoseSensorLosesItsCommandsWithinTheTimeThatItsLogNames) {
  constexpr uint8_t kBootLoaderPatch = 0x7D;
  constexpr uint32_t kRecordTimeoutMs = 120000;
  constexpr uint32_t kRecoveryMs = 20000;  // many times what the rest of the start takes
  sim::install(sim::model("area-old"));
  uint32_t lostSince = 0;
  sim::editReplies([&](pal::Bytes request, sim::Bytes& /*answer*/) {
    if (request[0] != kBootLoaderPatch || std::ranges::search(request, std::string_view{"QMFW"}).empty()) return;
    lostSince = palGetTickCount();
    sim::setFaults({.droppedCommands = sim::kForever});
    sim::editReplies(nullptr);
    host::setClockSpeed(1000);
  });
  const qebInterface_t client{"test", &listener};
  ASSERT_OK(CreateInterface(&client, &service));
  const uint32_t tookMs = palGetTickCount() - lostSince;
  host::setClockSpeed(1);
  ASSERT_NE(lostSince, 0U) << "the update began";
  EXPECT_NE(log().find("Reading reply data is timed out (after 120000ms)"), std::string::npos);
  EXPECT_LT(tookMs, kRecordTimeoutMs + kRecoveryMs);
}

// How often a start logged the text, with every line counted once: each may be logged in more than one place.
size_t timesInStart(std::string_view lines, std::string_view text) {
  const auto count = [&](std::string_view what) {
    size_t found = 0;
    for (size_t at = lines.find(what); at != std::string::npos; at = lines.find(what, at + 1)) ++found;
    return found;
  };
  return count(text) / count("CAPIHandlerJox - before calling joxExInitialize()");
}

// The settings keep the pairing of a sensor without flash: one owned by a pre-shared key, or by a key pair.
class DamagedSettings : public test::ServiceTest, public testing::WithParamInterface<const char*> {};

// Without them the sensor is paired anew, and keeps its enrollments.
TEST_P(DamagedSettings, AreNamedOnceAndTheSensorIsPairedAnew) {
  constexpr char kSettings[] = "/data/quillmar/QuillmarPersistentData";
  constexpr std::string_view kDamaged = "/data/quillmar/QuillmarPersistentData could not be read";
  constexpr std::string_view kNotFound = "Failed to get pairing data from database";
  const sim::Model model = sim::model(GetParam());
  start(model);
  ASSERT_OK(enroll("alice", 1, 1));
  const std::string sound = test::readFile(kSettings);
  const struct {
    const char* damage;
    std::string contents;
  } cases[] = {
      {"none", sound},
      {"truncated", sound.substr(0, sound.find("hostPart") + 80)},  // within the first entry
      {"emptied", ""},
      {"garbage", std::string(sound.size(), '\x9C')},
  };
  for (const auto& [damage, contents] : cases) {
    stop();
    test::writeFile(kSettings, contents);
    const size_t before = log().size();
    start(model);
    const std::string lines = log().substr(before);
    EXPECT_EQ(timesInStart(lines, kDamaged), damage == std::string_view{"none"} ? 0U : 1U) << damage;
    EXPECT_EQ(timesInStart(lines, kNotFound), 0U) << damage;
    EXPECT_TRUE(sim::status().sessionOpen) << damage;
    EXPECT_EQ(identify(1), "alice 1") << damage;
  }
}

INSTANTIATE_TEST_SUITE_P(Sensors, DamagedSettings, testing::Values("area", "factory-square"));

// A settings file restored from a backup of before the sensor was paired anew keeps a pairing that the sensor no
// longer has: it is owned by other keys.
class RefusedPairing : public test::ServiceTest, public testing::WithParamInterface<const char*> {
 protected:
  static constexpr char kSettings[] = "/data/quillmar/QuillmarPersistentData";
  static constexpr std::string_view kRefusal =
      "The sensor refuses the pairing kept in /data/quillmar/QuillmarPersistentData";
};

// The start gives up on the sensor soon, says why, and leaves it to the pairing that it has: the settings of that
// pairing bring it back, and so do none, with which it is paired anew.
TEST_P(RefusedPairing, IsNamedOnceAndLeavesTheSensorToItsOwner) {
  const sim::Model model = sim::model(GetParam());
  start(model);
  stop();
  const std::string backup = test::readFile(kSettings);
  test::writeFile(kSettings, "");  // lost, so that the sensor is paired anew
  start(model);
  ASSERT_OK(enroll("alice", 1, 1));
  stop();
  const std::string present = test::readFile(kSettings);
  ASSERT_NE(present, backup);

  for (const std::string& remedy : {present, std::string{}}) {
    test::writeFile(kSettings, backup);
    listener.take();
    const size_t before = log().size();
    start(model);
    const std::string lines = log().substr(before);
    EXPECT_EQ(timesInStart(lines, kRefusal), 1U);
    EXPECT_EQ(listener.takeSequence(), "2(205)");
    EXPECT_EQ(lines.find("POWEROFF_RECOVER"), std::string::npos) << "a power cut does not change the sensor's owner";
    EXPECT_EQ(identify(1), "203") << "the sensor is switched off";
    stop();

    test::writeFile(kSettings, remedy);
    start(model);
    EXPECT_TRUE(sim::status().sessionOpen) << remedy.size();
    EXPECT_EQ(identify(1), "alice 1") << remedy.size();
    stop();
  }
}

INSTANTIATE_TEST_SUITE_P(Sensors, RefusedPairing, testing::Values("area", "factory-square"));

// Something that others left at the name of the settings is read as a damaged file is: named once, and the sensor
// paired anew. A start neither waits on a FIFO, nor reads through a symlink or another user's file, even one that
// holds the very pairing, and the new pairing takes the name of any of them in a file of the library's own, so that
// the next start finds it.
TEST_F(Interface, ReadsWhatIsNotItsOwnFileAtTheSettingsNameAsDamagedSettings) {
  constexpr unsigned kNoWaitSeconds = 120;
  constexpr std::string_view kPairedAnew = "could not be read, so the sensor is paired anew";
  const std::string settings{pal::NativePath{pal::kSettingsFile}.c_str()};
  const std::string outside = root() + "/outside";
  start();
  ASSERT_OK(enroll("alice", 1, 1));
  const std::string sound = test::readFile(settings);
  const struct {
    const char* what;
    bool needsRoot;
    std::function<void()> plant;
  } cases[] = {
      {"a symlink", false, [&] { std::filesystem::create_symlink(outside, settings); }},
      {"a FIFO", false, [&] { ASSERT_EQ(mkfifo(settings.c_str(), 0600), 0); }},
      {"another user's file", true,
       [&] {
         test::writeFile(settings, sound);
         ASSERT_EQ(chown(settings.c_str(), 54321, 54321), 0);
         ASSERT_EQ(chmod(settings.c_str(), 0666), 0);
       }},
  };
  for (const auto& [what, needsRoot, plant] : cases) {
    if (needsRoot && geteuid() != 0) continue;  // only root can make another user's file
    SCOPED_TRACE(what);
    stop();
    std::filesystem::remove_all(settings);
    test::writeFile(outside, sound);
    plant();
    const test::Watchdog watchdog{kNoWaitSeconds};
    size_t before = log().size();
    start();
    std::string lines = log().substr(before);
    EXPECT_EQ(timesInStart(lines, settings + " is "), 1U) << what;
    EXPECT_EQ(timesInStart(lines, kPairedAnew), 1U);
    EXPECT_TRUE(sim::status().sessionOpen);
    EXPECT_EQ(identify(1), "alice 1");
    EXPECT_EQ(test::readFile(outside), sound) << "nothing written through";

    stop();
    before = log().size();
    start();
    lines = log().substr(before);
    EXPECT_EQ(timesInStart(lines, kPairedAnew), 0U);
    EXPECT_TRUE(sim::status().sessionOpen);
    EXPECT_EQ(identify(1), "alice 1");
    struct stat stored {};
    ASSERT_EQ(lstat(settings.c_str(), &stored), 0);
    EXPECT_TRUE(S_ISREG(stored.st_mode));
    EXPECT_EQ(stored.st_uid, geteuid());
    EXPECT_EQ(stored.st_mode & 07777, 0600U);
  }
}

// Settings that cannot be stored: a directory at their name, which no rename can replace, or a folder that is not the
// library's own, another user's or one that others share by its sticky bit, where no draft is made and nothing is read.
// A sensor without flash could keep no pairing there, and one that it keeps there cannot be read. The start neither
// gives up the sensor's ownership nor takes it: it names what is in the way once, and serves the sensor over the plain
// link, paired or not. Once the settings are back, the next start finds the pairing in them. A sensor with flash keeps
// its pairing there, and is served in its session as before. A refused folder holds the enrollments and their keys
// too: meanwhile an enrollment fails with 119, a match with 603.
TEST_F(Interface, LeavesTheSensorToItsOwnerWhereNoSettingsCanBeStored) {
  constexpr uint8_t kTakeOwnership = 0x4F;
  constexpr uint8_t kResetOwnership = 0x10;
  constexpr uint8_t kUnowned = 2;
  constexpr uid_t kOther = 54321;
  namespace fs = std::filesystem;
  struct Obstacle {
    const char* what;
    bool needsRoot;
    void (*make)(const std::string& settings);
    void (*clear)(const std::string& settings);
    std::vector<std::string_view> named;  // each once
    bool filesServe;                      // the enrollments and their keys
  };
  const Obstacle obstacles[] = {
      {"a directory",
       false,
       [](const std::string& settings) {
         fs::remove(settings);
         fs::create_directory(settings);
       },
       [](const std::string& settings) { fs::remove(settings); },
       {"QuillmarPersistentData is a directory, not a file",
        "which is a directory: a sensor without flash is neither paired nor unpaired"},
       true},
      {"another user's folder",
       true,
       [](const std::string& settings) {
         const std::string folder = fs::path{settings}.parent_path();
         ASSERT_EQ(chown(folder.c_str(), kOther, kOther), 0);
         ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
       },
       [](const std::string& settings) {
         const std::string folder = fs::path{settings}.parent_path();
         ASSERT_EQ(chown(folder.c_str(), geteuid(), getegid()), 0);
       },
       {"/data/quillmar is another user's (uid 54321): it is not used"},
       false},
      {"a folder shared by its sticky bit",
       false,
       [](const std::string& settings) { ASSERT_EQ(chmod(fs::path{settings}.parent_path().c_str(), 01777), 0); },
       [](const std::string& settings) { ASSERT_EQ(chmod(fs::path{settings}.parent_path().c_str(), 0700), 0); },
       {"/data/quillmar is open to others, and cannot be made its owner's alone: it is not used"},
       false},
  };
  constexpr std::string_view kPairedAnew = "paired anew";
  const auto changesTheOwner = [](uint8_t id) { return id == kTakeOwnership || id == kResetOwnership; };
  uint32_t phone = 0;
  for (const Obstacle& obstacle : obstacles) {
    if (obstacle.needsRoot && geteuid() != 0) continue;  // only root can make another user's folder
    for (const char* name : {"area", "area-old", "factory-area", "factory-square", "frame"}) {
      const sim::Model model = sim::model(name);
      for (const bool pairedBefore : {true, false}) {
        SCOPED_TRACE(std::string{obstacle.what} + ", " + name + (pairedBefore ? ", paired" : ", new"));
        stop();
        const std::string folder = root() + "/" + std::to_string(++phone);
        fs::create_directories(folder);
        host::setRoot(folder.c_str());
        const std::string settings{pal::NativePath{pal::kSettingsFile}.c_str()};
        std::string kept;
        if (pairedBefore) {
          start(model);
          ASSERT_OK(enroll("alice", 1, 1));
          stop();
          kept = test::readFile(settings);
        }
        obstacle.make(settings);

        // Each thing is named once in a process, which is a start of joxctl, and here two starts.
        const size_t before = test::readFile(folder + "/jox.log").size();
        for (int start = 0; start < 2; ++start) {
          const uint8_t owner = sim::status().securityState;
          this->start(model);
          EXPECT_EQ(sim::status().sessionOpen, model.flash);
          if (!model.flash) {
            EXPECT_THAT(sim::commandIds(), testing::Not(testing::Contains(testing::Truly(changesTheOwner))));
            EXPECT_EQ(sim::status().securityState, pairedBefore ? owner : kUnowned);
          }
          if (!pairedBefore && start == 0) {
            EXPECT_EQ(enroll("alice", 1, 1), obstacle.filesServe ? QEB_RESULT_OK : QEB_RESULT_GEN_ERROR);
          }
          EXPECT_EQ(identify(1), obstacle.filesServe ? "alice 1" : "603");
          stop();
        }
        const std::string lines = test::readFile(folder + "/jox.log").substr(before);
        const auto linesWith = [&](std::string_view text) {
          size_t found = 0;
          for (size_t at = lines.find(text); at != std::string::npos; at = lines.find(text, at + 1)) ++found;
          return found / 2;  // each line is there twice, once as the Android log's
        };
        for (const std::string_view named : obstacle.named) EXPECT_EQ(linesWith(named), 1U) << named;
        EXPECT_EQ(linesWith(kPairedAnew), 0U);

        obstacle.clear(settings);
        if (pairedBefore) test::writeFile(settings, kept);
        start(model);
        EXPECT_TRUE(sim::status().sessionOpen) << "the kept pairing serves again, or a new one is made";
        EXPECT_EQ(identify(1), pairedBefore || obstacle.filesServe ? "alice 1" : "107");
        stop();
      }
    }
  }
}

// The second family is one that the firmware image is not for.
class InterruptedPairing : public test::ServiceTest, public testing::WithParamInterface<char> {};

TEST_P(InterruptedPairing, LeavesASensorInItsBootLoaderThatIsPairedAnew) {
  constexpr uint8_t kOwnedByPsk = 3;
  sim::Model model = sim::model("area");
  model.productType = GetParam();
  sim::install(model);
  sim::setSecurityState(kOwnedByPsk);
  sim::setBootLoaderMode(true);
  start(model);
  EXPECT_EQ(listener.takeSequence(), "1 1(204)");
  EXPECT_TRUE(sim::status().sessionOpen);
  EXPECT_OK(enroll("alice", 1, 1));
}

INSTANTIATE_TEST_SUITE_P(Families, InterruptedPairing, testing::Values('5', '8'));

TEST_F(Interface, BringsTheSensorUpAlsoIfMemoryRanShortOnceWhileTheSessionWasMade) {
  constexpr uint32_t kEarlyAllocations = 100;  // the session and its recovery thread make theirs among these
  for (uint32_t n = 1; n <= kEarlyAllocations; ++n) {
    {
      const test::FailingAllocation shortage{n};
      start();
    }
    EXPECT_OK(service->GetSensorStatus(0)) << n;
    stop();
  }
}

TEST_F(Interface, TearDownCancelsAndAwaitsARunningOperation) {
  start();
  qebIdentifyUser_t anybody{};
  auto waiting = std::async(std::launch::async, [&, object = service] { return object->Identify(anybody); });
  ASSERT_TRUE(listener.await(JOXEX_EVENT_CAPTURE_STARTED));

  unsigned int fingers = 1;
  EXPECT_EQ(service->GetEnrolledFingerList("alice", fingers), QEB_RESULT_GEN_BUSY) << "must not read as no fingers";
  EXPECT_EQ(fingers, 0U);
  stop();
  EXPECT_EQ(waiting.get(), QEB_RESULT_GEN_CANCELED);
}

// Here the operation does not end because its listener does not return.
TEST_F(Interface, TearDownGivesUpOnAnOperationThatAStopDoesNotEnd) {
  start();
  std::promise<void> release;
  listener.reaction = [released = release.get_future().share()](const qebListenerEvent_t& event) {
    if (event.id == JOXEX_EVENT_CAPTURE_STARTED) released.wait_for(std::chrono::minutes{1});
  };
  qebIdentifyUser_t anybody{};
  auto waiting = std::async(std::launch::async, [&, object = service] { return object->Identify(anybody); });
  ASSERT_TRUE(listener.await(JOXEX_EVENT_CAPTURE_STARTED));
  host::setClockSpeed(1000);
  const size_t before = log().size();
  EXPECT_EQ(DestroyInterface(service), QEB_RESULT_GEN_BUSY);
  host::setClockSpeed(1);
  const std::string tearDown = log().substr(before);
  EXPECT_THAT(tearDown, testing::HasSubstr("Still running: Identify"));
  EXPECT_LT(std::ranges::count(tearDown, '\n'), 100) << "the stops that it repeated all the while";

  release.set_value();
  EXPECT_EQ(waiting.get(), QEB_RESULT_GEN_CANCELED);
  listener.reaction = nullptr;
  EXPECT_EQ(identify(1), "107");
}

// Here a listener does not return from a device event, and holds the library's thread, whose end the tear-down awaits:
// the tear-down gives up on it within the same bound, and may be repeated once the listener has returned.
TEST_F(Interface, TearDownGivesUpOnAListenerThatDoesNotReturnFromADeviceEvent) {
  start();
  std::promise<void> release;
  std::atomic<bool> held{false};
  listener.reaction = [&, released = release.get_future().share()](const qebListenerEvent_t& event) {
    if (event.id == JOXEX_EVENT_DEVICE_READY && !held.exchange(true)) released.wait_for(std::chrono::minutes{2});
  };
  listener.take();
  sim::reset();
  service->GetSensorStatus(0);  // meets the reset, and has the sensor recovered
  ASSERT_TRUE(listener.await(JOXEX_EVENT_DEVICE_READY));
  for (int wait = 0; !held && wait < 6000; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds{10});
  ASSERT_TRUE(held) << "the listener was told after it was recorded";
  host::setClockSpeed(1000);
  const size_t before = log().size();
  auto destroying = std::async(std::launch::async, [object = service] { return DestroyInterface(object); });
  const bool returned = destroying.wait_for(std::chrono::seconds{30}) == std::future_status::ready;
  host::setClockSpeed(1);
  const std::string tearDown = log().substr(before);
  release.set_value();
  EXPECT_TRUE(returned) << "the tear-down waited for the listener";
  const qebResult_t result = destroying.get();
  EXPECT_EQ(result, QEB_RESULT_GEN_BUSY);
  EXPECT_THAT(tearDown, testing::HasSubstr("Still running: a listener, called with a device event"));
  if (result == QEB_RESULT_OK) service = nullptr;
  if (service != nullptr) {
    EXPECT_OK(service->GetSensorStatus(0)) << "the object stays, and serves";
  }
}

TEST_F(Interface, CannotBeDestroyedFromItsListener) {
  start();
  listener.reaction = [&](const auto&) { EXPECT_EQ(DestroyInterface(service), QEB_RESULT_GEN_BUSY); };
  EXPECT_OK(enroll("alice", 1, 1));
}

TEST_F(Interface, ListsAndRemovesFingers) {
  start();
  ASSERT_OK(enroll("alice", 1, 1));
  ASSERT_OK(enroll("alice", 10, 2));
  ASSERT_OK(enroll("bob", 3, 3));
  const auto fingersOf = [&](const char* user) {
    unsigned int mask = 0;
    EXPECT_OK(service->GetEnrolledFingerList(user, mask));
    return mask;
  };
  EXPECT_EQ(fingersOf("alice"), 0x402U);

  const qebBlobData_s alice = pal::blobOf(pal::bytesOf("alice"));
  qebTUIDsListEntry_t templates;
  ASSERT_OK(service->GetTUIDsList(&alice, &templates, nullptr));
  EXPECT_EQ(+templates.count, 2U);
  ASSERT_EQ(+templates.totalLength, 64U);
  EXPECT_NE(test::toHex({templates.tuids, 32}), test::toHex({templates.tuids + 32, 32}));
  EXPECT_OK(service->FreeBuffer(templates.tuids));

  const qebBlobData_s nobody{0, alice.pData};
  ASSERT_OK(service->GetTUIDsList(&nobody, &templates, nullptr));
  EXPECT_EQ(+templates.count, 3U);
  EXPECT_OK(service->FreeBuffer(templates.tuids));
  EXPECT_EQ(service->RemoveEnrolledFinger(&nobody, QEB_FINGER_ALL), QEB_RESULT_GEN_NULL_POINTER);
  EXPECT_EQ(service->RemoveEnrolledFinger(&alice, 3), QEB_RESULT_GEN_OBJECT_DOESNT_EXIST);
  EXPECT_OK(service->RemoveEnrolledFinger(&alice, QEB_FINGER_ALL));
  EXPECT_EQ(fingersOf("alice"), 0U);

  unsigned int count = 0;
  qebUserListEntry_t list;
  ASSERT_OK(service->GetUserList(count, &list));
  ASSERT_EQ(count, 1U);
  EXPECT_EQ(test::toHex(pal::bytesOf(list.users[0])), "626f62");
  service->FreeBuffer(list.users[0].pData);
  service->FreeBuffer(list.users);
}

TEST_F(Interface, RefusesAnApplicationRequestBeforeCapturing) {
  start();
  ASSERT_OK(enroll("alice", 1, 1));
  sim::usePerson(sim::Finger::synthetic(1), 60);
  listener.take();
  uint8_t data = 0;
  const struct {
    uint32_t code;
    qebResult_t result;
    const char* heard;
  } cases[] = {{0x1B, QEB_RESULT_GEN_BAD_PARAM, ""}, {0x18, QEB_RESULT_GEN_NOT_IMPLEMENTED, "404(113)"}};
  for (const auto& [code, result, heard] : cases) {
    qebIdentifyUser_t identify{.appRequestCode = code, .appDataLength = 1, .appData = &data};
    EXPECT_EQ(service->Identify(identify), result) << code;
    EXPECT_EQ(listener.takeSequence(), heard) << code;
  }
}

}  // namespace

// A secret of the host's that the settings give at another length than its own is never replaced by the default: a new
// phone's start gives up with event 2 of 605, and operations answer 203, until the value is mended, when the next start
// serves.
TEST_F(Interface, ASecretOfTheWrongLengthStopsTheStartOfANewPhone) {
  const struct {
    const char* name;
    uint32_t length;
  } secrets[] = {{"platformSeed", 3}, {"baseKey", 4}, {"signSeed", 31}, {"legacyKey", 33}};
  for (const auto& [name, length] : secrets) {
    newPhone(name);
    const test::ByteVector value(length, 0x5A);
    ASSERT_OK(palSetPersistentDataBinaryValue(pal::kKeySecurity, name, value.data(), length));
    start();
    const std::string events = listener.takeSequence();
    EXPECT_THAT(events, testing::EndsWith("2(605)")) << name;
    EXPECT_EQ(enroll("alice", 1, 1), QEB_RESULT_SENSOR_UNAVAILABLE) << name;
    EXPECT_THAT(phoneLog(), testing::HasSubstr(std::string{name} + " in [SOFTWARE\\Quillmar\\Security]")) << name;

    ASSERT_OK(palRemovePersistentDataValue(pal::kKeySecurity, name));
    start();
    EXPECT_OK(enroll("alice", 1, 1)) << "after " << name << " was mended";
    stop();
  }
}
