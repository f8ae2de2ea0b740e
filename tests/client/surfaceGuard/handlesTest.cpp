// The destructors, the device handles and the lengths of blobs and ids, with the records that a careless app makes:
// each is refused, and what it points to goes on working.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jox/joxStorage.h>
#include <jox/qebImage.h>

#include "tests/client/surfaceGuard/client.h"

namespace guard {
namespace {

constexpr uint32_t kHugeLength = 0xFFFFFFFF;

qebBlobData_s blobOf(const char* text) {
  return {static_cast<uint32_t>(std::strlen(text)), reinterpret_cast<uint8_t*>(const_cast<char*>(text))};
}

bool works(joxExContext_t* context) {
  qebVersion_s version{};
  return LIB(joxExGetModuleVersion)(context, JOX_MODULE_TYPE_CORE, &version) == QEB_RESULT_OK;
}

// A context that is up, given back at the end.
class ExtendedApiHandles : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(LIB(joxExInitialize)(&context_, record, &events_), QEB_RESULT_OK);
    ASSERT_TRUE(waitFor([this] { return events_.seen(JOXEX_EVENT_DEVICE_READY); }));
  }
  void TearDown() override {
    events_.lend = nullptr;
    EXPECT_EQ(LIB(joxExUninitialize)(context_), QEB_RESULT_OK);
  }

  Events events_;
  joxExContext_t* context_ = nullptr;
};

const qebImage_t kStaticImage{.magic = {'Q', 'I', 'M', 'G'}, .rows = 1, .columns = 1, .dataSize = 1, .allocSize = 1};

TEST_F(ExtendedApiHandles, TheDestructorsLeaveAloneTheRecordsOfTheApp) {
  qebEvent_s event{1, 0, 16, reinterpret_cast<uint8_t*>(context_)};
  qebImage_t image{.magic = {'Q', 'I', 'M', 'G'}};
  image.pIrMetrics = context_;
  EXPECT_EQ(LIB(qebEventDestroy)(&event), QEB_RESULT_GEN_BAD_PARAM);
  EXPECT_EQ(LIB(qebImageDestroy)(&image), QEB_RESULT_GEN_BAD_PARAM);
  EXPECT_EQ(LIB(qebImageDestroy)(const_cast<qebImage_t*>(&kStaticImage)), QEB_RESULT_GEN_BAD_PARAM);
  EXPECT_TRUE(works(context_));
}

TEST_F(ExtendedApiHandles, TheDestructorsLeaveAloneWhatAListenerIsLentAndWhatWasGivenBack) {
  std::vector<std::string> freed;
  events_.lend = [&](qebEvent_s* event) {
    if (LIB(qebEventDestroy)(event) != QEB_RESULT_GEN_BAD_PARAM) freed.push_back("event " + std::to_string(event->id));
    qebImage_t* image = nullptr;
    if (event->id == JOXEX_EVENT_IMAGE && event->dataSize > sizeof(qebImage_t)) {
      image = reinterpret_cast<qebImage_t*>(event->data);
    } else if (event->id == JOXEX_EVENT_ENROLL_PROGRESS) {
      image = joxExCaptureResultImage(&reinterpret_cast<const joxExEnrollProgress_t*>(event->data)->capture);
    }
    if (image == nullptr) return;
    const std::string what = "the image of event " + std::to_string(event->id);
    if (LIB(qebImageDestroy)(image) != QEB_RESULT_GEN_BAD_PARAM) freed.push_back(what);
    if (LIB(joxExBufferFree)(image) != QEB_RESULT_GEN_BAD_PARAM) freed.push_back(what + " to joxExBufferFree");
  };

  joxExCaptureResult_t capture{};
  ASSERT_EQ(LIB(joxExCaptureImage)(context_, record, &events_, &capture, 0), QEB_RESULT_OK);
  ASSERT_NE(joxExCaptureResultImage(&capture), nullptr);
  // A captured image goes back to joxExBufferFree alone, and only once.
  EXPECT_EQ(LIB(qebImageDestroy)(joxExCaptureResultImage(&capture)), QEB_RESULT_GEN_BAD_PARAM);
  EXPECT_EQ(LIB(joxExBufferFree)(joxExCaptureResultImage(&capture)), QEB_RESULT_OK);
  EXPECT_EQ(LIB(qebImageDestroy)(joxExCaptureResultImage(&capture)), QEB_RESULT_GEN_BAD_PARAM);
  EXPECT_EQ(LIB(joxExBufferFree)(joxExCaptureResultImage(&capture)), QEB_RESULT_GEN_BAD_PARAM);

  const qebBlobData_s user = blobOf("ann");
  const uint8_t finger[] = {1, 0, 0, 0};
  const qebBlobData_s subId{sizeof finger, const_cast<uint8_t*>(finger)};
  joxExAuthResult_t enrolled{};
  ASSERT_EQ(LIB(joxExEnroll)(context_, &user, &subId, record, &events_, &enrolled), QEB_RESULT_OK);
  EXPECT_EQ(LIB(joxExBufferFree)(enrolled.templateId.pData), QEB_RESULT_OK);
  joxExAuthResult_t verified{};
  ASSERT_EQ(LIB(joxExVerify)(context_, &user, nullptr, record, &events_, &verified, nullptr, 0), QEB_RESULT_OK);
  for (const qebBlobData_s& blob : {verified.userId, verified.subId, verified.appResponse, verified.templateId}) {
    EXPECT_EQ(LIB(joxExBufferFree)(blob.pData), QEB_RESULT_OK);
  }
  EXPECT_TRUE(events_.seen(JOXEX_EVENT_ENROLL_PROGRESS));
  EXPECT_TRUE(events_.seen(JOXEX_EVENT_IMAGE));
  EXPECT_EQ(freed, std::vector<std::string>{});
}

