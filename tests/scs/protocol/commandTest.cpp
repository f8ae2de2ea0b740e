// The device record, the command path, and what commands do besides exchanging bytes.
#include "pal/os/palSettings.h"
#include "protocolTest.h"
#include "scs/config/scsGetPrintParams.h"
#include "scs/device/scsPatch.h"
#include "scs/protocol/scsDbCommands.h"
#include "scs/protocol/scsEventCommands.h"
#include "scs/protocol/scsFrameCommands.h"
#include "scs/protocol/scsModuleInfoCommands.h"
#include "scs/protocol/scsOwnershipCommands.h"
#include "scs/protocol/scsStorageCommands.h"
#include "scs/protocol/scsSystemCommands.h"
#include "scs/protocol/scsWofCommands.h"
#include "scs/security/scsHostPart.h"

namespace test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

using CommandTest = ProtocolTest;

TEST_F(CommandTest, TheLastReferenceFreesTheRecordAndALeftOverSession) {
  start("strip");
  {
    const scs::DeviceRef held{sensor_};
    ASSERT_OK(scsSensorStorageClose(sensor_));
    ASSERT_OK(scsSensorDeviceFree(sensor_->pSensorDevice));
    scsSensorFree(std::exchange(sensor_, nullptr));
    EXPECT_NE(held->hPalSensor, nullptr);
    EXPECT_NE(held->pSSLClntCtx, nullptr);
    EXPECT_THAT(log(), Not(HasSubstr("Performing device cleanup")));
  }
  EXPECT_THAT(log(), HasSubstr("Performing device cleanup"));
}

TEST_F(CommandTest, NoReferenceIsGivenOnAMissingOrDyingRecord) {
  start();
  scsSensor_t empty{.pSubsystem = subsystem_};
  EXPECT_EQ(scs::DeviceRef{nullptr}.error(), QEB_RESULT_GEN_BAD_PARAM);
  EXPECT_EQ(scs::DeviceRef{&empty}.error(), QEB_RESULT_GEN_NULL_POINTER);
  EXPECT_EQ(scsSensorFrameAcquire(&empty, 0, 0, 0), QEB_RESULT_GEN_BAD_PARAM);
  device().refCount = 0;
  EXPECT_EQ(scsSensorFlushFpData(sensor_), QEB_RESULT_SENSOR_UNAVAILABLE);
  device().refCount = 1;
  EXPECT_THAT(sim::commandIds(), IsEmpty());
}

TEST_F(CommandTest, AFailedAllocationOfTheRecordLeavesNothing) {
  sim::install(sim::model("frame"));
  ASSERT_OK(scsInit(&subsystem_, 0));
  scsSensorDevice_t* record = nullptr;
  sim::setFaults({.nodeMissing = true});
  EXPECT_NE(scsSensorDeviceAlloc(subsystem_, &record, "/dev/hwnspi"), QEB_RESULT_OK);
  sim::setFaults({});
  for (uint32_t n = 1; record == nullptr; ++n) {
    const FailingAllocation failure{n};
    const qebResult_t result = scsSensorDeviceAlloc(subsystem_, &record, "/dev/hwnspi");
    ASSERT_EQ(result == QEB_RESULT_OK, record != nullptr);
    ASSERT_TRUE(failure.struck() || record != nullptr);
  }
  EXPECT_OK(scsSensorDeviceRelease(record));
}

TEST_F(CommandTest, StatusesBecomeResults) {
  start();
  const std::pair<const char*, uint32_t> kStatuses[] = {{"1204", 0},   {"9104", 0},   {"cc05", 0},   {"0100", 402},
                                                        {"0300", 202}, {"0700", 408}, {"0104", 209}, {"6604", 207},
                                                        {"b004", 118}, {"4f04", 109}, {"ffff", 202}};
  for (const auto& [status, result] : kStatuses) {
    answer(QEBFW_CMD_FLUSH_FPDATA, status);
    EXPECT_EQ(scsSensorFlushFpData(sensor_), result) << status;
  }
}

