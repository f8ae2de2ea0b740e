#include "joxSensorTest/scriptEngine/otpDoc.h"

namespace scriptEngine {
namespace {

using pal::Bytes;
using snsrTest::OtpTag;
using Words = std::span<const uint32_t>;

constexpr uint32_t kSectorAreaWords = qebSnsrTestOtpImage_t::kSectorAreaWords;

// ---- The hex dump

void dumpArea(TextSink& out, const char* title, Bytes area) {
  constexpr uint32_t kPerRow = 64;
  if (area.empty()) return;
  out.print("%s", title);
  for (uint32_t at = 0; at < area.size(); ++at) {
    if (at % kPerRow == 0) out.print("Row %2d (Address=0x%04x), ", at / kPerRow + 1, at);
    out.print(at + 1 == area.size() ? "0x%02x\n\n" : (at + 1) % kPerRow == 0 ? "0x%02x, \n" : "0x%02x, ", area[at]);
  }
}

void dumpAreas(TextSink& out, const OtpAreas& areas) {
  out.print("                 Column, ");
  out.printIndexes("%4d, ", 64, 1);
  out.endLine();
  dumpArea(out, "Boot Area 0 Data\n", areas.boot0);
  dumpArea(out, "Boot Area 1 Data\n", areas.boot1);
  dumpArea(out, "Sector Area Data (Merged Into 1 Area)\n", areas.sectors);
}

// ---- Boot areas

constexpr int kLabelWidth = 35;
constexpr int kDecimal = -1;

struct BootField {
  uint8_t word;
  const char* label;
  uint8_t firstBit;
  uint8_t lastBit;
  int hexDigits = 1;
};

constexpr BootField kBoot0Fields[] = {
    {0, "SPI Slave Master", 0, 0},
    {0, "142/192 MHz", 1, 1},
    {0, "SHA Disable", 2, 2},
    {0, "AES Export", 3, 4},
    {0, "Secure", 5, 5},
    {0, "Engineering JTAG", 16, 23, 2},
    {0, "Production JTAG", 24, 31, 2},
    {4, "Si Oscillator Trim", 0, 10, 3},
    {4, "SiOsc Temperature Compensation Trim", 12, 17, 2},
    {4, "HV Osc Bias Trim", 20, 22},
    {4, "HV Osc Freq Trim", 23, 27},
    {4, "SiOsc Freq Trim Valid", 28, 28},
    {4, "SiOsc TC Trim Valid", 29, 29},
    {4, "HV Osc Bias Valid", 30, 30},
    {4, "HVOsc Trim Valid", 31, 31},
    {8, "Room Temp reading at ATE ", 0, 8, 3},
    {8, "Temp Valid", 9, 9},
    {8, "CommDet CF1 Clock value", 10, 17},
    {12, "ECC Enable", 0, 0, 3},
    {12, "USB XCVR Resistor Trim", 8, 10},
    {12, "XCVR Trim Valid", 11, 11},
    {12, "Sleep Enable", 12, 12},
    {12, "Sleep Polarity", 13, 13},
    {12, "RegCheck", 14, 14},
    {12, "USB PID Modifier", 16, 23},
    {12, "JTAG Loop", 24, 24},
    {12, "No Watchdog", 25, 25},
    {12, "Secure", 26, 26},
    {12, "Production", 27, 27},
    {12, "Has Flash", 28, 28},
    {12, "USB Comm", 29, 29},
    {12, "SPI Comm", 30, 30},
    {12, "PS2 Comm", 31, 31},
};

constexpr BootField kBoot1Fields[] = {
    {4, "Product ID (PID)", 0, 15, 4},
    {4, "Vendor ID (VID))", 16, 31, 4},
    {8, "Leading Byte of Serial Number (aa)", 24, 31, 2},
    {8, "Byte of Serial Number (bb)", 16, 23, 2},
    {8, "Byte of Serial Number (cc)", 8, 15, 2},
    {8, "Byte of Serial Number (dd)", 0, 7, 2},
    {12, "Byte of Serial Number (ee)", 8, 15, 2},
    {12, "Byte of Serial Number (ff)", 0, 7, 2},
    {12, "Custom Test Status", 16, 23, kDecimal},
    {12, "SN Fail", 28, 28},
    {12, "SSK Fail", 29, 29},
    {12, "ATE Pass", 30, 30},
    {12, "MT Pass 1", 31, 31},
};

// A single bit's position is spelt in three ways, and stations match each as it stands.
void printBootField(TextSink& out, uint32_t areaNumber, const BootField& field, uint32_t word) {
  const uint32_t value = word << (31 - field.lastBit) >> (31 - field.lastBit + field.firstBit);
  if (field.hexDigits == kDecimal) {
    out.print("%*s =, %d, ", kLabelWidth, field.label, value);
  } else {
    out.print("%*s =, 0x%0*x, ", kLabelWidth, field.label, field.hexDigits, value);
  }
  const char* position = field.firstBit != field.lastBit ? "(Word %d/%d, Bits:%d-%d)\n"
                         : areaNumber == 1               ? "(Word %d/%d, Bits:%d)\n"
                         : field.word == 0               ? "(Word %d/%d, Bit%d)\n"
                                                         : "(Word %d/%d, Bit:%d)\n";
  out.print(position, field.word, field.word + 2, field.firstBit, field.lastBit);
}

// Each value is burnt twice, two words apart, and a bit counts if it took in either.
void printBootArea(TextSink& out, uint32_t areaNumber, Bytes area, std::span<const BootField> fields) {
  if (area.empty()) return;
  out.print("  Boot %d Field Information\n", areaNumber);
  for (uint32_t word = 0; word < qebSnsrTestOtpImage_t::kBootWords; word += 4) {
    const uint32_t value = u32At(word * 4).in(area) | u32At((word + 2) * 4).in(area);
    char label[kLabelWidth];
    palSprintf(label, sizeof label, "Boot%d Address %d/%d", areaNumber, word, word + 2);
    out.print("%*s =, 0x%08x\n", kLabelWidth, label, value);
    for (const BootField& field : fields) {
      if (field.word == word) printBootField(out, areaNumber, field, value);
    }
  }
}

// ---- Tags

constexpr const char* kTagTypeNames[16] = {
    "Empty 0 (0)",           "Reg Init Initial (1)", "Reg Init Final (2)",   "BCH Parity (3)",
    "OTP Patch Initial (4)", "OTP Patch Final (5)",  "Ram Patch Intial (6)", "Ram Patch Final (7)",
    "QCEK_IV (8)",           "RSA Key Info (9)",     "Rx Map (10)",          "WOF2 Config (11)",
    "Timeslot Data (12)",    "Unknown (13)",         "Extended (14)",        "Empty Final (15)"};

void printTagWords(TextSink& out, OtpFamily family, const OtpTag& tag, bool fromEnd) {
  constexpr uint32_t kPerRow = 8;
  const bool inDatalog = family == OtpFamily::kDatalog;
  out.print("      OTP Data (Words)\n");
  out.print(inDatalog ? "                       Column, " : "                     Column, ");
  out.printIndexes("%10d, ", kPerRow, 1);
  out.endLine();
  for (uint32_t at = 0; at < tag.wordCount(); ++at) {
    if (at % kPerRow == 0) {
      out.print(inDatalog ? "        (Word Address=0x%04x), " : "        (Word Address=%4d), ",
                fromEnd ? tag.index() - at : tag.index() + at);
    }
    out.print(at + 1 == tag.wordCount() ? "0x%08x\n"
              : (at + 1) % kPerRow == 0 ? "0x%08x, \n"
                                        : "0x%08x, ",
              tag.word(at));
  }
}

void printExtension(TextSink& out, OtpFamily family, const OtpTag& tag) {
  constexpr uint32_t kPayloadWord = 2;  // behind the header and the id
  if (tag.type() != QEB_SNSR_TEST_TAG_EXTENDED || tag.length() < kPayloadWord * 4) return;
  uint8_t payload[kOtpSectorBytes];
  pal::ByteWriter inChainOrder{payload};
  for (uint32_t at = kPayloadWord; at < tag.wordCount(); ++at) inChainOrder.u32(tag.word(at));
  printOtpPayload(out, family, tag.word(1), {payload, tag.length() - kPayloadWord * 4});
}

void printTag(TextSink& out, OtpFamily family, const OtpTag& tag, bool fromEnd) {
  uint8_t sum = 0;
  const bool valid = tag.checksumHolds(&sum);
  out.print("    Tag Type =, %s\n", kTagTypeNames[tag.type()]);
  out.print("      OTP Byte Location =, 0x%04x\n", tag.index() * 4);
  out.print("      OTP Word Location =, 0x%04x\n", tag.index());
  out.print("      OTP Search =, %s\n", fromEnd ? "From End" : "From Start");
  out.print("      OTP Tag Length =, %d (bytes)\n", tag.length());
  out.print("      OTP Tag Length =, %d (words)\n", tag.wordCount());
  out.print("      OTP Validation Check =, %s (0x%02x)\n", valid ? "Pass" : "FAIL", sum);
  printTagWords(out, family, tag, fromEnd);
  printExtension(out, family, tag);
}

void printTagAt(TextSink out, OtpFamily family, const uint32_t* words, uint32_t index, bool fromEnd) {
  if (words == nullptr || index >= kSectorAreaWords) return;
  const OtpTag tag{words, index, fromEnd};
  if (tag.wordCount() <= (fromEnd ? index + 1 : kSectorAreaWords - index)) printTag(out, family, tag, fromEnd);
}

// The last three words hold no tag of the forward chain, and an empty tag ends the reverse chain.
void printTags(TextSink out, OtpFamily family, Words area) {
  if (area.data() == nullptr) return;
  out.print("  Start of OTP Tag Information\n");
  for (const bool fromEnd : {false, true}) {
    snsrTest::OtpChain chain{area, fromEnd};
    while (const OtpTag tag = chain.next()) {
      if (fromEnd ? tag.type() == 0 : tag.index() + 3 >= area.size()) break;
      printTag(out, family, tag, fromEnd);
    }
  }
  out.print("\n  End of OTP Tag Information\n");
}

void printAreas(TextSink& out, OtpFamily family, const OtpAreas& areas) {
  printBootArea(out, 0, areas.boot0, kBoot0Fields);
  printBootArea(out, 1, areas.boot1, kBoot1Fields);
  if (areas.sectors.empty()) return;
  uint32_t words[kSectorAreaWords];  // inside a patch's debug data the area need not be aligned
  pal::ByteReader in{areas.sectors};
  for (uint32_t& word : words) word = in.u32();
  printTags(out, family, words);
}

Bytes areaIfWhole(const uint8_t* area, uint32_t size, uint32_t wholeSize) {
  return area != nullptr && size == wholeSize ? Bytes{area, size} : Bytes{};
}

}  // namespace

void printOtpForPatch(TextSink out, const OtpAreas& areas) { printAreas(out, OtpFamily::kPatch, areas); }

}  // namespace scriptEngine

