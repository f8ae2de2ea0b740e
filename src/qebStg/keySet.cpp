#include "qebStg/keySet.h"

#include <algorithm>

#include "qebStg/storage.h"

namespace qebStg {

namespace {

constexpr uint32_t kFirstCapacity = 64;

// FNV-1a over a value's kind, size and bytes, so that no two sequences of values run together into one.
class Digest {
 public:
  void add(uint64_t word) {
    for (int i = 0; i < 8; ++i) byte(static_cast<uint8_t>(word >> (8 * i)));
  }
  void add(pal::Bytes bytes) {
    add(bytes.size());
    for (const uint8_t b : bytes) byte(b);
  }
  // A final mix, so that keys that differ in a byte differ in every bit of the digest's high half as well.
  uint64_t value() const {
    uint64_t mixed = state_;
    mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9ULL;
    mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBULL;
    return mixed ^ (mixed >> 31);
  }

 private:
  void byte(uint8_t b) { state_ = (state_ ^ b) * 0x100000001B3ULL; }
  uint64_t state_ = 0xCBF29CE484222325ULL;
};

}  // namespace

uint64_t digestOf(std::span<const pages::Value> values, int64_t rowId) {
  Digest digest;
  for (const pages::Value& value : values) {
    // Text is a blob's bytes whose header lost a bit: the library writes no text, and the same bytes are the same key.
    const pages::Value::Kind kind = value.kind == pages::Value::Kind::kText ? pages::Value::Kind::kBlob : value.kind;
    digest.add(static_cast<uint64_t>(kind));
    if (value.kind == pages::Value::Kind::kInteger) {
      digest.add(static_cast<uint64_t>(value.integer));
    } else {
      digest.add(value.bytes);
    }
  }
  if (rowId != kNoRowId) digest.add(static_cast<uint64_t>(rowId));
  return digest.value();
}

qebResult_t KeySet::add(uint64_t key) {
  if (count_ == keys_.size()) {
    pal::Buffer<uint64_t> larger;
    if (larger.allocate(std::max<uint64_t>(kFirstCapacity, uint64_t{count_} * 2)) != QEB_RESULT_OK) return kFailure;
    std::ranges::copy(keys_.span(), larger.begin());
    keys_ = std::move(larger);
  }
  keys_[count_++] = key;
  return QEB_RESULT_OK;
}

void KeySet::seal() { std::sort(keys_.begin(), keys_.begin() + count_); }

bool KeySet::contains(uint64_t key) const { return std::binary_search(keys_.begin(), keys_.begin() + count_, key); }

uint32_t KeySet::distinct() const {
  uint32_t found = 0;
  for (uint32_t i = 0; i < count_; ++i) found += i == 0 || keys_[i] != keys_[i - 1] ? 1 : 0;
  return found;
}

}  // namespace qebStg
