// Reading the OTP, directly or through the module-test patch, and running a setup's checks on it.
#include <jox/joxTest.h>

#include <algorithm>

#include "joxSensorTest/executionEngine/qebSnsrTestChipSections.h"
#include "joxSensorTest/executionEngine/qebSnsrTestOtpChecks.h"
#include "joxSensorTest/executionEngine/qebSnsrTestPatches.h"
#include "scs/protocol/qebFwCommand.h"

using namespace snsrTest;

namespace {

using Image = qebSnsrTestOtpImage_t;
using Setup = qebSnsrTestOtpSetup_t;

enum FailId : uint32_t {
  kFailBoot0 = 1,
  kFailBoot1,
  kFailSector0,
  kFailSector1,
  kFailUnknownCheck,
  kFailCheck,
  kFailMemory,
  kFailLoadPatch,
  kFailReadTag = 10,
};

// ---- Areas

struct Area {
  Setup::Flags flag;
  uint8_t index;
  uint8_t isBoot;
  FailId failId;
  const char* directFailureText;

  pal::MutableBytes in(Image& image) const {
    const uint32_t size = isBoot != 0 ? QEB_SNSR_TEST_OTP_BOOT_SIZE : QEB_SNSR_TEST_OTP_SECTOR_SIZE;
    auto* first = reinterpret_cast<uint8_t*>(&image.words[isBoot != 0 ? 0 : Image::kSectorAreaStart]);
    return {first + size_t{index} * size, size};
  }
};

constexpr Area kBoot0{Setup::kReadBoot0, 0, 1, kFailBoot0, "joxTestOtpReadEx boot 0 error %d\n"};
constexpr Area kBoot1{Setup::kReadBoot1, 1, 1, kFailBoot1, "joxTestOtpReadEx boot 1 error %d\n"};
constexpr Area kSector0{Setup::kReadSector0, 0, 0, kFailSector0, "joxTestOtpReadEx sector 0 error %d\n"};
constexpr Area kSector1{Setup::kReadSector1, 1, 0, kFailSector1, "joxTestOtpReadEx sector 1 error %d\n"};

void readDirectly(joxDevice_t* hDevice, const Setup& setup, Image& image, const Results& results) {
  for (const Area& area : {kBoot0, kSector0, kBoot1, kSector1}) {
    if ((setup.flags & area.flag) == 0) continue;
    const qebResult_t result = joxTestOtpReadEx(hDevice, area.index, area.isBoot, area.in(image).data());
    if (!results.check(result, area.failId, area.directFailureText)) return;
  }
}

// ---- Through the patch

// A tag that the firmware is asked for. Its data are copied into the context, or its presence is reported as a value.
struct TagLookup {
  Setup::Flags flag;
  qebSnsrTestOtpTagType_t type;
  uint32_t extendedId = 0;
  pal::Buffer<> Findings::*copy = nullptr;
  uint16_t headerSize = 0;  // of the data; it is not copied
  uint16_t lengthMask = 0;  // offsets have one byte for each line, and lines are counted in a byte
  uint32_t foundValue = 0;
};

constexpr TagLookup kLookups[] = {
    {Setup::kReadLnaOffsetTag, QEB_SNSR_TEST_TAG_EXTENDED, QEB_SNSR_TEST_EXT_TAG_LNA_OFFSET, &Findings::lnaOffsetTag, 4,
     0xFF},
    {Setup::kReadPgaOffsetTag, QEB_SNSR_TEST_TAG_EXTENDED, QEB_SNSR_TEST_EXT_TAG_PGA_OFFSET, &Findings::pgaOffsetTag, 4,
     0xFF},
    {Setup::kReadHpfBaselineTag, QEB_SNSR_TEST_TAG_EXTENDED, QEB_SNSR_TEST_EXT_TAG_HPF_BASELINE,
     &Findings::hpfBaselineTag, 4, 0xFFFF},
    {Setup::kReadPpcReferenceTag, QEB_SNSR_TEST_TAG_EXTENDED, QEB_SNSR_TEST_EXT_TAG_PPC_REFERENCE,
     &Findings::hpfBaselineTag, 12, 0xFFFF},
    {.flag = Setup::kVerifyBchTag, .type = QEB_SNSR_TEST_TAG_BCH_PARITY, .foundValue = 32},
    {.flag = Setup::kVerifyQcekIvTag, .type = QEB_SNSR_TEST_TAG_QCEK_IV, .foundValue = 31},
};

// Talks to the loaded patch. Each step returns whether the next may follow.
class PatchReader {
 public:
  PatchReader(joxDevice_t* hDevice, const Results& results) : hDevice_{hDevice}, results_{results} {}

