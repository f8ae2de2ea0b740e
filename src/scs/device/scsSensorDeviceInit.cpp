// The start-up sequence. It runs at the first start and at every recovery, and picks up whatever an earlier run left.
#include <algorithm>
#include <optional>
#include <utility>

#include "dliUtil/dliFlexInfo.h"
#include "pal/os/palFile.h"
#include "pal/os/palSettings.h"
#include "pal/os/palTime.h"
#include "scs/config/scsPrintConfig.h"
#include "scs/device/deviceAccess.h"
#include "scs/device/scsFlash.h"
#include "scs/device/scsFlexId.h"
#include "scs/device/scsHandshakes.h"
#include "scs/device/scsIdentity.h"
#include "scs/device/scsLifecycle.h"
#include "scs/device/scsPatch.h"
#include "scs/device/scsServices.h"
#include "scs/protocol/scsStorageCommands.h"
#include "scs/protocol/scsSystemCommands.h"
#include "scs/security/scsFpCrypt.h"
#include "scs/security/scsHostPart.h"
#include "scs/security/scsSharedSecret.h"
#include "scs/security/scsTLS.h"

using scs::kSystemGeneral;

namespace {

constexpr pal::Setting<bool> kResetLog{pal::kKeyDbg, "resetLog", false};

// How the firmware last started, and why.
struct StartInfo {
  uint8_t startType;
  uint8_t resetType;
  uint32_t startStatus;
  uint32_t sanityPanic;
  uint32_t sanityCode;
  uint32_t resetNvInfo[SCS_RESET_NV_INFO_WORDS];
};

// Best effort: start-up never fails over its diary.
void appendToResetLog(const pal::Log& log, const StartInfo& info) {
  if (!kResetLog.read()) return;
  char path[PAL_MAX_PATH] = {};
  uint32_t size = sizeof(path);
  if (palGetPersistentDataStringValue(pal::kKeyDbg, "resetLogFilePath", "", 1, path, &size) != QEB_RESULT_OK) return;
  if (path[0] == '\0') return;

  log.warn("reset Log Path is %s\n", path);
  const pal::File file{palFileOpen(path, "a")};
  if (!file) return;
  char now[32] = {};
  palGetDateTimeString(now, sizeof(now), 0);
  palFprintf(file.get(),
             "Time: %s\nstart_type = %d \nreset_type = %d \nstart_status = 0x%08x \nsanityPanic = 0x%08x \n"
             "sanityCode = 0x%08x\n\n",
             now, info.startType, info.resetType, info.startStatus, info.sanityPanic, info.sanityCode);
  for (uint32_t i = 0; i < SCS_RESET_NV_INFO_WORDS; ++i) {
    palFprintf(file.get(), "reset_nvinfo[%d] = %x\n", i, info.resetNvInfo[i]);
  }
}

// One run of the sequence. Its steps log in the name of the entry point.
class StartUp {
 public:
  StartUp(scsSensor_t* sensor, scsSensorDevice_t& device, pal::Log& log)
      : sensor_{sensor}, device_{device}, log_{log} {}