using namespace scriptEngine;

void torvTestKltOtpDocToDatalog(const uint8_t* boot0, uint32_t boot0Size, const uint8_t* boot1, uint32_t boot1Size,
                                const uint8_t* sectors, uint32_t sectorSize, uint32_t rawDump,
                                joxSnsrTestScriptCtx_t* ctx) {
  const OtpAreas areas{areaIfWhole(boot0, boot0Size, kOtpBootBytes), areaIfWhole(boot1, boot1Size, kOtpBootBytes),
                       areaIfWhole(sectors, sectorSize, kOtpSectorBytes)};
  TextSink out{ctx};
  out.print("\nStart of OTP Parse Information\n");
  if (rawDump != 0) dumpAreas(out, areas);
  printAreas(out, OtpFamily::kDatalog, areas);
  out.print("End of OTP Parse Information\n");
}

void parseDnmKltOtpToDatalog(const uint8_t* boot0, uint32_t boot0Size, const uint8_t* boot1, uint32_t boot1Size,
                             const uint8_t* sectors, uint32_t sectorSize, char** pCursor, uint32_t* pFree) {
  printOtpForPatch({pCursor, pFree},
                   {areaIfWhole(boot0, boot0Size, kOtpBootBytes), areaIfWhole(boot1, boot1Size, kOtpBootBytes),
                    areaIfWhole(sectors, sectorSize, kOtpSectorBytes)});
}

