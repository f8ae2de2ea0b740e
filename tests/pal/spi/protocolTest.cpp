#include "pal/os/palTime.h"
#include "sensorFixture.h"

using namespace test;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

const ByteVector kDigits = text("123456789");

// Runs in plain and in integrity mode.
class Protocol : public SensorFixture, public testing::WithParamInterface<bool> {
 protected:
  struct Data {
    qebResult_t result;
    ByteVector bytes{};
    uint32_t complete = 0;
  };

  static bool integrity() { return GetParam(); }

  void SetUp() override { restart(); }

  // A fresh sensor whose mode the library has already found.
  void restart(bool extendedStatus = true) {
    open({.integrity = integrity(), .extendedStatus = extendedStatus});
    ASSERT_OK(palSensorRemount(sensor_));
    sim::logTransfers(true);
  }

  Data read(uint32_t lineLength, uint32_t room, uint32_t minBytes) const {
    EXPECT_OK(tell(QEBDRV_IOCTL_SWITCH_TO_FP_MODE, palFpMode_t{lineLength}));
    Data data{.bytes = ByteVector(room)};
    uint32_t count = 0;
    data.result = palSensorReadFpData(sensor_, data.bytes.data(), room, minBytes, &count, &data.complete);
    data.bytes.resize(count);
    return data;
  }

  // The frames sent, with zeros for the sequence numbers of the reads.
  static std::vector<std::string> frames() {
    std::vector<std::string> sent;
    for (sim::Transfer& transfer : sim::transfers()) {
      if (!transfer.received.empty()) transfer.sent[1] = 0;
      sent.push_back(toHex(transfer.sent));
    }
    return sent;
  }
};

INSTANTIATE_TEST_SUITE_P(, Protocol, testing::Bool(),
                         [](const auto& mode) { return mode.param ? "Integrity" : "Plain"; });

TEST_P(Protocol, FramesAreExactOnTheWire) {
  EXPECT_EQ(exchange(kDigits).bytes, reversed(kDigits));
  EXPECT_OK(tell(QEBDRV_IOCTL_WRITE_DFT, std::array<uint8_t, 7>{0, 0, 0, 0, 0, 0, 1}));
  EXPECT_OK(send(QEBDRV_IOCTL_EP_SEL_HARD_RESET));
  if (integrity()) {
    const char* status = "61000000000000000000";
    EXPECT_THAT(frames(), ElementsAre(status, "a2313233343536373839fc891918", status, "2300ffffffffffffffffffffffffff",
                                      status, "8600000000000001", "f0"));
  } else {
    const char* status = "01000000000000000000";
    EXPECT_THAT(frames(), ElementsAre(status, "02313233343536373839", status, "0300ffffffffffffffffff", status,
                                      "0600000000000001", "f0"));
  }
  const auto transfers = sim::transfers();
  EXPECT_EQ(transfers.at(2).sent[1], static_cast<uint8_t>(transfers[0].sent[1] + 1));
}

TEST_P(Protocol, WithoutExtendedStatusRepliesFillTheBuffer) {
  restart(false);
  EXPECT_EQ(exchange(kDigits, 12).bytes, join({reversed(kDigits), {0, 0, 0}}));
  EXPECT_EQ(sim::transfers().at(0).sent.size(), 6u);

  palDeviceState_t state{.acqNum = 9, .evtNum = 9};
  EXPECT_OK(ask(QEBDRV_IOCTL_GET_DEVICE_STATE, state));
  EXPECT_EQ(state.acqNum + state.evtNum, 0);
  EXPECT_EQ(exchange(kDigits, 65535).result, QEB_RESULT_GEN_BAD_PARAM);
}

TEST_P(Protocol, ACommandMayFillAFrameAndNoMore) {
  sim::editWireReplies([](auto request, sim::Bytes& reply) { reply.assign(request.end() - 4, request.end()); });
  const ByteVector longest = pattern(integrity() ? 65531 : 65535);
  EXPECT_EQ(exchange(longest).bytes, slice(longest, longest.size() - 4, 4));
  EXPECT_EQ(exchange(join({longest, {0}})).result, QEB_RESULT_GEN_BAD_PARAM);
}

