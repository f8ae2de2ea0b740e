// The built-in scripts, found by their id or by the kind of script and the sensor.
#pragma once

#include <span>

#include "joxSensorTest/scriptEngine/scriptContext.h"

enum joxSnsrTestScriptId_t : int32_t {
  JOX_SCRIPT_INFO_FILE = 1,  // no script: writes the information file

  // Generic ids, for which the sensor chooses the script.
  JOX_SCRIPT_NO_STIMULUS = 11,
  JOX_SCRIPT_STIMULUS = 12,
  JOX_SCRIPT_MEMORY_CHECK = 13,
  JOX_SCRIPT_OTP_STRESS = 14,

  JOX_SCRIPT_SHUT_DOWN = 6666,
  JOX_SCRIPT_AREA_NO_STIMULUS = 9011,
  JOX_SCRIPT_AREA_STIMULUS = 9012,
};

struct joxSnsrTestScript_t {
  int32_t id;
  const char* name;
  const char* logFile;  // may be null
  joxSnsrTestBmpWindow_t bmpWindow;
  std::span<const uint32_t* const> steps;  // each a list of setup ids that ends with 0
  // The module that the steps are meant for, a word of -1 matching any value; null for a script that tests none.
  const qebSnsrTestSensorInfo_t* module = nullptr;
  // The script whose frames and calibration this one works on, which must have run right before it; 0 for none.
  int32_t follows = 0;

  const char* logFileName() const { return logFile != nullptr ? logFile : "TrvSnsrTest.log"; }
};

struct joxSnsrTestSnsrInfoMatch_t {
  int32_t scriptId;
  const qebSnsrTestSensorInfo_t* pattern;  // a word of -1 matches any value
};

struct joxSnsrTestGenericScript_t {
  int32_t genericId;
  const char* description;
  std::span<const joxSnsrTestSnsrInfoMatch_t> matches;
};

// INVALID if there is no such script.
JOX_API qebResult_t joxSnsrTestGetScriptListFromId(int32_t scriptId, const joxSnsrTestScript_t** ppRow);

// Takes the first script of that kind whose pattern fits the sensor, and replaces *pGenericId by its id.
JOX_API qebResult_t joxSnsrTestGetScriptListFromIdAndSnsrInfo(int32_t* pGenericId,
                                                              const qebSnsrTestSensorInfo_t* pSnsrInfo,
                                                              const joxSnsrTestScript_t** ppRow);

namespace scriptEngine {

inline constexpr int32_t kAny = -1;

struct SensorInfoField {
  const char* name;
  int32_t qebSnsrTestSensorInfo_t::*member;
  const char* label;  // as the identity's own limits name it
};

inline constexpr SensorInfoField kSensorInfoFields[] = {
    {"flexId", &qebSnsrTestSensorInfo_t::flexId, "Flex ID"},
    {"vid", &qebSnsrTestSensorInfo_t::vid, "VID"},
    {"pid", &qebSnsrTestSensorInfo_t::pid, "PID"},
    {"fwMajVer", &qebSnsrTestSensorInfo_t::fwMajVer, "Firmware Major Version Number"},
    {"fwMinVer", &qebSnsrTestSensorInfo_t::fwMinVer, "Firmware Minor Version Number"},
    {"fwExtMaj", &qebSnsrTestSensorInfo_t::fwExtMaj, "Firmware Extension Major"},
    {"fwExtMin", &qebSnsrTestSensorInfo_t::fwExtMin, "Firmware Extension Minor"},
    {"hasFlash", &qebSnsrTestSensorInfo_t::hasFlash, "Has Flash (1=Yes)"},
    {"hasSecurity", &qebSnsrTestSensorInfo_t::hasSecurity, "Security (1=Prov) (2=Owned)"},
    {"custID", &qebSnsrTestSensorInfo_t::custID, "Customer ID"},
    {"projID", &qebSnsrTestSensorInfo_t::projID, "Project ID"},
};

std::span<const joxSnsrTestScript_t> scripts();
std::span<const joxSnsrTestGenericScript_t> genericScripts();

// The area script that an older module's id now stands for, or the id itself.
int32_t currentIdOf(int32_t scriptId);

// The first field of the sensor's information that the script's module does not fit, or null if it fits.
const SensorInfoField* unfitField(const joxSnsrTestScript_t& script, const qebSnsrTestSensorInfo_t& sensor);

}  // namespace scriptEngine
