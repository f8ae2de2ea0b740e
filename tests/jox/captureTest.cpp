#include "qebObjects/qebObjects.h"
#include "tests/support/core/coreTest.h"

namespace test {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::Not;

constexpr uint8_t kGetPrint = 0x02;
constexpr uint8_t kReadImage = 0x51;
constexpr uint8_t kFrameRead = 0x7F;
constexpr uint8_t kFrameAcquire = 0x80;
constexpr uint8_t kFrameState = 0x82;

constexpr joxCaptureParams_t kOnSensor = captureParams(JOX_CAPTURE_MODE_IR_ON_SENSOR);
constexpr joxCaptureParams_t kFrames = captureParams(JOX_CAPTURE_MODE_FRAMES);

class CaptureTest : public CoreTest {
 protected:
  void bringUpWithFinger(std::string_view model) {
    bringUp(model);
    sim::usePerson(sim::Finger::synthetic(7));
  }

  qebObjects::Image image() {
    const Blob packed = readWhole([&](qebBlobData_s* out) { return joxCaptureGetImage(device_, out); });
    qebObjects::Image unpacked;
    EXPECT_OK(qebImageUnPack(&packed, unpacked.out()));
    return unpacked;
  }

  bool hasImage() {
    Blob packed;
    return joxCaptureGetImage(device_, &packed) != QEB_RESULT_GEN_NULL_POINTER;
  }

  // Every frame of an area sensor becomes these bytes.
  static void replaceFrames(const ByteVector& frame) {
    sim::editReplies([frame](pal::Bytes request, ByteVector& reply) {
      if (request[0] != kFrameRead) return;
      reply.resize(10);
      reply.insert(reply.end(), frame.begin(), frame.end());
    });
  }

