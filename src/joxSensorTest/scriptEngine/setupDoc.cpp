#include "joxSensorTest/scriptEngine/setupDoc.h"

#include <algorithm>

#include "joxSensorTest/scriptEngine/limitChecks.h"
#include "joxSensorTest/scriptEngine/textSink.h"

using namespace scriptEngine;
using snsrTest::setupOf;

namespace {

// ---- Fields

// Indexed by kind, from JOX_SETUP_FIELD_U8 on. Flag words have no format of their own.
constexpr FieldLine kFieldKinds[] = {
    {"%d\n", {u8At(0)}},      {"%d\n", {i8At(0)}},  {"%d\n", {u16At(0)}},    {"%d\n", {i16At(0)}},
    {"%d\n", {u32At(0)}},     {"%d\n", {u32At(0)}}, {"0x%02x\n", {u8At(0)}}, {"0x%04x\n", {u16At(0)}},
    {"0x%08x\n", {u32At(0)}}, {nullptr, {u8At(0)}}, {nullptr, {u16At(0)}},   {nullptr, {u32At(0)}},
};

void printField(const uint8_t* setup, const joxSnsrTestSetupField_t& field, joxSnsrTestScriptCtx_t* ctx) {
  if (field.kind == JOX_SETUP_FIELD_FAIL_IDS) {
    joxSnsrTestProcessFailIdFlags(field.label, static_cast<const joxSnsrTestFailIdName_t*>(field.auxTable), ctx);
    return;
  }
  if (setup == nullptr) return;
  const uint8_t* at = setup + field.offset;
  const bool isNumber = field.kind >= JOX_SETUP_FIELD_U8 && field.kind <= JOX_SETUP_FIELD_FLAGS32;
  const FieldLine& line = isNumber ? kFieldKinds[field.kind - JOX_SETUP_FIELD_U8] : FieldLine{"Unknown Type\n"};
  const int32_t value = line.fields[0].in({at, line.fields[0].bits / 8U});
  if (line.format == nullptr) {
    joxSnsrTestProcessSetupFlags(value, field.label, static_cast<const joxSnsrTestFlagName_t*>(field.auxTable), ctx);
    return;
  }

  TextSink out{ctx};
  if (field.label != nullptr) out.print("    %s =, ", field.label);
  if (field.kind == JOX_SETUP_FIELD_FIVE_BYTES) {
    return out.print("%d, %d, %d, %d, %d\n", at[0], at[1], at[2], at[3], at[4]);
  }
  out.print(line.format, value);
}

// ---- OTP checks

constexpr const char* kOtpCheckNames[] = {"NA",
                                          "Verify OTP Tag",
                                          "Verify OTP Boot Field",
                                          "Verify OTP SN Non-Zero",
                                          "Verify OTP Tag Header",
                                          "Verify OTP Sector Field",
                                          "Read SNR From OTP Tag",
                                          "Read Cal Revision from OTP Tag",
                                          "Read ProductID from OTP Tag",
                                          "Read SCM WOF from OTP Tag",
                                          "Read WOF from OTP Tag",
                                          "Read MT Info from OTP Tag"};

void printExpectedWords(TextSink& out, const qebSnsrTestOtpCheck_t& check) {
  constexpr uint32_t kPerLine = 8;
  out.print("    Check Data Words =, %d\n", check.size);
  pal::ByteReader in{check.data};
  for (uint32_t first = 0; first < check.size; first += kPerLine) {
    out.print("    Check Data (Word = %d)=", first);
    out.printEach(", 0x%08x", std::min(kPerLine, check.size - first), [&](uint32_t) { return in.u32(); });
    out.endLine();
  }
}

void printTagSpec(TextSink& out, const qebSnsrTestOtpCheck_t& check) {
  using TagSpec = qebSnsrTestOtpTagSpec_t;
  const TagSpec spec = check.tagSpec();
  out.print("    Check Data Size =, %d\n", check.size);
  out.print("    Tag Type =, %d\n", spec.type);
  out.print("    Flags =, 0x%02X\n", spec.flags);
  if ((spec.flags & TagSpec::kCompareLength) != 0) out.print("    Check Tag Length =, %d\n", spec.length);
  if ((spec.flags & TagSpec::kRequireValid) != 0) out.print("    Check Tag Valid =, Yes\n");
  if ((spec.flags & TagSpec::kCompareExtendedId) != 0) out.print("    Check Extended Tag =, 0x%08X\n", spec.extendedId);
}

void printWordField(TextSink& out, const qebSnsrTestOtpCheck_t& check) {
  const qebSnsrTestOtpCheck_t::WordField field = check.wordField();
  out.print("    Check Data Size =, %d\n", check.size);
  if (check.type == QEB_SNSR_TEST_OTP_VERIFY_BOOT_FIELD) out.print("    Boot Sector =, %d\n", field.bootArea);
  out.print("    Address =, %d\n", field.word);
  out.print("    Left Shift Bits =, %d\n", field.shift);
  out.print("    And Mask =, 0x%08x\n", field.mask);
}

void printOtpCheck(TextSink& out, const qebSnsrTestOtpCheck_t& check) {
  switch (check.type) {
    case QEB_SNSR_TEST_OTP_VERIFY_SN_NON_ZERO: return;
    case QEB_SNSR_TEST_OTP_VERIFY_BOOT_FIELD:
    case QEB_SNSR_TEST_OTP_VERIFY_SECT_FIELD: return printWordField(out, check);
    default: break;
  }
  if (check.type == 0 || check.type >= std::size(kOtpCheckNames)) {
    return out.print("    Unknown Check Type=, %d\n", check.type);
  }

  out.print("    Search Flags =, 0x%02x\n", check.searchFlags);
  if (check.type == QEB_SNSR_TEST_OTP_VERIFY_TAG) printExpectedWords(out, check);
  if (check.type == QEB_SNSR_TEST_OTP_VERIFY_TAG_HDR || check.type == QEB_SNSR_TEST_OTP_READ_PROD_ID) {
    printTagSpec(out, check);
  }
}

// ---- What follows the main fields

// Names its items after the limits that judge them.
struct SubRecordPrinter {
  const joxSnsrTestSectRec_t& row;
  joxSnsrTestScriptCtx_t* ctx;

