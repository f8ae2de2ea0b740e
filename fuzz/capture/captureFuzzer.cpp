// The way from a finger to an image: the calibration backup behind its MAC, the replies of the capture, and the
// stream of scanlines or frames, through each imager.
#include <jox/joxEngineering.h>

#include <map>

#include "fuzz/support/edits.h"
#include "qebObjects/qebObjects.h"
#include "scs/protocol/qebFwCommand.h"
#include "tests/support/core/coreTest.h"

namespace fuzz {
namespace {

struct Road {
  const char* model;
  joxCaptureMode_t mode;
  sim::Swipe swipe{};
};

const Road kRoads[] = {
    {"area", JOX_CAPTURE_MODE_IR_ON_SENSOR},
    {"area", JOX_CAPTURE_MODE_FRAMES},
    {"area-flash", JOX_CAPTURE_MODE_IR_ON_SENSOR},
    {"frame", JOX_CAPTURE_MODE_IR_ON_SENSOR},
    {"frame", JOX_CAPTURE_MODE_FRAMES},
    {"square", JOX_CAPTURE_MODE_FRAMES},
    {"tall", JOX_CAPTURE_MODE_FRAMES},
    {"strip", JOX_CAPTURE_MODE_FRAMES},
    {"swipe", JOX_CAPTURE_MODE_IR_ON_HOST},
    {"swipe", JOX_CAPTURE_MODE_IR_ON_HOST, {.startSpeed = 0.4, .endSpeed = 1.2, .drift = 8, .reversed = true}},
};

// The library reads frames that never settle until it is told to stop, so the sensor gives up in its place.
constexpr uint32_t kMaxFrames = 24;
constexpr uint16_t kBadCommand = 0x0401;

class Capture : public Outside<test::CoreTest> {
 public:
  static uint32_t scenarios() { return std::size(kRoads); }

  bool play(uint32_t scenario, Edits& edits) {
    const Road& road = kRoads[scenario];
    const sim::Model model = sim::model(road.model);
    start(model);
    const ByteVector backup = model.isLurvik() ? ByteVector{} : editedBackup(scenario, edits);
    edits.tapSensor();
    if (joxDeviceCalibrate(device_, In{backup}) != QEB_RESULT_OK) return false;

    static const sim::Finger finger = sim::Finger::synthetic(7);
    sim::setSwipe(road.swipe);
    // Lines must flow from the first poll on, or a busy machine misses their time-out.
    if (model.isLurvik()) {
      sim::usePerson(finger, 1);
      sim::failCommand(QEBFW_CMD_FRAME_READ, kBadCommand, sim::kForever, kMaxFrames);
    } else {
      sim::place(finger.touch(0));
    }
    joxCaptureResult_t result{};
    const bool captured = capture(road.mode, &result) == QEB_RESULT_OK;
    readDiagnostics();
    return captured && hasImage() && (result.quality & QEB_IMAGE_QUALITY_PROCESS_FAILED) == 0;
  }

 private:
  ByteVector editedBackup(uint32_t scenario, Edits& edits) {
    static std::map<uint32_t, ByteVector> genuine;
    if (!genuine.contains(scenario)) {
      EXPECT_OK(joxDeviceCalibrate(device_, In{{}}));
      genuine[scenario] = unwrap(fetch([&](qebBlobData_s* out) { return joxDeviceCalDataBackup(device_, out); }));
    }
    ByteVector backup = wrap(genuine[scenario]);
    edits.applyBehindMac(backup);
    return backup;
  }

  // Whatever the sensor sent, an image that comes of it is a consistent one.
  bool hasImage() {
    const ByteVector packed = fetch([&](qebBlobData_s* out) { return joxCaptureGetImage(device_, out); });
    if (packed.empty()) return false;
    qebObjects::Image image;
    EXPECT_OK(qebImageUnPack(In{packed}, image.out()));
    return image->rows != 0;
  }

  void readDiagnostics() {
    for (uint32_t type = JOX_ENG_DATA_TYPE_GET_TS_TABLE; type <= JOX_ENG_DATA_TYPE_GET_GETPRINT_CMD_DATA; ++type) {
      fetch([&](qebBlobData_s* out) { return joxEngBlobDataGet(device_, type, out); });
    }
    fetch([&](qebBlobData_s* out) { return joxEngBaselineDataGet(device_, JOX_ENG_BASELINE_PROCESSED, out); });
  }
};

}  // namespace

void run(pal::Bytes input) { playEdited<Capture>(input); }

}  // namespace fuzz