void torvTestKltOtpTagsDocToDatalog(const uint32_t* words, uint32_t wordCount, joxSnsrTestScriptCtx_t* ctx) {
  printTags(TextSink{ctx}, OtpFamily::kDatalog, {words, wordCount});
}

void parseDnmKltOtpTagsDocToDatalog(const uint32_t* words, uint32_t wordCount, char** pCursor, uint32_t* pFree) {
  printTags({pCursor, pFree}, OtpFamily::kPatch, {words, wordCount});
}

void torvTestKltOtpTagDocToDatalog(const uint32_t* words, uint16_t headerIndex, bool fromEnd,
                                   joxSnsrTestScriptCtx_t* ctx) {
  printTagAt(TextSink{ctx}, OtpFamily::kDatalog, words, headerIndex, fromEnd);
}

void parseDnmKltOtpTagDocToDatalog(const uint32_t* words, uint16_t headerIndex, bool fromEnd, char** pCursor,
                                   uint32_t* pFree) {
  printTagAt({pCursor, pFree}, OtpFamily::kPatch, words, headerIndex, fromEnd);
}

bool torvTestValidateTag(const uint8_t* header, uint32_t length, bool fromEnd, uint8_t* pSum) {
  return snsrTest::tagChecksumHolds(header, length, fromEnd, pSum);
}

bool parseDnmKltOtpValidateTag(const uint8_t* header, uint32_t length, bool fromEnd, uint8_t* pSum) {
  return torvTestValidateTag(header, length, fromEnd, pSum);
}