  uint32_t status_ = 0;
  joxCaptureResult_t result_{};
};

TEST_F(CaptureTest, AnImageBuiltOnTheSensorComesUprightAndWithTheFingersProgress) {
  ASSERT_NO_FATAL_FAILURE(bringUpWithFinger("frame"));
  std::vector<uint32_t> statuses;
  ASSERT_OK(acquire(kOnSensor, &statuses));
  EXPECT_THAT(statuses, ElementsAre(JOX_EVENT_CAPTURE_STATUS_FINGER_DETECTED, JOX_EVENT_CAPTURE_STATUS_FINGER_SETTLED,
                                    JOX_EVENT_CAPTURE_STATUS_FINGER_SETTLED, JOX_EVENT_CAPTURE_STATUS_COMPLETE));
  ASSERT_OK(joxCaptureProcessData(device_, &kOnSensor, &result_));
  ASSERT_OK(joxCaptureProcessDataClean(device_));

  const sim::GreyImage truth = sim::lastTouch();
  const qebObjects::Image made = image();
  ASSERT_EQ(std::pair(result_.rows, result_.columns), std::pair(56U, 144U));
  ASSERT_EQ(made->dataSize, truth.pixels.size());
  uint32_t agreeing = 0;
  for (uint32_t i = 0; i < made->dataSize; ++i) {
    agreeing += (qebObjects::pixels(*made)[i] < 128) == (truth.pixels[i] < 128);
  }
  EXPECT_GT(agreeing, made->dataSize * 8 / 10);

  EXPECT_OK(joxCaptureFlushImage(device_));
  EXPECT_FALSE(hasImage());
}

// What the sensor built and the library cannot take is an unusable answer, not a sensor out of order.
TEST_F(CaptureTest, TheSensorsImageHeaderIsNotTrusted) {
  ASSERT_NO_FATAL_FAILURE(bringUpWithFinger("area-flash"));
  constexpr qebResult_t kNoImage = QEB_RESULT_GEN_UNEXPECTED_FORMAT;
  const struct {
    const char* frame;
    uint32_t packed;
    const char* pixels;  // null: refused
    qebResult_t result = QEB_RESULT_OK;
  } cases[] = {
      {"0200 0200 4d01 08 00 00000100 01020304", 0, "03040102"},
      {"0200 0100 4d01 04 00 00000100 21 43", 1, "30401020"},
      {"0000 0000 4d01 08 00 00000100", 0, ""},
      {"0200 0200 4d01 08 00 00000100", 0, nullptr, kNoImage},
      {"0200 0200 4d01 08 00 00000100 010203", 0, nullptr, kNoImage},
      {"ffff ffff 4d01 08 00 00000100 01020304", 1, nullptr, kNoImage},
      {"0000 0000 4d01 08 00 000001", 0, nullptr, QEB_RESULT_SENSOR_MALFUNCTION},
  };
  for (const auto& [frame, packed, pixels, result] : cases) {
    SCOPED_TRACE(frame);
    joxCaptureParams_t params = kOnSensor;
    params.packedPixels = packed;
    replaceFrames(fromHex(frame));
    ASSERT_OK(acquire(params));
    ASSERT_EQ(joxCaptureProcessData(device_, &params, &result_), result);
    ASSERT_EQ(hasImage(), pixels != nullptr);
    if (pixels == nullptr) continue;
    EXPECT_EQ(result_.quality, QEB_IMAGE_QUALITY_PRESSURE_TOO_LIGHT);
    if (*pixels != '\0') {
      EXPECT_EQ(toHex(qebObjects::pixels(*image())), toHex(fromHex(pixels)));
    }
  }
}

TEST_F(CaptureTest, AnImageLargerThanAnySensorsIsRefused) {
  ASSERT_NO_FATAL_FAILURE(bringUpWithFinger("frame"));
  constexpr uint32_t kHeaderSize = 12;
  constexpr uint32_t kLargest = 86016;  // pixel bytes
  constexpr qebResult_t kOk = QEB_RESULT_OK;
  constexpr qebResult_t kNoImage = QEB_RESULT_GEN_UNEXPECTED_FORMAT;
  sim::editReplies([](pal::Bytes request, ByteVector& reply) {
    if (request[0] != kReadImage) return;
    const uint32_t count = pal::ByteReader{request.subspan(1)}.u32();
    reply.assign(6 + count, 0);
    pal::ByteWriter{reply}.u16(0).u32(count);
  });
  joxCaptureParams_t packed = kOnSensor;
  packed.packedPixels = 1;
  const struct {
    uint32_t pixelBytes;
    qebResult_t unpacked;
    qebResult_t packed;
  } cases[] = {{kLargest / 2, kOk, kOk},
               {kLargest / 2 + 1, kOk, kNoImage},
               {kLargest, kOk, kNoImage},
               {kLargest + 1, kNoImage, kNoImage}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pixelBytes);
    ASSERT_OK(joxCaptureStart(device_, &kOnSensor));
    status_ = 0;
    for (int i = 0; i < 100 && status_ != JOX_EVENT_CAPTURE_STATUS_COMPLETE; ++i) {
      ASSERT_OK(joxCaptureReadData(device_, 0, kHeaderSize + c.pixelBytes, &status_, nullptr));
    }
    ASSERT_EQ(status_, JOX_EVENT_CAPTURE_STATUS_COMPLETE);
    EXPECT_EQ(joxCaptureProcessData(device_, &packed, &result_), c.packed);
    EXPECT_EQ(joxCaptureProcessData(device_, &kOnSensor, &result_), c.unpacked);
  }
}

TEST_F(CaptureTest, NothingIsLeftToReadOrProcessAfterAnAbort) {
  for (const auto& [model, result] : {std::pair{"frame", 202U}, {"area-flash", 202U}, {"area", 112U}}) {
    SCOPED_TRACE(model);
    ASSERT_NO_FATAL_FAILURE(bringUpWithFinger(model));
    EXPECT_OK(joxCaptureAbort(device_));
    EXPECT_EQ(joxCaptureReadData(device_, 0, 32768, &status_, nullptr), QEB_RESULT_GEN_NULL_POINTER);
    EXPECT_EQ(joxCaptureProcessData(device_, &kOnSensor, &result_), QEB_RESULT_GEN_NULL_POINTER);

    ASSERT_OK(acquire(kOnSensor));
    EXPECT_OK(joxCaptureAbort(device_));
    EXPECT_EQ(joxCaptureReadData(device_, 0, 32768, &status_, nullptr), QEB_RESULT_GEN_NULL_POINTER);
    EXPECT_EQ(joxCaptureProcessData(device_, &kOnSensor, &result_), result);
    EXPECT_FALSE(hasImage());
    EXPECT_FALSE(sim::status().capturing);
  }
}