  qebResult_t run(bool skipModuleId) {
    settingsFailed_ = false;
    QEB_TRY_OR(log_, warn, scsCheckHostSecrets(), "The host's secrets cannot be read from the settings: %s\n");
    QEB_TRY_OR(log_, warn, DeviceInitConfig(sensor_), "DeviceInitConfig failed with return value %s\n");
    QEB_CHECK(reconcileSession());
    QEB_CHECK(identify());

    const uint8_t secureState = _scsSensorGetSecureState(&device_);
    if (secureState == SCS_SECURE_STATE_UNKNOWN) {
      log_.status("Sensor security state is unknown, need to reset sensor's ownership.\n");
      return QEB_RESULT_SENSOR_NO_SECURE_SESSION;
    }
    log_.status("sensor security state - %d.\n", secureState);
    if (scs::inBootLoader(device_)) {
      log_.status("Sensor is in Boot Loader mode\n");
      return leaveBootLoader() ? run(skipModuleId) : QEB_RESULT_OK;
    }
    device_.bPairingAbandoned = 0;

    if (isPellory() && device_.transport == PAL_TRANSPORT_SPI) {
      QEB_TRY_OR(log_, error, scsSensorSetIdleTimer(sensor_, 0), "scsSensorSetIdleTimer failed with status: %s \n");
    }
    QEB_CHECK(logStartInfo());
    if (scs::isOwned(secureState)) QEB_CHECK(readFwExtVersion());
    QEB_CHECK(loadPatches());
    if (device_.pHostStorage == nullptr) {
      QEB_TRY_OR(log_, warn, scsSensorStorageOpen(sensor_), "scsSensorStorageOpen failed with status: %s\n");
    }
    // Keys out of reach are not lost: the sensor keeps its owner, and is served over the plain link meanwhile. Nor is
    // one whose keys are lost left unknown: until its ownership has been given up it is served over the plain link too.
    qebResult_t session = QEB_RESULT_OK;
    if (scs::isOwned(secureState) && !keysOutOfReach_) session = enterSession();
    if (session != QEB_RESULT_OK && session != QEB_RESULT_SENSOR_NO_SECURE_SESSION) return session;

    // An unowned sensor, also one without flash, is served over the plain link until it is paired.
    if (device_.siliconVersion == SCS_SILICON_VERSION_UNKNOWN) {
      QEB_TRY_OR(log_, warn, DetermineSiliconVersion(sensor_), "DetermineSiliconVersion failed with status: %s\n");
    }
    if (!skipModuleId) QEB_CHECK(identifyModule());
    QEB_TRY_OR(log_, warn, scsSensorSetDefaultPrintConfiguration(sensor_),
               "scsSensorSetDefaultPrintConfiguration failed with status: %s\n");
    return session;
  }

  // Whether the last run found an owned sensor without flash whose keys the settings did not give.
  bool settingsFailed() const { return settingsFailed_; }

  // Said once for each loss: the sensor is unpaired and paired again, and the inits on the way find it lost too.
  void reportLostPairing() {
    if (std::exchange(device_.bPairingLossReported, 1) != 0) return;
    log_.warn("The pairing kept in %s could not be read, so the sensor is paired anew\n", pal::kSettingsFile);
  }

 private:
  bool isPellory() const { return device_.productFamily == SCS_PRODUCT_FAMILY_PELLORY; }

  // Only pairing and the update have work for the boot loader. A sensor that one of them left there when it failed
  // would otherwise come back to it at every reset of a recovery, and never capture, so its next reset is to start
  // the firmware. One that a failed pairing left there, as when the link failed as the pairing gave up, is restarted
  // into its firmware at once, and started there: the pairing is made once more, or the sensor is served over the
  // plain link, and either needs to know whether the sensor is owned by keys that no file holds. (One found there at
  // the first start, such as after an update that was cut short, is left to the update.) True after that restart.
  bool leaveBootLoader() {
    if (sensor_->pPairState != nullptr || sensor_->pUpdateContext != nullptr) return false;
    // A failure is logged, and the recovery's resets go on in the boot loader.
    if (scs::restartIntoFirmware(sensor_) != QEB_RESULT_OK || device_.bPairingAbandoned == 0) return false;
    device_.bPairingAbandoned = 0;
    log_.status("Restarting the sensor into its firmware.\n");
    qebResult_t result = scsSensorHardReset(sensor_);
    if (result == QEB_RESULT_OK) result = scsSensorRemount(sensor_);
    if (result == QEB_RESULT_OK) return true;
    log_.warn("The restart into the firmware failed with return value %s\n", DbgQebResult(result));
    return false;
  }

