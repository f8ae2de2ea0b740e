// The requests that travel from the sensor object down to the transport, and the records they carry. Records are in the
// processor's own layout; a sender always passes the record's `sizeof` as its length.
#pragma once

#include <jox/qebTypes.h>

enum qebDrvIoctlCode_t : uint32_t {
  IOCTL_IFACE_VERSION = 0x938ae000,  // out: uint32_t
  IOCTL_HARDWARE_RESET = 0x938ae004,
  IOCTL_DEVICE_INFO = 0x938ae008,  // out: scsDrvDeviceInfo_t
  QEBDRV_IOCTL_SET_BAUD_RATE = 0x938ae00c,
  QEBDRV_IOCTL_READ_FINGERPRINT = 0x938ae010,          // in: palFpReadRequest_t; out: uint32_t, 1 when complete
  QEBDRV_IOCTL_ENABLE_SELECTIVE_SUSPEND = 0x938ae014,  // in: palDevicePower_t
  QEBDRV_IOCTL_DISABLE_SELECTIVE_SUSPEND = 0x938ae018,
  QEBDRV_IOCTL_SET_FP_CAPTURE_INFO = 0x938ae01c,
  QEBDRV_IOCTL_SWITCH_TO_FP_MODE = 0x938ae020,  // in: palFpMode_t
  QEBDRV_IOCTL_GET_TLS_STATE = 0x938ae024,      // out: uint8_t, 1 while the sensor's secure session is open
  QEBDRV_IOCTL_DISABLE_SPI_CLOCK = 0x938ae028,
  QEBDRV_IOCTL_SET_SPI_CONFIGURATION = 0x938ae02c,
  QEBDRV_IOCTL_RESET_SPI_CONFIGURATION = 0x938ae030,
  QEBDRV_IOCTL_GET_SPI_SENSOR_ORIENTATION = 0x938ae034,  // out: uint32_t
  QEBDRV_IOCTL_GET_DEVICE_STATE = 0x938ae038,            // out: palDeviceState_t, zeroed by the sender
  QEBDRV_IOCTL_ENABLE_NAVIGATION_MODE = 0x938ae03c,
  QEBDRV_IOCTL_DISABLE_NAVIGATION_MODE = 0x938ae040,
  QEBDRV_IOCTL_DEVICE_INIT_CONFIG = 0x938ae044,
  QEBDRV_IOCTL_DEVICE_ENABLE_DISABLE = 0x938ae048,  // in: palDevicePower_t
  QEBDRV_IOCTL_DEVICE_REMOUNT = 0x938ae04c,
  QEBDRV_IOCTL_GET_PIPE_TIMEOUT = 0x938ae050,  // in: uint32_t pipe; out: uint32_t milliseconds
  QEBDRV_IOCTL_SET_PIPE_TIMEOUT = 0x938ae054,  // in: palPipeTimeout_t
  QEBDRV_IOCTL_SEND_CMD_DATA = 0x938ae058,     // in: the command's qebBlobData_s; out: the reply's
  QEBDRV_IOCTL_FLUSH_FINGERPRINT = 0x938ae05c,
  QEBDRV_IOCTL_DEVICE_EVENT_LISTEN = 0x938ae060,  // in: palEventListener_t
  QEBDRV_IOCTL_DEVICE_EVENT_CANCEL = 0x938ae064,  // in: uint32_t event type
  QEBDRV_IOCTL_DEVICE_STARTUP = 0x938ae068,
  QEBDRV_IOCTL_DEVICE_SHUTDOWN = 0x938ae06c,
  QEBDRV_IOCTL_CPU_SPEEDUP = 0x938ae070,  // in: uint32_t, handed to the kernel driver
  QEBDRV_IOCTL_EP_SEL_HARD_RESET = 0x938ae080,
  QEBDRV_IOCTL_WRITE_DFT = 0x938ae084,  // in: the bytes to write
};

// The three time-out channels of the transport.
enum palPipe_t : uint32_t {
  PAL_PIPE_COMMAND = 0,
  PAL_PIPE_REPLY = 1,
  PAL_PIPE_FINGERPRINT = 2,
};

inline constexpr uint8_t PAL_TRANSPORT_SPI = 2;
inline constexpr uint8_t PAL_CMD_PROTOCOL_VERSION = 1;

struct [[gnu::packed]] scsDrvDeviceInfo_t {
  uint32_t words[4];
  uint16_t idProduct;
  uint16_t idVendor;
  uint8_t cmdProtocolVer;
  uint8_t transport;
};
static_assert(sizeof(scsDrvDeviceInfo_t) == 22);

struct [[gnu::packed]] palDeviceState_t {
  uint16_t state;           // SPI reports 0 to 3
  uint16_t firmwareStatus;  // never set by SPI
  uint8_t reserved;
  uint8_t acqNum;
  uint8_t evtNum;
};
static_assert(sizeof(palDeviceState_t) == 7);

struct palFpReadRequest_t {
  void* buffer;
  uint32_t bufferSize;
  uint32_t
      minBytes;  // the read goes on until this many bytes have come; 0: until the transfer ends or the buffer fills
};

struct palFpMode_t {
  uint32_t lineLength;  // bytes; fingerprint data are read in whole lines
  uint32_t bufferMode;  // as scsSensorUseMultipleFPBuffers keeps it; the transport does not use it
};
static_assert(sizeof(palFpMode_t) == 8);

struct palDevicePower_t {
  uint32_t enable;  // 1 enables the device, anything else disables it; a suspend request ignores it
  uint32_t power;   // 1 also switches the sensor's supply
};

struct palPipeTimeout_t {
  uint32_t pipe;
  uint32_t milliseconds;
};

struct palDeviceEvent_t {
  uint32_t data;  // the listener's own word
  qebResult_t status;
  uint32_t reserved[2];
};
static_assert(sizeof(palDeviceEvent_t) == 16);

// Runs on the driver's worker thread. The event lives only for the call, and the result is ignored.
using palDeviceEventCallback_t = qebResult_t (*)(palDeviceEvent_t* event, void* ctx);

struct palEventListener_t {
  palDeviceEventCallback_t callback;
  void* ctx;
  uint32_t data;
};

JOX_ASSERT_ARM_SIZE(palFpReadRequest_t, 12);
JOX_ASSERT_ARM_SIZE(palEventListener_t, 12);

// The printable name of a request. The text for a code without a name lasts until the calling thread asks again.
JOX_API const char* DbgDrvIoctlCode(qebDrvIoctlCode_t code);