  bool read(const Area& area, Image& image) {
    constexpr uint8_t kReadArea = 0x3B;
    const uint8_t request[] = {kReadArea, area.index, area.isBoot};
    const Answer answer = sendCommand(hDevice_, request, reply_);
    if (answer.status != 0) {
      return results_.fail(answer.result, area.failId, "fail read otp data cmd %d\n", answer.code());
    }

    const pal::MutableBytes target = area.in(image);
    pal::ByteReader in = answer.payload();
    const uint16_t size = in.u16();
    if (size != target.size() || size > in.remaining()) {
      return results_.fail(0, area.failId, "wrong command data size %d\n", size);
    }
    in.copyTo(target);
    return true;
  }

  bool find(const TagLookup& lookup, Findings& findings) {
    constexpr uint32_t kCountOffset = 6;
    constexpr uint32_t kLengthOffset = 14;
    constexpr uint32_t kDataOffset = 22;

    if (lookup.type == QEB_SNSR_TEST_TAG_EXTENDED) extendedId_ = lookup.extendedId;
    uint8_t request[9];
    pal::ByteWriter{request}.u8(QEBFW_CMD_OTPROM_TAG_FIND).u8(0).u8(lookup.type).u8(1).u8(0).u32(extendedId_);
    const Answer answer = sendCommand(hDevice_, request, reply_);
    if (answer.status != 0) return results_.fail(answer.result, kFailReadTag, "fail find OTP Tag %d\n", answer.code());

    pal::ByteReader in{answer.bytes};
    in.seek(kCountOffset);
    const uint32_t count = in.u32();
    if (!in.ok()) return results_.fail(0, kFailReadTag, "fail find OTP Tag %d\n", Answer::kNoStatus);
    if (count == 0) return true;
    if (lookup.copy == nullptr) {
      results_[lookup.foundValue] = 1;
      return true;
    }

    in.seek(kLengthOffset);
    const uint16_t length = in.u16();
    if (length <= lookup.headerSize) return true;
    in.seek(kDataOffset + lookup.headerSize);
    const pal::Bytes data = in.bytes((length - lookup.headerSize) & lookup.lengthMask);
    if (data.empty()) return true;  // a tag longer than its reply is as good as absent
    return results_.check((findings.*lookup.copy).assign(data), kFailMemory, "allocation fail store cal data\n");
  }

 private:
  static constexpr uint32_t kReadHeadSize = 4;  // the status and the size before the data

  joxDevice_t* hDevice_;
  Results results_;
  uint32_t extendedId_ = 0;  // a lookup of a plain tag repeats the last one
  uint8_t reply_[kReadHeadSize + QEB_SNSR_TEST_OTP_SECTOR_SIZE] = {};
};

void readThroughPatch(joxDevice_t* hDevice, const Setup& setup, Image& image, const Results& results,
                      Findings& findings) {
  static_cast<void>(unloadPatch(hDevice));
  const qebResult_t loaded = qebSnsrTestLoadInternalPatch(setup.patchId, setup.patchType, 0, hDevice);
  if (!results.check(loaded, kFailLoadPatch, "load patch error %d\n")) return;

  PatchReader reader{hDevice, results};
  for (const Area& area : {kBoot0, kBoot1, kSector0, kSector1}) {
    if ((setup.flags & area.flag) != 0 && !reader.read(area, image)) return;
  }
  for (const TagLookup& lookup : kLookups) {
    if ((setup.flags & lookup.flag) != 0 && !reader.find(lookup, findings)) return;
  }
}

// ---- Checking

void runChecks(const Setup& setup, const Image& image, const Results& results, qebSnsrTestCtx_t& ctx) {
  for (uint32_t index = 0; index < setup.checkCount; ++index) {
    const qebSnsrTestOtpCheck_t& check = setup.pChecks[index];
    qebSnsrTestOtpCheckFn_t* run = otpCheckFor(check.type);
    if (run == nullptr) {
      results.fail(QEB_RESULT_GEN_INVALID, kFailUnknownCheck, "no otp check  command support %d index=%d \n",
                   check.type, index);
      return;
    }
    const qebResult_t result = run(&check, &image, results.data(), Setup::kValueCount, &ctx);
    if (!results.check(result, kFailCheck, "error executing check command \n")) return;
  }
}

}  // namespace

