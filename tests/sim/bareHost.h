// A host that knows nothing but the wire, so that the simulator is checked apart from the library.
#pragma once

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cmath>

#include "pal/palPort.h"
#include "pal/spi/spiIoctl.h"
#include "sim/core/bytes.h"
#include "sim/simulator.h"
#include "tests/support/hostTest.h"

namespace sim {

inline constexpr uint32_t kWasReset = 1U << 30;
inline constexpr uint32_t kDataComplete = 1U << 25;

class BareHost : public test::HostTest {
 protected:
  ~BareHost() override {
    palPortDeviceClose(node_);
    close(eventfd_);
  }

  // May be called again on the same fixture: the old node is closed first and the eventfd is kept.
  // The notification type is chosen before the listener is handed over, and if the first is
  // refused the second is skipped.
  bool open() {
    palPortDeviceClose(node_);
    node_ = palPortDeviceOpen("/dev/hwnspi", O_RDWR);
    hwnspiNotifyChoice_t choice{.offered = HWNSPI_NOTIFY_EVENTFD};
    hwnspiListener_t listener{static_cast<uint32_t>(getpid()), static_cast<uint32_t>(eventfd_)};
    return control(HWNSPI_IOCTL_SELECT_DRDY_NTF_TYPE, &choice) && control(HWNSPI_IOCTL_SEND_PID, &listener);
  }
  void mount(const Model& model) {
    install(model);
    ASSERT_TRUE(open());
  }

  bool control(uint32_t request, void* argument = nullptr) { return palPortDeviceIoctl(node_, request, argument) == 0; }
  void write(uint8_t opcode, View data) {
    const Bytes frame = joined({Bytes{opcode}, data});
    EXPECT_GT(palPortDeviceWrite(node_, frame.data(), frame.size()), 0);
  }
  // The one buffer is sent and then overwritten by the answer. Its first two bytes are dropped, so
  // read(0x01, 8) moves 10 bytes and returns the last 8.
  Bytes read(uint8_t opcode, size_t count) {
    Bytes frame(2 + count, opcode);
    hwnspiTransfer_t transfer{frame.data(), frame.data(), static_cast<uint32_t>(frame.size())};
    EXPECT_TRUE(control(HWNSPI_IOCTL_READ_WRITE, &transfer));
    return copyOf(View{frame}.subspan(2));
  }
  uint32_t statusWord() { return Reader{read(0x01, 8)}.u32(); }

  // The status of the reply; its payload is left in `payload`.
  uint16_t send(View request) {
    write(0x02, request);
    // Bytes 4 and 5 of the status give the length of the waiting reply, so the request has to be
    // written before they are read.
    const Bytes reply = read(0x03, Reader{View{read(0x01, 8)}.subspan(4)}.u16());
    Reader in{reply};
    const uint16_t status = in.u16();
    payload = copyOf(in.rest());
    return status;
  }
  uint16_t send(std::string_view hex) { return send(test::fromHex(hex)); }

  // Switches the interrupt on and off again, and says whether that brought a data-ready.
  bool waitForDataReady() {
    for (uint16_t on : {1, 0}) EXPECT_TRUE(control(HWNSPI_IOCTL_DRDY_INTERRUPT, &on));
    // The eventfd does not block, so without a signal the read fails at once. A read that succeeds
    // sets the count back to zero, so the next call sees only new signals.
    eventfd_t count = 0;
    return eventfd_read(eventfd_, &count) == 0;
  }

  // Everything that comes through endpoint 2, up to its end.
  Bytes drain() {
    Writer data;
    for (int reads = 0; reads < 1000; ++reads) {
      const uint32_t word = statusWord();
      // Bits 8 to 24 hold the byte count: 0x02009800 gives 0x9800 >> 8, which is 152, with the end
      // flag set.
      const size_t count = (word & 0x1FFFFFF) >> 8;
      data.bytes(count == 0 ? Bytes{} : read(0x05, std::min<size_t>(count, 0xFFFE)));
      if ((word & kDataComplete) != 0) return data.take();
    }
    ADD_FAILURE() << "the data never end";
    return {};
  }

  Bytes payload;

 private:
  int node_ = -1;
  int eventfd_ = eventfd(0, EFD_NONBLOCK);
};

template <typename Left, typename Right>
double correlation(const std::vector<Left>& left, const std::vector<Right>& right) {
  EXPECT_EQ(left.size(), right.size());
  const size_t count = std::min(left.size(), right.size());
  const auto covariance = [&](const auto& a, const auto& b) {
    double sumA = 0;
    double sumB = 0;
    double products = 0;
    for (size_t i = 0; i < count; ++i) {
      sumA += a[i];
      sumB += b[i];
      products += static_cast<double>(a[i]) * b[i];
    }
    return products - sumA * sumB / static_cast<double>(count);
  };
  // The sums are not divided by the count, as that cancels here. For 1, 2, 3 and 2, 4, 6 this is 4
  // / sqrt(2 * 8) = 1. A side of equal values gives 0 / 0, a NaN that fails any greater-than
  // check.
  return covariance(left, right) / std::sqrt(covariance(left, left) * covariance(right, right));
}

}  // namespace sim