  // A reset ends the sensor's side of a session only; the host's side is then kept for resumption.
  qebResult_t reconcileSession() {
    const bool hostInSession = scsTLSIsInSecureSession(&device_) == 1;
    uint8_t sensorInSession = 0;
    QEB_TRY_OR(log_, warn, scsSensorTLSGetSessionStatus(sensor_, &sensorInSession),
               "scsSensorTLSGetSessionStatus failed with return value: %s\n");
    if (sensorInSession != 0 && !hostInSession) {
      return log_.warn(QEB_RESULT_SENSOR_MALFUNCTION, "Sensor is in secure session but host is not.\n");
    }
    if (hostInSession && sensorInSession == 0) {
      QEB_TRY_OR(log_, warn, scsTLSSuspendSession(&device_, 0), "scsTLSSuspendSession failed with return value: %s\n");
    }
    return QEB_RESULT_OK;
  }

  qebResult_t identify() {
    if (device_.bFirstTimeInitDone == 0) {
      QEB_TRY_OR(log_, warn, scsSensorDeviceFirstTimeInit(&device_),
                 "scsSensorDeviceFirstTimeInit failed with return value %s\n");
      device_.bFirstTimeInitDone = 1;
    }
    QEB_TRY_OR(log_, error, scs::unloadPatch(sensor_), "scsSensorUnloadPatch failed with status: %s \n");
    const std::optional<scsFwVersion_t> last = device_.pFwVersion ? std::optional{*device_.pFwVersion} : std::nullopt;
    QEB_CHECK(scs::refreshVersion(sensor_));
    takeVersion();
    if (lowersTheLink() || (last && !sameStanding(*last, *device_.pFwVersion))) QEB_CHECK(confirmVersion());
    if (lostPairingSeen_) reportLostPairing();
    return QEB_RESULT_OK;
  }

  // The version comes in clear, and one bit of it would pick the plain link or cost the pairing, or have the sensor's
  // images taken for another kind (the flash flag tells an area sensor that builds them itself): where it says so, or
  // says otherwise than at the last start, it has to say it twice. A second read that keeps the session wins, since a
  // sensor that is not owned fails the session that is tried on it; two that lower it in different ways are a fault of
  // the link, which the recovery mends.
  qebResult_t confirmVersion() {
    const scsFwVersion_t first = *device_.pFwVersion;
    QEB_CHECK(scs::refreshVersion(sensor_));
    takeVersion();
    if (!lowersTheLink() || sameStanding(first, *device_.pFwVersion)) return QEB_RESULT_OK;
    return log_.warn(QEB_RESULT_SENSOR_MALFUNCTION,
                     "The sensor's version record changed between two reads: the link spoiled one of them.\n");
  }

  // What the start makes of the version last read. A sensor without flash whose pairing the settings lack is judged
  // at every start, never by an earlier read: a record that said so once must not keep the session away for good.
  void takeVersion() {
    const scsFwVersion_t& version = *device_.pFwVersion;
    device_.productFamily =
        static_cast<scsProductFamily_t>(scsSensorGetProductFamilyByProductType(version.productType));
    device_.bFlashless = (version.flags & SCS_FW_FLAG_HAS_FLASH) == 0;
    device_.bHostKeyOwnership = (version.flags & SCS_FW_FLAG_PSK_OWNERSHIP) == 0;
    // Where the settings cannot be stored, the pairing kept in them cannot be read either; it is not lost.
    keysOutOfReach_ = device_.bFlashless == 1 && !pal::settingsCanBeStored();
    device_.bRawPartitionMissing = 0;
    lostPairingSeen_ = false;
    if (isPellory() && device_.bFlashless == 1) {
      if (!keysOutOfReach_ && scs::settingsLackHostPartition(sensor_)) {
        // A sensor owned by a key pair counts as unowned from now on, until it has been paired again.
        const uint8_t secureState = _scsSensorGetSecureState(&device_);
        if (secureState == SCS_SECURE_STATE_RSA || secureState == SCS_SECURE_STATE_ECC) lostPairingSeen_ = true;
        device_.bRawPartitionMissing = 1;
      }
      log_.status("The sensor is flash-less.\n");
    }
  }

