// The CRC that fingerprints setups and limits: polynomial 0x1021, high bit first, no final XOR.
#pragma once

#include "pal/debug/palTrace.h"
#include "pal/os/palBytes.h"

namespace snsrTest {

// Takes fields as their little-endian bytes, so the value does not depend on how a record lies in memory.
// Calls chain: Crc16{}.u32(flags).u16(mask).value()
class Crc16 {
 public:
  static constexpr uint16_t kSeed = 0xFFFF;

  constexpr explicit Crc16(uint16_t start = kSeed) : value_{start} {}

  constexpr Crc16& u8(uint32_t field) { return nibble(field >> 4).nibble(field); }
  constexpr Crc16& u16(uint32_t field) { return u8(field).u8(field >> 8); }
  constexpr Crc16& u32(uint32_t field) { return u16(field).u16(field >> 16); }
  constexpr Crc16& bytes(pal::Bytes data) {
    for (const uint8_t byte : data) u8(byte);
    return *this;
  }

  constexpr uint16_t value() const { return value_; }

 private:
  // The polynomial's terms lie at least four bits apart, so the plain product with a nibble has no carries.
  constexpr Crc16& nibble(uint32_t bits) {
    constexpr uint32_t kPolynomial = 0x1021;
    value_ = static_cast<uint16_t>(value_ << 4 ^ ((value_ >> 12 ^ bits) & 0xF) * kPolynomial);
    return *this;
  }

  uint16_t value_;
};

// The exported form, which each engine has under a name of its own.
inline qebResult_t continueCrc(pal::Log log, uint16_t* pCrc, const uint8_t* pData, uint32_t length) {
  if (pCrc == nullptr) return log.warn(QEB_RESULT_GEN_NULL_POINTER, "pOutCRC is null\n");
  if (pData == nullptr) return log.warn(QEB_RESULT_GEN_NULL_POINTER, "pData is null\n");
  *pCrc = Crc16{*pCrc}.bytes({pData, length}).value();
  return QEB_RESULT_OK;
}

}  // namespace snsrTest