TEST_F(CaptureTest, ABlankTouchGivesAQualityWordAndNoImage) {
  ASSERT_NO_FATAL_FAILURE(bringUpWithFinger("area"));
  sim::editReplies([](pal::Bytes request, ByteVector& reply) {
    if (request[0] == kFrameRead) std::fill(reply.begin() + 10, reply.end(), 0);
  });
  for (const uint32_t mode : {JOX_CAPTURE_MODE_IR_ON_SENSOR, JOX_CAPTURE_MODE_FRAMES}) {
    ASSERT_OK(capture(mode, &result_));
    EXPECT_EQ(result_.quality, JOX_IMAGE_QUALITY_NO_FINGER);
    EXPECT_EQ(result_.rows + result_.columns, 0U);
    EXPECT_FALSE(hasImage());
  }
}

TEST_F(CaptureTest, OneShortFrameDoesNotShrinkTheNextAndCopiesKeepToTheirRoom) {
  ASSERT_NO_FATAL_FAILURE(bringUpWithFinger("area"));
  ASSERT_OK(joxCaptureStart(device_, &kFrames));
  const auto copiedInto = [&](size_t room) {
    Blob copy = Blob::ofSize(room);
    EXPECT_OK(joxCaptureReadData(device_, 0, 0, &status_, &copy));
    return copy->length;
  };
  replaceFrames(ByteVector(100));
  EXPECT_EQ(copiedInto(32768), 100U);
  EXPECT_EQ(copiedInto(99), 0U);
  sim::editReplies(nullptr);
  EXPECT_GT(copiedInto(32768), 2U * 56 * 144);
}

TEST_F(CaptureTest, LinesAreCopiedOnlyAsFarAsThereIsRoom) {
  // The swipe sensor has no frames, and takes the mode as a request for a swipe.
  for (const char* model : {"frame", "swipe"}) {
    ASSERT_NO_FATAL_FAILURE(bringUpWithFinger(model));
    ASSERT_OK(joxCaptureStart(device_, &kFrames));
    sim::promptPerson();
    Blob copy;
    for (int i = 0; i < 5 && copy->length == 0; ++i) {
      copy = Blob::ofSize(2);
      ASSERT_OK(joxCaptureReadData(device_, 0, 4800, &status_, &copy));
    }
    EXPECT_EQ(copy->length, 2U) << model;
    EXPECT_EQ(toHex(copy.bytes()), "01fe") << model;
  }
}

// A sensor that was asleep may miss the stop, so a capture that waited for a finger is flushed too, and the flush
// is what counts.
TEST_F(CaptureTest, AnAbortFlushesACaptureThatWaitsForAFinger) {
  constexpr uint8_t kStopPrint = 0x04;
  constexpr uint8_t kFlush = 0x52;
  constexpr uint16_t kBadParameter = 0x0404;
  constexpr joxCaptureParams_t kOnFinger =
      captureParams(JOX_CAPTURE_MODE_IR_ON_SENSOR, JOX_CAPTURE_PARAM_WAKE_ON_FINGER);
  struct Case {
    const joxCaptureParams_t& params;
    uint8_t failing;
    bool succeeds;
    ByteVector sent;
  };
  ASSERT_NO_FATAL_FAILURE(bringUpWithFinger("frame"));
  for (const auto& [params, failing, succeeds, sent] :
       {Case{kOnSensor, 0, true, {kStopPrint}}, Case{kOnSensor, kStopPrint, false, {kStopPrint}},
        Case{kOnFinger, 0, true, {kStopPrint, kFlush}}, Case{kOnFinger, kStopPrint, true, {kStopPrint, kFlush}},
        Case{kOnFinger, kFlush, false, {kStopPrint, kFlush}}}) {
    SCOPED_TRACE(testing::Message() << params.flags << " " << int{failing});
    ASSERT_OK(joxCaptureStart(device_, &params));
    if (failing != 0) sim::failCommand(failing, kBadParameter);
    sim::clearLogs();
    EXPECT_EQ(joxCaptureAbort(device_) == QEB_RESULT_OK, succeeds);
    EXPECT_THAT(sim::commandIds(), ElementsAreArray(sent));
  }
}

TEST_F(CaptureTest, AnAreaSensorsAnswersAreChecked) {
  ASSERT_NO_FATAL_FAILURE(bringUpWithFinger("area"));
  sim::editReplies([](pal::Bytes request, ByteVector& reply) {
    if (request[0] == kFrameRead) reply[2] = 0;  // not the last frame
  });
  EXPECT_EQ(acquire(kOnSensor), QEB_RESULT_SENSOR_MALFUNCTION);
  EXPECT_OK(joxCaptureAbort(device_));

  // The image's first line, rows, first pixel and columns.
  for (const size_t field : {3, 4, 7, 8}) {
    sim::editReplies([field](pal::Bytes request, ByteVector& reply) {
      if (request[0] == kFrameState) reply[14 + 2 * field + 1] = 0xFF;
    });
    sim::clearLogs();
    EXPECT_EQ(joxCaptureStart(device_, &kOnSensor), QEB_RESULT_GEN_INVALID) << field;
    EXPECT_THAT(sim::commandIds(), Not(Contains(kFrameAcquire)));
  }
}

