// What can be asked of an OTP image: searches in its tag chains, and the checks that a setup lists.
#pragma once

#include "joxSensorTest/executionEngine/qebSnsrTestSection.h"

// Search one chain for a tag with a good checksum that fits the wanted tag, or that begins with the expected words.
// They give QEB_RESULT_GEN_NO_MATCH if there is none. The header's index is optional.
JOX_API qebResult_t qebSnsrTestDnmMatchOtpTagHdr(const uint32_t* pArea, uint32_t wordCount,
                                                 const qebSnsrTestOtpTagSpec_t* pSpec, bool reverse,
                                                 uint16_t* pHeaderIndex);
JOX_API qebResult_t qebSnsrTestDnmMatchOtpTag(const uint32_t* pArea, uint32_t wordCount, const uint32_t* pExpected,
                                              uint16_t expectedCount, bool reverse);

// A check stores its values from its result index on, as far as there is room. It cannot fail: a tag that is missing
// is reported as a 0 in the check's first value.
using qebSnsrTestOtpCheckFn_t = qebResult_t(const qebSnsrTestOtpCheck_t* pCheck, const qebSnsrTestOtpImage_t* pImage,
                                            int32_t* values, uint32_t valueCount, qebSnsrTestCtx_t* pCtx);

// 1 or 0.
JOX_API qebSnsrTestOtpCheckFn_t qebSnsrTestDnmVerifyOtpTag;
JOX_API qebSnsrTestOtpCheckFn_t qebSnsrTestDnmVerifyOtpTagHdr;
JOX_API qebSnsrTestOtpCheckFn_t qebSnsrTestDnmVerifyOtpBootSnNonZero;
// The field.
JOX_API qebSnsrTestOtpCheckFn_t qebSnsrTestDnmVerifyOtpBootField;
JOX_API qebSnsrTestOtpCheckFn_t qebSnsrTestDnmVerifyOtpSectField;
// Found, SNR, signal, noise. Without the tag, the SNR is that of boot area 1.
JOX_API qebSnsrTestOtpCheckFn_t qebSnsrTestDnmReadSNROtpTag;
// Found, flex id, configuration version, calibration version.
JOX_API qebSnsrTestOtpCheckFn_t qebSnsrTestDnmReadCalRevOtpTag;
// Customer id and project id, with no flag before them.
JOX_API qebSnsrTestOtpCheckFn_t qebSnsrTestDnmReadProdIdTag;
// Found, level without and with the stimulus, gain, the difference of the levels.
JOX_API qebSnsrTestOtpCheckFn_t qebSnsrTestDnmReadSCMWOFOtpTag;
JOX_API qebSnsrTestOtpCheckFn_t qebSnsrTestDnmReadWOFOtpTag;
// Found, software revision, configuration revision. Also keeps the tag in the context.
JOX_API qebSnsrTestOtpCheckFn_t qebSnsrTestDnmReadMtInfoOtpTag;

// Fills the image, and the context's tag copies, through the setup's patch. Failures are noted in values 1 and 2.
JOX_API void qebSnsrTestDnmOtpReadUsingPatch(joxDevice_t* hDevice, const qebSnsrTestOtpSetup_t* pSetup,
                                             qebSnsrTestOtpImage_t* pImage, int32_t* values, qebSnsrTestCtx_t* pCtx);

// Writes the whole image as one record.
JOX_API void qebSnsrTestDnmOtpCollDataToLog(const qebSnsrTestOtpImage_t* pData, qebSnsrTestCtx_t* pCtx);

namespace snsrTest {

// The function for a check type, or null.
qebSnsrTestOtpCheckFn_t* otpCheckFor(uint8_t type);

}  // namespace snsrTest