// A core device beside the module that it was opened in.
class CoreHandles : public testing::Test {
 protected:
  void SetUp() override {
    const joxInitParams_t params{};
    ASSERT_EQ(LIB(joxInitialize)(&params), QEB_RESULT_OK);
    ASSERT_EQ(LIB(joxDeviceOpen)(&device_, &node_), QEB_RESULT_OK);
  }
  void TearDown() override { EXPECT_EQ(LIB(joxUninitialize)(), QEB_RESULT_OK); }

  static inline const char kNode[] = "/dev/hwnspi";
  const qebBlobData_s node_{sizeof kNode, reinterpret_cast<uint8_t*>(const_cast<char*>(kNode))};
  joxDevice_t* device_ = nullptr;
};

alignas(16) uint8_t gZeros[256];

TEST_F(CoreHandles, ADeviceCallTakesOnlyAHandleThatIsOpenNow) {
  auto* const zeros = reinterpret_cast<joxDevice_t*>(gZeros);
  EXPECT_EQ(LIB(joxDeviceClose)(zeros, 0), QEB_RESULT_GEN_BAD_PARAM);
  EXPECT_EQ(LIB(joxDeviceGetState)(zeros), QEB_RESULT_GEN_BAD_PARAM);
  // The count of open devices is as it was: the module is not stopped beside the one that is open.
  EXPECT_EQ(LIB(joxUninitialize)(), QEB_RESULT_GEN_BUSY);
  const qeb::qebInterface_t client{"beside", nullptr};
  qeb::IQuillmar* service = nullptr;
  EXPECT_EQ(LIB(CreateInterface)(&client, &service), QEB_RESULT_GEN_BUSY);
  EXPECT_NE(LIB(joxDeviceGetState)(device_), QEB_RESULT_GEN_BAD_PARAM);

  EXPECT_EQ(LIB(joxDeviceClose)(device_, 0), QEB_RESULT_OK);
  EXPECT_EQ(LIB(joxDeviceClose)(device_, 0), QEB_RESULT_GEN_BAD_PARAM);
  EXPECT_EQ(LIB(joxDeviceGetState)(device_), QEB_RESULT_GEN_BAD_PARAM);
  qebDeviceInfo_s info{};
  EXPECT_EQ(LIB(joxDeviceInfoGet)(device_, &info), QEB_RESULT_GEN_BAD_PARAM);
}

