// The module and the device: life cycle, information, calibration backup, wake-on-finger, events and ownership.
#include <jox/joxSecurity.h>

#include "pal/crypto/palSecureWrap.h"
#include "pal/crypto/primitives.h"
#include "pal/os/palSync.h"
#include "tests/support/core/coreTest.h"

namespace test {
namespace {

using testing::ElementsAre;

constexpr uint8_t kPatch = 0x06;
constexpr uint8_t kPoke = 0x08;
constexpr uint8_t kUnloadPatch = 0x1A;
constexpr uint8_t kIdleTimer = 0x57;
constexpr uint8_t kConfigureWake = 0x76;

class DeviceTest : public CoreTest {
 protected:
  qebDeviceInfo_s info() {
    qebDeviceInfo_s found{};
    EXPECT_OK(joxDeviceInfoGet(device_, &found));
    return found;
  }

  qebResult_t awaitDataReady() {
    const auto wake = [](uint32_t, uint32_t, uint32_t, void* event) { palEventSet(static_cast<palEvent_t*>(event)); };
    EXPECT_OK(joxDeviceEnableCallback(device_, JOX_EVENT_TYPE_FINGER, wake, dataReady_.get()));
    return palEventWaitFor(dataReady_.get(), 20000);
  }

  pal::Event dataReady_{palEventAlloc(0, 0, nullptr)};
};

TEST_F(DeviceTest, OpeningNeedsTheModuleANameAndTheNodeAndLeavesNothingBehind) {
  const joxInitParams_t params{};
  const Blob node = "/dev/hwnspi";
  joxDevice_t* device = nullptr;
  EXPECT_EQ(joxInitialize(nullptr), QEB_RESULT_GEN_NULL_POINTER);
  EXPECT_EQ(joxDeviceOpen(&device, &node), QEB_RESULT_GEN_NULL_POINTER);

  sim::install(sim::model("area"));
  ASSERT_OK(joxInitialize(&params));
  ASSERT_OK(joxInitialize(&params));
  EXPECT_EQ(joxDeviceOpen(&device, nullptr), QEB_RESULT_GEN_NULL_POINTER);
  sim::setFaults({.nodeMissing = true});
  EXPECT_NE(joxDeviceOpen(&device, &node), QEB_RESULT_OK);
  sim::setFaults({});
  for (uint32_t n = 1; device == nullptr; ++n) {
    ASSERT_LT(n, 100U);
    const FailingAllocation failing{n};
    const qebResult_t result = joxDeviceOpen(&device, &node);
    EXPECT_EQ(result == QEB_RESULT_OK, device != nullptr);
  }

  const joxCaptureParams_t capture{};
  EXPECT_OK(joxDeviceUninitialize(device));
  EXPECT_EQ(joxCaptureStart(device, &capture), QEB_RESULT_GEN_INVALID);
  EXPECT_EQ(joxCaptureStart(nullptr, &capture), QEB_RESULT_GEN_BAD_PARAM);
  EXPECT_OK(joxDeviceClose(device, 0));
  EXPECT_OK(joxUninitialize());
  EXPECT_OK(joxUninitialize());
}

TEST_F(DeviceTest, OnlyProvisioningRemovesTheKeys) {
  constexpr char kKeys[] = "/data/quillmar/qlmfpssc";
  writeFile(kKeys, "keys");
  const uint8_t seed[] = {1, 2, 3};
  for (const uint32_t flags : {0U, JOX_PROVISION_REMOVE_SECURE_STORAGE}) {
    const joxInitParams_t params{flags, sizeof seed, seed};
    EXPECT_OK(joxInitialize(&params));
    EXPECT_EQ(readFile(kKeys), flags == 0 ? "keys" : "");
  }
  joxUninitialize();
}

TEST_F(DeviceTest, TheInformationDescribesTheUnit) {
  const struct {
    const char* model;
    uint32_t capabilities;
    const char* family;
  } cases[] = {{"area", 0x77, "Unknown "}, {"frame", 0x4F, "Kelto2 "}, {"swipe", 0x4E, "Kelto "}};
  for (const auto& [name, capabilities, family] : cases) {
    SCOPED_TRACE(name);
    const sim::Model model = sim::model(name);
    ASSERT_NO_FATAL_FAILURE(start(model));
    const qebDeviceInfo_s found = info();
    pal::ByteReader in{{reinterpret_cast<const uint8_t*>(&found), sizeof found}};
    const auto at = [&](size_t offset) -> pal::ByteReader& { return in.seek(offset), in; };
    EXPECT_EQ(at(0).u8(), JOX_INTERFACE_SPI);
    EXPECT_EQ(at(5).u32(), model.build);
    EXPECT_EQ(at(10).u8(), model.minor);
    EXPECT_EQ(at(12).u8(), model.productType);
    EXPECT_EQ(at(35).u32(), model.flexId);
    EXPECT_EQ(at(51).u32(), capabilities);

    Blob text = Blob::ofSize(3);
    EXPECT_EQ(joxDeviceFriendlyNameGet(device_, &text), QEB_RESULT_GEN_BUFFER_TOO_SMALL);
    text.grow();
    ASSERT_OK(joxDeviceFriendlyNameGet(device_, &text));
    EXPECT_THAT(text.text(), testing::StartsWith(family));
    EXPECT_EQ(text.text().find('\0'), text->length - 1);
  }
}

TEST_F(DeviceTest, AnAreaSensorGivesItsColumnsFirstAndALineSensorItsRows) {
  uint32_t first = 0;
  uint32_t second = 0;
  start(sim::model("area"));
  ASSERT_OK(joxGetFrameDimension(device_, &first, &second));
  EXPECT_LT(first, second) << "it has 144 rows of 56";
  start(sim::model("frame"));
  ASSERT_OK(joxGetFrameDimension(device_, &first, &second));
  EXPECT_EQ(std::pair(first, second), std::pair(56U, 144U));
}

TEST_F(DeviceTest, ACalibrationBackupIsWrappedAndRestoresTheFrontEnd) {
  const auto backUp = [&](qebBlobData_s* out) { return joxDeviceCalDataBackup(device_, out); };
  ASSERT_NO_FATAL_FAILURE(start(sim::model("frame")));
  Blob small = Blob::ofSize(3, 0xAA);
  EXPECT_EQ(backUp(&small), QEB_RESULT_SENSOR_NOT_CALIBRATED);

  ASSERT_NO_FATAL_FAILURE(bringUp("frame"));
  const Blob backup = readWhole(backUp);
  for (const size_t size : {size_t{3}, backup.bytes().size() - 1}) {
    small = Blob::ofSize(size, 0xAA);
    EXPECT_EQ(backUp(&small), QEB_RESULT_GEN_BUFFER_TOO_SMALL);
    EXPECT_THAT(small.bytes(), testing::Each(0xAA)) << "nothing is left in the clear";
  }
  sim::usePerson(sim::Finger::synthetic(7));
  ASSERT_OK(capture(JOX_CAPTURE_MODE_IR_ON_SENSOR));
  const sim::AnalogSettings calibrated = sim::receivedSettings();

  ASSERT_NO_FATAL_FAILURE(start(sim::model("frame")));
  Blob changed = backup;
  changed->pData[changed->length / 2] ^= 1;
  EXPECT_EQ(joxDeviceCalibrate(device_, &changed), QEB_RESULT_SENSOR_RECALIBRATE);
  const Blob overlong = fromHex("f0ffffff 00000000");
  const Blob forged = readWhole([&](qebBlobData_s* out) { return palSecureWrap(&overlong, out, nullptr, nullptr, 0); });
  EXPECT_EQ(joxDeviceCalibrate(device_, &forged), QEB_RESULT_SENSOR_RECALIBRATE);

  ASSERT_OK(joxDeviceCalibrate(device_, &backup));
  sim::usePerson(sim::Finger::synthetic(7));
  ASSERT_OK(capture(JOX_CAPTURE_MODE_IR_ON_SENSOR));
  EXPECT_EQ(sim::receivedSettings(), calibrated);
}

TEST_F(DeviceTest, AnArmedSensorWakesOnAFinger) {
  ASSERT_NO_FATAL_FAILURE(bringUp("frame"));
  uint32_t threshold = 0;
  EXPECT_OK(joxCalOtpWof2ThreshGetCal(device_, &threshold));
  EXPECT_NE(threshold, 0U);

  sim::clearLogs();
  ASSERT_OK(joxDeviceEnableWof(device_, 1, JOX_WOF_MODE_FINGER_DOWN));
  EXPECT_THAT(sim::commandIds(), ElementsAre(kUnloadPatch, kPatch, kPoke, kPoke, kIdleTimer, kConfigureWake));
  sim::usePerson(sim::Finger::synthetic(7));
  ASSERT_OK(awaitDataReady());
  joxWofStatus_t status{};
  EXPECT_OK(joxCaptureGetWofStatus(device_, &status));
  EXPECT_EQ(status.finger, JOX_FINGER_DETECTED);

  sim::clearLogs();
  EXPECT_OK(joxDeviceEnableWof(device_, 0, JOX_WOF_MODE_OFF));
  EXPECT_THAT(sim::commandIds(),
              ElementsAre(kIdleTimer, kUnloadPatch, kPatch, kPoke, kPoke, kConfigureWake, kUnloadPatch));
  EXPECT_EQ(joxDeviceEnableCallback(device_, 4, nullptr, nullptr), QEB_RESULT_GEN_BAD_PARAM);
}

TEST_F(DeviceTest, AnAreaSensorQueuesFingerEvents) {
  ASSERT_NO_FATAL_FAILURE(bringUp("area"));
  const uint8_t types[] = {JOX_DEVICE_EVENT_FINGER_DOWN, JOX_DEVICE_EVENT_FINGER_UP};
  ASSERT_OK(joxDeviceEventConfigure(device_, types, 2));
  sim::place(sim::Finger::synthetic(7).touch(0));
  ASSERT_OK(awaitDataReady());
  const auto changes = [&] {
    joxCallbackData_t data{.eventType = JOX_EVENT_TYPE_FINGER};
    uint8_t flags = 0xFF;
    EXPECT_OK(joxDeviceGetCallbackData(device_, &flags, &data));
    return flags;
  };
  EXPECT_EQ(changes(), JOX_CHANGE_EVENT);
  EXPECT_EQ(changes(), 0);

  for (const auto& [type, left] : {std::pair{JOX_DEVICE_EVENT_FINGER_UP, 1U}, {JOX_DEVICE_EVENT_FINGER_DOWN, 0U}}) {
    joxDeviceEvent_t event{};
    uint32_t count = 1;
    uint32_t pending = 0;
    ASSERT_OK(joxDeviceEventReadData(device_, &event, &count, &pending));
    EXPECT_EQ(std::tuple(count, event.type, pending), std::tuple(1U, type, left));
  }
}

TEST_F(DeviceTest, OldAreaFirmwareIsUpdatedStepByStep) {
  open(sim::model("area-old"));
  ASSERT_OK(initialize());
  uint32_t flags = 0x10;
  ASSERT_OK(joxDeviceUpdateInit(device_, nullptr, nullptr, &flags));
  ASSERT_EQ(flags, 0x10 | JOX_UPDATE_DUE);
  uint8_t step = JOX_STEP_NONE;
  for (int i = 0; i < 20 && step != JOX_STEP_DONE; ++i) {
    Blob context;
    ASSERT_OK(joxDeviceUpdateProcess(device_, &step, &context, &context));
    if (step != JOX_STEP_RESTART_SENSOR) continue;
    ASSERT_OK(joxDeviceHardReset(device_));
    ASSERT_OK(joxDeviceRemount(device_));
  }
  EXPECT_EQ(sim::status().firmwareBuild, sim::model("area").build);
}

TEST_F(DeviceTest, AnOwnedSensorShowsItsCertificateAndCanBeReleased) {
  ASSERT_NO_FATAL_FAILURE(start(sim::model("frame")));
  joxSensorCertificate_t certificate;
  std::memset(&certificate, 0xAA, sizeof certificate);
  ASSERT_OK(joxSecurityGetSensorCertificate(device_, &certificate));
  EXPECT_EQ(certificate.kind, JOX_CERTIFICATE_ECC);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&certificate);
  EXPECT_EQ(toHex({bytes + 402, 4}), toHex(fromHex("0000 aaaa")));

