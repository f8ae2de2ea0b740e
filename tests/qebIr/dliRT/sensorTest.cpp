// The imager behind the capture code, on what a calibrated simulated sensor sends.

#include "likeness.h"
#include "tests/support/core/coreTest.h"
#include "tests/support/replay/replay.h"

namespace {

struct SensorImagingTest : test::CoreTest {
  // Captures, then reads the packed image from the device and unpacks it. Failures are only noted
  // here and may leave the image null, so callers have to check it before use.
  qebObjects::Image imageOfCapture(uint32_t mode) {
    qebObjects::Image image;
    EXPECT_OK(capture(mode));
    const test::Blob packed = test::readWhole([&](qebBlobData_s* out) { return joxCaptureGetImage(device_, out); });
    EXPECT_OK(qebImageUnPack(&packed, image.out()));
    return image;
  }

  // The motion is set first, so that it is in force when the finger is placed.
  void swipe(const sim::Touch& touch, const sim::Swipe& how) {
    sim::setSwipe(how);
    sim::place(touch);
  }

  const sim::Finger finger_ = sim::Finger::synthetic(5);
};

TEST_F(SensorImagingTest, ASwipeIsRebuiltToScale) {
  const sim::Swipe swipes[] = {
      {.rows = 220, .startSpeed = 1, .endSpeed = 1},
      {.rows = 220, .startSpeed = 1, .endSpeed = 1, .reversed = true},
      {.rows = 180, .startSpeed = 0.5, .endSpeed = 0.5},
      {.rows = 180, .startSpeed = 0.5, .endSpeed = 0.5, .reversed = true},
      {.rows = 240, .startSpeed = 0.55, .endSpeed = 1},
      {.rows = 240, .startSpeed = 0.95, .endSpeed = 0.6, .drift = 12, .reversed = true},
  };
  bringUp("swipe");
  for (const sim::Swipe& how : swipes) {
    SCOPED_TRACE(&how - swipes);
    swipe(finger_.touch(0), how);
    const qebObjects::Image image = imageOfCapture(JOX_CAPTURE_MODE_IR_ON_HOST);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->columns, 144U);
    // An eighth in whole rows: 27 for 220 rows, 22 for 180.
    EXPECT_NEAR(image->rows, how.rows, how.rows / 8);
    EXPECT_EQ(image->quality & QEB_IMAGE_QUALITY_PROCESS_FAILED, 0U);
    // The first row is the one that passed last.
    const sim::GreyImage source = how.reversed ? sim::lastTouch() : test::upsideDown(sim::lastTouch());
    // A finger that drifts by 12 columns may lie up to 6 to either side, so the bands are also
    // looked for that far across.
    EXPECT_GT(test::bandCorrelation(test::greyOf(*image), source, static_cast<int>(how.drift / 2)), 0.85);
  }
}

TEST_F(SensorImagingTest, OneSwipeMatchesAnotherOfItsFingerOnly) {
  bringUp("swipe");
  uint32_t touches = 0;
  const test::Row row = enroll("owner", [&] {
    // Each capture of the enrolment takes another touch of the finger, numbered from 0.
    swipe(finger_.touch(touches++), {});
    EXPECT_OK(capture(JOX_CAPTURE_MODE_IR_ON_HOST));
  });
  const sim::Swipe careless{.rows = 200, .startSpeed = 0.6, .endSpeed = 1, .drift = 6};
  for (const bool genuine : {true, false}) {
    // Both swipes use the same motion and touch number, so the finger is the only difference.
    swipe((genuine ? finger_ : sim::Finger::synthetic(6)).touch(40), careless);
    ASSERT_OK(capture(JOX_CAPTURE_MODE_IR_ON_HOST));
    match({row});
    EXPECT_EQ(matchedUser() == "owner", genuine);
  }
}

TEST_F(SensorImagingTest, FramesGiveTheFingerOrSayThatThereIsNone) {
  for (const char* model : {"frame", "square", "tall", "strip"}) {
    bringUp(model);
    for (const uint32_t mode : {JOX_CAPTURE_MODE_IR_ON_HOST, JOX_CAPTURE_MODE_FRAMES}) {
      SCOPED_TRACE(std::string{model} + " in mode " + std::to_string(mode));
      // The mode also serves as the touch number, so the two modes see different touches.
      sim::place(finger_.touch(mode));
      const qebObjects::Image image = imageOfCapture(mode);
      ASSERT_TRUE(image);
      const sim::GreyImage grey = test::greyOf(*image);
      const sim::GreyImage source = sim::lastTouch();
      // The sizes must agree first, because the correlation compares the rows and columns one to
      // one, without looking for an offset.
      ASSERT_EQ(std::pair(grey.rows, grey.cols), std::pair(source.rows, source.cols));
      EXPECT_GT(test::correlation(grey, source, 0, grey.rows), 0.85);
      EXPECT_EQ(image->quality, 0U);
      // The grey levels must be spread over nearly the whole range of 0 to 255.
      EXPECT_GT(*std::ranges::max_element(grey.pixels) - *std::ranges::min_element(grey.pixels), 240);

      sim::lift();
      // Without finger detection the bare sensor is captured too, and processing succeeds but
      // reports the lack of a finger in its quality.
      const joxCaptureParams_t params = test::captureParams(mode, JOX_CAPTURE_PARAM_NO_FINGER_DETECT);
      joxCaptureResult_t result{};
      ASSERT_OK(acquire(params));
      ASSERT_OK(joxCaptureProcessData(device_, &params, &result));
      EXPECT_EQ(result.quality, 0x80200000);
      // Ends the processing before the next capture begins.
      EXPECT_OK(joxCaptureProcessDataClean(device_));
    }
  }
}

}  // namespace