// The core's storage takes each id, user, finger and template, at 64 bytes and refuses it at 65 or at a length that
// runs past its bytes, before any of it is read or stored.
TEST_F(CoreHandles, TheStorageTakesNoIdLongerThanItsMaximum) {
  ASSERT_EQ(LIB(joxStgModuleInit)(device_), QEB_RESULT_OK);
  ASSERT_EQ(LIB(joxStgOpen)(device_, "/data/quillmar/bounds.db"), QEB_RESULT_OK);
  const std::string longest(64, 'i');
  const std::string tooLong(65, 'i');
  uint8_t few[16] = {};
  const qebBlobData_s at = blobOf(longest.c_str());
  const qebBlobData_s over = blobOf(tooLong.c_str());
  const qebBlobData_s huge{0x7FFFFFFF, few};
  uint8_t bytes[] = {7, 7, 7, 7};
  const qebBlobData_s data{sizeof bytes, bytes};
  const uint32_t number = 0x100;
  qebBlobData_s property{sizeof number, reinterpret_cast<uint8_t*>(const_cast<uint32_t*>(&number))};
  const auto add = LIB(joxStgAddEnrollment);
  const auto first = LIB(joxStgGetFirstEnrollment);

  for (const qebBlobData_s* wrong : {&over, &huge}) {
    const std::string length = std::to_string(wrong->length) + " bytes";
    EXPECT_EQ(add(device_, wrong, &at, &data, &at), QEB_RESULT_GEN_BAD_PARAM) << "user id of " << length;
    EXPECT_EQ(add(device_, &at, wrong, &data, &at), QEB_RESULT_GEN_BAD_PARAM) << "sub id of " << length;
    EXPECT_EQ(add(device_, &at, &at, &data, wrong), QEB_RESULT_GEN_BAD_PARAM) << "template id of " << length;
    EXPECT_EQ(LIB(joxStgModifyEnrollment)(device_, nullptr, nullptr, &data, wrong), QEB_RESULT_GEN_BAD_PARAM);
    EXPECT_EQ(LIB(joxStgDeleteEnrollment)(device_, nullptr, nullptr, wrong), QEB_RESULT_GEN_BAD_PARAM);
    EXPECT_EQ(LIB(joxStgDeleteEnrollment)(device_, &at, wrong, nullptr), QEB_RESULT_GEN_BAD_PARAM);
    qebBlobData_s filter = *wrong;
    EXPECT_EQ(first(device_, &filter, nullptr, nullptr, nullptr), QEB_RESULT_GEN_BAD_PARAM) << length;
    EXPECT_EQ(LIB(joxStgSetUserProperty)(device_, wrong, &property, &data), QEB_RESULT_GEN_BAD_PARAM);
    EXPECT_EQ(LIB(joxStgDeleteUserProperty)(device_, wrong, &property), QEB_RESULT_GEN_BAD_PARAM);
    EXPECT_EQ(LIB(joxStgSetTemplateProperty)(device_, nullptr, nullptr, wrong, &property, &data),
              QEB_RESULT_GEN_BAD_PARAM);
    EXPECT_EQ(LIB(joxStgDeleteTemplateProperty)(device_, nullptr, nullptr, wrong, &property), QEB_RESULT_GEN_BAD_PARAM);
  }
  // Nothing of those was stored.
  qebBlobData_s everyone{};
  EXPECT_EQ(first(device_, &everyone, nullptr, nullptr, nullptr), QEB_RESULT_GEN_NO_MORE_ENTRIES);

  ASSERT_EQ(add(device_, &at, &at, &data, &at), QEB_RESULT_OK);
  std::vector<uint8_t> room(64);
  qebBlobData_s userId = at;
  qebBlobData_s subId{static_cast<uint32_t>(room.size()), room.data()};
  EXPECT_EQ(first(device_, &userId, nullptr, &subId, nullptr), QEB_RESULT_OK);
  EXPECT_EQ(std::string(room.begin(), room.end()), longest);
  EXPECT_EQ(LIB(joxStgDeleteEnrollment)(device_, nullptr, nullptr, &at), QEB_RESULT_OK);
  EXPECT_EQ(LIB(joxStgClose)(device_), QEB_RESULT_OK);
  EXPECT_EQ(LIB(joxStgModuleUninit)(device_), QEB_RESULT_OK);
  EXPECT_EQ(LIB(joxDeviceClose)(device_, 0), QEB_RESULT_OK);
}

