// The session's life, calibration, ownership and the firmware extension.
#include <algorithm>
#include <filesystem>
#include <future>
#include <thread>

#include "pal/crypto/primitives.h"
#include "pal/os/palSettings.h"
#include "scs/protocol/qebFwCommand.h"
#include "tests/support/session/sessionTest.h"

namespace {

using test::word;
using Session = test::SessionTest;

constexpr uint64_t kFinger = 7;
constexpr uint16_t kBadParameter = 0x0404;  // a refusal that does not count as a failure of the sensor

TEST_F(Session, AFailedStartLeavesNothingBehind) {
  sim::install(sim::model("area"));
  sim::setFaults({.nodeMissing = true});
  EXPECT_EQ(joxExInitialize(&session, record, this), QEB_RESULT_SENSOR_DRV_OPEN_FAILED);
  EXPECT_EQ(session, nullptr);

  sim::setFaults({});
  // Fails one allocation after another until a start gets through. Each try also shows that the
  // failed one before it left nothing in the way.
  for (uint32_t n = 1; session == nullptr; ++n) {
    const test::FailingAllocation shortage{n};
    const qebResult_t result = joxExInitialize(&session, record, this);
    // The session pointer is set exactly when the start succeeded. A fatal check is needed,
    // because a success without a session would keep the loop running.
    ASSERT_EQ(result == QEB_RESULT_OK, session != nullptr) << n;
  }
}

TEST_F(Session, CannotBeEndedFromItsOwnThread) {
  sim::install(sim::model("area"));
  const auto endIt = [](qebEvent_s* event, void* context) {
    // The context is cast to the class that TEST_F generates, since only from there can its body
    // reach the protected session. Renaming the test means renaming it here too.
    auto* self = static_cast<Session_CannotBeEndedFromItsOwnThread_Test*>(context);
    // The callback runs on the session's thread, which cannot wait for its own end, so the call
    // must refuse rather than hang.
    EXPECT_EQ(joxExUninitialize(self->session), QEB_RESULT_GEN_BUSY);
    // Passes the event on to the usual recorder, without which awaitEvent would see nothing.
    return record(event, context);
  };
  ASSERT_OK(joxExInitialize(&session, endIt, this));
  awaitEvent();
}

TEST_F(Session, TakesOnlyWholeParametersAndKnownLevels) {
  open();
  // Two bytes are fewer than a parameter's four, so the first read is refused. The second uses the
  // same variable unchanged, so the refusal must have corrected the length.
  qebBlobData_s value{2, nullptr};
  EXPECT_OK(joxExSetParam(session, JOXEX_PARAM_TPL_UPD_YIELD_TIME, word(500)));
  // One byte too few and one too many, around the four that a parameter takes.
  for (const char* malformed : {"abc", "abcde"}) {
    EXPECT_EQ(joxExSetParam(session, JOXEX_PARAM_TPL_UPD_YIELD_TIME, test::Id{malformed}), QEB_RESULT_GEN_BAD_PARAM);
  }
  EXPECT_EQ(joxExGetParam(session, JOXEX_PARAM_TPL_UPD_YIELD_TIME, &value), QEB_RESULT_GEN_BUFFER_TOO_SMALL);
  ASSERT_OK(joxExGetParam(session, JOXEX_PARAM_TPL_UPD_YIELD_TIME, &value));
  EXPECT_EQ(pal::ByteReader{pal::bytesOf(value)}.u32(), 500U);

  // Level 3 is still accepted and 4 is already out of range.
  EXPECT_OK(joxExMatcherSetAccuracy(session, 3));
  EXPECT_EQ(joxExMatcherSetAccuracy(session, 4), QEB_RESULT_GEN_BAD_PARAM);
}

TEST_F(Session, TheClientOwnsACapturedImage) {
  for (const char* model : {"area", "swipe"}) {
    open(model);
    touchWith(kFinger);
    joxExCaptureResult_t capture{};
    ASSERT_OK(joxExCaptureImage(session, nullptr, nullptr, &capture, 0));
    ASSERT_NE(joxExCaptureResultImage(&capture), nullptr);
    // At least 8064 bytes, whether the image came from a touch or was put together from a swipe.
    EXPECT_GE(joxExCaptureResultImage(&capture)->dataSize, 56U * 144);
    joxExBufferFree(joxExCaptureResultImage(&capture));
  }
}

// ---- Calibration

TEST_F(Session, TheLastGoodCalibrationStandsInForOneThatFails) {
  open("frame");
  enroll("ann", 1, kFinger);
  // Kept to compare with what the sensor receives after the restart, when calibration fails.
  const sim::AnalogSettings good = sim::receivedSettings();
  close();

  sim::install(sim::model("frame"));
  // Set before the session starts, so that the calibration during the start already fails.
  sim::setFaults({.ignoresPixelCorrections = true});
  // Clears the events of the first session, so that awaitEvent waits for the new start.
  takeEvents();
  ASSERT_OK(joxExInitialize(&session, record, this));
  awaitEvent();
  EXPECT_THAT(log(), testing::HasSubstr("try to use last known cal data"));
  sim::setFaults({});
  EXPECT_EQ(identify(kFinger), "ann");
  // The same settings as before the restart: the stored calibration was really sent, not merely
  // found.
  EXPECT_EQ(sim::receivedSettings(), good);
}

TEST_F(Session, ACaptureMakesUpForAFailedCalibration) {
  open("frame");
  enroll("ann", 1, kFinger);
  // The finger has to be off before the calibration, so that the fault alone makes it fail.
  sim::dismissPerson();
  sim::setFaults({.ignoresPixelCorrections = true});
  EXPECT_EQ(joxExDeviceCalibrate(session), QEB_RESULT_SENSOR_RECALIBRATE);
  EXPECT_EQ(identify(kFinger), "215");
  sim::setFaults({});
  // Nobody calls for a calibration after the fault is gone, so the capture itself has to make up
  // for it.
  EXPECT_EQ(identify(kFinger), "ann");
}

// ---- Recovery

constexpr uint8_t kEventConfig = 0x86;
constexpr uint16_t kBadCommand = 0x0401;

// Runs a capture that waits for the finger to be off first, and stops it if it has not ended by itself in time.
qebResult_t captureOrStop(joxExContext_t* session) {
  // Runs on a thread of its own, so that the test can notice a capture that does not end.
  auto capture = std::async(std::launch::async, [&] {
    joxExCaptureResult_t result{};
    const qebResult_t outcome = joxExCaptureImage(session, nullptr, nullptr, &result, JOXEX_CAPTURE_FINGER_UP_BEFORE);
    // Freed whatever the outcome; the result starts zeroed, so a failed capture has no stray
    // pointer in it.
    joxExBufferFree(joxExCaptureResultImage(&result));
    return outcome;
  });
  if (capture.wait_for(std::chrono::seconds{20}) == std::future_status::timeout) {
    ADD_FAILURE() << "only a stop ended the capture";
    // Without the stop, get() below would wait forever, and so would the destructor of a future
    // from std::async.
    joxExStopCapture(session);
  }
  return capture.get();
}

TEST_F(Session, ACaptureGivesUpOnASensorThatFailsAfterEveryRecovery) {
  open("area");
  // The command goes on failing after each recovery, so the capture must give up by itself instead
  // of recovering endlessly.
  sim::failCommand(kEventConfig, kBadCommand, sim::kForever);
  touchWith(kFinger);
  EXPECT_EQ(captureOrStop(session), QEB_RESULT_SENSOR_MALFUNCTION);
}

// The sensor answers in order with an image that is no use: the capture fails, and the sensor stays as it is.
TEST_F(Session, AnImageTheSensorBuiltBadlyStartsNoRecovery) {
  constexpr uint8_t kFrameRead = 0x7F;
  open("area-flash");
  touchWith(kFinger);
  sim::editReplies([](pal::Bytes request, sim::Bytes& reply) {
    if (request[0] != kFrameRead) return;
    const test::ByteVector headerAlone = test::fromHex("0200 0200 4d01 08 00 00000100");
    // Keeps the first ten bytes of the true reply and puts an image header behind them with no
    // image data following.
    reply.resize(10);
    reply.insert(reply.end(), headerAlone.begin(), headerAlone.end());
  });
  joxExCaptureResult_t capture{};
  EXPECT_EQ(joxExCaptureImage(session, nullptr, nullptr, &capture, 0), QEB_RESULT_GEN_UNEXPECTED_FORMAT);
  // The hook has to go before the second capture, which needs real images. The log is emptied so
  // that only that capture is counted; a restart would show in it as a version request.
  sim::editReplies(nullptr);
  sim::clearLogs();
  ASSERT_OK(joxExCaptureImage(session, nullptr, nullptr, &capture, 0));
  joxExBufferFree(joxExCaptureResultImage(&capture));
  EXPECT_EQ(std::ranges::count(sim::commandIds(), QEBFW_CMD_GET_VERSION), 0) << "the sensor was not started again";
}

// A failed pairing leaves the sensor in its boot loader, which refuses what a capture needs.
TEST_F(Session, APairingThatFailsInTheBootLoaderLeavesASensorThatCaptures) {
  constexpr uint8_t kBootLoaderPatch = 0x7D;
  sim::install(sim::model("area"));
  ASSERT_OK(joxExInitialize(&session, record, this));
  awaitEvent();
  // Fails the patch for good, so the pairing stops half-way with the sensor still in its boot
  // loader.
  sim::failCommand(kBootLoaderPatch, kBadParameter, sim::kForever);
  EXPECT_NE(joxExSecuritySetOwner(session), QEB_RESULT_OK);
  touchWith(kFinger);
  EXPECT_OK(captureOrStop(session));
  // The capture must have brought the sensor out of the boot loader by itself, as nothing else was
  // called in between.
  EXPECT_FALSE(sim::status().inBootLoader);
}

// ---- Ownership

constexpr uint8_t kResetOwnership = 0x10;

TEST_F(Session, OwnershipCanBeGivenUpAndTakenAgain) {
  constexpr uint8_t kUnowned = 2;
  open("frame");
  joxSensorCertificate_t certificate{};
  EXPECT_OK(joxExSecurityGetSensorCertificate(session, &certificate));
  EXPECT_EQ(certificate.kind, JOX_CERTIFICATE_ECC);

  // Fails a single time, so the second give-up below goes through. The refused one must leave the
  // secure session open.
  sim::failCommand(kResetOwnership, kBadParameter);
  EXPECT_NE(joxExSecurityResetOwner(session), QEB_RESULT_OK);
  EXPECT_TRUE(sim::status().sessionOpen);

  EXPECT_OK(joxExSecurityResetOwner(session));
  EXPECT_EQ(sim::status().securityState, kUnowned);
  EXPECT_OK(joxExSecuritySetOwner(session));
  EXPECT_TRUE(sim::status().sessionOpen);
  // Giving up and pairing both restart the connection, but the client started them itself and gets
  // no event for it.
  EXPECT_EQ(takeEvents(), "");
}

// A phone that lost its files keeps a sensor owned by keys that it no longer holds. The sensor comes up without a
// secure session; the give-up returns once it is up again, unowned, and no event follows: the client pairs it at once.
TEST_F(Session, AGiveUpReturnsWithTheSensorUpAndRaisesNoEvent) {
  open("area");
  close();
  // Deletes the files only after the session is closed; the simulated sensor still considers
  // itself owned.
  for (const auto& file : std::filesystem::directory_iterator{root() + "/data/quillmar"}) remove_all(file.path());
  ASSERT_OK(joxExInitialize(&session, record, this));
  ASSERT_NO_FATAL_FAILURE(awaitEvent());
  EXPECT_EQ(takeEvents(), "1(204)");

  EXPECT_OK(joxExSecurityResetOwner(session));
  qebDeviceInfo_s info{};
  EXPECT_OK(joxExGetDeviceInfo(session, &info));
  // Masks both bits and expects just one: the sensor can be owned but is not owned now.
  EXPECT_EQ(info.capabilities & (JOX_CAPABILITY_OWNABLE | JOX_CAPABILITY_OWNED), JOX_CAPABILITY_OWNABLE);
  // Gives a late event time to arrive, since an empty list straight after the call would prove
  // little.
  std::this_thread::sleep_for(std::chrono::seconds{1});
  EXPECT_EQ(takeEvents(), "");
  EXPECT_OK(joxExSecuritySetOwner(session));
  EXPECT_TRUE(sim::status().sessionOpen);
}

TEST_F(Session, UnpairingEndsAlsoIfTheSensorStaysOwned) {
  open("area");
  // A status of 0 reports success while the sensor stays owned, so the call cannot rely on the
  // status and has to end with an error rather than try forever.
  sim::failCommand(kResetOwnership, 0, sim::kForever);
  EXPECT_EQ(joxExSecurityResetOwner(session), QEB_RESULT_SENSOR_MALFUNCTION);
}

// ---- The firmware extension

class FirmwareExtension : public test::SessionTest {
 protected:
  // Breaks off after the last equals sign, because imageOf adds the build time there.
  static constexpr char kHeader[] =
      "FirmwareVersion = 6.20\nBuildnum = 200\nEncryption = 3\nTarget = 1\nProduct = 33\nStartAddress = 51002000\n"
      "FwextType = F000\nFwextBuildnum = 5\nFwextBuildtime = ";

