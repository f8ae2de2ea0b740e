#include "joxSensorTest/scriptEngine/scriptDatabase.h"

#include <algorithm>

using namespace scriptEngine;

namespace {

constexpr uint32_t kClear = QEB_SNSR_TEST_SETUP_CLEAR_CTX;
constexpr uint32_t kCheckValue = QEB_SNSR_TEST_SETUP_CTX_VALUE;
constexpr uint32_t kResetValue = QEB_SNSR_TEST_SETUP_RESET_CTX_VALUE;
constexpr uint32_t kSwBaseline = QEB_SNSR_TEST_SETUP_SW_BASELINE;

template <uint32_t... SetupIds>
constexpr uint32_t kStep[] = {SetupIds..., QEB_SNSR_TEST_SETUP_END};

// A stimulus script works on what its no-stimulus script has left in the execution engine, and clears it.
constexpr const uint32_t* k181NoStimulus[] = {
    kStep<kClear, 0x220000, 0x100003, 0x220004, 0x22000D, 0x220001, 0x220003, 0x220005>,
    kStep<0x220006, 0x220007, 0x220008, 0x220009, kCheckValue>};
constexpr const uint32_t* k181Stimulus[] = {kStep<0x22000A, 0x22000B, 0x22000C, kCheckValue, kClear>};
constexpr const uint32_t* k181MemoryCheck[] = {
    kStep<kClear, 0x130001, 0x130002, 0x130003, 0x130004, 0x130005, 0x130000, 0x220004>};
constexpr const uint32_t* k181OtpStress[] = {kStep<kClear, 0x130006, 0x220004>};
constexpr const uint32_t* k219NoStimulus[] = {kStep<kClear, 0x240000, kSwBaseline, 0x100002, 0x240004, 0x240005,
                                                    0x240006, 0x240007, 0x240008, 0x240009, kCheckValue>};
constexpr const uint32_t* k289NoStimulus[] = {
    kStep<kClear, 0x200000, 0x100000, 0x110001, 0x110002, 0x110003, 0x110004, 0x110005, 0x110006, 0x200004, 0x200001,
          0x200002, 0x200003, 0x20000D, 0x200006, 0x200007, 0x200008, 0x200009, kCheckValue>};
constexpr const uint32_t* k289Stimulus[] = {kStep<0x20000A, 0x20000B, 0x20000C, kCheckValue, kClear>};
constexpr const uint32_t* k294Provisioned[] = {kStep<kClear, 0x210010, 0x21000D, kResetValue>};
constexpr const uint32_t* kGubrinNoStimulus[] = {kStep<0x370000, 0x370002, 0x370003, 0x370005>};
constexpr const uint32_t* kGubrinStimulus[] = {kStep<0x370006, 0x370007, 0x370008, kClear>};
constexpr const uint32_t* kShutDown[] = {kStep<QEB_SNSR_TEST_SETUP_RELEASE>};

constexpr joxSnsrTestBmpWindow_t k181Frames{112, 112, 112, 112};
constexpr joxSnsrTestBmpWindow_t k219Frames{144, 144, 144, 144};
constexpr joxSnsrTestBmpWindow_t kKeltoFrames{144, 144, 56, 56};
constexpr joxSnsrTestBmpWindow_t kGubrinFrames{0, 56, 0, 144};

// Flex id, vid, pid (0 on SPI), firmware, its extension, flash, security, customer and project.
constexpr qebSnsrTestSensorInfo_t kFlex181{181, 0, 0, 6, 7, kAny, kAny, 0, kAny, 0, 0x4A0001};
constexpr qebSnsrTestSensorInfo_t kFlex289{289, 0, 0, 6, 20, kAny, kAny, kAny, kAny, 0, kAny};
// Until it is owned, a flex 294 module does not tell its flex id.
constexpr qebSnsrTestSensorInfo_t kFlex294Provisioned{kAny, 0, 0, 6, 11, kAny, kAny, kAny, 1, 0, kAny};
constexpr qebSnsrTestSensorInfo_t kGubrin{kAny, kAny, kAny, 8, 0, kAny, kAny, kAny, kAny, 0, kAny};

// The modules that the scripts are meant for, as their identity checks tell them apart: a script judges a unit's
// security, project and customer itself, and so names what is wrong with one of its module.
constexpr qebSnsrTestSensorInfo_t k181Module{181, kAny, kAny, 6, 7, kAny, kAny, 0, kAny, kAny, kAny};
constexpr qebSnsrTestSensorInfo_t k219Module{219, kAny, kAny, 6, 7, kAny, kAny, kAny, kAny, kAny, kAny};
constexpr qebSnsrTestSensorInfo_t k289Module{289, kAny, kAny, 6, 20, kAny, kAny, kAny, kAny, kAny, kAny};
constexpr qebSnsrTestSensorInfo_t k294Module{kAny, kAny, kAny, 6, 11, kAny, kAny, kAny, kAny, kAny, kAny};
constexpr qebSnsrTestSensorInfo_t kGubrinModule{kAny, kAny, kAny, 8, 0, kAny, kAny, kAny, kAny, kAny, kAny};

constexpr joxSnsrTestScript_t testScriptList[] = {
    {5601, "Dunmorrow_181_No_Stimulus", "TrvSnsrTest_181_NRSC.log", k181Frames, k181NoStimulus, &k181Module},
    {5602, "Dunmorrow_181_Stimulus", "TrvSnsrTest_181_SNR.log", k181Frames, k181Stimulus, &k181Module, 5601},
    {5604, "Dunmorrow_181_Memory_Check", "TrvSnsrTest_181_MemChck.log", k181Frames, k181MemoryCheck, &k181Module},
    {5605, "Dunmorrow_181_OTP_Stress", "TrvSnsrTest_181_OtpStress.log", k181Frames, k181OtpStress, &k181Module},
    {7021, "Dunmorrow_219_No_Stimulus", "TrvSnsrTest_219_NRSC.log", k219Frames, k219NoStimulus, &k219Module},
    {6011, "Kelto_289_No_Stimulus", "TrvSnsrTest_289_NRSC.log", kKeltoFrames, k289NoStimulus, &k289Module},
    {6012, "Kelto_289_Stimulus", "TrvSnsrTest_289_SNR.log", kKeltoFrames, k289Stimulus, &k289Module, 6011},
    {5516, "Kelto_294_Provisioned", "TrvSnsrTest_294_NRSC_provisioned.log", kKeltoFrames, k294Provisioned, &k294Module},
    {JOX_SCRIPT_AREA_NO_STIMULUS, "Gubrin_No_Stimulus", nullptr, kGubrinFrames, kGubrinNoStimulus, &kGubrinModule},
    {JOX_SCRIPT_AREA_STIMULUS, "Gubrin_Stimulus", nullptr, kGubrinFrames, kGubrinStimulus, &kGubrinModule,
     JOX_SCRIPT_AREA_NO_STIMULUS},
    {JOX_SCRIPT_SHUT_DOWN, "Test_Shut_Down", nullptr, {}, kShutDown},
};

constexpr joxSnsrTestSnsrInfoMatch_t script11_snsrId_list[] = {
    {5601, &kFlex181}, {6011, &kFlex289}, {5516, &kFlex294Provisioned}, {JOX_SCRIPT_AREA_NO_STIMULUS, &kGubrin}};
// No script has the last id: the area sensor's stimulus script must be asked for by its own.
constexpr joxSnsrTestSnsrInfoMatch_t script12_snsrId_list[] = {
    {5602, &kFlex181}, {6012, &kFlex289}, {JOX_SCRIPT_INFO_FILE, &kGubrin}};
constexpr joxSnsrTestSnsrInfoMatch_t script13_snsrId_list[] = {{5604, &kFlex181}};
constexpr joxSnsrTestSnsrInfoMatch_t script14_snsrId_list[] = {{5605, &kFlex181},
                                                               {JOX_SCRIPT_AREA_NO_STIMULUS, &kGubrin}};

constexpr joxSnsrTestGenericScript_t snsrInfoScptIdDb[] = {
    {JOX_SCRIPT_NO_STIMULUS, "No Stimulus Script", script11_snsrId_list},
    {JOX_SCRIPT_STIMULUS, "Stimulus Script", script12_snsrId_list},
    {JOX_SCRIPT_MEMORY_CHECK, "Memory Check Script", script13_snsrId_list},
    {JOX_SCRIPT_OTP_STRESS, "OTP Stress Check Script", script14_snsrId_list},
};

bool fits(const qebSnsrTestSensorInfo_t& pattern, const qebSnsrTestSensorInfo_t& sensor, const SensorInfoField& field) {
  return pattern.*field.member == kAny || pattern.*field.member == sensor.*field.member;
}

bool fits(const qebSnsrTestSensorInfo_t& pattern, const qebSnsrTestSensorInfo_t& sensor) {
  return std::ranges::all_of(kSensorInfoFields,
                             [&](const SensorInfoField& field) { return fits(pattern, sensor, field); });
}

// Stations that were set up for Kelto modules still send these ids for the no-stimulus script, and the next higher
// ones for the stimulus script.
struct FormerAreaId {
  int32_t noStimulus;
};

constexpr FormerAreaId kFormerAreaIds[] = {{6011}, {6021}, {6041}, {6061}, {8011}, {8021}, {8041}, {8061}};

// The area script that the id asks for under a former id, or 0.
int32_t areaScriptOf(const FormerAreaId& former, int32_t scriptId) {
  if (scriptId == former.noStimulus) return JOX_SCRIPT_AREA_NO_STIMULUS;
  if (scriptId == former.noStimulus + 1) return JOX_SCRIPT_AREA_STIMULUS;
  return 0;
}

}  // namespace

