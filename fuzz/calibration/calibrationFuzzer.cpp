// What calibration takes in: OTP records, replies and scanlines when it runs, and the backup when it is restored.
// Either way the results then go into the requests of a capture.
#include <map>

#include "fuzz/support/edits.h"
#include "pal/os/palSettings.h"
#include "scs/calibration/scsPelloryCal.h"
#include "scs/protocol/scsGetPrint.h"
#include "scs/protocol/scsWofCommands.h"
#include "tests/support/sensor/sensorTest.h"

namespace fuzz {
namespace {

// A simulator model by name, with a change that is made to it before the sensor opens. The default
// change does nothing, so start can call it for every entry without a test.
struct Variant {
  const char* model;
  void (*change)(sim::Model&) = [](sim::Model&) {};
};

const Variant kVariants[] = {
    {"frame"},
    {"square"},
    {"tall"},
    {"strip"},
    {"swipe"},
    // This module has the firmware search for its wake-on-finger threshold.
    {"frame",
     [](sim::Model& model) {
       model.projectWord = 0x00450001;
       model.frontEnd.hpfGainTenths = 3;
       model.frontEnd.pixelError = 30;
       model.frontEnd.temperatureInOtp = true;
     }},
    {"square", [](sim::Model& model) { model.frontEnd.receiverMapInOtp = true; }},
    {"square", [](sim::Model& model) { model.frontEnd.rowErrors = sim::RowErrors::LnaToMeasure; }},
};

// Both ends are included, so calibrate asks the simulator for 17 tags.
constexpr uint32_t kFirstOtpTag = 0x80000001;
constexpr uint32_t kLastOtpTag = 0x80000011;
constexpr uint32_t kCalibrationMode = 2;
constexpr uint32_t kAddCalibrationData = 2;
constexpr uint32_t kDetectFingerDown = 2;

struct Backup {
  ByteVector calibration;
  ByteVector baselines;
};

class Calibration : public Outside<test::SensorTest> {
 public:
  // Each variant has two scenarios, an even one that calibrates and an odd one that restores a
  // backup. The eight variants give 16, and scenario 13 is variant 6 with a restore. A new variant
  // in the middle of the table shifts the numbers of those after it.
  static uint32_t scenarios() { return 2 * std::size(kVariants); }

  bool play(uint32_t scenario, Edits& edits) {
    const uint32_t variant = scenario / 2;
    start(kVariants[variant]);
    if ((scenario % 2 == 0 ? calibrate(edits) : restore(variant, edits)) != QEB_RESULT_OK) return false;
    // The backup itself is dropped. It is made so that the code which writes it also runs on
    // results that came from edited input.
    backUp();
    scsSensorWofConfigure(sensor(), kDetectFingerDown);
    return buildCaptureRequest() == QEB_RESULT_OK;
  }

 private:
  void start(const Variant& variant) {
    sim::Model model = sim::model(variant.model);
    variant.change(model);
    // Looked at after the change, so a variant that alters this flag is followed here too.
    if (model.frontEnd.gainsInOtp) {
      for (const char* name : {"enableCommDetCF1Cal", "enableLNAGainCal", "enablePGAGainCal"}) {
        EXPECT_OK(palSetPersistentDataLongValue(pal::kKeyCal, name, 1));
      }
    }
    EXPECT_OK(open(model));
    EXPECT_OK(initialize());
  }

  qebResult_t calibrate(Edits& edits) {
    for (uint32_t tag = kFirstOtpTag; tag <= kLastOtpTag; ++tag) {
      ByteVector record = sim::otpRecord(tag);
      // A tag without a record is passed over before the edits are asked, so it uses up none of
      // them. A record goes back to the simulator only if apply returns true.
      if (!record.empty() && edits.apply(record)) sim::setOtpRecord(tag, record);
    }
    // Comes after start, so the initialization has had its replies unedited, and after the loop,
    // so the OTP records have the first call on the edits.
    edits.tapSensor();
    QEB_CHECK(scsSensorCalibrate(sensor(), kCalibrationMode));
    // Reached only if the calibration succeeded. The results of these two calls do not count
    // towards the outcome.
    pelloryCalibrateWof2(sensor());
    pelloryDeviceCalWof2(sensor());
    return QEB_RESULT_OK;
  }

  qebResult_t restore(uint32_t variant, Edits& edits) {
    // Kept for the whole process, so each variant is calibrated for its backup once and later
    // inputs reuse it. It is keyed by variant because the backups come from differently built
    // sensors.
    static std::map<uint32_t, Backup> genuine;
    if (!genuine.contains(variant)) {
      EXPECT_OK(scsSensorCalibrate(sensor(), kCalibrationMode));
      genuine[variant] = backUp();
    }
    // A copy, since the edits work in place and would otherwise spoil the kept backup for all
    // later inputs.
    Backup backup = genuine[variant];
    edits.apply(backup.calibration);
    edits.apply(backup.baselines);
    // The baselines are restored only if the calibration results were accepted, so an input that
    // is to reach the second reader must leave the first part acceptable.
    QEB_CHECK(scsSensorCalResultsRestore(sensor(), In{backup.calibration}));
    return scsSensorBaseLineInfoRestore(sensor(), In{backup.baselines});
  }

  Backup backUp() {
    return {fetch([&](qebBlobData_s* out) { return scsSensorCalResultsBackup(sensor(), out); }),
            fetch([&](qebBlobData_s* out) { return scsSensorBaseLineInfoBackup(sensor(), out); })};
  }

  qebResult_t buildCaptureRequest() {
    constexpr uint32_t kFlags = QEB_GETPRINT_PARAM_APPEND_BASELINEDATA | QEB_GETPRINT_PARAM_WAKE_ON_FINGER;
    scsGetPrintCmd_t command{};
    QEB_CHECK(scsSensorCreateGetFingerprintParams(sensor(), 0, QEB_GETPRINT_TYPE_HOST_IR, kAddCalibrationData, kFlags,
                                                  0, device()->pDefaultPrintConfig, &command));
    // The finished command is dropped and its result is not looked at: the method answers for the
    // making and freeing of the parameters, not for this step.
    fetch([&](qebBlobData_s* out) { return scsSensorCreateGetFingerprintCmd(&command, out); });
    return scsSensorFreeGetFingerprintParams(&command);
  }
};

}  // namespace

void run(pal::Bytes input) { playEdited<Calibration>(input); }

}  // namespace fuzz