TEST_F(CaptureTest, RawFramesGiveNoImageAndSwipesAreNotForAreaSensors) {
  ASSERT_NO_FATAL_FAILURE(bringUp("area"));
  const joxCaptureParams_t raw = captureParams(JOX_CAPTURE_MODE_RAW_FRAMES);
  ASSERT_OK(joxCaptureStart(device_, &raw));
  EXPECT_OK(joxCaptureReadData(device_, 0, 0, &status_, nullptr));
  EXPECT_EQ(joxCaptureProcessData(device_, &raw, &result_), QEB_RESULT_GEN_NULL_POINTER);
  EXPECT_EQ(joxCaptureProcessData(device_, &raw, nullptr), QEB_RESULT_GEN_NOT_IMPLEMENTED);
  EXPECT_EQ(acquire(captureParams(JOX_CAPTURE_MODE_IR_ON_HOST)), QEB_RESULT_GEN_BAD_PARAM);
}

TEST_F(CaptureTest, ALineSensorIsNotArmedWithoutCalibrationOrWithBadParameters) {
  ASSERT_NO_FATAL_FAILURE(start(sim::model("frame")));
  EXPECT_EQ(joxCaptureStart(device_, &kOnSensor), QEB_RESULT_SENSOR_RECALIBRATE);
  ASSERT_NO_FATAL_FAILURE(bringUp("frame"));
  sim::clearLogs();
  constexpr uint32_t kBoth = JOX_CAPTURE_PARAM_WAIT_FOR_FU | JOX_CAPTURE_PARAM_CAPTURE_TILL_FU;
  EXPECT_EQ(acquire(captureParams(JOX_CAPTURE_MODE_IR_ON_SENSOR, kBoth)), QEB_RESULT_GEN_BAD_PARAM);
  EXPECT_EQ(acquire(captureParams(JOX_CAPTURE_MODE_RAW_FRAMES)), QEB_RESULT_GEN_BAD_PARAM);
  EXPECT_THAT(sim::commandIds(), Not(Contains(kGetPrint)));
}

TEST_F(CaptureTest, ARestingFingerIsReportedUntilItLeaves) {
  ASSERT_NO_FATAL_FAILURE(bringUp("frame"));
  const auto read = [&] {
    EXPECT_OK(joxCaptureReadData(device_, 0, 32768, &status_, nullptr));
    return status_;
  };
  uint8_t finger = JOX_FINGER_UNKNOWN;
  sim::place(sim::Finger::synthetic(7).touch(0));
  const joxCaptureParams_t params = captureParams(JOX_CAPTURE_MODE_IR_ON_SENSOR, JOX_CAPTURE_PARAM_CAPTURE_TILL_FU);
  ASSERT_OK(joxCaptureStart(device_, &params));
  EXPECT_EQ(read(), JOX_EVENT_CAPTURE_STATUS_FINGER_ON_SENSOR);
  EXPECT_EQ(read(), JOX_EVENT_CAPTURE_STATUS_MORE_DATA);
  sim::lift();
  EXPECT_EQ(read(), JOX_EVENT_CAPTURE_STATUS_FINGER_REMOVED);
  EXPECT_OK(joxCaptureGetStatus(device_, &finger));
  EXPECT_EQ(finger, JOX_FINGER_ABSENT);
}

TEST_F(CaptureTest, LackOfMemoryLeavesNothingBehindAndTheNextCaptureWorks) {
  ASSERT_NO_FATAL_FAILURE(bringUpWithFinger("area"));
  for (uint32_t n = 1;; ++n) {
    {
      const FailingAllocation failing{n};
      capture(JOX_CAPTURE_MODE_IR_ON_SENSOR);
      if (!failing.struck()) break;
    }
    // A lost reply costs the secure session.
    if (joxCaptureAbort(device_) != QEB_RESULT_OK) {
      ASSERT_OK(initialize());
    }
  }
  EXPECT_TRUE(hasImage());
}

}  // namespace
}  // namespace test
