#include "joxSensorTest/scriptEngine/limitChecks.h"

#include <algorithm>

#include "joxSensorTest/common/crc16.h"
#include "joxSensorTest/scriptEngine/textSink.h"

using namespace scriptEngine;
using snsrTest::kRxSpreadValues;
using snsrTest::kValuesPerZone;
using snsrTest::setupOf;

namespace {

struct LimitKind {
  const char* text;
  bool (*passes)(int32_t x, int32_t lower, int32_t upper);  // null if nothing is compared
};

// Indexed by joxSnsrTestLimitType_t.
constexpr LimitKind kLimitKinds[] = {
    {"Unknown"},
    {"LSL < x < USL", [](int32_t x, int32_t lower, int32_t upper) { return lower < x && x < upper; }},
    {"LSL <= x <= USL", [](int32_t x, int32_t lower, int32_t upper) { return lower <= x && x <= upper; }},
    {"LSL < x", [](int32_t x, int32_t lower, int32_t) { return lower < x; }},
    {"LSL <= x", [](int32_t x, int32_t lower, int32_t) { return lower <= x; }},
    {"x < USL", [](int32_t x, int32_t, int32_t upper) { return x < upper; }},
    {"x <= USL", [](int32_t x, int32_t, int32_t upper) { return x <= upper; }},
    {"LSL = x", [](int32_t x, int32_t lower, int32_t) { return lower == x; }},
    {"LSL != x", [](int32_t x, int32_t lower, int32_t) { return lower != x; }},
    {"Data Only"},
    {"Ingnore"},
};

const LimitKind& limitKind(uint32_t type) { return kLimitKinds[type < std::size(kLimitKinds) ? type : 0]; }

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

// ---- What a section's values are

// Values that are judged together, by the limits at the same positions.
struct Group {
  uint32_t first;
  uint32_t count;
  bool included = true;
};

// Makes the group of a zone or check by its number; one of no values ends the list. `start` follows the main values.
using GroupAt = Group (*)(const qebSnsrTestSectHdr_t* section, uint32_t start, uint32_t number);

template <typename Setup>
Group zoneAt(const qebSnsrTestSectHdr_t* section, uint32_t start, uint32_t number) {
  const auto zones = setupOf<Setup>(section).zones;
  if (number >= zones.size()) return {};
  return {start + number * kValuesPerZone, kValuesPerZone, snsrTest::isIncluded(zones[number])};
}

Group snrGroupAt(const qebSnsrTestSectHdr_t* section, uint32_t start, uint32_t number) {
  const auto& setup = setupOf<qebSnsrTestSnrSetup_t>(section);
  if (number == setup.zones.size()) {
    return {start + number * kValuesPerZone, kRxSpreadValues, setup.pRxStdDev != nullptr};
  }
  return zoneAt<qebSnsrTestSnrSetup_t>(section, start, number);
}

template <typename Setup>
Group checkAt(const qebSnsrTestSectHdr_t* section, uint32_t start, uint32_t number) {
  return {start + number, number < setupOf<Setup>(section).checkCount ? 1U : 0U};
}

struct ResultLayout {
  uint8_t type;
  uint8_t mainValues;
  GroupAt groupAt = nullptr;
};

constexpr ResultLayout kResultLayouts[] = {
    {QEB_SNSR_TEST_SNSR_TYPE_TYPE, 18},
    {QEB_SNSR_TEST_LAYER_ID_TYPE, 20},
    {QEB_SNSR_TEST_OTP_TYPE, 48},
    {QEB_SNSR_TEST_COLL_FRMS_TYPE, 6},
    {QEB_SNSR_TEST_SNR_TYPE, 3, snrGroupAt},
    {QEB_SNSR_TEST_WHITE_NOISE_TYPE, 3, zoneAt<qebSnsrTestWhiteNoiseSetup_t>},
    {QEB_SNSR_TEST_ROM_CHCKSUM_TYPE, 4},
    {QEB_SNSR_TEST_BASELINE_FRM_TYPE, 29},
    {QEB_SNSR_TEST_PXL_RESPONSE_TYPE, 12},
    {QEB_SNSR_TEST_PXL_UNIFORM_TYPE, 6},
    {QEB_SNSR_TEST_ATE_PATCH_TYPE, 4, checkAt<qebSnsrTestAtePatchSetup_t>},
    {QEB_SNSR_TEST_AUTO_RUN_PATCH_TYPE, 4, checkAt<qebSnsrTestAutoRunPatchSetup_t>},
    {QEB_SNSR_TEST_PXL_PXL_GP_TYPE, 18},
    {QEB_SNSR_TEST_FDET_SCR_PATCH_TYPE, 7},
    {QEB_SNSR_TEST_CUST_ID_TYPE, 6},
    {QEB_SNSR_TEST_BLDR_ATE_PATCH_TYPE, 5, checkAt<qebSnsrTestBldrAtePatchSetup_t>},
    {QEB_SNSR_TEST_GUBRIN_SNR_TYPE, 26},
};

// Stations have more generic commands than this execution engine runs.
constexpr uint8_t kGenericTypes[] = {48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 64, 65, 66, 68, 69};
constexpr uint8_t kGenericValues = 4;

ResultLayout layoutOf(uint8_t type) {
  const ResultLayout* layout = std::ranges::find(kResultLayouts, type, &ResultLayout::type);
  if (layout != std::end(kResultLayouts)) return *layout;
  return {type, std::ranges::count(kGenericTypes, type) != 0 ? kGenericValues : uint8_t{0}};
}

void forEachSubGroup(const joxSnsrTestSectRec_t& row, const ResultLayout& layout, auto visit) {
  for (uint32_t number = 0; layout.groupAt != nullptr; ++number) {
    const Group group = layout.groupAt(row.section, layout.mainValues, number);
    if (group.count == 0) return;
    visit(group);
  }
}

uint32_t fullValueCount(const joxSnsrTestSectRec_t& row, const ResultLayout& layout) {
  uint32_t count = layout.mainValues;
  forEachSubGroup(row, layout, [&](const Group& group) { count += group.count; });
  return count;
}

// ---- One record

uint16_t seal(int32_t setupCrc, const joxSnsrTestSectRec_t& row, const ResultLayout& layout) {
  auto crc = static_cast<uint16_t>(setupCrc);
  joxSnsrTestCRCTestList(&crc, &row.limits[1], layout.mainValues - 1);
  forEachSubGroup(row, layout, [&](const Group& group) {
    if (group.included) joxSnsrTestCRCTestList(&crc, &row.limits[group.first], group.count);
  });
  return crc;
}

// Such a section leaves its results for a later one to fetch.
bool onlyStartsPatch(const qebSnsrTestSectHdr_t* section) {
  using Setup = qebSnsrTestAtePatchSetup_t;
  return section->type == QEB_SNSR_TEST_ATE_PATCH_TYPE && (setupOf<Setup>(section).flags & Setup::kRunOnly) != 0;
}

// A section that could not run may send its main values alone, and these then say why. If they do not, the rest is
// missing without a reason, and the unit has not been measured.
qebSnsrTestBin_t judge(std::span<const int32_t> values, const joxSnsrTestSectRec_t& row, const ResultLayout& layout,
                       joxSnsrTestScriptCtx_t& ctx) {
  pal::Log log{kSystem};
  qebSnsrTestBin_t bin = ctx.passBin;
  const auto check = [&](const Group& group) {
    if (!group.included || group.first + group.count > values.size()) return;
    qebSnsrTestBin_t groupBin = QEB_SNSR_TEST_BIN_INTERNAL;
    const qebResult_t result = joxSnsrTestCheckGroupTestResults(
        group.count, &values[group.first], &row.limits[group.first], &groupBin, row.section->name, layout.type, &ctx);
    if (result != QEB_RESULT_OK) log.warn("Error checking tests %d\n", result);
    ctx.fold(bin, groupBin);
  };
  check({0, layout.mainValues});
  forEachSubGroup(row, layout, check);

  if (bin != ctx.passBin || values.size() == row.limits.size() || onlyStartsPatch(row.section)) return bin;
  log.error("Wrong quantity of tests (Expected=%d  Avail=%d)\n", static_cast<int>(row.limits.size()),
            static_cast<int>(values.size()));
  return QEB_SNSR_TEST_BIN_SETUP_CHECK;
}

void listValues(std::span<const int32_t> values, const qebSnsrTestSectHdr_t& section, joxSnsrTestScriptCtx_t* ctx) {
  TextSink out{ctx};
  out.print("Test Results For Section %s (Type=%d)\n", section.name, section.type);
  for (uint32_t index = 0; index < values.size(); ++index) out.print("  Test Result %d =, %d\n", index, values[index]);
}

}  // namespace