// A handle names one opening only. One kept past its close and the module's stop is refused, also once another
// opening has begun, whose block a build without a sanitizer's quarantine would otherwise place where the old one was.
TEST(StaleHandles, ADeviceOrAContextKeptPastItsEndIsRefused) {
  constexpr int kRounds = 10;
  static const char kNode[] = "/dev/hwnspi";
  const qebBlobData_s node{sizeof kNode, reinterpret_cast<uint8_t*>(const_cast<char*>(kNode))};
  const joxInitParams_t params{};
  int admitted = 0;
  for (int round = 0; round < kRounds; ++round) {
    joxDevice_t* old = nullptr;
    ASSERT_EQ(LIB(joxInitialize)(&params), QEB_RESULT_OK);
    ASSERT_EQ(LIB(joxDeviceOpen)(&old, &node), QEB_RESULT_OK);
    ASSERT_EQ(LIB(joxDeviceClose)(old, 0), QEB_RESULT_OK);
    ASSERT_EQ(LIB(joxUninitialize)(), QEB_RESULT_OK);
    joxDevice_t* now = nullptr;
    ASSERT_EQ(LIB(joxInitialize)(&params), QEB_RESULT_OK);
    ASSERT_EQ(LIB(joxDeviceOpen)(&now, &node), QEB_RESULT_OK);
    if (LIB(joxDeviceGetState)(old) != QEB_RESULT_GEN_BAD_PARAM) ++admitted;
    EXPECT_NE(LIB(joxDeviceGetState)(now), QEB_RESULT_GEN_BAD_PARAM);
    ASSERT_EQ(LIB(joxDeviceClose)(now, 0), QEB_RESULT_OK);
    ASSERT_EQ(LIB(joxUninitialize)(), QEB_RESULT_OK);
  }
  EXPECT_EQ(admitted, 0) << "rounds of " << kRounds << " that admitted a device handle closed before";

  admitted = 0;
  qebVersion_s version{};
  for (int round = 0; round < kRounds; ++round) {
    Events events;
    joxExContext_t* old = nullptr;
    ASSERT_EQ(LIB(joxExInitialize)(&old, record, &events), QEB_RESULT_OK);
    ASSERT_EQ(LIB(joxExUninitialize)(old), QEB_RESULT_OK);
    joxExContext_t* now = nullptr;
    ASSERT_EQ(LIB(joxExInitialize)(&now, record, &events), QEB_RESULT_OK);
    if (LIB(joxExGetModuleVersion)(old, JOX_MODULE_TYPE_CORE, &version) != QEB_RESULT_GEN_NULL_POINTER) ++admitted;
    EXPECT_EQ(LIB(joxExGetModuleVersion)(now, JOX_MODULE_TYPE_CORE, &version), QEB_RESULT_OK);
    ASSERT_EQ(LIB(joxExUninitialize)(now), QEB_RESULT_OK);
  }
  EXPECT_EQ(admitted, 0) << "rounds of " << kRounds << " that admitted a context given back before";
}

// One step of a factory script: its head, the setup that reads the sensor's information, and the end.
std::vector<uint8_t> stepRequest() {
  const uint32_t words[] = {0, 0, 2, 0x80000, 0};
  std::vector<uint8_t> bytes(sizeof words);
  std::memcpy(bytes.data(), words, sizeof words);
  return bytes;
}

