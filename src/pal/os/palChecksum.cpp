#include "pal/os/palChecksum.h"

#include <algorithm>
#include <array>

#include "pal/os/palBytes.h"

namespace {

using CrcTable = std::array<uint32_t, 256>;

constexpr CrcTable makeTable(uint32_t (*shiftOut)(uint32_t), int bytePosition) {
  CrcTable table{};
  for (uint32_t byte = 0; byte < table.size(); ++byte) {
    table[byte] = byte << bytePosition;
    for (int bit = 0; bit < 8; ++bit) table[byte] = shiftOut(table[byte]);
  }
  return table;
}

constexpr CrcTable kReflected = makeTable([](uint32_t crc) { return crc >> 1 ^ (crc & 1 ? 0xEDB88320 : 0); }, 0);
constexpr CrcTable kMsbFirst = makeTable([](uint32_t crc) { return crc << 1 ^ (crc >> 31 ? 0x04C11DB7 : 0); }, 24);

uint32_t crcReflected(uint32_t initial, pal::Bytes data) {
  uint32_t crc = ~initial;
#pragma GCC unroll 8
  for (const uint8_t byte : data) crc = kReflected[(crc ^ byte) & 0xFF] ^ crc >> 8;
  return ~crc;
}

uint32_t crcMsbFirst(uint32_t crc, pal::Bytes data) {
  for (const uint8_t byte : data) crc = kMsbFirst[crc >> 24 ^ byte] ^ crc << 8;
  return ~crc;
}

}  // namespace

qebResult_t palCRC32(uint32_t initial, uint32_t* pResult, const uint8_t* data, uint32_t length, uint32_t mode) {
  if (pResult == nullptr) return QEB_RESULT_GEN_NULL_POINTER;
  switch (mode) {
    case PAL_CRC_REFLECTED: *pResult = crcReflected(initial, {data, length}); return QEB_RESULT_OK;
    case PAL_CRC_MSB_FIRST: *pResult = crcMsbFirst(initial, {data, length}); return QEB_RESULT_OK;
    default: *pResult = initial; return QEB_RESULT_GEN_BAD_PARAM;
  }
}

qebResult_t palAdler32(uint32_t initial, uint32_t* pResult, const uint8_t* data, uint32_t length) {
  constexpr uint32_t kModulus = 65521;
  constexpr uint32_t kBytesBeforeOverflow = 5552;
  if (pResult == nullptr) return QEB_RESULT_OK;

  uint32_t sum = initial & 0xFFFF;
  uint32_t sumOfSums = initial >> 16;
  for (pal::ByteReader in{{data, length}}; in.remaining() != 0;) {
    const pal::Bytes run = in.bytes(std::min(in.remaining(), kBytesBeforeOverflow));
#pragma GCC unroll 16
    for (const uint8_t byte : run) {
      sum += byte;
      sumOfSums += sum;
    }
    sum %= kModulus;
    sumOfSums %= kModulus;
  }
  *pResult = sumOfSums << 16 | sum;
  return QEB_RESULT_OK;
}
