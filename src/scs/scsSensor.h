// The sensor handle, and the reference-counted device record behind it that holds all state about one sensor.
#pragma once

#include <jox/qebTypes.h>

#include <cstdint>

#include "pal/os/palBytes.h"
#include "pal/os/palOwners.h"
#include "pal/os/palSync.h"
#include "scs/calibration/scsBaseline.h"
#include "scs/scsDebug.h"
#include "scs/scsFwVersion.h"

struct calResults_t;
struct palSensor;
struct scsCalParams_t;
struct scsCmdUserData_t;
struct scsHostStorage_t;
struct scsPatchDesc_t;
struct scsPrintConfig_t;
struct scsReplyData_t;
struct scsSecMgmtPairState_t;
struct scsSubsystem_t;
struct scsTLSClntCtx_t;
struct scsUpdateContext_t;

enum scsProductFamily_t : uint32_t {
  SCS_PRODUCT_FAMILY_UNKNOWN = 0,
  SCS_PRODUCT_FAMILY_PELLORY = 1,  // rows after GET_PRINT
  SCS_PRODUCT_FAMILY_LURVIK = 2,   // whole frames
};

// The driver product that wants the expected reply length in front of every request.
inline constexpr uint16_t SCS_ID_PRODUCT_PREFIXED = 80;
inline constexpr uint32_t SCS_SILICON_VERSION_UNKNOWN = 0xFFFFFFFF;
inline constexpr uint32_t SCS_PATCH_PHASE_UNKNOWN = 0xFFFFFFFF;
inline constexpr uint32_t SCS_FULL_SENSITIVITY = 100;  // of finger detection, in percent

// Which patch the sensor holds.
struct scsPatchInfoCache_t {
  uint32_t phaseMask;  // 0: none; SCS_PATCH_PHASE_UNKNOWN: one that the patch loader did not send
  uint32_t patchId;
  uint8_t level;
};

// The last GET_PRINT command, as its encoder recorded it.
struct scsGetPrintRecord_t {
  uint32_t lineLength;
  uint32_t swipeSpeed;
  uint32_t printCfgItem7;
  uint32_t soClock;
  uint32_t bitDepth;
  uint8_t* pGpCmdData;  // the last request that asked to be kept, without its id byte
  uint32_t gpCmdDataLen;
};

// Receives the payload of a reply and the result that its status word maps to.
using scsReplyCallback_t = qebResult_t (*)(scsReplyData_t* pReplyData, qebResult_t result, scsCmdUserData_t* pUserData);
using scsReplyParser_t = qebResult_t (*)(const uint8_t* pRequest, uint8_t* pReply, uint32_t replyLength,
                                         scsReplyCallback_t callback, scsCmdUserData_t* pUserData);

// All zero when allocated. Only refCount and the session have a lock: callers serialize the operations on a sensor.
struct scsSensorDevice_t {
  palSensor* hPalSensor;
  uint32_t refCount;  // guarded by the subsystem's refCountLock
  scsSubsystem_t* pSubsystem;
  pal::Buffer<char> pDeviceName;

  // From the driver, read once.
  uint32_t bFirstTimeInitDone;
  uint32_t drvVersion[4];
  uint16_t idProduct;
  uint16_t idVendor;
  uint8_t cmdProtocolVer;
  uint8_t transport;  // PAL_TRANSPORT_SPI or another
  scsReplyParser_t parseReply;

  // From the firmware, at every start-up.
  pal::Owned<scsFwVersion_t> pFwVersion;
  pal::Owned<scsFwExtVersion_t> pFwExtVersion;
  uint32_t bFwExtExists;
  scsProductFamily_t productFamily;
  uint32_t siliconVersion;
  uint32_t bFlashless;
  uint32_t bHostKeyOwnership;        // 0: owned with a pre-shared key
  uint32_t bRawPartitionMissing;     // flash-less, and no host partition in the settings
  uint32_t bPairingLossReported;     // that the settings lost the pairing, until a session is made again
  uint32_t bPairingRefusalReported;  // that the sensor refuses the kept pairing, likewise
  uint32_t bPairingAbandoned;        // a pairing failed, and start-up has not found the sensor in its firmware since

  // The module variant and the keys of its default print configuration.
  uint32_t flexId;
  uint32_t soClock;
  uint32_t swipeSpeed;
  uint32_t bitDepth;
  uint32_t projectId;
  const char* pFlexName;
  scsPrintConfig_t* pDefaultPrintConfig;  // owned, unless it is all ones

  // Patches and storage.
  const scsPatchDesc_t* const* pPatchConfigList;
  pal::Owned<scsPatchInfoCache_t> pPatchInfoCache;
  uint32_t bRunPatchWasLoaded;
  scsHostStorage_t* pHostStorage;
  pal::Buffer<> cachedPartitionData;  // of partition 6