TEST_P(Protocol, ALostCommandIsSentAgain) {
  sim::setFaults({.droppedCommands = 10});
  EXPECT_EQ(exchange(kDigits).bytes, reversed(kDigits));
  EXPECT_EQ(std::ranges::count_if(sim::transfers(), [](const auto& frame) { return frame.received.empty(); }), 11);
}

// The command is lost every time, and sent again until the time that its failure names has passed, and no longer.
TEST_P(Protocol, ACommandThatIsAlwaysLostEndsWithinTheTimeItsFailureNames) {
  constexpr uint32_t kTimeoutMs = 10'000;  // for both pipes, as the long commands set them
  host::setClockSpeed(1000);
  sim::logTransfers(false);
  ASSERT_OK(palSensorSetPipeTimeout(sensor_, PAL_PIPE_COMMAND, kTimeoutMs));
  ASSERT_OK(palSensorSetPipeTimeout(sensor_, PAL_PIPE_REPLY, kTimeoutMs));
  sim::setFaults({.droppedCommands = sim::kForever});
  const size_t logged = log().size();
  const pal::Stopwatch clock;
  EXPECT_EQ(exchange(kDigits).result, QEB_RESULT_SENSOR_MALFUNCTION);
  const uint32_t tookMs = clock.elapsedMs();

  const std::string lines = log().substr(logged);
  constexpr std::string_view kTimedOut = "Reading reply data is timed out (after ";
  const size_t named = lines.find(kTimedOut);
  ASSERT_NE(named, std::string::npos);
  const uint32_t namedMs = std::stoul(lines.substr(named + kTimedOut.size()));
  EXPECT_EQ(namedMs, kTimeoutMs);
  EXPECT_GE(tookMs, namedMs);
  EXPECT_LT(tookMs, namedMs + namedMs / 4) << "the resends outlast the time that the log gives";
}

// Each ends a wait, which says once that it waits and once how it ended, however many times it polls the sensor.
TEST_P(Protocol, EveryFaultEndsACommandWithItsResult) {
  constexpr long kFewLines = 20;
  const struct {
    sim::Faults faults;
    qebResult_t result;
    const char* message;
  } cases[] = {
      {{.failingRequest = HWNSPI_IOCTL_READ_WRITE}, QEB_RESULT_SENSOR_MALFUNCTION, "Failed to read EP0 data - 202"},
      {{.failingWrites = true}, QEB_RESULT_SENSOR_MALFUNCTION, "Failed to send command data"},
      {{.stuckBusy = true}, QEB_RESULT_SENSOR_MALFUNCTION, "Sensor is not alive"},
      {{.stuckResetBit = true}, QEB_RESULT_SENSOR_RESET, "Sensor is reset"},
      {{.silent = true}, QEB_RESULT_SENSOR_MALFUNCTION, "Sending command data is timed out (after 100ms)"},
      {{.neverReady = true}, QEB_RESULT_SENSOR_MALFUNCTION, "Sending command data is timed out (after 100ms)"},
      {{.neverReplies = true}, QEB_RESULT_SENSOR_MALFUNCTION, "Reading reply data is timed out (after 200ms)"},
      {{.droppedCommands = sim::kForever}, QEB_RESULT_SENSOR_MALFUNCTION, "Reading reply data is timed out"},
  };
  for (const auto& [faults, result, message] : cases) {
    SCOPED_TRACE(message);
    restart();
    ASSERT_OK(palSensorSetPipeTimeout(sensor_, PAL_PIPE_COMMAND, 100));
    ASSERT_OK(palSensorSetPipeTimeout(sensor_, PAL_PIPE_REPLY, 200));
    const size_t logged = log().size();
    sim::setFaults(faults);
    EXPECT_EQ(exchange(kDigits).result, result);
    const std::string lines = log().substr(logged);
    EXPECT_THAT(lines, HasSubstr(message));
    EXPECT_LT(std::ranges::count(lines, '\n'), kFewLines);

    sim::setFaults({});
    ASSERT_OK(palSensorReset(sensor_));
    ASSERT_OK(palSensorRemount(sensor_));
    EXPECT_EQ(exchange(kDigits).bytes, reversed(kDigits));
  }
}

