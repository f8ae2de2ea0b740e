// What every fuzz target stands on. See docs/fuzzing.md.
#pragma once

#include "tests/support/hostTest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzz {

using test::ByteVector;

// Each target defines it. A failed expectation, a leak of tracked memory and a bad free all abort.
void run(pal::Bytes input);

// A test fixture as a plain object: every input gets an empty phone of its own.
template <typename Fixture>
class Outside : public Fixture {
  void TestBody() override {}
};

// Reads every byte, so that AddressSanitizer checks a size that the library has reported.
void readAll(const void* data, uint64_t size);

// The bytes of a blob that the library has allocated, which is freed.
ByteVector take(const qebBlobData_s& blob);

// Runs a call that first tells the room it needs and then fills it. Empty if it fails.
template <typename Call>
ByteVector fetch(Call call) {
  qebBlobData_s blob{};
  if (call(&blob) != QEB_RESULT_GEN_BUFFER_TOO_SMALL) return {};
  ByteVector bytes(blob.length);
  blob.pData = bytes.data();
  bytes.resize(call(&blob) == QEB_RESULT_OK ? blob.length : 0);
  return bytes;
}

// Bytes as the input of a call, for the length of the expression.
struct In {
  explicit In(pal::Bytes bytes) : blob{pal::blobOf(bytes)} {}
  operator const qebBlobData_s*() const { return &blob; }

  qebBlobData_s blob;
};

// Under the phone's keys. Empty if it fails.
ByteVector wrap(pal::Bytes plain);
ByteVector unwrap(pal::Bytes wrapped);

inline std::string_view textOf(pal::Bytes bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

}  // namespace fuzz