  joxSnsrTestLimit_t limitAt(uint32_t index) const {
    return index < row.limits.size() ? row.limits[index] : joxSnsrTestLimit_t{.name = ""};
  }

  void item(const char* titleFormat, uint32_t number, uint32_t valuesEach, const void* record,
            const joxSnsrTestSetupField_t* fields) const {
    const joxSnsrTestLimit_t limit = limitAt(mainValueCount(row.section->type) + number * valuesEach);
    char title[200];
    palSprintf(title, sizeof title, titleFormat, number, limit.testNo, limit.name);
    joxSnsrTestProcessSetupData(record, fields, title, ctx);
  }

  void zones(const char* titleFormat, auto list, const joxSnsrTestSetupField_t* fields) const {
    for (uint32_t number = 0; number < list.size(); ++number) {
      if (!snsrTest::isIncluded(list[number])) continue;
      item(titleFormat, number, snsrTest::kValuesPerZone, &list[number], fields);
    }
  }

  void snr(const qebSnsrTestSnrSetup_t& setup) const {
    zones("SNR Area %d (%d, %s)", setup.zones, kSubRecordFields.snrZone);
    if (setup.pRxStdDev != nullptr) {
      joxSnsrTestProcessSetupData(setup.pRxStdDev, kSubRecordFields.rxSpread, "Rx Std. Dev.", ctx);
    }
  }

  void patchChecks(std::span<const qebSnsrTestPatchCheck_t> checks) const {
    for (uint32_t number = 0; number < checks.size(); ++number) {
      item("Check %d (%d, %s)", number, 1, &checks[number], kSubRecordFields.patchCheck);
    }
  }

  void otpChecks(std::span<const qebSnsrTestOtpCheck_t> checks) const {
    TextSink out{ctx};
    for (uint32_t number = 0; number < checks.size(); ++number) {
      const qebSnsrTestOtpCheck_t& check = checks[number];
      const joxSnsrTestLimit_t limit = limitAt(check.resultIndex);
      out.print("  Check %d (%s)\n    Result Index =, %d  (%d,  %s)\n", number,
                kOtpCheckNames[check.type < std::size(kOtpCheckNames) ? check.type : 0], check.resultIndex,
                limit.testNo, limit.name);
      printOtpCheck(out, check);
    }
  }