TEST_F(ExtendedApiHandles, AStepOfAFactoryScriptTakesItsBlobsAtTheirOwnLengths) {
  const auto exec = LIB(joxExExecEngineRequestFunc);
  std::vector<uint8_t> request = stepRequest();
  qebBlobData_s in{static_cast<uint32_t>(request.size()), request.data()};

  // Room for the head alone, which says that a hundred thousand bytes follow. Outside a sensor test a whole request
  // is refused as busy, and its reply is left as it was.
  std::vector<uint8_t> head(8);
  const uint32_t claimed = 100000;
  std::memcpy(head.data(), &claimed, sizeof claimed);
  const std::vector<uint8_t> headBefore = head;
  qebBlobData_s out{static_cast<uint32_t>(head.size()), head.data()};
  EXPECT_EQ(exec(context_, &in, &out), QEB_RESULT_GEN_BUSY);
  EXPECT_EQ(out.length, 8U);
  EXPECT_EQ(head, headBefore);

  std::vector<uint8_t> reply(24);
  std::memcpy(reply.data(), &claimed, sizeof claimed);
  out = {static_cast<uint32_t>(reply.size()), reply.data()};
  EXPECT_EQ(exec(context_, &in, &out), QEB_RESULT_GEN_BUSY);
  EXPECT_EQ(out.length, 24U);

  std::vector<uint8_t> tiny(1);
  out = {1, tiny.data()};
  EXPECT_EQ(exec(context_, &in, &out), QEB_RESULT_GEN_BAD_PARAM);
  out = {static_cast<uint32_t>(reply.size()), reply.data()};
  for (const uint32_t length : {1U, 12U, static_cast<uint32_t>(request.size()) - 4}) {
    std::vector<uint8_t> cut(request.begin(), request.begin() + length);
    qebBlobData_s shorter{length, cut.data()};
    EXPECT_EQ(exec(context_, &shorter, &out), QEB_RESULT_GEN_BAD_PARAM) << length << " bytes of the request";
  }
  EXPECT_TRUE(works(context_));
}

TEST_F(ExtendedApiHandles, AUserIdHasAMaximumLength) {
  char text[] = "ann";
  const uint8_t finger[] = {1, 0, 0, 0};
  const qebBlobData_s subId{sizeof finger, const_cast<uint8_t*>(finger)};
  const std::string longest(64, 'u');
  const qebBlobData_s huge{kHugeLength, reinterpret_cast<uint8_t*>(text)};
  joxExAuthResult_t result{};
  EXPECT_EQ(LIB(joxExEnroll)(context_, &huge, &subId, record, &events_, &result), QEB_RESULT_GEN_BAD_PARAM);
  EXPECT_EQ(LIB(joxExVerify)(context_, &huge, nullptr, record, &events_, &result, nullptr, 0),
            QEB_RESULT_GEN_BAD_PARAM);
  const std::string tooLong(65, 'u');
  const qebBlobData_s over = blobOf(tooLong.c_str());
  EXPECT_EQ(LIB(joxExEnroll)(context_, &over, &subId, record, &events_, &result), QEB_RESULT_GEN_BAD_PARAM);

  const qebBlobData_s at = blobOf(longest.c_str());
  EXPECT_EQ(LIB(joxExEnroll)(context_, &at, &subId, record, &events_, &result), QEB_RESULT_OK);
  EXPECT_EQ(LIB(joxExBufferFree)(result.templateId.pData), QEB_RESULT_OK);
}

