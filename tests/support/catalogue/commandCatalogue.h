// A call of every firmware command, with the request that it must send and a reply that it must accept.
#pragma once

#include <algorithm>
#include <deque>

#include "scs/scsSensor.h"
#include "tests/support/hostTest.h"

namespace test {

inline std::string repeated(std::string_view hex, size_t count) {
  std::string all;
  while (count-- != 0) all += hex;
  return all;
}

// The outputs of one call, each in a heap block of its exact size so that the address sanitizer guards it.
class Outputs {
 public:
  template <typename T = uint8_t>
  T* add(size_t count = 1) {
    return reinterpret_cast<T*>(blocks_.emplace_back(count * sizeof(T), kUnset).data());
  }
  qebBlobData_s buffer(uint32_t capacity) { return {capacity, add(capacity)}; }

  // For outputs that are not plain bytes. They start as zeros.
  void note(std::initializer_list<uint32_t> values) {
    if (std::ranges::all_of(values, [](uint32_t value) { return value == 0; })) return;
    for (const uint32_t value : values) notes_ += std::to_string(value) + " ";
  }
  void take(qebBlobData_s blob) {
    if (blob.pData != nullptr) notes_ += toHex(pal::bytesOf(blob)) + " ";
    pal::deallocate(blob.pData);
  }

  // The notes, then in hex and in any order whatever was written to the blocks; empty when nothing was.
  std::vector<std::string> written() const {
    std::vector<std::string> all;
    if (!notes_.empty()) all.push_back(notes_.substr(0, notes_.size() - 1));
    for (ByteVector block : blocks_) {
      while (!block.empty() && block.back() == kUnset) block.pop_back();
      if (!block.empty()) all.push_back(toHex(block));
    }
    return all;
  }

 private:
  static constexpr uint8_t kUnset = 0xEE;
  std::deque<ByteVector> blocks_;
  std::string notes_;
};

struct CommandCase {
  const char* name;
  qebResult_t (*call)(scsSensor_t*, Outputs&);
  std::string request;
  uint32_t replySize;
  std::string payload{};  // the shortest that gives these outputs
  std::vector<std::string> outputs{};
  std::vector<std::string> hostilePayloads{};
  size_t acceptedFrom = SIZE_MAX;  // a cut payload of at least this size is still a success
};

const std::vector<CommandCase>& commandCatalogue();

}  // namespace test
