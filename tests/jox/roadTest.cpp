// The whole road from SPI to a match, for each way in which an image comes about.
#include "tests/support/core/coreTest.h"

namespace test {
namespace {

// One row of the table below. The name becomes the end of the test's name, so it must be unique
// and hold only letters, digits or underscores.
struct Road {
  const char* name;
  const char* model;
  joxCaptureMode_t mode;
  bool flash;
};

class RoadTest : public CoreTest, public testing::WithParamInterface<Road> {
 protected:
  // The flash setting of the row overrides the one that the named model comes with, which lets
  // "frame" run both with and without flash.
  void powerUp() {
    sim::Model model = sim::model(GetParam().model);
    model.flash = GetParam().flash;
    bringUp(model);
  }

  // An ASSERT here leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
  // stop as well.
  void touch() {
    joxCaptureResult_t result{};
    ASSERT_OK(capture(GetParam().mode, &result));
    EXPECT_EQ(result.quality & QEB_IMAGE_QUALITY_PROCESS_FAILED, 0U) << std::hex << result.quality;
  }
};

TEST_P(RoadTest, AnEnrollmentOutlivesTheDeviceAndMatchesOnlyItsFinger) {
  const sim::Finger finger = sim::Finger::synthetic(7);
  ASSERT_NO_FATAL_FAILURE(powerUp());
  sim::usePerson(finger);
  const Row alice = enroll("alice", [&] { touch(); });

  // The second power-up comes between enrolling and matching, so the rows matched below have to
  // come from storage. The finger is then presented again.
  ASSERT_NO_FATAL_FAILURE(powerUp());
  sim::usePerson(finger);
  ASSERT_NO_FATAL_FAILURE(touch());
  ASSERT_OK(match(rows()));
  EXPECT_EQ(matchedUser(), "alice");
  const Blob updated = postProcess();
  // An empty result means that the template did not change. Otherwise it is stored under the same
  // three ids, and the next match has to work with the updated template.
  if ((*updated).length != 0) {
    ASSERT_OK(joxStgModifyEnrollment(device_, &alice.userId, &alice.subId, &updated, &alice.templateId));
  }

  ASSERT_NO_FATAL_FAILURE(touch());
  EXPECT_OK(match(rows()));

  // Another seed gives another finger, which must be turned away although the enrolled template
  // may have been updated.
  sim::usePerson(sim::Finger::synthetic(8));
  ASSERT_NO_FATAL_FAILURE(touch());
  EXPECT_EQ(match(rows()), QEB_RESULT_MATCHER_MATCH_FAILED);
  // Without a match the helper gives the result's number instead of a user, so no name is left
  // over from the match before.
  EXPECT_EQ(matchedUser(), "result 104");
}

INSTANTIATE_TEST_SUITE_P(Sensors, RoadTest,
                         testing::Values(Road{"AreaOneFrame", "area", JOX_CAPTURE_MODE_IR_ON_SENSOR, false},
                                         Road{"AreaFrames", "area", JOX_CAPTURE_MODE_FRAMES, false},
                                         Road{"AreaImage", "area-flash", JOX_CAPTURE_MODE_IR_ON_SENSOR, true},
                                         Road{"FrameImage", "frame", JOX_CAPTURE_MODE_IR_ON_SENSOR, true},
                                         Road{"FrameWithoutFlash", "frame", JOX_CAPTURE_MODE_IR_ON_SENSOR, false},
                                         Road{"FrameLines", "frame", JOX_CAPTURE_MODE_FRAMES, true},
                                         Road{"Square", "square", JOX_CAPTURE_MODE_IR_ON_SENSOR, true},
                                         Road{"TallLines", "tall", JOX_CAPTURE_MODE_FRAMES, true},
                                         Road{"StripLines", "strip", JOX_CAPTURE_MODE_FRAMES, true},
                                         Road{"Swipe", "swipe", JOX_CAPTURE_MODE_IR_ON_HOST, true}),
                         [](const auto& road) { return road.param.name; });

}  // namespace
}  // namespace test