TEST_F(CommandTest, TheLogNamesCommandsButNotTheFingerPoll) {
  start();
  const size_t before = log().size();
  uint8_t state = 0;
  qebBlobData_s item{};
  answer(QEBFW_CMD_IOTA_FIND, "0404");
  scsSensorGetFingerStatus(sensor_, &state);
  scsSensorIotaRead(sensor_, &item, 9, 0);
  scsSensorFlushFpData(sensor_);
  const std::string lines = log().substr(before);
  EXPECT_THAT(lines, Not(HasSubstr("CMD SEND: QEBFW_CMD_GET_FINGER_STATUS")));
  EXPECT_THAT(lines, HasSubstr("CMD REPLY: QEBFW_CMD_GET_FINGER_STATUS"));
  EXPECT_THAT(lines, HasSubstr("Unknown cmd ID: 142"));
  EXPECT_THAT(lines, HasSubstr("CMD SEND: QEBFW_CMD_FLUSH_FPDATA"));
}

TEST_F(CommandTest, ABlockOfTheCallersReachesItsSlot) {
  start();
  answer(QEBFW_CMD_GPIO, "0404");
  const pal::Event event{palEventAlloc(0, 0, nullptr)};
  const scsGpioParams_t params{{0x04030201}};
  scsCmdUserData_t userData{QEB_RESULT_OK, event.get()};
  scsCmdBlock_t block{SCS_CMD_GPIO, scsSensorGenericCB, &userData, &params};
  EXPECT_OK(scsSensorSendCommand(sensor_, &block));
  EXPECT_EQ(userData.result, QEB_RESULT_GEN_INVALID_VALUE);
  EXPECT_OK(palEventWaitFor(event.get(), 0));
  EXPECT_EQ(toHex(lastRequest(QEBFW_CMD_GPIO)), "0d01020304" + repeated("00", 68));

  for (const uint32_t slot : {SCS_CMD_NONE, SCS_CMD_GET_NAV_STATUS, SCS_CMD_GET_NAV_STATUS_V2, SCS_CMD_COUNT}) {
    block.scsIndex = slot;
    EXPECT_EQ(scsSensorSendCommand(sensor_, &block), QEB_RESULT_GEN_NOT_IMPLEMENTED);
  }
  EXPECT_EQ(sim::commandIds().size(), 2U) << "refused as an invalid value twice";
}

TEST_F(CommandTest, ARawCommandComesBackWithItsStatusThroughTheSession) {
  start("strip");
  qebBlobData_s request{1, scsSensorCommandAlloc_V4(QEBFW_CMD_GET_VERSION, 1)};
  qebBlobData_s reply{38, nullptr};
  EXPECT_OK(scsSensorSendCommandBlob(sensor_, &request, &reply));
  EXPECT_TRUE(sim::commands().back().secure);
  ASSERT_EQ(reply.length, 38U);
  EXPECT_EQ(reply.pData[2 + 9], sim::model("strip").minor);
  pal::deallocate(request.pData);
  pal::deallocate(reply.pData);
}

// Pokes a register, and gives the result and the status of each poke that reached the firmware: "104: 1028 1028".
class InvalidValueTest : public ProtocolTest {
 protected:
  static constexpr uint32_t kRegister = 0x80000374;
  static constexpr uint32_t kValue = 0x12;

  std::string poke(uint32_t value = kValue) {
    sim::clearLogs();
    const qebResult_t result = scsSensorPoke(sensor_, kRegister, value, 4);
    std::string statuses;
    for (const sim::Command& command : sim::commands()) {
      if (command.id() == QEBFW_CMD_POKE) statuses += (statuses.empty() ? "" : " ") + std::to_string(command.status);
    }
    return std::to_string(result) + ": " + statuses;
  }
};