  // The secure session.
  scsTLSClntCtx_t* pSSLClntCtx;  // guarded by hSSLLock
  palCriticalSection_t hSSLLock;

  // Encryption and signing of fingerprint data.
  uint32_t bFpEncryptOn;
  uint8_t fpEncKey[32];
  uint8_t fpEncIv[32];
  uint8_t fpSignKey[32];
  uint8_t fpSignValue[32];
  void* hFpSign;

  // The running capture.
  scsGetPrintRecord_t getPrint;
  uint32_t lastGetPrintWord;    // the line length of the last GET_PRINT request on the wire, 0 before the first
  qebBlobData_s configReply;    // owned
  qebBlobData_s timeSlotTable;  // points into configReply
  uint8_t* pFpBuffer;           // the caller's
  uint32_t fpBufferSize;
  uint32_t fpBufferMode;
  uint32_t useInterruptEndpoint;
  uint32_t rxRepeat;     // how often each line is sampled for averaging
  uint16_t frameNumber;  // the next frame to read
  uint16_t eventNumber;  // the next event to read

  // Finger detection.
  uint32_t wovarLevelLow;
  uint32_t wovarLevelHigh;
  uint32_t fdetectSensitivity;  // percent

  // Calibration.
  scsBaselineInfo_t baselineInfo;
  uint32_t baselineVariance;
  scsCalParams_t* calParams;  // owned
  calResults_t* hCalResults;  // owned
  uint32_t calMode;           // 0 unless a calibration is starting
  uint32_t offsetCalDone;
  uint32_t recalibrationStatus;
  uint32_t bWof2CalibSucceeded;
  uint32_t wof2_thresh;
  uint32_t wof2_threshz1;
  uint32_t bScmWofCalibSucceeded;
  uint32_t scmWoeWof2_thresh;
  uint32_t scmWoeWof2_threshz1;
  uint8_t scmWof_thresh;
};

using scsSensorEventCallback_t = void (*)(uint32_t eventType, uint32_t eventStatus, uint32_t reserved,
                                          void* eventContext);

// What every sensor operation takes. It belongs to whoever opened the sensor and holds one device reference.
struct scsSensor_t {
  scsSensorDevice_t* pSensorDevice;  // guarded by the subsystem's refCountLock
  scsSubsystem_t* pSubsystem;
  scsSensorEventCallback_t eventCallback;
  void* eventContext;
  uint32_t eventType;
  scsSecMgmtPairState_t* pPairState;   // between the steps of a pairing
  scsUpdateContext_t* pUpdateContext;  // while a firmware update is pending
};

// Succeeds for a handle that has a device record.
JOX_API qebResult_t scsSensorValidate(const scsSensor_t* hSensor);

// Makes a record with one reference and opens the named driver device for it. A failure leaves nothing behind.
JOX_API qebResult_t scsSensorDeviceAlloc(scsSubsystem_t* pSubsystem, scsSensorDevice_t** ppDevice,
                                         const char* deviceName);

// Open and close the record's driver device. Both forget the fingerprint-data keys.
JOX_API qebResult_t scsSensorDeviceStartup(scsSensorDevice_t* pDevice, const char* deviceName);
JOX_API qebResult_t scsSensorDeviceShutdown(scsSensorDevice_t* pDevice);

// Takes a reference on the handle's record. Inside the library, use scs::DeviceRef.
JOX_API qebResult_t scsSensorDeviceAcquire(scsSensor_t* hSensor, scsSensorDevice_t** ppDevice);

// Both drop a reference; the last one closes the driver device and frees the record with all it owns.
JOX_API qebResult_t scsSensorDeviceRelease(scsSensorDevice_t* pDevice);
JOX_API qebResult_t scsSensorDeviceFree(scsSensorDevice_t* pDevice);

namespace scs {

// A reference on a sensor's device record for the length of a scope.
class DeviceRef {
 public:
  explicit DeviceRef(scsSensor_t* hSensor) : error_{scsSensorDeviceAcquire(hSensor, &device_)} {}
  DeviceRef(const DeviceRef&) = delete;
  DeviceRef& operator=(const DeviceRef&) = delete;
  ~DeviceRef() {
    if (device_ != nullptr) scsSensorDeviceRelease(device_);
  }

  explicit operator bool() const { return device_ != nullptr; }
  qebResult_t error() const { return error_; }

  scsSensorDevice_t* get() const { return device_; }
  scsSensorDevice_t* operator->() const { return device_; }
  scsSensorDevice_t& operator*() const { return *device_; }

 private:
  scsSensorDevice_t* device_ = nullptr;
  qebResult_t error_;
};

}  // namespace scs
