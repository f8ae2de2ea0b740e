#include "dliUtil/dliLine.h"

#include <algorithm>

#include "pal/debug/palTrace.h"
#include "pal/os/palBytes.h"

namespace {

constexpr uint32_t kByteBits = 8;
constexpr uint32_t kNibbleBits = 4;
constexpr uint32_t kLineAlignment = 16;
constexpr uint32_t kHeaderWidthByte = 6;
constexpr uint8_t kMidGrey = 128;

// How wide the samples of one line are.
class SampleWidths {
 public:
  SampleWidths(const dliTimeslotTable_t& table, uint32_t headerBits)
      : table_{table}, limit_{headerBits != 0 ? headerBits : UINT32_MAX}, line_{std::min(table.defaultBits, limit_)} {}

  uint32_t ofLine() const { return line_; }
  bool uniform() const { return line_ == kNibbleBits || line_ == kByteBits; }
  uint32_t of(uint32_t sample) const { return std::min<uint32_t>(table_.sampleBits[sample], limit_); }

  // The bytes that all samples take, or UINT32_MAX if one of them cannot be a pixel.
  uint32_t packedBytes() const {
    if (!valid(line_)) return UINT32_MAX;
    uint32_t bits = uniform() ? line_ * table_.sampleCount : 0;
    for (uint32_t sample = 0; !uniform() && sample < table_.sampleCount; ++sample) {
      if (!valid(of(sample))) return UINT32_MAX;
      bits += of(sample);
    }
    return (bits + kByteBits - 1) / kByteBits;
  }

 private:
  static bool valid(uint32_t bits) { return bits >= 1 && bits <= kByteBits; }

  const dliTimeslotTable_t& table_;
  uint32_t limit_;
  uint32_t line_;
};

void unpackBytes(const uint8_t* samples, uint8_t* pixels, const dliTimeslotTable_t& table) {
  for (uint32_t i = 0; i < table.sampleCount; ++i) pixels[table.sampleIndex[i]] = samples[i];
}

void unpackNibbles(const uint8_t* samples, uint8_t* pixels, const dliTimeslotTable_t& table, bool halfScale) {
  for (uint32_t i = 0; i < table.sampleCount; ++i) {
    const uint8_t value = (i % 2 == 0 ? samples[i / 2] << kNibbleBits : samples[i / 2]) & 0xF0;
    pixels[table.sampleIndex[i]] = halfScale ? value / 2 + kMidGrey / 2 : value;
  }
}

void unpackBits(const uint8_t* samples, uint8_t* pixels, const dliTimeslotTable_t& table, const SampleWidths& widths) {
  uint32_t pending = 0;
  uint32_t pendingBits = 0;
  for (uint32_t i = 0; i < table.sampleCount; ++i) {
    const uint32_t bits = widths.of(i);
    if (pendingBits < bits) {
      pending |= uint32_t{*samples++} << pendingBits;
      pendingBits += kByteBits;
    }
    pixels[table.sampleIndex[i]] = static_cast<uint8_t>(pending << (kByteBits - bits));
    pending >>= bits;
    pendingBits -= bits;
  }
}

}  // namespace

qebResult_t ProcessTimeslotTable(const uint8_t* tsData, uint32_t tsSize, uint32_t bitsPerSample,
                                 const dliFlexInfo_t* pFlexInfo, dliTimeslotTable_t* pTable) {
  if (pFlexInfo == nullptr)
    return pal::Log{pal::kSystemGeneral}.error(QEB_RESULT_GEN_BAD_PARAM, "pFlexInfo is null.\n");
  if (pFlexInfo->lineFormat != DLI_LINE_FORMAT_PELLORY) return QEB_RESULT_GEN_BAD_PARAM;
  return ProcessPelloryTimeslotTable(tsData, tsSize, bitsPerSample, pFlexInfo, pTable);
}

qebResult_t ProcessPelloryTimeslotTable(const uint8_t* /*tsData*/, uint32_t /*tsSize*/, uint32_t bitsPerSample,
                                        const dliFlexInfo_t* pFlexInfo, dliTimeslotTable_t* pTable) {
  if (pFlexInfo == nullptr || pTable == nullptr) return QEB_RESULT_GEN_BAD_PARAM;
  const uint32_t samples = pFlexInfo->columns + pFlexInfo->secondaryPixels;
  if (samples > DLI_MAX_LINE_SAMPLES) return QEB_RESULT_GEN_BAD_PARAM;

  pTable->defaultBits = bitsPerSample;
  pTable->sampleCount = samples;
  std::ranges::fill(pTable->sampleBits, static_cast<uint8_t>(bitsPerSample));
  for (uint16_t i = 0; i < samples; ++i) pTable->sampleIndex[i] = i;
  return QEB_RESULT_OK;
}

