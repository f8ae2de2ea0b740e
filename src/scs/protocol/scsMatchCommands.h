// Sessions of sensors that match on chip. The library keeps no state about them: the order of calls is the caller's.
#pragma once

#include "scs/protocol/scsCommand.h"

// What the caller's buffers must hold, in bytes.
inline constexpr uint32_t SCS_AUTH_KEY_SIZE = 32;  // the PEK and the TUID
inline constexpr uint32_t SCS_AUTH_DATA_MAX_SIZE = 4096;
inline constexpr uint32_t SCS_TEMPLATE_MAX_SIZE = 16644;
inline constexpr uint32_t SCS_TEMPLATE_RECORD_MAX_SIZE = 16588;  // the enrollment status and the extra data

struct scsMocStatInfo_t {
  uint16_t values[7];
};

struct scsStatusDbgInfo_t {
  uint32_t valueA;
  uint32_t valueB;
  uint16_t dataLength;  // 0 when the sensor sent no debug information
  uint8_t data[32];
};

// Starts an authentication and tells its session id.
JOX_API qebResult_t scsSensorAuthSessionStart(scsSensor_t* hSensor, uint8_t param1, uint32_t param2, uint32_t param3,
                                              uint32_t param4, uint16_t param5, uint32_t addDataLength,
                                              const uint8_t* pAddData, uint32_t* pSessionId);

// Polls an authentication. The statistics are filled when they are asked for and the sensor has some.
JOX_API qebResult_t scsSensorAuthSessionStatusGet(scsSensor_t* hSensor, uint32_t withStatistics, uint32_t sessionId,
                                                  uint16_t* pSessionStatus, uint16_t* pParam,
                                                  scsMocStatInfo_t* pMocStatInfo);

// Reads the outcome of an authentication. An item that the reply lacks, or that follows a malformed one, reads as 0.
JOX_API qebResult_t scsSensorAuthSessionResultGet(scsSensor_t* hSensor, uint32_t sessionId, uint32_t* pUsrObjId,
                                                  uint32_t* pScore, uint32_t* pMatcherRetCode, uint32_t* pPekSize,
                                                  uint16_t* pTemplateIndex, uint16_t* pTemplateId, uint8_t* pPek,
                                                  uint32_t* pTuidSize, uint8_t* pTuid, uint16_t* pTemplateObjId);

// Reads further data of an authentication, of the given type.
JOX_API qebResult_t scsSensorAuthSessionDataGet(scsSensor_t* hSensor, uint32_t sessionId, uint32_t dataType,
                                                uint16_t paramLength, const uint8_t* pParamData,
                                                uint16_t* pAuthDataSize, uint8_t* pAuthData);

// Starts an enrollment. *pSessionId is sent, and replaced by the sensor's.
JOX_API qebResult_t scsSensorEnrollSessionStart(scsSensor_t* hSensor, uint32_t enrollParam, uint32_t* pSessionId);

// Polls the running enrollment.
JOX_API qebResult_t scsSensorEnrollSessionStatusGet(scsSensor_t* hSensor, uint16_t* pSessionStatus, uint16_t* pParam,
                                                    scsStatusDbgInfo_t* pStatusDbgInfo);

// End a session.
JOX_API qebResult_t scsSensorAuthSessionFinish(scsSensor_t* hSensor, uint32_t sessionId);
JOX_API qebResult_t scsSensorEnrollSessionFinish(scsSensor_t* hSensor, uint32_t sessionId);

// Has the sensor update a template. The size of anything that the reply lacks is 0. The last two may be null.
JOX_API qebResult_t scsSensorTemplateUpdate(scsSensor_t* hSensor, uint16_t inTemplLength, const uint8_t* pInTemplData,
                                            uint16_t* pOutTemplDataSize, uint8_t* pOutTemplData,
                                            uint16_t* pEnrollmentStatusSize, uint8_t* pEnrollmentStatus,
                                            uint32_t* pExtraDataSize, uint8_t* pExtraData);