// In clear nothing tells the sensor that the link flipped a bit of a command; the firmware refuses most such commands
// as an invalid value, and they are sent once more as they were written. A refusal that comes again is the answer.
TEST_F(InvalidValueTest, InClearIsTheSensorsAnswerOnlyWhenItComesAgain) {
  start();
  ASSERT_FALSE(sim::status().sessionOpen);
  sim::logTransfers(true);
  ASSERT_EQ(poke(0), "0: 0");
  const std::vector<sim::Transfer> transfers = sim::transfers();
  const auto write = std::ranges::find_if(transfers, [](const sim::Transfer& t) { return t.received.empty(); });
  ASSERT_NE(write, transfers.end());
  const uint64_t writeAt = 1 + static_cast<uint64_t>(write - transfers.begin());

  // The width, the last byte of the command, becomes 0x24 on the wire.
  sim::glitchAt(writeAt, sim::Glitch::FlipBit, 77);
  EXPECT_EQ(poke(), "0: 1028 0");
  uint32_t value = 0;
  ASSERT_OK(scsSensorPeek(sensor_, kRegister, 4, &value));
  EXPECT_EQ(value, kValue);
  EXPECT_THAT(log(), HasSubstr("refused command 0x08 as an invalid value: it is sent once more"));

  const std::pair<uint32_t, const char*> kRefusals[] = {{1, "0: 1028 0"}, {2, "104: 1028 1028"}, {3, "104: 1028 1028"}};
  for (const auto& [times, expected] : kRefusals) {
    sim::failCommand(QEBFW_CMD_POKE, 0x0404, times);
    EXPECT_EQ(poke(), expected) << times << " refusals";
    sim::failCommand(QEBFW_CMD_POKE, 0, 0);
  }
}

// A session's records prove their bytes to the sensor, so its first refusal is the answer.
TEST_F(InvalidValueTest, InASessionIsTheSensorsAnswer) {
  start("strip");
  ASSERT_TRUE(sim::status().sessionOpen);
  sim::failCommand(QEBFW_CMD_POKE, 0x0404, 1);
  EXPECT_EQ(poke(), "104: 1028");
}

TEST_F(CommandTest, AForgedReplyEndsTheSessionAndAResetSuspendsIt) {
  start("strip");
  ASSERT_OK(scsSensorReset(sensor_, 0));
  EXPECT_EQ(toHex(lastRequest(QEBFW_CMD_RESET)), "050200");
  EXPECT_EQ(scsTLSIsInSecureSession(&device()), 0U);
  EXPECT_NE(device().pSSLClntCtx, nullptr);

  ASSERT_OK(scsSensorRemount(sensor_));
  ASSERT_OK(scsTLSEstablishSessionEx(sensor_));
  sim::editWireReplies([](pal::Bytes, sim::Bytes& reply) { reply[30] ^= 1; });
  EXPECT_EQ(scsSensorFlushFpData(sensor_), QEB_RESULT_SENSOR_MALFUNCTION);
  EXPECT_EQ(device().pSSLClntCtx, nullptr);
}

TEST_F(CommandTest, ThePatchCacheFollowsTheSensor) {
  start("square");
  ASSERT_OK(scsDownloadGetPrintPatch(sensor_));
  ASSERT_TRUE(device().pPatchInfoCache);
  const scsPatchInfoCache_t& cache = *device().pPatchInfoCache;
  ASSERT_NE(cache.phaseMask, 0U);
  sim::reset();
  EXPECT_EQ(scsSensorFlushFpData(sensor_), QEB_RESULT_SENSOR_RESET);
  EXPECT_EQ(cache.phaseMask, 0U);
  ASSERT_OK(scsSensorRemount(sensor_));

  const ByteVector image = fromHex("01");
  const qebBlobData_s patch = pal::blobOf(image);
  answer(QEBFW_CMD_PATCH, "0000");
  ASSERT_OK(scsSensorDownloadPatch(sensor_, 0, &patch));
  EXPECT_EQ(cache.phaseMask, SCS_PATCH_PHASE_UNKNOWN);

  sim::clearLogs();
  EXPECT_EQ(scsSensorUnloadPatch(sensor_), QEB_RESULT_SENSOR_BAD_CMD);
  EXPECT_OK(scsSensorUnloadPatch(sensor_));
  EXPECT_THAT(sim::commandIds(), ElementsAre(QEBFW_CMD_UNLOAD_PATCH));
}