  // Whether the start would serve the sensor without a session, or give its ownership up, on this version: it says
  // that the sensor is unowned, its state unknown or in its boot loader, or has no flash while the settings hold no
  // pairing for it.
  bool lowersTheLink() const { return !scs::isOwned(_scsSensorGetSecureState(&device_)) || scs::inBootLoader(device_); }

  // The fields of the version that decide how the sensor is served.
  static bool sameStanding(const scsFwVersion_t& a, const scsFwVersion_t& b) {
    return a.flags == b.flags && a.securityState == b.securityState && a.productType == b.productType &&
           std::ranges::equal(a.serialNumber, b.serialNumber);
  }

  qebResult_t logStartInfo() {
    StartInfo info{};
    QEB_TRY_OR(log_, warn,
               scsSensorGetStartInfo(sensor_, &info.startType, &info.resetType, &info.startStatus, &info.sanityPanic,
                                     &info.sanityCode, info.resetNvInfo),
               "scsSensorGetStartInfo failed with return value %s\n");
    log_.status(
        " ** STARTINFO ** start_type = %d \nreset_type = %d \nstart_status = 0x%08x \nsanityPanic = 0x%08x \n"
        "sanityCode = 0x%08x\n",
        info.startType, info.resetType, info.startStatus, info.sanityPanic, info.sanityCode);
    for (uint32_t i = 0; i < SCS_RESET_NV_INFO_WORDS; ++i) {
      log_.status(" reset_nvinfo[%d] = 0x%08x\n", i, info.resetNvInfo[i]);
    }
    appendToResetLog(log_, info);
    return QEB_RESULT_OK;
  }

  qebResult_t readFwExtVersion() {
    if (device_.bFlashless == 1 || device_.pFwExtVersion) return QEB_RESULT_OK;
    log_.status("Fill the FW extension version.\n");

    scsFwPartInfo_t info{};
    if (const qebResult_t result = scsSensorStorageFWPartInfoGet(sensor_, SCS_PARTITION_FW_EXT, &info);
        result != QEB_RESULT_OK) {
      log_.warn("scsSensorStorageFWPartInfoGet failed with return value: %s\n", DbgQebResult(result));
      device_.bFwExtExists = 0;
      const bool noUsableExtension =
          result == QEB_RESULT_GEN_OBJECT_DOESNT_EXIST || result == QEB_RESULT_GEN_SIGNATURE_VERIFICATION_FAILED;
      return noUsableExtension ? QEB_RESULT_OK : result;
    }
    device_.pFwExtVersion = pal::make<scsFwExtVersion_t>();
    if (!device_.pFwExtVersion) return log_.outOfMemory();
    *device_.pFwExtVersion = {.major = info.major, .minor = info.minor, .build = info.build};
    device_.bFwExtExists = 1;
    return QEB_RESULT_OK;
  }

  qebResult_t loadPatches() {
    const void* list = nullptr;
    QEB_TRY_OR(log_, warn, scsSensorFindPatchConfigList(&device_, &list),
               "scsSensorFindPatchConfigList failed with return value %s\n");
    device_.pPatchConfigList = static_cast<const scsPatchDesc_t* const*>(list);
    QEB_TRY_OR(log_, warn, scsDownloadPrebootPatch(sensor_), "scsDownloadPrebootPatch failed with return value %s\n");
    QEB_TRY_OR(log_, warn, scsDownloadRunPatch(sensor_), "scsDownloadRunPatch failed with return value %s\n");
    return QEB_RESULT_OK;
  }

