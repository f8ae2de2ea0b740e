// The requests of the sensor's kernel SPI driver and the records they take.
#pragma once

#include <cstdint>

// Linux request encoding with the magic letter 'k'. The driver expects these very numbers: their size fields say 4
// even where the argument is a u16 or a record.
inline constexpr uint32_t HWNSPI_IOCTL_READ_WRITE = 0xC0046B01;              // hwnspiTransfer_t*
inline constexpr uint32_t HWNSPI_IOCTL_SENSOR_RESET = 0x00006B02;            // no argument
inline constexpr uint32_t HWNSPI_IOCTL_SET_CLK = 0x40046B03;                 // uint16_t*, kHz
inline constexpr uint32_t HWNSPI_IOCTL_SEND_PID = 0x40046B05;                // hwnspiListener_t*
inline constexpr uint32_t HWNSPI_IOCTL_DRDY_INTERRUPT = 0x40046B08;          // uint16_t*, 1 on and 0 off
inline constexpr uint32_t HWNSPI_IOCTL_DEVICE_DISABLE = 0x00006B09;          // no argument
inline constexpr uint32_t HWNSPI_IOCTL_TURN_ON = 0x00006B0D;                 // no argument
inline constexpr uint32_t HWNSPI_IOCTL_TURN_OFF = 0x00006B0E;                // no argument
inline constexpr uint32_t HWNSPI_IOCTL_GET_SENSOR_ORIENTATION = 0x80046B12;  // uint32_t*, filled by the driver
inline constexpr uint32_t HWNSPI_IOCTL_CPU_SPEEDUP = 0x40046B13;             // uint32_t*
inline constexpr uint32_t HWNSPI_IOCTL_SELECT_DRDY_NTF_TYPE = 0xC0046B15;    // hwnspiNotifyChoice_t*

// The ways in which the driver can announce data-ready, as bits of a mask.
inline constexpr uint32_t HWNSPI_NOTIFY_SIGNAL = 1;
inline constexpr uint32_t HWNSPI_NOTIFY_EVENTFD = 2;

// One full-duplex transfer: `length` bytes are clocked out of `txBuffer` while as many are clocked into `rxBuffer`.
struct hwnspiTransfer_t {
  uint8_t* rxBuffer;
  const uint8_t* txBuffer;
  uint32_t length;
};
static_assert(sizeof(void*) != 4 || sizeof(hwnspiTransfer_t) == 12);

// Whom the driver tells about data-ready. All zeros withdraws the registration.
struct hwnspiListener_t {
  uint32_t pid;
  uint32_t signalOrEventfd;
};

// The caller offers a mask of HWNSPI_NOTIFY_* bits and the driver picks one.
struct hwnspiNotifyChoice_t {
  uint32_t offered;
  uint32_t chosen;
};
