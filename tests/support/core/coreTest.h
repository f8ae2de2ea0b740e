// A simulated sensor under the core API, driven through jox* alone.
#pragma once

#include <jox/joxAuth.h>
#include <jox/joxCapture.h>
#include <jox/joxStorage.h>

#include "jox/joxContext.h"
#include "sim/simulator.h"
#include "tests/support/hostTest.h"

namespace test {

// Bytes that can be passed as a blob.
class Blob {
 public:
  Blob() = default;
  Blob(ByteVector bytes) : bytes_{std::move(bytes)}, length_{static_cast<uint32_t>(bytes_.size())} { point(); }
  Blob(const char* text) : Blob{ByteVector{text, text + std::strlen(text)}} {}
  Blob(const Blob& other) : Blob{other.bytes()} {}
  Blob& operator=(const Blob& other) {
    bytes_ = other.bytes();
    length_ = bytes_.size();
    point();
    return *this;
  }
  static Blob ofSize(size_t size, uint8_t fill = 0) { return ByteVector(size, fill); }

  qebBlobData_s* operator&() { return &blob_; }
  const qebBlobData_s* operator&() const { return &blob_; }
  qebBlobData_s* operator->() { return &blob_; }
  const qebBlobData_s& operator*() const { return blob_; }

  // What the blob says that it holds.
  ByteVector bytes() const { return {bytes_.begin(), bytes_.begin() + std::min(blob_.length, length_)}; }
  std::string text() const { return {bytes_.begin(), bytes_.begin() + std::min(blob_.length, length_)}; }
  // Answers QEB_RESULT_GEN_BUFFER_TOO_SMALL.
  void grow() { *this = ofSize(blob_.length); }

 private:
  void point() { blob_ = {length_, bytes_.empty() ? nullptr : bytes_.data()}; }

  ByteVector bytes_;
  uint32_t length_ = 0;
  qebBlobData_s blob_{};
};

// Asks `read(blob)` for the size, and then for the bytes.
Blob readWhole(const auto& read) {
  Blob blob;
  EXPECT_EQ(read(&blob), QEB_RESULT_GEN_BUFFER_TOO_SMALL);
  blob.grow();
  EXPECT_OK(read(&blob));
  return blob;
}

struct Row {
  Blob userId;
  Blob subId;
  Blob templateId;
  Blob data;
};

class CoreTest : public HostTest {
 protected:
  static constexpr uint32_t kViews = 5;
  static constexpr joxEnrollParams_t kEnrollParams{.maxEnrollAttempts = kViews, .matcherId = QEB_MATCHER_ID_RIDGE};
  static constexpr joxMatchParams_t kMatchParams{
      .mode = JOX_MATCH_MODE_FIRST, .farLevel = QEB_FAR_REGULAR, .firstBatch = 1, .matcherId = QEB_MATCHER_ID_RIDGE};

  CoreTest();
  ~CoreTest() override;

  // Powers the unit up and opens it with its database. The sensor is not spoken to.
  void open(const sim::Model& model);
  void close();
  qebResult_t initialize(uint32_t eivMode = JOX_EIV_MODE_HOST);
  // Opened, paired and initialized; then also calibrated.
  void start(const sim::Model& model);
  void bringUp(const sim::Model& model);
  void bringUp(std::string_view name) { bringUp(sim::model(name)); }

  // Starts a capture and reads it to its end; `statuses` receives what the reads reported.
  qebResult_t acquire(const joxCaptureParams_t& params, std::vector<uint32_t>* statuses = nullptr);
  // A whole capture.
  qebResult_t capture(uint32_t mode, joxCaptureResult_t* result = nullptr);

  // Enrolls and stores the images that `nextImage` makes the device's.
  Row enroll(const char* user, const std::function<void()>& nextImage);
  // All stored rows.
  std::vector<Row> rows();

  qebResult_t match(const std::vector<Row>& batch, joxMatchImageResult_t* result = nullptr);
  // The user of the held match, or the reason why there is none.
  std::string matchedUser();
  // Post-processes, and gives the updated enrollment data if there are any.
  Blob postProcess();

  // The open device itself, for the library's own layers, which take it by its address rather than by the handle.
  joxDevice_t* openDevice() const { return jox::deviceNamed(device_); }

  joxDevice_t* device_ = nullptr;  // the handle that joxDeviceOpen gave
};

constexpr joxCaptureParams_t captureParams(uint32_t mode, uint32_t flags = 0) {
  return {.flags = flags, .mode = mode, .fdetectSensitivity = 100};
}

}  // namespace test