  // Establishing a session that is still active does nothing.
  qebResult_t enterSession() {
    if (scsSensorHostPartitionIsOpened(sensor_) == 0) {
      // The open tells keys that are missing or damaged (204) from a read that failed or was refused, which is its own.
      if (const qebResult_t result = scsSensorHostPartitionOpen(sensor_); result != QEB_RESULT_OK) {
        settingsFailed_ = device_.bFlashless == 1 && result == QEB_RESULT_SENSOR_NO_SECURE_SESSION;
        return log_.warn(result, "scsSensorHostPartitionOpen failed with status: %s\n", DbgQebResult(result));
      }
    }
    if (const qebResult_t result = establishSession(); result != QEB_RESULT_OK) {
      scsTLSSessionClose(&device_, 0);
      log_.error("TLS session establishment failed!\n");
      return result == QEB_RESULT_SENSOR_PAIRING_REFUSED ? judgeRefusal() : result;
    }
    device_.bPairingLossReported = 0;
    device_.bPairingRefusalReported = 0;
    if (device_.bFlashless == 1) scs::forgetTakeOver(sensor_);  // the kept pairing is the sensor's owner
    return QEB_RESULT_OK;
  }

  // A sensor without flash that refuses the kept pairing after a take-over of this host's own, whose answer was lost,
  // is owned by keys that no file holds, as one on a new phone is: its ownership is to be given up and made anew.
  // Only without such a take-over is it another owner's. Settings that cannot be read tell neither.
  qebResult_t judgeRefusal() {
    const std::optional<bool> ours = device_.bFlashless == 1 ? scs::takeOverNoted(sensor_) : false;
    if (!ours) return log_.warn(QEB_RESULT_SYS_FILE_READ_FAILED, "The settings could not be read for a take-over.\n");
    if (!*ours) {
      reportRefusedPairing();
      return QEB_RESULT_SENSOR_PAIRING_REFUSED;
    }
    if (std::exchange(device_.bPairingLossReported, 1) == 0) {
      log_.warn(
          "The sensor refuses the pairing kept in %s for a take-over of this host's own whose answer was lost: "
          "the ownership is given up, and the sensor paired anew\n",
          pal::kSettingsFile);
    }
    return QEB_RESULT_SENSOR_NO_SECURE_SESSION;
  }

  qebResult_t establishSession() { return scs::establishJudgedSession(sensor_, device_, log_); }

  // Said once, while the recovery starts the sensor again and again. One start-up's refusals may still be noise: only
  // the recovery, which spreads its start-ups over seconds, names another owner.
  void reportRefusedPairing() {
    if (std::exchange(device_.bPairingRefusalReported, 1) != 0) return;
    log_.warn("The sensor refused every handshake under the pairing kept in %s at this start-up\n",
              device_.bFlashless == 1 ? pal::kSettingsFile : "the sensor's flash");
  }

  qebResult_t identifyModule() {
    if (device_.productFamily == SCS_PRODUCT_FAMILY_LURVIK) device_.flexId = DLI_FLEX_ID_GENERIC;
    if (!isPellory()) return QEB_RESULT_OK;

    scsFlexIdRequest_t request{.hSensor = sensor_, .pfnProcessData = scsPelloryProcessFlexIdData};
    QEB_TRY_OR(log_, warn, scsDetermineFlexId(&request), "scsDetermineFlexId failed\n");
    const dliFlexInfo_t* flex = dliFindFlexInfo(device_.flexId);
    if (flex == nullptr) {
      return log_.warn(QEB_RESULT_OK, "Failed to locate flex info (flexId = %d)\n", device_.flexId);
    }
    device_.rxRepeat = static_cast<uint8_t>(pal::Setting<>{pal::kKeyCapture, "rxRepeat", flex->rxRepeat}.read());
    device_.wovarLevelLow = flex->wovarLevelLow;
    device_.wovarLevelHigh = flex->wovarLevelHigh;
    return QEB_RESULT_OK;
  }

  scsSensor_t* sensor_;
  scsSensorDevice_t& device_;
  pal::Log& log_;
  bool settingsFailed_ = false;
  bool keysOutOfReach_ = false;   // the pairing of a sensor without flash lies where no file can be
  bool lostPairingSeen_ = false;  // owned by a key pair that the settings do not hold
};

}  // namespace