std::span<const joxSnsrTestScript_t> scriptEngine::scripts() { return testScriptList; }
std::span<const joxSnsrTestGenericScript_t> scriptEngine::genericScripts() { return snsrInfoScptIdDb; }

int32_t scriptEngine::currentIdOf(int32_t scriptId) {
  for (const FormerAreaId& former : kFormerAreaIds) {
    if (const int32_t current = areaScriptOf(former, scriptId); current != 0) return current;
  }
  return scriptId;
}

const SensorInfoField* scriptEngine::unfitField(const joxSnsrTestScript_t& script,
                                                const qebSnsrTestSensorInfo_t& sensor) {
  if (script.module == nullptr) return nullptr;
  const SensorInfoField* field = std::ranges::find_if(
      kSensorInfoFields, [&](const SensorInfoField& each) { return !fits(*script.module, sensor, each); });
  return field != std::end(kSensorInfoFields) ? field : nullptr;
}

qebResult_t joxSnsrTestGetScriptListFromId(int32_t scriptId, const joxSnsrTestScript_t** ppRow) {
  pal::Trace trace{kSystem};
  if (ppRow == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "pScriptInfo pointer is null\n");
  *ppRow = nullptr;
  trace.status("searching for scriptId %d\n:", scriptId);
  const joxSnsrTestScript_t* row = std::ranges::find(testScriptList, scriptId, &joxSnsrTestScript_t::id);
  if (row == std::end(testScriptList)) {
    return trace.warn(QEB_RESULT_GEN_INVALID, "unable to find script id %d in database\n", scriptId);
  }
  *ppRow = row;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t joxSnsrTestGetScriptListFromIdAndSnsrInfo(int32_t* pGenericId, const qebSnsrTestSensorInfo_t* pSnsrInfo,
                                                      const joxSnsrTestScript_t** ppRow) {
  pal::Trace trace{kSystem};
  if (pGenericId == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "pGenericId pointer is null\n");
  if (ppRow == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "pScriptInfo pointer is null\n");
  if (pSnsrInfo == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "pSnsrInfo pointer is null\n");
  *ppRow = nullptr;
  trace.status("searching for generic id: %d\n:", *pGenericId);

  const qebSnsrTestSensorInfo_t& info = *pSnsrInfo;
  for (const joxSnsrTestGenericScript_t& generic : snsrInfoScptIdDb) {
    if (generic.genericId != *pGenericId) continue;
    trace.status(
        "found generic id search for sensor match (flexid=%d vid=%d pid=%d fwMajor=%d fwMinor=%d fwExtMajor=%d "
        "fwExtMinor=%d hasFlash=%d hasSecurity=%d custid = %d (0x%08x) projid = %d (0x%08X)\n",
        info.flexId, info.vid, info.pid, info.fwMajVer, info.fwMinVer, info.fwExtMaj, info.fwExtMin, info.hasFlash,
        info.hasSecurity, info.custID, info.custID, info.projID, info.projID);
    for (const joxSnsrTestSnsrInfoMatch_t& match : generic.matches) {
      if (!fits(*match.pattern, info)) continue;
      trace.status("found sensor info match script: %d \n", match.scriptId);
      if (joxSnsrTestGetScriptListFromId(match.scriptId, ppRow) != QEB_RESULT_OK) continue;
      *pGenericId = match.scriptId;
      return trace.leave(QEB_RESULT_OK);
    }
  }
  return trace.warn(QEB_RESULT_GEN_INVALID, "unable to find match for generic %d in database\n", *pGenericId);
}
