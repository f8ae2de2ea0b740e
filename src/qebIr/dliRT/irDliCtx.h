// The handle of the swipe and frame imager: everything that one capture needs.
#pragma once

#include "pal/os/palFile.h"
#include "qebIr/dliRT/engine/qebIRstate.h"
#include "qebIr/dliRT/frame/ifsFrameSelect.h"
#include "qebIr/dliRT/irDliRT.h"
#include "qebObjects/qebObjects.h"
#include "scs/config/qebFwParam.h"
#include "scs/device/scsDeviceValues.h"

constexpr uint32_t IR_DLI_MAX_LINE_LENGTH = 1000;

enum irDliState_t : uint32_t {
  IR_DLI_COLLECTING = 0,
  IR_DLI_CAPTURED = 1,
  IR_DLI_PROCESSING = 2,
  IR_DLI_NO_IMAGE_EVENT = 16,
  IR_DLI_IMAGE_READY = IR_DLI_PROCESSING | IR_DLI_NO_IMAGE_EVENT,
};

enum irDliFrameState_t : uint32_t {
  IR_DLI_FRAME_NONE = 0,  // a swipe sensor
  IR_DLI_FRAME_AWAITING_ROW = 1,
  IR_DLI_FRAME_COLLECTING = 2,
  IR_DLI_FRAME_COMPLETE = 3,
  IR_DLI_FRAME_FINISHED = 4,
};

// Whether the sensor correlates lines by itself, and appends its results to each.
enum irDliCemMode_t : uint32_t {
  IR_DLI_CEM_OFF = 0,
  IR_DLI_CEM_INSTEAD_OF_STRIP = 1,
  IR_DLI_CEM_UNSUPPORTED = 2,
  IR_DLI_CEM_WITH_STRIP = 3,
};

enum irDliPrintMode_t : uint32_t { IR_DLI_PRINT_ENROLL = 1, IR_DLI_PRINT_REST_DETECTION = 3 };

struct irDliCtx_t {
  uint32_t flexId;
  uint32_t printMode;
  uint32_t captureFlags;
  scsSensor_t* hSensor;  // null in a replay
  const scsPrintConfigurationData_t* pReplay;
  const dliFlexInfo_t* pFlexInfo;
  scsGetPrintRecord_t printRecord;
  scsBaselineInfo_t baseline;  // a deep copy
  uint32_t baselineVariance;
  uint32_t bitReduction[2];
  uint32_t state;  // irDliState_t
  qebIrClientCallback_t clientCallback;
  qebIrClientEvent_t clientEvent;
  qebImage_t* pImage;  // null once handed out
  uint32_t imageBorrowed;

  // The stream.
  uint32_t headerLength;
  uint32_t cemMode;  // irDliCemMode_t
  qebIrSensorLagRecord_t lagRecord;
  scs::DataEncoder dataEncoder;
  pal::Owned<dliTimeslotTable_t> pTimeSlotState;
  uint8_t carry[IR_DLI_MAX_LINE_LENGTH];  // the start of a line whose rest is yet to come
  uint32_t carryLength;
  pal::Buffer<uint8_t> pLine;  // one unpacked line
  uint32_t lineBufferSize;
  bool dumpLines;
  bool directImage;

  // The engine.
  pal::Buffer<uint8_t> pPersistent;
  pal::Buffer<uint8_t> pVolatile;
  pal::Buffer<uint8_t> baselineBuffer;  // descriptor.baseline
  pal::Buffer<uint8_t> rawImage;        // buffers.rawImage
  uint32_t engineFlags;
  uint32_t directionMode;  // after the final pass, the direction found
  uint32_t speedEstimate;
  qebIrBuffers_t buffers;
  qebIrEvent_t engineEvent;
  qebIrSensorDescriptor_t descriptor;

  // The end of a swipe.
  uint32_t linesSinceCheck;
  uint32_t lowVarianceRun;
  uint32_t varianceSum;
  uint32_t varianceMax;
  uint32_t varianceMin;
  uint32_t restDetTime;  // milliseconds

  // Frames.
  irDliFrameState_t frameState;
  uint32_t frameNumber;
  uint32_t rowsCollected;  // as received, repeats included
  pal::Buffer<uint16_t> pRowMap;
  qebObjects::Image pFrameImage;
  pal::Buffer<uint16_t> pRowAccumulator;
  uint32_t repeatCount;  // how often each row is sent; 0 for once
  uint32_t repeatIndex;
  uint32_t twoD;       // lines in a frame
  uint32_t rowOffset;  // lines that precede the first row
  bool noRowRepeat;
  bool frameEventPending;
  ifsFrameSelEnv_t frameSelection;

  bool isFrameSensor() const { return pFlexInfo->rows != 1; }
  bool isOneOf(std::span<const uint16_t> flexIds) const { return std::ranges::count(flexIds, flexId) != 0; }
  qebIrState_t& engine() const { return dliRT::stateOf(pPersistent.data()); }

  // Tells the client, if there is one, and returns its answer.
  qebResult_t notify(qebIrClientEventId_t id, void* data = nullptr, int32_t* pStatus = nullptr) {
    if (clientCallback == nullptr) return QEB_RESULT_OK;
    int32_t status = 0;
    clientEvent.id = id;
    clientEvent.data = data;
    return clientCallback(&clientEvent, pStatus != nullptr ? pStatus : &status);
  }
};

// Turns the engine's events into fields of the image, states and client events. `context` is the handle.
JOX_API qebResult_t IREventCallback(qebIrEvent_t* pEvent, void* context);

// Reads the get-print command, its parameters and the time-slot table into the handle.
JOX_API qebResult_t GetCfgInfo(irDliCtx_t* h);

// Chooses the image's capacity, the engine's flags and the direction mode, and installs the baseline.
JOX_API qebResult_t SetIRInfo(irDliCtx_t* h, const qebIrOpenInfo_t* pOpenInfo, uint32_t* pCapacity,
                              uint32_t* pEngineFlags);

namespace dliRT {

inline qebResult_t invalidHandle(pal::Log& log, qebResult_t result) {
  return log.warn(result, "Invalid image reconstructor handle\n");
}

// The variant whose baseline is used whether or not it passed validation.
constexpr uint32_t kFlexIdUnvalidated = 193;

inline qebBlobData_s replayedTable(const scsPrintConfigurationData_t& replay, const dliFlexInfo_t& flex) {
  return flex.lineFormat == DLI_LINE_FORMAT_HEADER_WIDTH ? replay.configReply : replay.timeSlotTable;
}

// The room for a swipe's image.
uint32_t reconstructImageSizeSetting();

// Fills the descriptor's baseline, or drops it, and starts the frame selection of a frame sensor.
qebResult_t installBaseline(irDliCtx_t& h);

}  // namespace dliRT