  void all() const {
    const qebSnsrTestSectHdr_t* section = row.section;
    switch (section->type) {
      case QEB_SNSR_TEST_OTP_TYPE: return otpChecks(setupOf<qebSnsrTestOtpSetup_t>(section).checks());
      case QEB_SNSR_TEST_SNR_TYPE: return snr(setupOf<qebSnsrTestSnrSetup_t>(section));
      case QEB_SNSR_TEST_WHITE_NOISE_TYPE:
        return zones("White Noise Area %d (%d, %s)", setupOf<qebSnsrTestWhiteNoiseSetup_t>(section).zones,
                     kSubRecordFields.whiteNoiseZone);
      case QEB_SNSR_TEST_ATE_PATCH_TYPE: return patchChecks(setupOf<qebSnsrTestAtePatchSetup_t>(section).checks());
      case QEB_SNSR_TEST_AUTO_RUN_PATCH_TYPE:
        return patchChecks(setupOf<qebSnsrTestAutoRunPatchSetup_t>(section).checks());
      default: return;
    }
  }
};

}  // namespace

qebResult_t joxSnsrTestOutputSectSetupInfo(uint32_t setupId, joxSnsrTestScriptCtx_t* ctx) {
  pal::Trace trace{kSystem};
  if (ctx == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "sensor test context is null\n");
  TextSink out{ctx};
  const joxSnsrTestSectRec_t* row = nullptr;
  if (qebSnsrTestGetSetupFromIdScrptEng(setupId, &row) != QEB_RESULT_OK) {
    out.print("  Unable to find test instance %d (0x%08x)\n", setupId, setupId);
    return trace.warn(QEB_RESULT_GEN_INVALID, "Unable to find test instance id %d (0x%08x) \n", setupId, setupId);
  }

  if (const joxSnsrTestSetupField_t* fields = setupFieldsOf(row->section->type)) {
    joxSnsrTestProcessSetupData(row->section, fields, "Main Setup Params", ctx);
    SubRecordPrinter{*row, ctx}.all();
  } else {
    out.print("  No Setup Decode Available\n");
  }
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t joxSnsrTestProcessSetupData(const void* setup, const joxSnsrTestSetupField_t* table, const char* title,
                                        joxSnsrTestScriptCtx_t* ctx) {
  if (table == nullptr) return QEB_RESULT_GEN_NULL_POINTER;
  if (title != nullptr) TextSink{ctx}.print("  %s\n", title);
  for (; table->kind != JOX_SETUP_FIELD_END; ++table) printField(static_cast<const uint8_t*>(setup), *table, ctx);
  return QEB_RESULT_OK;
}

qebResult_t joxSnsrTestProcessSetupFlags(uint32_t value, const char* label, const joxSnsrTestFlagName_t* bits,
                                         joxSnsrTestScriptCtx_t* ctx) {
  if (bits == nullptr || label == nullptr) return QEB_RESULT_GEN_NULL_POINTER;
  TextSink out{ctx};
  out.print("    %s =, 0x%08x\n", label, value);
  for (; bits->label != nullptr; ++bits) {
    out.print("      %s(0x%08x) =, %s\n", bits->label, bits->mask, (value & bits->mask) != 0 ? "Yes" : "No");
  }
  return QEB_RESULT_OK;
}

qebResult_t joxSnsrTestProcessFailIdFlags(const char* label, const joxSnsrTestFailIdName_t* ids,
                                          joxSnsrTestScriptCtx_t* ctx) {
  if (ids == nullptr || label == nullptr) return QEB_RESULT_GEN_NULL_POINTER;
  TextSink out{ctx};
  out.print("    %s Internal Call Fail Id List\n", label);
  for (; ids->label != nullptr; ++ids) out.print("      %4d =, %s\n", ids->id, ids->label);
  return QEB_RESULT_OK;
}
