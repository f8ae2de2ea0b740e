/*
 * Drives a simulated sensor through the core API, from power-up to a match. open() installs the
 * model and opens device and storage, start() adds initialization and pairing, and bringUp() adds
 * calibration; captures, enrollments and matches then work on the same handle, device_, which is
 * null while nothing is open. The set-up methods return void and stop at their first fatal
 * assertion, so one that calls another wraps it in ASSERT_NO_FATAL_FAILURE.
 */
#include "tests/support/core/coreTest.h"

#include <jox/joxSecurity.h>

#include "port/host/hostPort.h"

namespace test {
namespace {

// Far more than any operation takes; one that never ends fails its test instead of hanging it.
constexpr int kMaxSteps = 1000;

}  // namespace

CoreTest::CoreTest() { host::setClockSpeed(1000); }

CoreTest::~CoreTest() { close(); }

void CoreTest::open(const sim::Model& model) {
  close();
  sim::install(model);
  const joxInitParams_t params{};
  const Blob node = "/dev/hwnspi";
  ASSERT_OK(joxInitialize(&params));
  ASSERT_OK(joxDeviceOpen(&device_, &node));
  ASSERT_OK(joxStgModuleInit(device_));
  ASSERT_OK(joxStgOpen(device_, nullptr));
}

// Leaves it to the close to release whatever is open.
void CoreTest::close() {
  // open() and the destructor both come here, so a second close must do nothing.
  if (device_ == nullptr) return;
  joxDeviceClose(std::exchange(device_, nullptr), 0);
  joxUninitialize();
}

qebResult_t CoreTest::initialize(uint32_t eivMode) {
  const joxDeviceInitParams_t params{.useInterruptEndpoint = 1, .eivMode = eivMode};
  return joxDeviceInitialize(device_, &params);
}

void CoreTest::start(const sim::Model& model) {
  ASSERT_NO_FATAL_FAILURE(open(model));
  ASSERT_OK(initialize());
  qebDeviceInfo_s info{};
  ASSERT_OK(joxDeviceInfoGet(device_, &info));
  if ((info.capabilities & JOX_CAPABILITY_OWNED) != 0) return;

  uint8_t step = JOX_STEP_NONE;
  for (int i = 0; step != JOX_STEP_DONE; ++i) {
    ASSERT_LT(i, kMaxSteps);
    Blob context;
    ASSERT_OK(joxSecurityDoPair(device_, &step, &context, &context));
    // Any step but this one, JOX_STEP_DONE included, is followed by a hard reset and a remount
    // before the loop looks at it again.
    if (step == JOX_STEP_CALL_AGAIN) continue;
    ASSERT_OK(joxDeviceHardReset(device_));
    ASSERT_OK(joxDeviceRemount(device_));
  }
  // The last pairing step reset the device, so the initialization from before the loop has to be
  // repeated.
  ASSERT_OK(initialize());
}

void CoreTest::bringUp(const sim::Model& model) {
  ASSERT_NO_FATAL_FAILURE(start(model));
  const Blob noBackup;
  ASSERT_OK(joxDeviceCalibrate(device_, &noBackup));
}

qebResult_t CoreTest::acquire(const joxCaptureParams_t& params, std::vector<uint32_t>* statuses) {
  if (const qebResult_t result = joxCaptureStart(device_, &params); result != QEB_RESULT_OK) return result;
  if (params.mode == JOX_CAPTURE_MODE_IR_ON_HOST) sim::promptPerson();
  const uint32_t readSize = params.mode == JOX_CAPTURE_MODE_FRAMES ? 4800 : 32768;
  for (int i = 0; i < kMaxSteps; ++i) {
    uint32_t status = 0;
    const qebResult_t result = joxCaptureReadData(device_, 0, readSize, &status, nullptr);
    // Recorded before the result is judged, so the list ends with the status of the read that
    // ended the loop, even a failed one.
    if (statuses != nullptr) statuses->push_back(status);
    if (result != QEB_RESULT_OK || status == JOX_EVENT_CAPTURE_STATUS_COMPLETE) return result;
  }
  return QEB_RESULT_GEN_TIMEOUT;
}

qebResult_t CoreTest::capture(uint32_t mode, joxCaptureResult_t* result) {
  const joxCaptureParams_t params = captureParams(mode);
  joxCaptureResult_t unwanted{};
  qebResult_t outcome = acquire(params);
  if (outcome == QEB_RESULT_OK) outcome = joxCaptureProcessData(device_, &params, result ? result : &unwanted);
  EXPECT_OK(joxCaptureProcessDataClean(device_));
  return outcome;
}

Row CoreTest::enroll(const char* user, const std::function<void()>& nextImage) {
  Row row{user, ByteVector{1, 0, 0, 0}, Blob::ofSize(JOX_TEMPLATE_ID_SIZE), {}};
  EXPECT_OK(joxEnrollBegin(device_, &kEnrollParams));
  joxEnrollStatus_t status{};
  // At most 4 * 5 = 20 images, which leaves room for some that the matcher turns down with
  // QEB_RESULT_MATCHER_ADD_IMAGE_FAILED.
  for (uint32_t i = 0; i < 4 * kViews && status.outcome != JOX_ENROLL_COMPLETE; ++i) {
    nextImage();
    EXPECT_THAT(joxEnrollAddImage(device_, &status, &row.templateId),
                testing::AnyOf(QEB_RESULT_OK, QEB_RESULT_MATCHER_ADD_IMAGE_FAILED));
  }
  EXPECT_EQ(status.outcome, JOX_ENROLL_COMPLETE);
  const Blob room =
      readWhole([&](qebBlobData_s* out) { return joxGetTemplate(device_, &row.subId, &row.userId, out); });
  // grow() filled the buffer with zeros, so it still equals a zeroed vector of the reported length
  // if the call left it alone.
  EXPECT_EQ(room.bytes(), ByteVector((*room).length)) << "the buffer is never written";
  EXPECT_OK(joxStgAddEnrollment(device_, &row.userId, &row.subId, nullptr, &row.templateId));
  EXPECT_OK(joxEnrollFinish(device_, 0));

  // The stored copy is returned because it also has the data, which the local row lacks.
  for (const Row& stored : rows()) {
    if (stored.templateId.bytes() == row.templateId.bytes()) return stored;
  }
  ADD_FAILURE() << "the enrollment was not stored";
  return row;
}

std::vector<Row> CoreTest::rows() {
  std::vector<Row> found;
  for (auto* read = joxStgGetFirstEnrollment;; read = joxStgGetNextEnrollment) {
    Row row;
    // The blobs are empty, so a row that exists answers with its sizes; the same call is then
    // repeated with room, which relies on the failed one not having moved on to the next row.
    const qebResult_t result = read(device_, &row.userId, &row.data, &row.subId, &row.templateId);
    if (result != QEB_RESULT_GEN_BUFFER_TOO_SMALL) {
      EXPECT_EQ(result, QEB_RESULT_GEN_NO_MORE_ENTRIES);
      return found;
    }
    for (Blob Row::*item : {&Row::userId, &Row::data, &Row::subId, &Row::templateId}) (row.*item).grow();
    EXPECT_OK(read(device_, &row.userId, &row.data, &row.subId, &row.templateId));
    found.push_back(row);
  }
}

qebResult_t CoreTest::match(const std::vector<Row>& batch, joxMatchImageResult_t* result) {
  std::vector<joxMatchEnrollment_t> enrollments;
  enrollments.reserve(batch.size());
  // These entries point into the rows' buffers, so the batch has to outlive the call.
  for (const Row& row : batch) enrollments.push_back({*row.templateId, *row.userId, *row.subId, *row.data});
  joxMatchImageResult_t unwanted{};
  return joxMatchImageToTemplates(device_, &kMatchParams, enrollments.size(), enrollments.data(),
                                  result != nullptr ? result : &unwanted);
}

std::string CoreTest::matchedUser() {
  Blob user = Blob::ofSize(64);
  joxMatchResult_t result{.subId = {4, nullptr}, .templateId = {JOX_TEMPLATE_ID_SIZE, nullptr}, .userId = *user};
  const qebResult_t outcome = joxGetMatchResults(device_, nullptr, &result);
  // result holds a copy of the blob's header, so the length written there has to be carried back
  // for text() to cut the name at it.
  user->length = result.userId.length;
  return outcome == QEB_RESULT_OK ? user.text() : "result " + std::to_string(outcome);
}

Blob CoreTest::postProcess() {
  Blob updated = Blob::ofSize(256 * 1024);
  EXPECT_OK(joxMatchPostProcess(device_, &updated));
  return updated;
}

}  // namespace test