TEST_P(Protocol, ADamagedReplyNeverReachesTheCaller) {
  const Reply oversize = exchange(kDigits, 8);
  EXPECT_EQ(oversize.result, QEB_RESULT_SENSOR_MALFUNCTION);
  EXPECT_EQ(oversize.bytes, ByteVector(8));

  // The fourth transfer of an exchange reads the reply.
  for (const auto glitch : {sim::Glitch::FailTransfer, sim::Glitch::FlipBit}) {
    if (glitch == sim::Glitch::FlipBit && !integrity()) continue;
    sim::glitchAt(4, glitch);
    const Reply damaged = exchange(kDigits);
    EXPECT_EQ(damaged.result, QEB_RESULT_SENSOR_MALFUNCTION);
    EXPECT_EQ(damaged.bytes, ByteVector(9));
  }
}

TEST_P(Protocol, AResetFailsOneRequestUnlessItIsFlushed) {
  uint8_t tlsOpen = 1;
  sim::reset();
  EXPECT_EQ(ask(QEBDRV_IOCTL_GET_TLS_STATE, tlsOpen), QEB_RESULT_SENSOR_RESET);
  sim::reset();
  EXPECT_OK(send(QEBDRV_IOCTL_DEVICE_INIT_CONFIG));
  EXPECT_OK(ask(QEBDRV_IOCTL_GET_TLS_STATE, tlsOpen));
  EXPECT_EQ(tlsOpen, 0);

  sim::setFaults({.silent = true});
  EXPECT_EQ(palSensorRemount(sensor_), QEB_RESULT_SENSOR_MALFUNCTION);
  palDeviceState_t state{};
  EXPECT_OK(ask(QEBDRV_IOCTL_GET_DEVICE_STATE, state));
  EXPECT_THAT(log(), HasSubstr("timed out to wait for proper finger status"));
}

TEST_P(Protocol, DataComeInWholeLinesUntilTheEnd) {
  const struct {
    uint32_t queued;
    bool last;
    uint32_t lineLength, room, minBytes;
    uint32_t delivered, complete;
  } cases[] = {
      {250, false, 100, 1000, 1, 200, 0},
      {300, false, 100, 1000, 1, 200, 0},  // one line is held back
      {300, false, 100, 1000, 300, 300, 0},
      {250, true, 100, 1000, 0, 250, 1},
      {250, true, 100, 120, 0, 120, 0},
      {900, false, 100, 250, 0, 200, 0},  // less than a line is free
      {900, false, 100, 200, 0, 200, 0},  // the buffer is full
      {250, false, 0, 1000, 1, 250, 0},   // no line length yet
      {250, false, 0, 100, 0, 100, 0},
      {200'001, true, 152, 250'000, 0, 200'001, 1},  // more than a frame holds, or the status can count
  };
  for (const auto& [queued, last, lineLength, room, minBytes, delivered, complete] : cases) {
    SCOPED_TRACE(testing::Message() << queued << " bytes into " << room << " in lines of " << lineLength);
    const ByteVector stream = pattern(queued);
    sim::queueData(stream, last);
    const Data data = read(lineLength, room, minBytes);
    EXPECT_OK(data.result);
    EXPECT_EQ(data.bytes.size(), delivered);
    EXPECT_TRUE(data.bytes == slice(stream, 0, delivered));
    EXPECT_EQ(data.complete, complete);
    EXPECT_OK(palSensorFlushFpData(sensor_));
  }
}

TEST_P(Protocol, DataThatStopEndTheReadAndDataThatNeverStopEndTheFlush) {
  EXPECT_EQ(read(100, 1000, 0).result, QEB_RESULT_SENSOR_MALFUNCTION);
  sim::queueData(pattern(150), false);  // one line, and a rest that never grows
  EXPECT_EQ(read(100, 1000, 0).result, QEB_RESULT_SENSOR_MALFUNCTION);

  uint32_t timeout = 0;
  EXPECT_OK(palSensorFlushFpData(sensor_));
  EXPECT_OK(palSensorGetPipeTimeout(sensor_, PAL_PIPE_FINGERPRINT, &timeout));
  EXPECT_EQ(timeout, UINT32_MAX);

  sim::logTransfers(false);
  sim::setFaults({.stuckDataCount = 50});
  EXPECT_EQ(palSensorFlushFpData(sensor_), QEB_RESULT_SENSOR_MALFUNCTION);
}

}  // namespace