  uint8_t step = JOX_STEP_NONE;
  for (int i = 0; i < 20 && step != JOX_STEP_DONE; ++i) ASSERT_OK(joxSecurityUnPair(device_, &step));
  EXPECT_EQ(sim::status().securityState, 2);
}

TEST_F(DeviceTest, AFirmwareExtensionIsProgrammedAndDescribed) {
  ASSERT_NO_FATAL_FAILURE(start(sim::model("frame")));
  struct {
    joxFwExtBlock_t head{0, 16};
    uint8_t data[16] = {'Q', 'E', 'X', 'T', 16, 0, 0, 0, 3, 0, 4, 0, 99};
  } block;
  uint8_t signature[256] = {};
  const joxFwExtSignature_t signed_{.length = sizeof signature, .pSignature = signature};
  joxFwExtInfo_t installed{};
  uint32_t replyWord = 0;
  EXPECT_EQ(joxSecurityFwExtInfoGet(device_, &installed), QEB_RESULT_GEN_OBJECT_DOESNT_EXIST);
  ASSERT_OK(joxSecurityFwExtErase(device_));
  ASSERT_OK(joxSecurityFwExtProgram(device_, &block.head, &replyWord));
  EXPECT_EQ(joxSecurityFwExtFinalize(device_, &signed_), QEB_RESULT_GEN_SIGNATURE_VERIFICATION_FAILED);
  ASSERT_OK(pal::sha256(block.data, std::span{signature}.first<32>()));
  ASSERT_OK(joxSecurityFwExtFinalize(device_, &signed_));

  ASSERT_EQ(joxSecurityFwExtInfoGet(device_, &installed), QEB_RESULT_GEN_BUFFER_TOO_SMALL);
  ByteVector modules(installed.modulesSize);
  installed.pModules = modules.data();
  ASSERT_OK(joxSecurityFwExtInfoGet(device_, &installed));
  EXPECT_EQ(std::tuple(installed.major, installed.minor, installed.build), std::tuple(3, 4, 99U));
  EXPECT_EQ(installed.moduleCount * JOX_FW_EXT_MODULE_SIZE, modules.size());

  ASSERT_NO_FATAL_FAILURE(start(sim::model("area")));
  EXPECT_EQ(joxSecurityFwExtProgram(device_, &block.head, &replyWord), QEB_RESULT_GEN_NOT_IMPLEMENTED);
}

}  // namespace
}  // namespace test