// A sub id has 64 bytes at most, like a user id: a longer one, or one whose length runs past its bytes, is refused
// before any touch and before any of it is read.
TEST_F(ExtendedApiHandles, ASubIdHasAMaximumLength) {
  const qebBlobData_s user = blobOf("cid");
  uint8_t finger[] = {1, 0, 0, 0};
  const qebBlobData_s huge{0x7FFFFFFF, finger};
  const std::string tooLong(65, 's');
  const qebBlobData_s over = blobOf(tooLong.c_str());
  const uint8_t pixels[16 * 16] = {};
  qebImage_t* image = nullptr;
  ASSERT_EQ(LIB(qebImageCreate)(&image, pixels, sizeof pixels, 16, 16, 50, 500, 500), QEB_RESULT_OK);
  joxExAuthResult_t result{};
  qebBlobData_s* list = nullptr;
  uint32_t count = 0;
  for (const qebBlobData_s* subId : {&huge, &over}) {
    {
      const std::lock_guard lock{events_.mutex};
      events_.ids.clear();
    }
    EXPECT_EQ(LIB(joxExEnroll)(context_, &user, subId, record, &events_, &result), QEB_RESULT_GEN_BAD_PARAM);
    EXPECT_FALSE(events_.seen(JOXEX_EVENT_CAPTURE_STARTED)) << subId->length << " bytes";
    EXPECT_EQ(LIB(joxExEnrollImage)(context_, &user, subId, image, record, &events_), QEB_RESULT_GEN_BAD_PARAM);
    EXPECT_EQ(LIB(joxExRemoveEnrolledTemplate)(context_, &user, subId, 0), QEB_RESULT_GEN_BAD_PARAM);
    EXPECT_EQ(LIB(joxExGetTuidList)(context_, &user, subId, &list, &count), QEB_RESULT_GEN_BAD_PARAM);
  }
  EXPECT_EQ(LIB(qebImageDestroy)(image), QEB_RESULT_OK);

  const std::string longest(64, 's');
  const qebBlobData_s at = blobOf(longest.c_str());
  ASSERT_EQ(LIB(joxExEnroll)(context_, &user, &at, record, &events_, &result), QEB_RESULT_OK);
  EXPECT_EQ(LIB(joxExBufferFree)(result.templateId.pData), QEB_RESULT_OK);
  ASSERT_EQ(LIB(joxExGetSubIdList)(context_, &user, &list, &count), QEB_RESULT_OK);
  ASSERT_EQ(count, 1U);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(list[0].pData), list[0].length), longest);
  EXPECT_EQ(LIB(joxExBufferFree)(list[0].pData), QEB_RESULT_OK);
  EXPECT_EQ(LIB(joxExBufferFree)(list), QEB_RESULT_OK);
  EXPECT_EQ(LIB(joxExRemoveEnrolledTemplate)(context_, &user, &at, 0), QEB_RESULT_OK);
}

// An image that the library made is read at the sizes that it made it with, whatever the caller wrote into it later.
TEST_F(ExtendedApiHandles, AnImageIsReadAtTheSizeThatTheLibraryMadeIt) {
  std::vector<uint8_t> pixels(96 * 80, 0x80);
  qebImage_t* image = nullptr;
  ASSERT_EQ(LIB(qebImageCreate)(&image, pixels.data(), pixels.size(), 96, 80, 0, 500, 500), QEB_RESULT_OK);
  const qebImage_t made = *image;
  image->dataSize = 0x7FFFFFFF;
  image->allocSize = 0x7FFFFFFF;
  joxExAuthResult_t result{};
  EXPECT_EQ(LIB(joxExIdentifyImage)(context_, image, record, &events_, &result), QEB_RESULT_GEN_BAD_PARAM);
  const qebBlobData_s user = blobOf("eve");
  const uint8_t finger[] = {1, 0, 0, 0};
  const qebBlobData_s subId{sizeof finger, const_cast<uint8_t*>(finger)};
  EXPECT_EQ(LIB(joxExEnrollImage)(context_, &user, &subId, image, record, &events_), QEB_RESULT_GEN_BAD_PARAM);
  std::vector<uint8_t> out(pixels.size());
  EXPECT_EQ(LIB(qebImageGetData)(image, out.data(), out.size()), QEB_RESULT_GEN_BAD_PARAM);
  // At the sizes that it was made with, it is an image again.
  image->dataSize = made.dataSize;
  image->allocSize = made.allocSize;
  EXPECT_EQ(LIB(qebImageGetData)(image, out.data(), out.size()), QEB_RESULT_OK);
  EXPECT_EQ(out, pixels);
  EXPECT_EQ(LIB(qebImageDestroy)(image), QEB_RESULT_OK);
  EXPECT_TRUE(works(context_));
}

