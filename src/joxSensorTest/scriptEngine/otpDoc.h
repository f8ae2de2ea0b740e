// A sensor's OTP memory as text: the fields of its two boot areas, and the tags of its sector area.
//
// The decoders come in two families. torvTest... write to the datalog, parseDnmKlt... append to a patch's debug text
// and know more tags.
#pragma once

#include "joxSensorTest/common/qebSnsrTestOtp.h"
#include "joxSensorTest/scriptEngine/textSink.h"

// The whole image; an area that is missing or has another size than 64, 64 and 4096 is left out.
JOX_API void torvTestKltOtpDocToDatalog(const uint8_t* boot0, uint32_t boot0Size, const uint8_t* boot1,
                                        uint32_t boot1Size, const uint8_t* sectors, uint32_t sectorSize,
                                        uint32_t rawDump, joxSnsrTestScriptCtx_t* ctx);
JOX_API void parseDnmKltOtpToDatalog(const uint8_t* boot0, uint32_t boot0Size, const uint8_t* boot1, uint32_t boot1Size,
                                     const uint8_t* sectors, uint32_t sectorSize, char** pCursor, uint32_t* pFree);

// Both chains of tags. A tag that leaves the area ends its chain.
JOX_API void torvTestKltOtpTagsDocToDatalog(const uint32_t* words, uint32_t wordCount, joxSnsrTestScriptCtx_t* ctx);
JOX_API void parseDnmKltOtpTagsDocToDatalog(const uint32_t* words, uint32_t wordCount, char** pCursor, uint32_t* pFree);

// One tag of a whole sector area.
JOX_API void torvTestKltOtpTagDocToDatalog(const uint32_t* words, uint16_t headerIndex, bool fromEnd,
                                           joxSnsrTestScriptCtx_t* ctx);
JOX_API void parseDnmKltOtpTagDocToDatalog(const uint32_t* words, uint16_t headerIndex, bool fromEnd, char** pCursor,
                                           uint32_t* pFree);

// Whether a tag's checksum holds; pSum is optional. The whole tag must lie in readable memory.
JOX_API bool torvTestValidateTag(const uint8_t* header, uint32_t length, bool fromEnd, uint8_t* pSum);
JOX_API bool parseDnmKltOtpValidateTag(const uint8_t* header, uint32_t length, bool fromEnd, uint8_t* pSum);

// What follows the id of an extended tag. A payload too short for its kind is reported as such.
JOX_API void torvTestKltOtpExtRev1LnaOffDocToDatalog(const uint8_t* payload, uint16_t length,
                                                     joxSnsrTestScriptCtx_t* ctx);
JOX_API void torvTestKltOtpExtMtSnrDocToDatalog(const uint8_t* payload, uint16_t length, joxSnsrTestScriptCtx_t* ctx);
JOX_API void torvTestKltOtpExtRev1PgaOffDocToDatalog(const uint8_t* payload, uint16_t length,
                                                     joxSnsrTestScriptCtx_t* ctx);
JOX_API void torvTestKltOtpExtMtCalRevDocToDatalog(const uint8_t* payload, uint16_t length,
                                                   joxSnsrTestScriptCtx_t* ctx);
JOX_API void torvTestKltOtpExtMtRev1WofDataDocToDatalog(const uint8_t* payload, uint16_t length,
                                                        joxSnsrTestScriptCtx_t* ctx);
JOX_API void torvTestKltOtpExtMtRev1TempDataDocToDatalog(const uint8_t* payload, uint16_t length,
                                                         joxSnsrTestScriptCtx_t* ctx);
JOX_API void torvTestKltOtpExtRev1HpfBaselineDocToDatalog(const uint8_t* payload, uint16_t length,
                                                          joxSnsrTestScriptCtx_t* ctx);
JOX_API void torvTestOtpTagMtInfoToDatalog(const uint8_t* payload, uint16_t length, joxSnsrTestScriptCtx_t* ctx);

JOX_API void parseDnmKltOtpExtRev1LnaOffDocToDatalog(const uint8_t* payload, uint16_t length, char** pCursor,
                                                     uint32_t* pFree);
