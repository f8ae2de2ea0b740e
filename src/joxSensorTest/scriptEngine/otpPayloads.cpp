// What the extended OTP tags hold.
#include "joxSensorTest/scriptEngine/otpDoc.h"

namespace scriptEngine {
namespace {

using pal::ByteReader;
using pal::Bytes;

constexpr uint32_t kCalHeaderSize = 4;
constexpr uint32_t kModuleTextSize = 20;
constexpr uint32_t kModuleCodeSize = 8;
constexpr uint32_t kModuleDateSize = 4;
constexpr uint32_t kReferenceLines = 5;
constexpr char kTooShort[] = "      *** Tag Data Too Short ***\n";

enum Signedness : bool { kUnsigned, kSigned };

void printCalHeader(TextSink out, const uint8_t* header) {
  if (header == nullptr) return;
  ByteReader in{{header, kCalHeaderSize}};
  out.print("        Cal Hdr Flags =, 0x%02x\n", in.u8());
  out.print("        Cal Hdr Adjust Value =, %d\n", in.u8());
  out.print("        Cal Hdr Reserved =, %d\n", in.u16());
}

void printByteList(TextSink out, const uint8_t* values, uint32_t count, const char* title, Signedness isSigned) {
  if (values == nullptr) return;
  const char* format = isSigned ? ", %4d" : ", %3d";
  if (title != nullptr) out.print("        %s\n", title);
  out.print("          Index");
  out.printIndexes(format, count);
  out.endLine();
  out.print("          Value");
  out.printEach(format, count, [&](uint32_t at) { return isSigned ? static_cast<int8_t>(values[at]) : values[at]; });
  out.endLine();
}

void printCalValues(TextSink& out, Bytes payload, const char* title, Signedness isSigned) {
  printByteList(out, payload.data() + kCalHeaderSize, payload.size() - kCalHeaderSize, title, isSigned);
}

void printDerivedNoise(TextSink& out, Bytes payload) {
  const int snr = payload[0];
  const int signal = payload[1];
  const int tenths = ((snr != 0 ? signal * 100 / snr : 0) + 5) / 10;
  out.print("        MT Noise (Using Signal/SNR) =, %d.%d\n", tenths / 10, tenths % 10);
}

// A part number in BCD, as 0102-030405-06r0708. A byte of the revision may stand for a letter instead.
void printPartNumber(TextSink& out, Bytes code) {
  constexpr const char* kSeparators[kModuleCodeSize] = {"", "", "-", "", "", "-", "r", ""};
  constexpr uint32_t kRevisionStart = 6;
  constexpr uint8_t kLetterA = 0x9A;
  for (uint32_t at = 0; at < kModuleCodeSize; ++at) {
    const int letter = code[at] - kLetterA + 'A';
    if (at >= kRevisionStart && letter >= 'A' && letter <= 'Z') {
      out.print("%s%c", kSeparators[at], letter);
    } else {
      out.print("%s%c%c", kSeparators[at], '0' + (code[at] >> 4), '0' + (code[at] & 0x0F));
    }
  }
}

// Older stations store part numbers, newer ones texts.
void printModuleInfo(TextSink& out, Bytes payload) {
  const bool coded = payload.size() == 2 * kModuleCodeSize + kModuleDateSize;
  if (!coded && payload.size() != 2 * kModuleTextSize + kModuleDateSize) {
    return out.print("\t\tTag Length not defined.\n");
  }
  ByteReader in{payload};
  for (const char* label : {"\t\tMT_info:   SW=,", "\n\t\tMT_info:  CFG=,"}) {
    out.print("%s%s", label, coded ? "" : BoundedText{in.bytes(kModuleTextSize)}.c_str());
    if (coded) printPartNumber(out, in.bytes(kModuleCodeSize));
  }
  const char* date = coded ? "\n\t\tMT_info: Date=, %d/%d/%d\n" : "\n\t\tMT_info: Date=,%d/%d/%d\n";
  out.print({date, {u8At(0), u8At(1), u16At(2)}}, in.rest());
}

void printModuleTexts(TextSink& out, Bytes payload) {
  ByteReader in{payload};
  out.print("         MT Program =, %s\n", BoundedText{in.bytes(kModuleTextSize)}.c_str());
  out.print("         Mt Config =, %s\n", BoundedText{in.bytes(kModuleTextSize)}.c_str());
  const int month = in.u8() + 1;
  const int day = in.u8() + 1;
  out.print("         Date =, %d-%d-%d, (mm-dd-yyyy)\n", month, day, in.u16());
}

void printGains(TextSink& out, Bytes payload) {
  ByteReader in{payload.subspan(kCalHeaderSize)};
  for (const char* format : {"        Image, LNA Gain =, %d, PGA Gain =, %d,  PGA Ratio =, %d.%02d\n",
                             "        Nav, LNA Gain =, %d, PGA Gain =, %d,  PGA Ratio =, %d.%02d\n"}) {
    const uint8_t lnaGain = in.u8();
    const uint8_t pgaGain = in.u8();
    const uint16_t ratio = in.u16();
    out.print(format, lnaGain, pgaGain, ratio / 100, ratio % 100);
  }
}

void printReferenceLines(TextSink& sink, Bytes payload) {
  constexpr uint32_t kLineSize = 1000;
  TextSink out = sink.cutTo(kLineSize);
  ByteReader in{payload.subspan(kCalHeaderSize)};
  const uint32_t start = in.u8();
  const uint32_t step = in.u8();
  const uint32_t steps = in.u8();
  const Bytes receivers = in.bytes(kReferenceLines);
  if (in.remaining() < kReferenceLines * steps) return out.print(kTooShort);

  out.print("              Line Index =");
  out.printEach(", %4d", steps, [&](uint32_t index) { return start + index * step; });
  out.endLine();
  for (const uint8_t receiver : receivers) {
    out.print("        Rx Index %2d Data =", receiver);
    out.printEach(", %4d", steps, [&](uint32_t) { return in.i8(); });
    out.endLine();
  }
}

struct PayloadKind {
  const char* title;
  uint8_t minimumSize;
  bool hasCalHeader;
  FieldLine lines[4];
  void (*printRest)(TextSink&, Bytes payload);
};

constexpr PayloadKind kLnaOffsets{"      Rev1 LNA Offset Cal Data\n", 4, true, {}, [](TextSink& out, Bytes payload) {
                                    printCalValues(out, payload, "LNA Offset By Rx", kUnsigned);
                                  }};
constexpr PayloadKind kPgaOffsets{"      Rev1 PGA Offset Cal Data\n", 4, true, {}, [](TextSink& out, Bytes payload) {
                                    printCalValues(out, payload, "PGA Offset By Rx", kUnsigned);
                                  }};
constexpr PayloadKind kHpfBaseline{"      Rev1 HPF Baseline Cal Data\n", 4, true, {}, [](TextSink& out, Bytes payload) {
                                     printCalValues(out, payload, "HPF Data By Pixel", kSigned);
                                   }};
constexpr PayloadKind kModuleSnr{"      Module Test SNR Data\n",
                                 3,
                                 false,
                                 {{"        MT SNR =, %d\n", {u8At(0)}},
                                  {"        MT Signal =, %d\n", {u8At(1)}},
                                  {"        MT Noise (Stored) =, %d\n", {u8At(2)}}},
                                 printDerivedNoise};
constexpr PayloadKind kCalRevision{"      Module Test Cal Revision Data\n",
                                   6,
                                   false,
                                   {{"        MT Cal Rev Flex ID =, %d\n", {u16At(0)}},
                                    {"        MT Cal Rev Config Rev =, %d\n", {u16At(2)}},
                                    {"        MT Cal Rev Cal Revision =, %d\n", {u16At(4)}}}};
constexpr PayloadKind kTemperature{
    "      Module Test Rev1 Temperature Data\n",
    4,
    false,
    {{"        Temperature Value =, %d\n", {u16At(0)}}, {"        Reserved Value =, %d\n", {u16At(2)}}}};
constexpr PayloadKind kWofInDatalog{"      Module Test Rev1 Wof Data\n",
                                    8,
                                    true,
                                    {{"        WOF No Finger Threshold =, %d\n", {u8At(4)}},
                                     {"        WOF Finger Threshold =, %d\n", {u8At(5)}},
                                     {"        WOF Start Gain =, %d\n", {u8At(6)}},
                                     {"        WOF Reserved Byte =, %d\n", {u8At(7)}}}};
constexpr PayloadKind kWofInPatch{"      Module Test WOf Data\n",
                                  8,
                                  true,
                                  {{"        No Finger Threshold =, %d\n", {u8At(4)}},
                                   {"        Finger Threshold =, %d\n", {u8At(5)}},
                                   {"        Start Gain =, %d\n", {u8At(6)}},
                                   {"        Reserved Byte =, %d\n", {u8At(7)}}}};
constexpr PayloadKind kModuleInfoInDatalog{nullptr, 0, false, {}, printModuleInfo};
constexpr PayloadKind kModuleInfoInPatch{"      MT Info\n", 44, false, {}, printModuleTexts};
constexpr PayloadKind kProductId{nullptr,
                                 8,
                                 false,
                                 {{"      Customer Id =, %d, (0x%08x)\n", {u32At(0), u32At(0)}},
                                  {"      Product Id =, %d, (0x%08x)\n", {u32At(4), u32At(4)}}}};
constexpr PayloadKind kGains{"      Image-Nav Gains\n", 12, true, {}, printGains};
constexpr PayloadKind kPixelReference{"      Per-Pixel Cal Reference Data\n",
                                      12,
                                      true,
                                      {{"        Ln Pxl Start =, %d\n", {u8At(4)}},
                                       {"        Pxl Step =, %d\n", {u8At(5)}},
                                       {"        Qnty Pxl Steps =, %d\n", {u8At(6)}}},
                                      printReferenceLines};

struct ExtendedTag {
  uint32_t id;
  const PayloadKind* inDatalog;
  const PayloadKind* inPatch;
};

constexpr ExtendedTag kExtendedTags[] = {
    {QEB_SNSR_TEST_EXT_TAG_LNA_OFFSET, &kLnaOffsets, &kLnaOffsets},
    {QEB_SNSR_TEST_EXT_TAG_SNR, &kModuleSnr, &kModuleSnr},
    {QEB_SNSR_TEST_EXT_TAG_PGA_OFFSET, &kPgaOffsets, &kPgaOffsets},
    {QEB_SNSR_TEST_EXT_TAG_CAL_REVISION, &kCalRevision, &kCalRevision},
    {QEB_SNSR_TEST_EXT_TAG_WOF, &kWofInDatalog, &kWofInPatch},
    {QEB_SNSR_TEST_EXT_TAG_TEMPERATURE, &kTemperature, &kTemperature},
    {QEB_SNSR_TEST_EXT_TAG_WOF_CAL_TOP, nullptr, &kWofInPatch},
    {QEB_SNSR_TEST_EXT_TAG_HPF_BASELINE, &kHpfBaseline, &kHpfBaseline},
    {QEB_SNSR_TEST_EXT_TAG_SCM_WOF, nullptr, &kWofInPatch},
    {QEB_SNSR_TEST_EXT_TAG_OTHER_WOF, nullptr, &kWofInPatch},
    {QEB_SNSR_TEST_EXT_TAG_MT_INFO, &kModuleInfoInDatalog, &kModuleInfoInPatch},
    {QEB_SNSR_TEST_EXT_TAG_PRODUCT_ID, nullptr, &kProductId},
    {QEB_SNSR_TEST_EXT_TAG_GAINS, nullptr, &kGains},
    {QEB_SNSR_TEST_EXT_TAG_PPC_REFERENCE, nullptr, &kPixelReference},
};

void printPayload(TextSink out, const PayloadKind& kind, Bytes payload) {
  if (payload.data() == nullptr) return;
  if (kind.title != nullptr) out.print(FieldLine{kind.title}, payload);
  if (payload.size() < kind.minimumSize) return out.print(kTooShort);
  if (kind.hasCalHeader) printCalHeader(out, payload.data());
  for (const FieldLine& line : kind.lines) {
    if (line.format != nullptr) out.print(line, payload);
  }
  if (kind.printRest != nullptr) kind.printRest(out, payload);
}

}  // namespace

void printOtpPayload(TextSink& out, OtpFamily family, uint32_t extendedId, Bytes payload) {
  for (const ExtendedTag& tag : kExtendedTags) {
    const PayloadKind* kind = family == OtpFamily::kDatalog ? tag.inDatalog : tag.inPatch;
    if (tag.id == extendedId && kind != nullptr) printPayload(out, *kind, payload);
  }
}

}  // namespace scriptEngine

