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
};

inline constexpr SensorInfoField kSensorInfoFields[] = {
    {"flexId", &qebSnsrTestSensorInfo_t::flexId},
    {"vid", &qebSnsrTestSensorInfo_t::vid},
    {"pid", &qebSnsrTestSensorInfo_t::pid},
    {"fwMajVer", &qebSnsrTestSensorInfo_t::fwMajVer},
    {"fwMinVer", &qebSnsrTestSensorInfo_t::fwMinVer},
    {"fwExtMaj", &qebSnsrTestSensorInfo_t::fwExtMaj},
    {"fwExtMin", &qebSnsrTestSensorInfo_t::fwExtMin},
    {"hasFlash", &qebSnsrTestSensorInfo_t::hasFlash},
    {"hasSecurity", &qebSnsrTestSensorInfo_t::hasSecurity},
    {"custID", &qebSnsrTestSensorInfo_t::custID},
    {"projID", &qebSnsrTestSensorInfo_t::projID},
};

std::span<const joxSnsrTestScript_t> scripts();
std::span<const joxSnsrTestGenericScript_t> genericScripts();

// The area script that an older module's id now stands for, or the id itself.
int32_t currentIdOf(int32_t scriptId);

// An area script's own id, or one that the phone's factory menu still sends for it.
bool isMenuNoStimulus(int32_t scriptId);
bool isMenuStimulus(int32_t scriptId);

}  // namespace scriptEngine