uint32_t scriptEngine::mainValueCount(uint8_t sectionType) { return layoutOf(sectionType).mainValues; }

qebResult_t joxSnsrTestParseBinDataTestResults(uint32_t* pRecord, uint8_t* pBin, joxSnsrTestScriptCtx_t* ctx) {
  pal::Trace trace{kSystem};
  if (pBin == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "return bin is null\n");
  *pBin = QEB_SNSR_TEST_BIN_INTERNAL;
  if (pRecord == nullptr || ctx == nullptr) return trace.leave(QEB_RESULT_GEN_NULL_POINTER);
  const uint32_t setupId = pRecord[0];
  const uint32_t count = pRecord[1];
  const std::span values{reinterpret_cast<int32_t*>(pRecord + 2), count};

  const joxSnsrTestSectRec_t* row = nullptr;
  if (qebSnsrTestGetSetupFromIdScrptEng(setupId, &row) != QEB_RESULT_OK) {
    *pBin = QEB_SNSR_TEST_BIN_NO_SETUP;
    return trace.error(QEB_RESULT_GEN_OBJECT_DOESNT_EXIST, "Unable to find test instance id (%d) (0x%08x)\n", setupId,
                       setupId);
  }

  *pBin = QEB_SNSR_TEST_BIN_SETUP_CHECK;
  const qebSnsrTestSectHdr_t& section = *row->section;
  const ResultLayout layout = layoutOf(section.type);
  if (layout.mainValues == 0) {
    TextSink{ctx}.print("**FAIL** No matching results decode for %s (Type=%d)\n", section.name, section.type);
    listValues(values, section, ctx);
    return trace.error(QEB_RESULT_GEN_NOT_IMPLEMENTED, "No Support For Test Type (%d)\n", section.type);
  }
  if (layout.groupAt == nullptr && count != layout.mainValues) {
    return trace.error(QEB_RESULT_GEN_BAD_PARAM, "Wrong quantity of tests (Expected=%d  Avail=%d\n", layout.mainValues,
                       count);
  }
  if (count < layout.mainValues) {
    return trace.error(QEB_RESULT_GEN_BAD_PARAM, "Wrong quantity of tests (Expected=%d  Avail=%d)\n", layout.mainValues,
                       count);
  }
  if (row->limits.size() != fullValueCount(*row, layout)) {
    return trace.error(QEB_RESULT_GEN_INVALID, "The limits of setup 0x%08x do not fit it\n", setupId);
  }

  values[0] = seal(values[0], *row, layout);
  *pBin = judge(values, *row, layout, *ctx);
  if (ctx->logs(QEB_SNSR_TEST_LOG_RAW_VALUES)) listValues(values, section, ctx);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t joxSnsrTestCheckGroupTestResults(uint32_t count, const int32_t* values, const joxSnsrTestLimit_t* limits,
                                             uint8_t* pBin, const char* sectionName, uint8_t sectionType,
                                             joxSnsrTestScriptCtx_t* ctx) {
  pal::Trace trace{kSystem};
  if (pBin == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "return bin is null\n");
  *pBin = QEB_SNSR_TEST_BIN_INTERNAL;
  if (values == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "result list is null\n");
  if (limits == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "test info list is null\n");
  if (ctx == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "sensor test context is null\n");

  qebSnsrTestBin_t groupBin = ctx->passBin;
  for (uint32_t index = 0; index < count; ++index) {
    qebSnsrTestBin_t bin = QEB_SNSR_TEST_BIN_INTERNAL;
    QEB_TRY_OR(trace, warn, joxSnsrTestCheckLimits(values[index], &limits[index], &bin, sectionName, sectionType, ctx),
               "internal test check failure\n");
    ctx->fold(groupBin, bin);
  }
  *pBin = groupBin;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t joxSnsrTestCheckLimits(int32_t value, const joxSnsrTestLimit_t* limit, uint8_t* pBin,
                                   const char* sectionName, uint8_t /*sectionType*/, joxSnsrTestScriptCtx_t* ctx) {
  pal::Log log{kSystem};
  if (pBin == nullptr) return log.warn(QEB_RESULT_GEN_NULL_POINTER, "return bin is null\n");
  *pBin = QEB_SNSR_TEST_BIN_INTERNAL;
  if (limit == nullptr) return log.warn(QEB_RESULT_GEN_NULL_POINTER, "test info is null\n");
  if (ctx == nullptr) return log.warn(QEB_RESULT_GEN_NULL_POINTER, "sensor test context is null\n");

  const LimitKind& kind = limitKind(limit->limitType);
  const bool isData = kind.passes == nullptr;
  *pBin = isData || kind.passes(value, limit->LSL, limit->USL) ? ctx->passBin : limit->failBin;

  const bool logged = limit->limitType != JOX_LIMIT_IGNORE && ctx->logs(QEB_SNSR_TEST_LOG_LIMITS) &&
                      (!isData || ctx->logs(QEB_SNSR_TEST_LOG_DATA_ONLY));
  if (!logged) return QEB_RESULT_OK;
  const char* verdict = isData ? "        " : *pBin == ctx->passBin ? "  PASS  " : "**FAIL**";
  TextSink{ctx}.print("%-6d, %-11d , %s ,%s,%s,%s,%s,%d,%d,%d\n", limit->testNo, value, verdict, orEmpty(sectionName),
                      orEmpty(limit->name), orEmpty(limit->units), kind.text, limit->LSL, limit->USL, limit->failBin);
  return QEB_RESULT_OK;
}

qebResult_t joxSnsrTestGetLimitTypeString(uint32_t limitType, const char** pText) {
  if (pText == nullptr) return QEB_RESULT_GEN_NULL_POINTER;
  *pText = limitKind(limitType).text;
  return QEB_RESULT_OK;
}

qebResult_t joxSnsrTestCalcCRC16(uint16_t* pInOutCrc, const uint8_t* data, uint32_t length) {
  return snsrTest::continueCrc(pal::Log{kSystem}, pInOutCrc, data, length);
}

qebResult_t joxSnsrTestCRCTestList(uint16_t* pInOutCrc, const joxSnsrTestLimit_t* list, uint32_t count) {
  pal::Log log{kSystem};
  if (pInOutCrc == nullptr) return log.warn(QEB_RESULT_GEN_NULL_POINTER, "pInOutCRC is null\n");
  if (list == nullptr) return log.warn(QEB_RESULT_GEN_NULL_POINTER, "pInfoList is null\n");
  for (const joxSnsrTestLimit_t& limit : std::span{list, count}) {
    uint8_t numbers[16] = {};
    pal::ByteWriter{numbers}.u32(limit.testNo).u32(limit.LSL).u32(limit.USL).u8(limit.limitType).u8(limit.failBin);
    QEB_TRY_OR(log, warn, joxSnsrTestCalcCRC16(pInOutCrc, numbers, sizeof numbers), "qebSnsrTestCalcCRC16 error\n");
  }
  return QEB_RESULT_OK;
}

qebResult_t qebSnsrTestGetSetupFromIdScrptEng(uint32_t setupId, const joxSnsrTestSectRec_t** phSectInfo) {
  pal::Trace trace{kSystem};
  if (phSectInfo == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "phSectInfo pointer is null\n");
  *phSectInfo = snsrTest::findSetup(trace, setupId);
  return trace.leave(*phSectInfo != nullptr ? QEB_RESULT_OK : QEB_RESULT_GEN_INVALID);
}