using namespace scriptEngine;

// Engineering tools call each decoder by a name of its own.
#define DATALOG_DECODER(name, kind)                                                 \
  void name(const uint8_t* payload, uint16_t length, joxSnsrTestScriptCtx_t* ctx) { \
    printPayload(TextSink{ctx}, kind, {payload, length});                           \
  }
#define PATCH_DECODER(name, kind)                                                       \
  void name(const uint8_t* payload, uint16_t length, char** pCursor, uint32_t* pFree) { \
    printPayload({pCursor, pFree}, kind, {payload, length});                            \
  }

DATALOG_DECODER(torvTestKltOtpExtRev1LnaOffDocToDatalog, kLnaOffsets)
DATALOG_DECODER(torvTestKltOtpExtMtSnrDocToDatalog, kModuleSnr)
DATALOG_DECODER(torvTestKltOtpExtRev1PgaOffDocToDatalog, kPgaOffsets)
DATALOG_DECODER(torvTestKltOtpExtMtCalRevDocToDatalog, kCalRevision)
DATALOG_DECODER(torvTestKltOtpExtMtRev1WofDataDocToDatalog, kWofInDatalog)
DATALOG_DECODER(torvTestKltOtpExtMtRev1TempDataDocToDatalog, kTemperature)
DATALOG_DECODER(torvTestKltOtpExtRev1HpfBaselineDocToDatalog, kHpfBaseline)
DATALOG_DECODER(torvTestOtpTagMtInfoToDatalog, kModuleInfoInDatalog)