// A template id list is read no further than the library's list that it is, nor than the maximum count; a firmware
// extension no further than its maximum. Each is refused before any touch.
TEST_F(ExtendedApiHandles, ACountOrLengthThatClaimsMoreThanTheCallerHoldsIsRefused) {
  const qebBlobData_s user = blobOf("dee");
  const uint8_t finger[] = {2, 0, 0, 0};
  const qebBlobData_s subId{sizeof finger, const_cast<uint8_t*>(finger)};
  joxExAuthResult_t result{};
  ASSERT_EQ(LIB(joxExEnroll)(context_, &user, &subId, record, &events_, &result), QEB_RESULT_OK);
  EXPECT_EQ(LIB(joxExBufferFree)(result.templateId.pData), QEB_RESULT_OK);
  qebBlobData_s* list = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(LIB(joxExGetTuidList)(context_, &user, nullptr, &list, &count), QEB_RESULT_OK);
  ASSERT_EQ(count, 1U);

  const auto identifyAmong = [&](const qebBlobData_s* among, uint32_t claimed) {
    {
      const std::lock_guard lock{events_.mutex};
      events_.ids.clear();
    }
    joxExAuthResult_t found{};
    const qebResult_t answer =
        LIB(joxExIdentifyEx)(context_, among, claimed, nullptr, record, &events_, &found, nullptr, 0);
    if (answer == QEB_RESULT_OK) {
      for (const qebBlobData_s& blob : {found.userId, found.subId, found.appResponse, found.templateId}) {
        EXPECT_EQ(LIB(joxExBufferFree)(blob.pData), QEB_RESULT_OK);
      }
    }
    return answer;
  };
  EXPECT_EQ(identifyAmong(list, 3), QEB_RESULT_GEN_NULL_POINTER);
  EXPECT_FALSE(events_.seen(JOXEX_EVENT_CAPTURE_STARTED));
  qebBlobData_s stretched = list[0];
  stretched.length += 16;
  EXPECT_EQ(identifyAmong(&stretched, 1), QEB_RESULT_GEN_NULL_POINTER);
  EXPECT_EQ(identifyAmong(list, JOXEX_MAX_TUID_COUNT + 1), QEB_RESULT_GEN_BAD_PARAM);
  EXPECT_EQ(identifyAmong(&stretched, 0x7FFFFFFF), QEB_RESULT_GEN_BAD_PARAM);
  EXPECT_FALSE(events_.seen(JOXEX_EVENT_CAPTURE_STARTED));
  EXPECT_EQ(identifyAmong(list, 1), QEB_RESULT_OK);
  EXPECT_EQ(LIB(joxExBufferFree)(list[0].pData), QEB_RESULT_OK);
  EXPECT_EQ(LIB(joxExBufferFree)(list), QEB_RESULT_OK);
  EXPECT_EQ(LIB(joxExRemoveEnrolledTemplate)(context_, &user, &subId, 0), QEB_RESULT_OK);

  char text[] = "abcd";
  uint32_t updated = 1;
  const qebBlobData_s extension{0x7FFFFFFF, reinterpret_cast<uint8_t*>(text)};
  EXPECT_EQ(LIB(joxExSecurityFwExtUpdate)(context_, &extension, 0, &updated), QEB_RESULT_GEN_BAD_PARAM);
  EXPECT_EQ(updated, 0U);
  EXPECT_TRUE(works(context_));
}

TEST(ServiceLengths, AUserIdHasAMaximumLength) {
  const qeb::qebInterface_t client{"lengths", nullptr};
  qeb::IQuillmar* service = nullptr;
  ASSERT_EQ(LIB(CreateInterface)(&client, &service), QEB_RESULT_OK);
  uint8_t text[] = "ann";
  qeb::qebIdentifyUser_t identify{};
  identify.userIdLength = 0x7FFFFFFF;
  identify.userId = text;
  EXPECT_EQ(service->Identify(identify), QEB_RESULT_GEN_BAD_PARAM);
  qeb::qebEnrollUser_t enroll{2, "ann", 0};
  std::free(enroll.userId);
  enroll.userId = static_cast<uint8_t*>(std::malloc(sizeof text));
  std::memcpy(enroll.userId, text, sizeof text);
  enroll.userIdLength = kHugeLength;
  EXPECT_EQ(service->Enroll(enroll), QEB_RESULT_GEN_BAD_PARAM);
  qebBlobData_s one{4, text};
  qeb::qebIdentifyUser_t among{};
  among.tuidCount = 0x7FFFFFFF;
  among.tuidList = &one;
  EXPECT_EQ(service->Identify(among), QEB_RESULT_GEN_BAD_PARAM);
  EXPECT_EQ(service->GetSensorStatus(0), QEB_RESULT_OK);
  EXPECT_EQ(LIB(DestroyInterface)(service), QEB_RESULT_OK);
}

}  // namespace
}  // namespace guard