qebResult_t scsSensorDeviceInititialize(scsSensor_t* hSensor, const void* /*pInitParams*/, uint32_t /*initFlag*/,
                                        uint32_t bSkipModuleId) {
  pal::Trace trace{kSystemGeneral};
  scs::DeviceRef device{hSensor};
  if (!device) return trace.leave(device.error());
  StartUp startUp{hSensor, *device, trace};
  const qebResult_t result = startUp.run(bSkipModuleId != 0);
  if (result != QEB_RESULT_SENSOR_NO_SECURE_SESSION || hSensor->pPairState != nullptr) return trace.leave(result);

  // This result costs the pairing, and it rests on clear replies, in which a bit can flip and which a sensor that has
  // just reset itself fills with zeros. It stands only if everything, read afresh, says the same. A pairing under way
  // keeps its image, which is not stored yet.
  trace.warn("No usable keys. Reading them once more.\n");
  scsSensorStorageClose(hSensor);
  const qebResult_t again = startUp.run(bSkipModuleId != 0);
  if (again == QEB_RESULT_SENSOR_NO_SECURE_SESSION && startUp.settingsFailed()) startUp.reportLostPairing();
  return trace.leave(again);
}

qebResult_t DeviceInitConfig(scsSensor_t* hSensor) {
  pal::Trace trace{kSystemGeneral};
  QEB_TRY(trace, scsSensorValidate(hSensor));
  QEB_TRY_OR(trace, warn, scs::tellDriver(*hSensor->pSensorDevice, QEBDRV_IOCTL_DEVICE_INIT_CONFIG),
             "palSensorSend failed, failed to init/configure the device with status: %s\n");
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSensorDeviceFirstTimeInit(scsSensorDevice_t* pSensorDevice) {
  pal::Trace trace{kSystemGeneral};
  scsDrvDeviceInfo_t info{};
  QEB_TRY_OR(trace, error, scsGetDeviceInfo(pSensorDevice, &info), "Get device info failed with return value %s\n");

  scsSensorDevice_t& device = *pSensorDevice;
  device.parseReply = scsSensorParseReply_V4;
  for (size_t i = 0; i < std::size(device.drvVersion); ++i) device.drvVersion[i] = info.words[i];
  device.idProduct = info.idProduct;
  device.idVendor = info.idVendor;
  device.cmdProtocolVer = info.cmdProtocolVer;
  device.transport = info.idProduct == SCS_ID_PRODUCT_PREFIXED ? PAL_TRANSPORT_SPI : info.transport;
  device.siliconVersion = SCS_SILICON_VERSION_UNKNOWN;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsGetDeviceInfo(scsSensorDevice_t* pSensorDevice, scsDrvDeviceInfo_t* pInfo) {
  pal::Trace trace{kSystemGeneral};
  if (pSensorDevice == nullptr || pInfo == nullptr) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);

  uint32_t bytesRead = 0;
  QEB_TRY_OR(trace, warn, scs::askDriver(*pSensorDevice, IOCTL_DEVICE_INFO, *pInfo, &bytesRead),
             "Failed to get device info, result = %d\n");
  if (bytesRead != sizeof(*pInfo)) {
    return trace.warn(QEB_RESULT_SENSOR_MALFUNCTION, "scsGetDeviceInfo: bytesRead = %d\n", bytesRead);
  }
  trace.status("scsGetDeviceInfo: idProduct = %04x, idVendor = %04x, cmdProtocolVer = %d\n", pInfo->idProduct,
               pInfo->idVendor, pInfo->cmdProtocolVer);

  const bool networked = palStrstr(pSensorDevice->pDeviceName.data(), "tcp") != nullptr;
  if (!networked && pInfo->cmdProtocolVer != PAL_CMD_PROTOCOL_VERSION) {
    return trace.warn(QEB_RESULT_GEN_ERROR, "Unknown command protocol version.\n");
  }
  return trace.leave(QEB_RESULT_OK);
}
