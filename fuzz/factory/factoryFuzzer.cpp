// What a sensor under a factory script says: its OTP image, the replies of the test patches, and its frames.
#include "fuzz/support/edits.h"
#include "joxSensorTest/executionEngine/qebSnsrTestEngine.h"
#include "joxSensorTest/scriptEngine/joxSnsrTestScriptEngine.h"
#include "tests/support/core/coreTest.h"

namespace fuzz {
namespace {

// A simulator model and the scripts to run on it. A stimulusScript of 0 means that there is no
// second script.
struct Station {
  const char* model;
  uint32_t script;
  uint32_t stimulusScript = 0;
};

constexpr Station kStations[] = {
    {"factory-square", 11, 12}, {"factory-square", 13},     {"factory-square", 14},
    {"factory-strip", 11, 12},  {"factory-area", 11, 9012},
};

constexpr uint32_t kShutDownScript = 6666;
// All but the frames and the setups, whose printing would take most of the time.
constexpr uint32_t kDatalogOptions = QEB_SNSR_TEST_LOG_FILE | QEB_SNSR_TEST_LOG_LIMITS | QEB_SNSR_TEST_LOG_DATA_ONLY |
                                     QEB_SNSR_TEST_LOG_DETAILS | QEB_SNSR_TEST_LOG_RAW_VALUES;

// Called by the script engine for a step, with the device as its context. The request and the
// reply are laid directly over the bytes of the two blobs.
qebResult_t runStep(void* device, qebBlobData_s* in, qebBlobData_s* out) {
  const auto* request = reinterpret_cast<const qebSnsrTestInParam_t*>(in->pData);
  auto* reply = reinterpret_cast<qebSnsrTestOutParam_t*>(out->pData);
  QEB_CHECK(qebSnsrTestRunExecuteEngine(static_cast<joxDevice_t*>(device), request, reply));
  // The datalog follows the fixed part of the reply, so the length is the sum of both. It is set
  // only once the step has succeeded.
  out->length = reply->datalogLen + sizeof *reply;
  return QEB_RESULT_OK;
}

struct Factory : Outside<test::CoreTest> {
  static uint32_t scenarios() { return std::size(kStations); }

  bool play(uint32_t scenario, Edits& edits) {
    const Station& station = kStations[scenario];
    start(sim::model(station.model));
    // Comes after start, so the start-up is unedited and the edits are left for the scripts.
    edits.tapSensor();
    bool passed = passes(station.script);
    if (station.stimulusScript != 0) {
      sim::setStimulus(true);
      // The call stands on the right of &=, which does not short-circuit, so the second script
      // runs even if the first has failed.
      passed &= passes(station.stimulusScript);
    }
    // Runs whatever came before, and its outcome does not change the verdict.
    passes(kShutDownScript);
    return passed;
  }

  bool passes(uint32_t script) {
    uint8_t bin = 0;
    const qebResult_t result = joxSnsrTestRunScriptEngine(script, 0, kDatalogOptions, 1, &bin, runStep, openDevice());
    // Both are needed: a script can run to its end without an error and still sort the sensor into
    // a failing bin.
    return result == QEB_RESULT_OK && bin == QEB_SNSR_TEST_BIN_PASS;
  }
};

}  // namespace

void run(pal::Bytes input) { playEdited<Factory>(input); }

}  // namespace fuzz
