// The sections that examine the chip, and have test patches measure inside it.
#pragma once

#include "joxSensorTest/executionEngine/qebSnsrTestSection.h"

// Housekeeping: the context's cleanup and test value, the sensor information record, the software baseline's check.
JOX_API qebSnsrTestSectFn_t qebSnsrTestGenericCmd;

// Reports what the sensor says it is, and notes its flex id in the context.
JOX_API qebSnsrTestSectFn_t qebSnsrTestValSnsrType;

// Reports the id of each mask layer of the chip, and their CRC.
JOX_API qebSnsrTestSectFn_t qebSnsrTestDnmLayId;

// Reports the sensor's customer and project id if the setup lists that pair, else zeros.
JOX_API qebSnsrTestSectFn_t qebSnsrTestValCustIDTag;
JOX_API uint16_t qebSnsrTestValCustIDTagCRC(const qebSnsrTestCustIdSetup_t* pSetup);

// Reads the OTP, keeps its calibration tags in the context, and runs the setup's checks on it.
JOX_API qebSnsrTestSectFn_t qebSnsrTestDnmOtp;
JOX_API uint16_t qebSnsrTestDnmOtpCRC(const qebSnsrTestOtpSetup_t* pSetup);

// Has the module-test patch verify the firmware ROM.
JOX_API qebSnsrTestSectFn_t qebSnsrTestRomChcksum;
JOX_API uint16_t qebSnsrTestRomChcksumCRC(const qebSnsrTestRomChcksumSetup_t* pSetup);

// Sends a patch that runs on receipt and answers in the reply to its own download: memory tests, OTP diagnostic.
JOX_API qebSnsrTestSectFn_t qebSnsrTestAutoRunPatch;
JOX_API uint16_t qebSnsrTestAutoRunPatchCRC(const qebSnsrTestAutoRunPatchSetup_t* pSetup);

// Loads a patch, has it measure, and reports words of its result block.
JOX_API qebSnsrTestSectFn_t qebSnsrTestAtePatch;
JOX_API uint16_t qebSnsrTestAtePatchCRC(const qebSnsrTestAtePatchSetup_t* pSetup);

// Drives a patch in the area sensor's boot loader. Unlike the others it fails, without a result record, if the sensor
// cannot be spoken to.
JOX_API qebSnsrTestSectFn_t qebSnsrTestBldrAtePatch;
JOX_API uint16_t qebSnsrTesBldrAtePatchCRC(const qebSnsrTestBldrAtePatchSetup_t* pSetup);

// One command to such a patch. A failure to send, or a status other than 0, is noted in values 1 and 2; only the first
// is returned.
JOX_API qebResult_t sendBldrAtePatchCommand(joxDevice_t* hDevice, const uint8_t* command, uint32_t commandLength,
                                            uint32_t replyCapacity, uint8_t* reply, uint32_t* replyLength,
                                            int32_t* values, uint32_t failId);

// Does nothing.
JOX_API void qebSnsrTestGubrinBldrPatchDummyFunction();
