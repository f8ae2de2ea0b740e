// What the sensor sees, short of an image: the finger state, events and statistics.
#pragma once

#include "scs/protocol/scsCommand.h"

enum : uint8_t {
  SCS_FINGER_STATE_UNKNOWN = 0,
  SCS_FINGER_STATE_ABSENT = 1,
  SCS_FINGER_STATE_DETECTED = 2,
  SCS_FINGER_STATE_PRESENT = 3,
};

// Event types.
enum : uint8_t {
  SCS_EVENT_FINGER_DOWN = 1,
  SCS_EVENT_FINGER_UP = 2,
};

struct scsEventConfig_t {
  uint32_t word0;
  uint32_t word1;
  uint32_t word2;
  uint16_t half0;
  uint16_t eventNumber;  // where the next read starts
};

struct scsEventRecord_t {
  uint8_t type;
  uint32_t value;
};
static_assert(sizeof(scsEventRecord_t) == 8);

// Reads the finger state. A malformed reply gives SCS_FINGER_STATE_UNKNOWN, not a failure.
JOX_API qebResult_t scsSensorGetFingerStatus(scsSensor_t* hSensor, uint8_t* pFingerState);

// Chooses the event types that the sensor reports; an empty list ends the reports.
JOX_API qebResult_t scsSensorEventConfig(scsSensor_t* hSensor, const uint8_t* pEventTypes, uint32_t count,
                                         scsEventConfig_t* pConfig);

// Reads up to *pCount events that follow those already read, and tells how many it got and how many still wait.
JOX_API qebResult_t scsSensorEventRead(scsSensor_t* hSensor, scsEventRecord_t* pEvents, uint32_t* pCount,
                                       uint32_t* pPending);

// Writes the statistics of the sensor's last frame selection to the log.
JOX_API qebResult_t scsSensorIfsStatsGet(scsSensor_t* hSensor);

// Switches the driver's navigation mode on for 1, off for any other value.
JOX_API qebResult_t scsSensorEnableOrDisableNavigationMode(scsSensor_t* hSensor, uint32_t enable);

// No supported firmware has these commands: they answer "not implemented" and send nothing.
JOX_API qebResult_t scsSensorGetNavState(scsSensor_t* hSensor, void* pNavState);
JOX_API qebResult_t scsSensorGetNavStateV2(scsSensor_t* hSensor, qebBlobData_s* pNavBlob);
JOX_API qebResult_t scsSensorSetLED(scsSensor_t* hSensor, const void* pLedParams);