TEST_F(CommandTest, TheFlashPatchIsUnloadedOnEveryPath) {
  start("square");
  uint16_t unloadStatus = 0;
  uint16_t formatStatus = 0;
  sim::editReplies([&](pal::Bytes request, sim::Bytes& reply) {
    const bool format = request[0] == QEBFW_CMD_STORAGE_PART_FORMAT;
    if (format) sim::failCommand(QEBFW_CMD_UNLOAD_PATCH, unloadStatus, unloadStatus != 0);
    if (format) pal::ByteWriter{reply}.u16(formatStatus);
  });
  const auto format = [&](uint16_t ownStatus, uint16_t thenUnload) {
    formatStatus = ownStatus;
    unloadStatus = thenUnload;
    const qebResult_t result = scsSensorStoragePartFormat(sensor_, 1);
    const ByteVector ids = sim::commandIds();
    EXPECT_THAT(toHex(ids), testing::EndsWith("063f1a"));
    return result;
  };
  EXPECT_OK(format(0, 0));
  EXPECT_OK(format(0, 0x0401)) << "no patch to unload is no failure";
  EXPECT_EQ(format(0, 0x0466), QEB_RESULT_SENSOR_OUT_OF_OTP_OWNERSHIP);
  EXPECT_EQ(format(0x04B0, 0x0466), QEB_RESULT_GEN_OBJECT_DOESNT_EXIST);

  sim::clearLogs();
  sim::failCommand(QEBFW_CMD_PATCH, 0x044F);
  EXPECT_EQ(scsSensorStoragePartFormat(sensor_, 1), QEB_RESULT_GEN_SIGNATURE_VERIFICATION_FAILED);
  EXPECT_THAT(lastRequest(QEBFW_CMD_STORAGE_PART_FORMAT), IsEmpty());
}

TEST_F(CommandTest, OwnershipMaterialFollowsTheSensorAndTheKey) {
  start();
  const ByteVector geometry(12, 0x01), table(240, 0x02), key(292, 0x03), signature(257, 0x04), curve(420, 0x05);
  const auto take = [&](uint32_t keyType, uint32_t signatureLength, bool flash) {
    device().bFlashless = !flash;
    qebBlobData_s reply{};
    const qebResult_t result =
        scsSensorTakeOwnershipWithKeysEx(sensor_, geometry.data(), table.data(), key.data(), signature.data(),
                                         signatureLength, curve.data(), keyType, &reply);
    pal::deallocate(reply.pData);
    return result == QEB_RESULT_OK ? toHex(lastRequest(QEBFW_CMD_TAKE_OWNERSHIP_EX2)) : std::to_string(result);
  };
  const std::string head = "4f00000000";
  const std::string flash = "00000c00" + repeated("01", 12) + "0100f000" + repeated("02", 240);
  const std::string signedKey =
      "0500bc01" + repeated("03", 184) + "47000000" + repeated("04", 71) + repeated("00", 185);

  answer(QEBFW_CMD_TAKE_OWNERSHIP_EX2, "6604 01000000 07");  // out of OTP, which is no failure
  EXPECT_EQ(take(SCS_OWNER_KEY_ECC, 71, true), head + flash + signedKey + "0300a401" + repeated("05", 420));
  EXPECT_EQ(take(SCS_OWNER_KEY_ECC, 71, false), head + signedKey);
  EXPECT_EQ(take(SCS_OWNER_KEY_RSA, 0, true), head + flash + "05002401" + repeated("03", 292));
  EXPECT_EQ(take(SCS_OWNER_KEY_ECC, 257, true), "111");
  answer(QEBFW_CMD_TAKE_OWNERSHIP_EX2, "6604");
  EXPECT_EQ(take(SCS_OWNER_KEY_ECC, 71, true), "202");
}

