// The device's copy of the last configuration reply, and the time-slot table inside it.
#pragma once

#include <jox/qebTypes.h>

#include <cstdint>

struct scsSensor_t;
struct scsSensorDevice_t;

// Both hand out the device's own bytes, which the next reply replaces.
JOX_API qebResult_t scsSensorGetTimeSlotTable(scsSensor_t* hSensor, uint8_t** ppTable, uint32_t* pSize);
JOX_API qebResult_t scsSensorGetCfgReplyData(scsSensor_t* hSensor, uint8_t** ppData, uint32_t* pSize);

// Keeps a copy of a reply in the device and records where its table is. A malformed reply changes nothing.
JOX_API qebResult_t scsPelloryParseConfigReply(scsSensorDevice_t* pDevice, const qebBlobData_s* pReply);

// Locates the table in a reply of the device's product family, without copying.
JOX_API qebResult_t scsFindTsTblInConfigReply(scsSensorDevice_t* pDevice, const qebBlobData_s* pReply,
                                              qebBlobData_s* pTable);