PATCH_DECODER(parseDnmKltOtpExtRev1LnaOffDocToDatalog, kLnaOffsets)
PATCH_DECODER(parseDnmKltOtpExtMtSnrDocToDatalog, kModuleSnr)
PATCH_DECODER(parseDnmKltOtpExtRev1PgaOffDocToDatalog, kPgaOffsets)
PATCH_DECODER(parseDnmKltOtpExtMtCalRevDocToDatalog, kCalRevision)
PATCH_DECODER(parseDnmKltOtpExtMtRev1WofDataDocToDatalog, kWofInPatch)
PATCH_DECODER(parseDnmKltOtpExtMtRev1TempDataDocToDatalog, kTemperature)
PATCH_DECODER(parseDnmKltOtpExtRev1HpfBaselineDocToDatalog, kHpfBaseline)
PATCH_DECODER(parseDnmKltOtpExtMtInfoToDatalog, kModuleInfoInPatch)
PATCH_DECODER(parseDnmKltOtpExtCustProdIdToDatalog, kProductId)
PATCH_DECODER(parseDnmKltOtpExtImNavGainDataDocToDatalog, kGains)
PATCH_DECODER(parseDnmKltOtpExtTag80000011ToDatalog, kPixelReference)

void torvTestKltOtpExtCalHdrDocToDatalog(const uint8_t* header, joxSnsrTestScriptCtx_t* ctx) {
  printCalHeader(TextSink{ctx}, header);
}

void parseDnmKltOtpExtCalHdrDocToDatalog(const uint8_t* header, char** pCursor, uint32_t* pFree) {
  printCalHeader({pCursor, pFree}, header);
}

void torvTestKltOtpExtCalDataDocToDatalog(const uint8_t* values, uint16_t count, const char* title,
                                          joxSnsrTestScriptCtx_t* ctx) {
  printByteList(TextSink{ctx}, values, count, title, kUnsigned);
}

void parseDnmKltOtpExtCalDataDocToDatalog(const uint8_t* values, uint16_t count, const char* title, char** pCursor,
                                          uint32_t* pFree) {
  printByteList({pCursor, pFree}, values, count, title, kUnsigned);
}

void torvTestKltOtpExtCalSignedDataDocToDatalog(const uint8_t* values, uint16_t count, const char* title,
                                                joxSnsrTestScriptCtx_t* ctx) {
  printByteList(TextSink{ctx}, values, count, title, kSigned);
}

void parseDnmKltOtpExtCalSignedDataDocToDatalog(const uint8_t* values, uint16_t count, const char* title,
                                                char** pCursor, uint32_t* pFree) {
  printByteList({pCursor, pFree}, values, count, title, kSigned);
}