void qebSnsrTestDnmOtpReadUsingPatch(joxDevice_t* hDevice, const Setup* pSetup, Image* pImage, int32_t* values,
                                     qebSnsrTestCtx_t* pCtx) {
  pal::Trace trace{kSystemExec};
  readThroughPatch(hDevice, *pSetup, *pImage, Results{{values, Setup::kValueCount}}, *pCtx);
  if (const qebResult_t result = unloadPatch(hDevice); result != QEB_RESULT_OK) {
    trace.warn("unload patch error %d\n", result);
  }
}

void qebSnsrTestDnmOtpCollDataToLog(const Image* pData, qebSnsrTestCtx_t* pCtx) {
  pal::Trace trace{kSystemExec};
  if (pData == nullptr) return trace.warn("pData is null\n");
  if (pCtx == nullptr) return trace.warn("sensor test context is null\n");
  pal::ByteWriter out = appendRecord(*pCtx, QEB_SNSR_TEST_RECORD_OTP, sizeof(uint32_t) + sizeof(Image));
  out.u32(sizeof(Image));
  for (const uint32_t word : pData->words) out.u32(word);
}

uint16_t qebSnsrTestDnmOtpCRC(const Setup* pSetup) {
  Crc16 crc;
  crc.u32(pSetup->flags).u32(pSetup->patchId).u32(pSetup->patchType).u8(pSetup->checkCount);
  for (const qebSnsrTestOtpCheck_t& check : pSetup->checks()) {
    crc.u16(check.resultIndex).u8(check.type).u8(check.searchFlags).u16(check.size);
    if (check.type == QEB_SNSR_TEST_OTP_VERIFY_SN_NON_ZERO || check.type == QEB_SNSR_TEST_OTP_READ_CAL_REV) continue;
    // The size is taken as bytes even where it counts words; stations know the resulting values.
    crc.bytes(check.data.first(std::min<size_t>(check.size, check.data.size())));
  }
  return crc.value();
}

qebResult_t qebSnsrTestDnmOtp(joxDevice_t* hDevice, const qebSnsrTestSectHdr_t* hTestInfo, qebSnsrTestBin_t* pBin,
                              qebSnsrTestCtx_t* pCtx) {
  pal::Trace trace{kSystemExec};
  QEB_TRY(trace, beginSection(trace, hDevice, hTestInfo, pBin, pCtx, kNoJoxExText));
  const auto& setup = setupOf<Setup>(hTestInfo);
  pCtx->lnaOffsetTag.reset();
  pCtx->pgaOffsetTag.reset();
  pCtx->hpfBaselineTag.reset();

  int32_t values[Setup::kValueCount] = {qebSnsrTestDnmOtpCRC(&setup)};
  const Results results{values};
  Image image{};
  if ((setup.flags & Setup::kUsePatch) != 0) {
    qebSnsrTestDnmOtpReadUsingPatch(hDevice, &setup, &image, values, pCtx);
  } else {
    readDirectly(hDevice, setup, image, results);
  }

  // An area that the firmware refused leaves no result code. What was read is still worth a look; the fail id alone
  // fails the unit.
  if (values[kValueResult] == QEB_RESULT_OK) {
    if (pCtx->logs(QEB_SNSR_TEST_LOG_DETAILS)) qebSnsrTestDnmOtpCollDataToLog(&image, pCtx);
    runChecks(setup, image, results, *pCtx);
  }
  return trace.leave(finishSection(pBin, *pCtx, values));
}
