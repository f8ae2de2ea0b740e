#include "joxSensorTest/common/qebSnsrTestOtp.h"

#include <bit>

// The image's words, tag descriptions and expected words are also read as bytes.
static_assert(std::endian::native == std::endian::little);

bool qebSnsrTestValidateTag(const uint32_t* pHeader, uint32_t length, bool reverse, uint8_t* pSum) {
  return snsrTest::tagChecksumHolds(reinterpret_cast<const uint8_t*>(pHeader), length, reverse, pSum);
}

namespace snsrTest {
namespace {

constexpr uint32_t kWordsAboveReverseChain = 2;
constexpr uint32_t kErasedWord = 0xFFFFFFFF;

}  // namespace

bool tagChecksumHolds(const uint8_t* pHeader, uint32_t length, bool reverse, uint8_t* pSum) {
  if (pHeader == nullptr) return false;
  const size_t dataSize = length > OtpTag::kHeaderSize ? length - OtpTag::kHeaderSize : 0;
  const uint8_t* lowestData = reverse ? pHeader - pal::roundUpToWord(dataSize) : pHeader + OtpTag::kHeaderSize;

  auto sum = static_cast<uint8_t>(pHeader[0] + pHeader[1]);
  for (const uint8_t byte : pal::Bytes{lowestData, dataSize}) sum += byte;
  if (pSum != nullptr) *pSum = sum;
  return sum == pHeader[2];
}

OtpChain::OtpChain(std::span<const uint32_t> area, bool reverse)
    : area_{area}, reverse_{reverse}, wordsLeft_{static_cast<uint32_t>(area.size())} {
  if (reverse) wordsLeft_ = wordsLeft_ > kWordsAboveReverseChain ? wordsLeft_ - kWordsAboveReverseChain : 0;
}

OtpTag OtpChain::next() {
  if (wordsLeft_ == 0) return {};
  const uint32_t index = reverse_ ? wordsLeft_ - 1 : static_cast<uint32_t>(area_.size()) - wordsLeft_;
  const OtpTag tag{area_.data(), index, reverse_};
  if (tag.word(0) == kErasedWord || tag.length() == 0 || tag.wordCount() > wordsLeft_) return {};
  wordsLeft_ -= tag.wordCount();
  return tag;
}

}  // namespace snsrTest