JOX_API void parseDnmKltOtpExtMtSnrDocToDatalog(const uint8_t* payload, uint16_t length, char** pCursor,
                                                uint32_t* pFree);
JOX_API void parseDnmKltOtpExtRev1PgaOffDocToDatalog(const uint8_t* payload, uint16_t length, char** pCursor,
                                                     uint32_t* pFree);
JOX_API void parseDnmKltOtpExtMtCalRevDocToDatalog(const uint8_t* payload, uint16_t length, char** pCursor,
                                                   uint32_t* pFree);
JOX_API void parseDnmKltOtpExtMtRev1WofDataDocToDatalog(const uint8_t* payload, uint16_t length, char** pCursor,
                                                        uint32_t* pFree);
JOX_API void parseDnmKltOtpExtMtRev1TempDataDocToDatalog(const uint8_t* payload, uint16_t length, char** pCursor,
                                                         uint32_t* pFree);
JOX_API void parseDnmKltOtpExtRev1HpfBaselineDocToDatalog(const uint8_t* payload, uint16_t length, char** pCursor,
                                                          uint32_t* pFree);
JOX_API void parseDnmKltOtpExtMtInfoToDatalog(const uint8_t* payload, uint16_t length, char** pCursor, uint32_t* pFree);
JOX_API void parseDnmKltOtpExtCustProdIdToDatalog(const uint8_t* payload, uint16_t length, char** pCursor,
                                                  uint32_t* pFree);
JOX_API void parseDnmKltOtpExtImNavGainDataDocToDatalog(const uint8_t* payload, uint16_t length, char** pCursor,
                                                        uint32_t* pFree);
JOX_API void parseDnmKltOtpExtTag80000011ToDatalog(const uint8_t* payload, uint16_t length, char** pCursor,
                                                   uint32_t* pFree);

// The four bytes with which calibration payloads begin.
JOX_API void torvTestKltOtpExtCalHdrDocToDatalog(const uint8_t* header, joxSnsrTestScriptCtx_t* ctx);
JOX_API void parseDnmKltOtpExtCalHdrDocToDatalog(const uint8_t* header, char** pCursor, uint32_t* pFree);

// A line of indexes and a line of values, under a title if there is one.
JOX_API void torvTestKltOtpExtCalDataDocToDatalog(const uint8_t* values, uint16_t count, const char* title,
                                                  joxSnsrTestScriptCtx_t* ctx);
JOX_API void parseDnmKltOtpExtCalDataDocToDatalog(const uint8_t* values, uint16_t count, const char* title,
                                                  char** pCursor, uint32_t* pFree);
JOX_API void torvTestKltOtpExtCalSignedDataDocToDatalog(const uint8_t* values, uint16_t count, const char* title,
                                                        joxSnsrTestScriptCtx_t* ctx);
JOX_API void parseDnmKltOtpExtCalSignedDataDocToDatalog(const uint8_t* values, uint16_t count, const char* title,
                                                        char** pCursor, uint32_t* pFree);

namespace scriptEngine {

inline constexpr uint32_t kOtpBootBytes = QEB_SNSR_TEST_OTP_BOOT_SIZE;
inline constexpr uint32_t kOtpSectorBytes = 2 * QEB_SNSR_TEST_OTP_SECTOR_SIZE;

enum class OtpFamily { kDatalog, kPatch };

struct OtpAreas {
  pal::Bytes boot0;
  pal::Bytes boot1;
  pal::Bytes sectors;

  static OtpAreas takeFrom(pal::ByteReader& in) {
    return {in.bytes(kOtpBootBytes), in.bytes(kOtpBootBytes), in.bytes(kOtpSectorBytes)};
  }
};

void printOtpForPatch(TextSink out, const OtpAreas& areas);

// Prints nothing for an id that the family does not know.
void printOtpPayload(TextSink& out, OtpFamily family, uint32_t extendedId, pal::Bytes payload);

}  // namespace scriptEngine