TEST_F(CommandTest, FrameAndEventNumbersAdvanceOnlyOnSuccess) {
  start();
  uint8_t byte = 0;
  qebBlobData_s frame{1, &byte};
  uint32_t word = 0;
  uint16_t index = 0;
  device().frameNumber = 9;
  answer(QEBFW_CMD_FRAME_ACQ, "0000");
  ASSERT_OK(palSetPersistentDataLongValue(pal::kKeyCapture, "useWof", 0));
  ASSERT_OK(scsSensorFrameAcquire(sensor_, 1, SCS_FRAME_MODE_ON_FINGER, 0));
  EXPECT_THAT(toHex(lastRequest(QEBFW_CMD_FRAME_ACQ)), testing::EndsWith("01000000"));
  for (const char* status : {"0000", "0100", "0000"}) {
    answer(QEBFW_CMD_FRAME_READ, status + repeated("00", 9));
    scsSensorFrameRead(sensor_, &frame, &word, &index);
  }
  EXPECT_EQ(device().frameNumber, 2);

  scsEventConfig_t config{};
  answer(QEBFW_CMD_EVENT_CONFIG, repeated("00", 64) + "feff");
  ASSERT_OK(scsSensorEventConfig(sensor_, &byte, 1, &config));
  scsEventRecord_t events[4];
  uint32_t count = 4;
  answer(QEBFW_CMD_EVENT_READ, "0000 0300 0100" + repeated("00", 36));
  ASSERT_OK(scsSensorEventRead(sensor_, events, &count, &word));
  EXPECT_EQ(device().eventNumber, 1);
  EXPECT_EQ(word, 0U) << "fewer available than delivered";
}

TEST_F(CommandTest, EmptyAnswersNeverPassOffStaleData) {
  start();
  uint8_t bytes[8] = {};
  qebBlobData_s data{sizeof(bytes), bytes};
  answer(QEBFW_CMD_READ_FPDATA, "0000 0800");
  EXPECT_OK(scsSensorReadFpData(sensor_, &data));
  EXPECT_EQ(data.length, 0U);

  for (const char* reply : {"0000", "0000 02000000", "0000 0500000000"}) {
    uint8_t state = SCS_FINGER_STATE_PRESENT;
    answer(QEBFW_CMD_GET_FINGER_STATUS, reply);
    EXPECT_OK(scsSensorGetFingerStatus(sensor_, &state));
    EXPECT_EQ(state, SCS_FINGER_STATE_UNKNOWN) << reply;
  }
}

TEST_F(CommandTest, AnItemArrivesInPiecesAndAStalledOneEnds) {
  start();
  std::vector<uint32_t> offsets;
  uint32_t stallsAt = 99;
  sim::editReplies([&](pal::Bytes request, sim::Bytes& reply) {
    const uint8_t offset = request[9];
    offsets.push_back(offset);
    reply = fromHex(offset == 0 ? "0000 05000000" : "0000 63000000");
    if (offset < stallsAt) reply.insert(reply.end(), {offset, static_cast<uint8_t>(offset + 1)});
  });
  qebBlobData_s item{};
  ASSERT_OK(scsSensorIotaRead(sensor_, &item, 9, 0));
  EXPECT_EQ(toHex(pal::bytesOf(item)), "0001020304");
  EXPECT_THAT(offsets, ElementsAre(0, 2, 4));
  pal::deallocate(item.pData);
  stallsAt = 2;
  EXPECT_EQ(scsSensorIotaRead(sensor_, &item, 9, 0), QEB_RESULT_SENSOR_MALFUNCTION);
  answer(QEBFW_CMD_IOTA_FIND, "0000 00100000 aa");
  EXPECT_EQ(scsSensorIotaRead(sensor_, &item, 9, 0), QEB_RESULT_SENSOR_MALFUNCTION) << "4096 bytes, one at a time";
}