  void SetUp() override { open("frame"); }

  // Three blocks, the last of them short. The minor version is the build time, which is below 10.
  static std::string imageOf(uint32_t buildTime, std::string header = kHeader) {
    constexpr uint32_t kLength = 9000;
    test::ByteVector payload(kLength + 256, 0xC3);
    pal::ByteWriter{payload}.bytes(pal::bytesOf("QEXT")).u32(kLength).u16(1).u16(buildTime).u32(buildTime);
    // The trailer is cleared first, then its first 32 bytes take the SHA-256 of the 9000 bytes
    // before it. The hash must come after the fields at the front are written, as it covers them.
    std::fill(payload.begin() + kLength, payload.end(), 0);
    EXPECT_OK(pal::sha256(std::span{payload}.first(kLength), std::span{payload}.subspan<kLength, 32>()));
    // The length of 3 is given because the separator contains a zero byte, at which a plain C
    // string would end.
    return header + std::to_string(buildTime) + std::string{"\n\0\x1A", 3} +
           std::string{payload.begin(), payload.end()};
  }

  // Changes the first occurrence only: "n = 3" hits the Encryption line. The text has to occur in
  // the header, since replace throws if find came back empty-handed.
  static std::string headerWith(std::string_view from, std::string_view to) {
    std::string header = kHeader;
    return header.replace(header.find(from), from.size(), to);
  }

