// The inside of the endpoint protocol, shared by the endpoints and the request map.
#pragma once

#include <optional>

#include "pal/debug/palTrace.h"
#include "pal/os/palOwners.h"
#include "pal/spi/palSpiDriver.h"
#include "pal/spi/palSpiProtocol.h"

namespace pal {

inline constexpr uint32_t kMaxFrameSize = 65536;

// A full-duplex frame begins with its opcode and a sequence number; what comes in meanwhile means nothing.
inline constexpr uint32_t kReadHeaderSize = 2;

// The status word of endpoint 0.
inline constexpr uint32_t kStatusBusy = 1u << 31;
inline constexpr uint32_t kStatusWasReset = 1u << 30;
inline constexpr uint32_t kStatusHasData = 1u << 29;
inline constexpr uint32_t kStatusReplyReady = 1u << 28;
inline constexpr uint32_t kStatusCommandReady = 1u << 27;
inline constexpr uint32_t kStatusDataDone = 1u << 25;
inline constexpr uint32_t kStatusTlsOpen = 1u << 4;

// In a field of the extended status.
inline constexpr uint16_t kNotReported = 0xFFFF;

struct SpiOpcodes {
  uint8_t status;
  uint8_t command;
  uint8_t reply;
  uint8_t data;
  uint8_t dft;
};

inline constexpr SpiOpcodes kPlainOpcodes{0x01, 0x02, 0x03, 0x05, 0x06};
inline constexpr SpiOpcodes kIntegrityOpcodes{0x61, 0xA2, 0x23, 0x45, 0x86};

}  // namespace pal

struct palSpiProtoContext_t {
  static constexpr uint32_t kSignature = 0xBABEBEEF;

  uint32_t signature = kSignature;
  pal::Buffer<> tx;
  pal::Buffer<> rx;
  pal::Handle<palSpiDriverContext_t*, palSpiDriverClose> driver;
  uint32_t pipeTimeoutMs[3] = {500, 3000, UINT32_MAX};  // by palPipe_t
  uint32_t lineLength = 0;                              // of fingerprint data; 0 until the switch to fingerprint mode

  // Learnt from the sensor. Each changes at most once.
  bool extendedStatus = true;
  bool integrity = false;

  // The extended status last logged. A wait reads the same status many times a millisecond, and logs it once.
  std::optional<uint32_t> loggedExtendedStatus;

  const pal::SpiOpcodes& opcodes() const { return integrity ? pal::kIntegrityOpcodes : pal::kPlainOpcodes; }

  qebResult_t write(uint32_t length) const { return palSpiDriverWrite(driver.get(), tx.data(), length); }
  qebResult_t transfer(uint32_t length) const {
    return palSpiDriverWriteRead(driver.get(), length, tx.data(), rx.data());
  }
};

namespace pal {

inline qebResult_t checkConnected(const palSpiProtoContext_t* ctx, Log& log) {
  return ctx != nullptr ? QEB_RESULT_OK : log.warn(QEB_RESULT_GEN_NULL_POINTER, "spi device disconnected\n");
}

// For the handle that the device object hands in.
inline qebResult_t checkSignature(const palSpiProtoContext_t* ctx, Log& log) {
  if (ctx == nullptr) return log.warn(QEB_RESULT_GEN_NULL_POINTER, "NULL device context.\n");
  if (ctx->signature == palSpiProtoContext_t::kSignature) return QEB_RESULT_OK;
  return log.warn(QEB_RESULT_GEN_NULL_POINTER, "Invalid device context signature 0x%08X.\n", ctx->signature);
}

}  // namespace pal