TEST_F(CommandTest, APartThatDoesNotFitSparesTheOthers) {
  start();
  answer(QEBFW_CMD_DB_USER_INFO_GET, "0000 0900 0100 0100 0100" + repeated("0a", 8) + repeated("0b", 8) + "0c");
  uint8_t small[7] = {};
  uint8_t last[2] = {};
  scsDbUserInfo_t info{.partA = {7, small}, .partB = {99, nullptr}, .partC = {2, last}};
  EXPECT_EQ(scsSensorDbUserInfoGet(sensor_, 5, 0, 0, nullptr, &info), QEB_RESULT_GEN_BUFFER_TOO_SMALL);
  EXPECT_THAT((std::array{info.partA.length, info.partB.length, info.partC.length}), ElementsAre(7, 99, 1));
  EXPECT_EQ(small[0], 0);
  EXPECT_EQ(last[0], 0x0C);

  answer(QEBFW_CMD_STORAGE_FWPART_INFO_GET, "0000 0100 0200 0100 03000000" + repeated("07", 12));
  scsFwPartInfo_t part{.entryBytes = 7, .pEntries = small};
  EXPECT_EQ(scsSensorStorageFWPartInfoGet(sensor_, 2, &part), QEB_RESULT_GEN_BUFFER_TOO_SMALL);
  EXPECT_EQ(part.entryCount, 1U);
  EXPECT_EQ(part.entryBytes, 7U);
}

TEST_F(CommandTest, WakeOnFingerSendsTheBuildersRecords) {
  start();
  ByteVector record(256);
  qebBlobData_s blob = pal::blobOf(record);
  ASSERT_OK(scsGetWofConfigParam_Kelto2(&device(), &blob));
  const pal::Bytes soConfig{&record[24], record[18]};
  ASSERT_FALSE(soConfig.empty());
  answer(QEBFW_CMD_WOF2_CONFIGURE, "0000");
  ASSERT_OK(scsSensorWofConfigure(sensor_, 0x102));
  EXPECT_EQ(toHex(lastRequest(QEBFW_CMD_WOF2_CONFIGURE)), "7602000000" + toHex({&record[4], 20}) + toHex(soConfig));

  const scsCalWof2Param_t search{30, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x0A, 0x0B, 0x0C, 0x0D};
  uint8_t results[2] = {};
  const auto calibrate = [&](const char* reply, uint32_t capacity) {
    answer(QEBFW_CMD_CAL_WOF2_V3, reply);
    blob = {capacity, results};
    return scsSensorCalWof2(sensor_, &search, &blob);
  };
  EXPECT_OK(calibrate("0000 01000000 07", 2));
  EXPECT_EQ(toHex(pal::bytesOf(blob)), "07");
  EXPECT_EQ(toHex(lastRequest(QEBFW_CMD_CAL_WOF2_V3)), "6c1e00010203040506070800000b0000000c0000000d0000000a00" +
                                                           toHex({&record[18], 2}) + "09000000" + toHex(soConfig) +
                                                           "00000000");
  EXPECT_EQ(calibrate("0000 02000000 0708", 1), QEB_RESULT_GEN_BUFFER_TOO_SMALL);
  EXPECT_EQ(calibrate("0000 02000000 07", 2), QEB_RESULT_SENSOR_MALFUNCTION);
  EXPECT_EQ(calibrate("0404", 2), QEB_RESULT_GEN_INVALID_VALUE);
  EXPECT_EQ(blob.length, 0U);
  device().pFwVersion->minor = 2;
  EXPECT_EQ(calibrate("0000", 2), QEB_RESULT_GEN_NOT_IMPLEMENTED);

  device().flexId = 291;  // one that has a receiver table
  answer(QEBFW_CMD_RXSELECT, "0000");
  ASSERT_OK(scsSensorWofRxSelect(sensor_));
  EXPECT_THAT(toHex(lastRequest(QEBFW_CMD_RXSELECT)),
              testing::AllOf(testing::StartsWith("79032a00"), testing::SizeIs(2 * 17)));
}

}  // namespace
}  // namespace test
