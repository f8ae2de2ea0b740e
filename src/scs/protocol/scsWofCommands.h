// Wake-on-finger: a Pellory sensor sleeps until a finger touches it.
#pragma once

#include "scs/protocol/scsCommand.h"

// The firmware's search for a gain and a threshold, and the detector settings to search with.
struct scsCalWof2Param_t {
  uint16_t replySize;  // bytes, the status word included
  uint8_t maxGain;
  uint8_t minGain;
  uint8_t startGain;
  uint8_t stepGain;
  uint8_t maxThresh;
  uint8_t minThresh;
  uint8_t pollTime;
  uint8_t debug;
  uint8_t calFlags;  // the zone: 1 for zone 0, 2 for zone 1
  uint16_t wof2Ctrl1;
  uint32_t wof2Ctrl2;
  uint32_t wof2Thresh;
  uint32_t wof2ThreshZ1;
};

// Calibrates the detector (firmware 6.3 and later) and copies the results into the caller's buffer. When the settings
// turn the detector off, nothing is sent and the results are empty.
JOX_API qebResult_t scsSensorCalWof2(scsSensor_t* hSensor, const scsCalWof2Param_t* pCalWof2Param, qebBlobData_s* pOut);

// Configures the detector from the settings and the calibration, which arms it.
JOX_API qebResult_t scsSensorWofConfigure(scsSensor_t* hSensor, uint32_t fingerDetectMode);

// Chooses the receivers that the detector listens on.
JOX_API qebResult_t scsSensorWofRxSelect(scsSensor_t* hSensor);

// Read the detector's finger state and event, and how often the capture restarted by itself. Firmware that answers
// without them leaves the outputs as they were.
JOX_API qebResult_t scsSensorWofStatusGet(scsSensor_t* hSensor, uint8_t* pFstate, uint8_t* pFevent);
JOX_API qebResult_t scsSensorAutorestartStatusGet(scsSensor_t* hSensor, uint8_t* pFFcount);
