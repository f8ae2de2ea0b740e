#include <unistd.h>

#include "pal/os/palSettings.h"
#include "pal/spi/palDevice.h"
#include "sensorFixture.h"

using namespace test;
using testing::ElementsAre;

namespace {

using Request = sim::DriverRequest;
using Sensor = SensorFixture;

std::vector<Request> takeRequests() {
  const auto requests = sim::driverRequests();
  sim::clearLogs();
  return requests;
}

TEST_F(Sensor, OpensShareOneHandleAndTheLastCloseWithdrawsTheEventfd) {
  const auto pid = static_cast<uint32_t>(getpid());
  open();
  palSensor* second = nullptr;
  ASSERT_OK(palSensorOpen("another name", &second));
  EXPECT_EQ(second, sensor_);
  EXPECT_OK(palSensorClose(second));
  EXPECT_THAT(takeRequests(),
              ElementsAre(Request{HWNSPI_IOCTL_DRDY_INTERRUPT, 0}, Request{HWNSPI_IOCTL_SELECT_DRDY_NTF_TYPE, 3},
                          Request{HWNSPI_IOCTL_SEND_PID, pid}, Request{HWNSPI_IOCTL_SET_CLK, 9600}));
  close();
  EXPECT_THAT(takeRequests(), ElementsAre(Request{HWNSPI_IOCTL_SEND_PID, 0}));
  EXPECT_EQ(palSensorClose(second), QEB_RESULT_GEN_INVALID);
}

TEST_F(Sensor, SettingsChooseTheClockAndTheNotification) {
  ASSERT_OK(palSetPersistentDataLongValue(pal::kKeySensor, "spiClock", 70000));
  ASSERT_OK(palSetPersistentDataLongValue(pal::kKeySensor, "drdyNtfType", HWNSPI_NOTIFY_SIGNAL));
  open();
  close();
  EXPECT_THAT(takeRequests(), ElementsAre(testing::_, Request{HWNSPI_IOCTL_SELECT_DRDY_NTF_TYPE, 1}, testing::_,
                                          Request{HWNSPI_IOCTL_SET_CLK, 4464}));
}

TEST_F(Sensor, AFailedOpenLeavesNothingBehind) {
  const struct {
    const char* name;
    bool eventfd;
    sim::Faults faults;
    qebResult_t result;
  } cases[] = {
      {"/DEV/HWNSPI", true, {}, QEB_RESULT_GEN_BAD_PARAM},
      {kNode, true, {.nodeMissing = true}, QEB_RESULT_SENSOR_DRV_OPEN_FAILED},
      {kNode, false, {.failingRequest = HWNSPI_IOCTL_SEND_PID}, QEB_RESULT_SYS_ERROR},
      {kNode, true, {.failingRequest = HWNSPI_IOCTL_SEND_PID}, QEB_RESULT_OK},
      {kNode, true, {.failingRequest = HWNSPI_IOCTL_SET_CLK}, QEB_RESULT_OK},
  };
  for (const auto& [name, eventfd, faults, result] : cases) {
    install({.eventfd = eventfd});
    sim::setFaults(faults);
    EXPECT_EQ(palSensorOpen(name, &sensor_), result);
    EXPECT_EQ(sensor_ != nullptr, result == QEB_RESULT_OK);
    close();
  }

  install();
  bool struck = true;
  for (uint32_t n = 1; struck; ++n) {
    const FailingAllocation failing{n};
    const qebResult_t result = palSensorOpen(kNode, &sensor_);
    struck = failing.struck();
    EXPECT_EQ(sensor_ != nullptr, result == QEB_RESULT_OK);
    EXPECT_TRUE(struck || result == QEB_RESULT_OK);
    close();
  }

  ASSERT_OK(palUnInit());
  EXPECT_EQ(palSensorOpen(kNode, &sensor_), QEB_RESULT_GEN_NULL_POINTER);
}

TEST_F(Sensor, PowerRequestsReachTheDriverInOrder) {
  constexpr Request kDisable{HWNSPI_IOCTL_DEVICE_DISABLE};
  constexpr Request kOff{HWNSPI_IOCTL_TURN_OFF};
  constexpr Request kOn{HWNSPI_IOCTL_TURN_ON};
  constexpr Request kReset{HWNSPI_IOCTL_SENSOR_RESET};
  open();
  sim::clearLogs();
  EXPECT_OK(palSensorEnable(sensor_, 0, 1));
  EXPECT_OK(palSensorEnable(sensor_, 1, 1));
  EXPECT_OK(palSensorSuspend(sensor_, 1));
  EXPECT_OK(palSensorResume(sensor_));
  EXPECT_THAT(takeRequests(), ElementsAre(kDisable, kOff, kOn, kReset, kDisable, kOff, kOn, kReset));

  EXPECT_OK(palSensorSuspend(sensor_, 0));
  EXPECT_OK(palSensorResume(sensor_));
  EXPECT_OK(tell(QEBDRV_IOCTL_CPU_SPEEDUP, uint32_t{5}));
  EXPECT_OK(palSensorStartup(sensor_));
  EXPECT_OK(palSensorShutdown(sensor_));
  EXPECT_THAT(takeRequests(),
              ElementsAre(kDisable, kReset, Request{HWNSPI_IOCTL_CPU_SPEEDUP, 5}, Request{HWNSPI_IOCTL_SET_CLK, 9600}));
}

TEST_F(Sensor, QueriesAreAnswered) {
  open({.mountOrientation = 3});
  std::array<uint8_t, 22> info{};
  uint32_t written = 0;
  EXPECT_OK(ask(IOCTL_DEVICE_INFO, info, &written));
  EXPECT_EQ(toHex(info), "010000000100000001000000be000000000000000102");
  EXPECT_EQ(written, 22u);

  uint32_t word = 0;
  EXPECT_OK(ask(IOCTL_IFACE_VERSION, word));
  EXPECT_EQ(word, 0x00010000u);
  EXPECT_OK(ask(QEBDRV_IOCTL_GET_SPI_SENSOR_ORIENTATION, word));
  EXPECT_EQ(word, 3u);
  sim::setFaults({.failingRequest = HWNSPI_IOCTL_GET_SENSOR_ORIENTATION});
  EXPECT_EQ(ask(QEBDRV_IOCTL_GET_SPI_SENSOR_ORIENTATION, word), QEB_RESULT_SYS_ERROR);

  uint32_t reply = 0;
  uint32_t request = 0;
  EXPECT_OK(palSensorGetPipeTimeouts(sensor_, &reply, &request));
  EXPECT_EQ(std::pair(reply, request), std::pair(3000u, 500u));
  EXPECT_EQ(palSensorSetPipeTimeout(sensor_, 3, 1), QEB_RESULT_GEN_BAD_PARAM);
}

TEST_F(Sensor, MissingOrShortRecordsAreRefusedBeforeAnythingIsSent) {
  open();
  sim::clearLogs();
  for (const auto code :
       {IOCTL_IFACE_VERSION, IOCTL_DEVICE_INFO, QEBDRV_IOCTL_READ_FINGERPRINT, QEBDRV_IOCTL_ENABLE_SELECTIVE_SUSPEND,
        QEBDRV_IOCTL_SWITCH_TO_FP_MODE, QEBDRV_IOCTL_GET_TLS_STATE, QEBDRV_IOCTL_GET_SPI_SENSOR_ORIENTATION,
        QEBDRV_IOCTL_GET_DEVICE_STATE, QEBDRV_IOCTL_DEVICE_ENABLE_DISABLE, QEBDRV_IOCTL_GET_PIPE_TIMEOUT,
        QEBDRV_IOCTL_SET_PIPE_TIMEOUT, QEBDRV_IOCTL_SEND_CMD_DATA, QEBDRV_IOCTL_DEVICE_EVENT_LISTEN,
        QEBDRV_IOCTL_DEVICE_EVENT_CANCEL, QEBDRV_IOCTL_WRITE_DFT, QEBDRV_IOCTL_CPU_SPEEDUP}) {
    SCOPED_TRACE(DbgDrvIoctlCode(code));
    uint32_t written = 0;
    EXPECT_EQ(palSensorSend(sensor_, code, nullptr, 64, nullptr, 64, &written, 0), QEB_RESULT_GEN_BAD_PARAM);
    if (code == QEBDRV_IOCTL_CPU_SPEEDUP) continue;  // its input goes to the kernel unseen
    uint8_t byte = 0;
    EXPECT_EQ(palSensorSend(sensor_, code, &byte, 0, &byte, 0, &written, 0), QEB_RESULT_GEN_BAD_PARAM);
  }
  EXPECT_EQ(palSensorSendCmdData(sensor_, nullptr, nullptr), QEB_RESULT_GEN_BAD_PARAM);
  EXPECT_EQ(sim::status().transfers + sim::driverRequests().size(), 0u);
}

TEST_F(Sensor, OnlyTheSensorObjectTakesAnUnservedRequestAsDone) {
  install();
  palDevice_t* device = nullptr;
  ASSERT_OK(palDeviceOpen(kNode, &device));
  EXPECT_EQ(palDeviceIoControl(device, QEBDRV_IOCTL_ENABLE_NAVIGATION_MODE, nullptr, 0, nullptr, 0, nullptr, 0),
            QEB_RESULT_GEN_NOT_IMPLEMENTED);
  EXPECT_OK(palDeviceClose(device));
  open();
  EXPECT_OK(send(QEBDRV_IOCTL_ENABLE_NAVIGATION_MODE));

  EXPECT_STREQ(DbgDrvIoctlCode(QEBDRV_IOCTL_WRITE_DFT), "QEBDRV_IOCTL_WRITE_DFT");
  EXPECT_STREQ(DbgDrvIoctlCode(QEBDRV_IOCTL_DEVICE_STARTUP), "<<IOCTL 0x938AE068>>");
}

}  // namespace