uint32_t UnpackLineRT(const uint8_t* src, uint32_t srcLength, uint8_t* dst, const dliTimeslotTable_t* pTable,
                      uint32_t useTableBits, uint32_t scale4) {
  if (src == nullptr || dst == nullptr || pTable == nullptr) return 0;
  if (srcLength < DLI_LINE_HEADER_LENGTH || pTable->sampleCount > DLI_MAX_LINE_SAMPLES) return 0;
  const SampleWidths widths{*pTable, useTableBits != 0 ? 0 : src[kHeaderWidthByte] & 0x0FU};
  const uint32_t packedBytes = widths.packedBytes();
  if (packedBytes > srcLength - DLI_LINE_HEADER_LENGTH) return 0;

  std::copy_n(src, DLI_LINE_HEADER_LENGTH, dst);
  const uint8_t* samples = src + DLI_LINE_HEADER_LENGTH;
  uint8_t* pixels = dst + DLI_LINE_HEADER_LENGTH;
  switch (widths.ofLine()) {
    case kByteBits: unpackBytes(samples, pixels, *pTable); break;
    case kNibbleBits: unpackNibbles(samples, pixels, *pTable, scale4 != 0); break;
    default: unpackBits(samples, pixels, *pTable, widths); break;
  }
  return (DLI_LINE_HEADER_LENGTH + packedBytes + kLineAlignment - 1) / kLineAlignment * kLineAlignment;
}

void ApplyInterpolateRangesToLine(uint8_t* pixels, const dliInterpolateRanges_t* ranges) {
  for (uint32_t i = 0; i < std::min<uint32_t>(ranges->count, DLI_MAX_INTERPOLATE_RANGES); ++i) {
    std::fill_n(pixels + ranges->first[i], ranges->last[i] - ranges->first[i] + 1, kMidGrey);
  }
}

void pack4bitRow(const uint8_t* src, uint8_t* dst, uint32_t n, uint32_t mode) {
  const uint32_t shift = mode == DLI_NIBBLES_HIGH ? kNibbleBits : 0;
  for (uint32_t i = 0; i < n; ++i, src += 2) {
    dst[i] = static_cast<uint8_t>((src[0] >> shift) << kNibbleBits | ((src[1] >> shift) & 0x0F));
  }
}

void unpack4bitRow(const uint8_t* src, uint8_t* dst, uint32_t n, uint32_t mode) {
  const uint32_t shift = mode == DLI_NIBBLES_LOW ? 0 : kNibbleBits;
  const uint32_t highHalf = mode > DLI_NIBBLES_HIGH ? 1 : 0;
  for (uint32_t i = n / 2; i-- > 0;) {
    const uint8_t pair = src[i];
    dst[2 * i + highHalf] = static_cast<uint8_t>((pair >> kNibbleBits) << shift);
    dst[2 * i + 1 - highHalf] = static_cast<uint8_t>((pair & 0x0F) << shift);
  }
}

void qebParseSensorHeader(const uint8_t* header, qebSensorLineHeader_t* pOut) {
  pal::ByteReader in{{header, DLI_LINE_HEADER_LENGTH}};
  in.copyTo(pOut->startCode);
  pOut->sensorTime = in.u16();
  pOut->sensorWord = in.u16();
  const uint8_t bits = in.u8();
  pOut->hdrBits76 = bits >> 6;
  pOut->hdrBit4 = (bits >> 4) & 1;
  pOut->hdrBits20 = bits & 7;
  pOut->hdrByte7 = in.u8();
}

void keep32BitSensorTime(uint16_t* pPrev16, uint16_t* pLast16, uint32_t* pTime32,
                         const qebSensorLineHeader_t* pHeader) {
  const uint16_t now = pHeader->sensorTime;
  const uint32_t wraps = (*pTime32 >> 16) + (now < *pLast16 ? 1 : 0);
  *pTime32 = wraps << 16 | now;
  *pPrev16 = *pLast16;
  *pLast16 = now;
}

uint32_t subtract16bitTime(uint16_t a, uint16_t b) { return static_cast<uint16_t>(a - b); }

uint32_t getElapsedTimeForBufferedScan(const qebCircBuffer_t* pCircBuffer, uint16_t now, uint32_t index) {
  const uint8_t* line = qebGetEntryFromCircBuffer(index, pCircBuffer);
  if (line == nullptr) return 0;
  qebSensorLineHeader_t header{};
  qebParseSensorHeader(line, &header);
  return subtract16bitTime(now, header.sensorTime);
}