  // "result updated installedMinorVersion"
  std::string offer(const std::string& image, uint32_t flags = 0) {
    test::ByteVector unterminated{image.begin(), image.end()};
    const qebBlobData_s blob = pal::blobOf(unterminated);
    // Starts at 7, a value no test expects, so that a call that forgets to set it is noticed.
    uint32_t updated = 7;
    const qebResult_t result = joxExSecurityFwExtUpdate(session, &blob, flags, &updated);
    qebDeviceInfo_s info{};
    EXPECT_OK(joxExGetDeviceInfo(session, &info));
    return std::to_string(result) + " " + std::to_string(updated) + " " + std::to_string(info.fwExtMinor);
  }
};

TEST_F(FirmwareExtension, InstallsOnlyWhatIsNewerAndFits) {
  EXPECT_EQ(offer(imageOf(5)), "0 1 5");
  EXPECT_EQ(offer(imageOf(4)), "0 0 5");
  // The flag allows an older build but does not install the same one again.
  EXPECT_EQ(offer(imageOf(5), JOXEX_FWEXT_ALLOW_OLDER), "0 0 5");
  for (const auto& [from, to] : {std::pair{"6.20", "*.*"},
                                 {"6.20", "6.2"},
                                 {"= 200", "= 201"},
                                 {"n = 3", "n = 2"},
                                 {"51002000", "51003000"},
                                 {"F000", "E000"}}) {
    // Build 6 would be newer than the installed 5, so the changed header field alone is what keeps
    // it out. A mismatch is no error: the result stays 0 and nothing is updated.
    EXPECT_EQ(offer(imageOf(6, headerWith(from, to))), "0 0 5") << to;
  }
  EXPECT_EQ(offer("Buildnum = 2"), "0 0 5");
  // With a header of 153 characters, a digit and the separator, only 197 bytes of the payload are
  // left. Unlike a mismatch, this is reported as a failure.
  EXPECT_EQ(offer(imageOf(6).substr(0, sizeof kHeader + 200)), "111 0 5");

  EXPECT_EQ(offer(imageOf(4), JOXEX_FWEXT_ALLOW_OLDER), "0 1 4");
  EXPECT_EQ(identify(kFinger), "107");
}

TEST_F(FirmwareExtension, AFailureAfterTheEraseIsReportedAndCanBeMadeGood) {
  constexpr uint8_t kFlashWrite = 0x41;
  ASSERT_EQ(offer(imageOf(5)), "0 1 5");
  sim::failCommand(kFlashWrite, kBadParameter, 1, 1);
  // The result is a failure, nothing counts as updated, and the installed minor version reads 0:
  // the old extension is already gone.
  EXPECT_THAT(offer(imageOf(6)), testing::MatchesRegex("[1-9][0-9]+ 0 0"));

  std::string forged = imageOf(6);
  // Flips one bit well inside the hashed payload, at its byte 843, while the header still fits.
  forged[1000] ^= 1;
  EXPECT_EQ(offer(forged), "109 0 0");
  // The unspoilt image installs straight away, so neither failure before it blocks a new attempt.
  EXPECT_EQ(offer(imageOf(6)), "0 1 6");
}

}  // namespace
