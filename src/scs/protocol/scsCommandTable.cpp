// The one table of firmware commands.
#include "scs/protocol/scsCodec.h"
#include "scs/protocol/scsFwV4.h"

namespace {

// Slot, id, largest reply payload, encoder, callback.
constexpr scs::CommandSpec kCommands[SCS_CMD_COUNT] = {
    {SCS_CMD_NONE, QEBFW_CMD_NOOP, 0, nullptr, nullptr},
    {SCS_CMD_GET_VERSION, QEBFW_CMD_GET_VERSION, 36, scsSensorSendGetVersion_V4, scsSensorGetVersionCB},
    {SCS_CMD_RESET, QEBFW_CMD_RESET, 0, scsSensorSendReset_V4, scsSensorGenericCB},
    {SCS_CMD_GET_STARTINFO, QEBFW_CMD_GET_STARTINFO, 66, scsSensorSendGetStartInfo_V4, scsSensorGetStartInfoCB},
    {SCS_CMD_PEEK, QEBFW_CMD_PEEK, 4, scsSensorSendPeek_V4, scsSensorPeekCB},
    {SCS_CMD_POKE, QEBFW_CMD_POKE, 0, scsSensorSendPoke_V4, scsSensorGenericCB},
    {SCS_CMD_GPIO, QEBFW_CMD_GPIO, 36, scsSensorSendGPIO_V4, nullptr},
    {SCS_CMD_PATCH, QEBFW_CMD_PATCH, 32, scsSensorSendDownloadPatch_V4, scsSensorDownloadPatchCB},
    {SCS_CMD_UNLOAD_PATCH, QEBFW_CMD_UNLOAD_PATCH, 0, scsSensorSendUnloadPatch_V4, scsSensorGenericCB},
    {SCS_CMD_GET_PRINT, QEBFW_CMD_GET_PRINT, 4096, scsSensorSendGetFingerprint_V4, scsSensorGetFingerprintCB},
    {SCS_CMD_STOP_PRINT, QEBFW_CMD_STOP_PRINT, 0, scsSensorSendAbortFingerprint_V4, scsSensorAbortFingerprintCB},
    {SCS_CMD_GET_FINGER_STATUS, QEBFW_CMD_GET_FINGER_STATUS, 5, scsSensorSendGetFingerState_V4,
     scsSensorGetFingerStatusCB},
    {SCS_CMD_READ_FPDATA, QEBFW_CMD_READ_FPDATA, 4, scsSensorSendReadFpData_V4, scsSensorReadFpDataCB},
    {SCS_CMD_GET_NAV_STATUS, QEBFW_CMD_GET_NAV_STATUS, 0, scsSensorSendGetNavStatus_V4, nullptr},
    {SCS_CMD_TIDLE_SET, QEBFW_CMD_TIDLE_SET, 0, scsSensorSetIdleTimer_V4, scsSensorSetIdleTimerCB},
    {SCS_CMD_IFS_STATS_GET, QEBFW_CMD_IFS_STATS_GET, 304, scsSensorSendIfsStatsGet_V4, scsSensorIfsStatsGetCB},
    {SCS_CMD_TAKE_OWNERSHIP, QEBFW_CMD_TAKE_OWNERSHIP_EX2, 296, scsSensorSendTakeOwnershipWithKeysEx_V4,
     scsSensorTakeOwnershipWithKeysExCB},
    {SCS_CMD_RESET_OWNERSHIP, QEBFW_CMD_RESET_OWNERSHIP, 0, scsSensorSendResetOwnership_V4, scsSensorGenericCB},
    {SCS_CMD_GET_CERTIFICATE, QEBFW_CMD_GET_CERTIFICATE_EX, 924, scsSensorSendGetCertificateEx_V4,
     scsSensorGetCertificateExCB},
    {SCS_CMD_SECURE_WRAP, QEBFW_CMD_SECURE_WRAP, 1026, scsSensorSendSecureWrap_V4, scsSensorSecureWrapCB},
    {SCS_CMD_STORAGE_INFO_GET, QEBFW_CMD_STORAGE_INFO_GET, 134, scsSensorSendStorageInfoGet_V4,
     scsSensorStorageInfoGetCB},
    {SCS_CMD_STORAGE_PART_FORMAT, QEBFW_CMD_STORAGE_PART_FORMAT, 0, scsSensorSendStoragePartFormat_V4,
     scsSensorGenericCB},
    {SCS_CMD_STORAGE_PART_READ, QEBFW_CMD_STORAGE_PART_READ, 6, scsSensorSendStoragePartRead_V4,
     scsSensorStoragePartReadCB},
    {SCS_CMD_STORAGE_PART_WRITE, QEBFW_CMD_STORAGE_PART_WRITE, 4, scsSensorSendStoragePartWrite_V4,
     scsSensorStoragePartWriteCB},
    {SCS_CMD_STORAGE_FWPART_VALIDATE, QEBFW_CMD_STORAGE_FWPART_VALIDATE, 0, scsSensorSendStorageFWPartValidate_V4,
     scsSensorGenericCB},
    {SCS_CMD_STORAGE_FWPART_INFO_GET, QEBFW_CMD_STORAGE_FWPART_INFO_GET, 250, scsSensorSendStorageFWPartInfoGet_V4,
     scsSensorStorageFWPartInfoGetCB},
    {SCS_CMD_DB_INFO_GET, QEBFW_CMD_DB_INFO_GET, 64, scsSensorSendDbInfoGet_V4, scsSensorDbInfoGetCB},
    {SCS_CMD_DB_OBJECT_CREATE, QEBFW_CMD_DB_OBJECT_CREATE, 2, scsSensorSendDbObjectCreate_V4,
     scsSensorDbObjectCreateCB},
    {SCS_CMD_DB_OBJECT_DELETE, QEBFW_CMD_DB_OBJECT_DELETE, 0, scsSensorSendDbObjectDelete_V4, scsSensorGenericCB},
    {SCS_CMD_DB_OBJECT_INFO_GET, QEBFW_CMD_DB_OBJECT_INFO_GET, 212, scsSensorSendDbObjectInfoGet_V4,
     scsSensorDbObjectInfoGetCB},
    {SCS_CMD_DB_OBJECT_DATA_GET, QEBFW_CMD_DB_OBJECT_DATA_GET, 16394, scsSensorSendDbObjectDataGet_V4,
     scsSensorDbObjectDataGetCB},
    {SCS_CMD_DB_OBJECT_RESTORE, QEBFW_CMD_DB_OBJECT_RESTORE, 2, scsSensorSendDbObjectRestore_V4,
     scsSensorDbObjectRestoreCB},
    {SCS_CMD_DB_USER_INFO_GET, QEBFW_CMD_DB_USER_INFO_GET, 456, scsSensorSendDbUserInfoGet_V4,
     scsSensorDbUserInfoGetCB},
    {SCS_CMD_DB_SYSTEM_PARAM_GET, QEBFW_CMD_DB_SYSTEM_PARAM_GET, 514, scsSensorSendDbSystemParamGet_V4,
     scsSensorDbSystemParamGetCB},
    {SCS_CMD_DB_SYSTEM_PARAM_SET, QEBFW_CMD_DB_SYSTEM_PARAM_SET, 0, scsSensorSendDbSystemParamSet_V4,
     scsSensorGenericCB},
    {SCS_CMD_DB_CONTAINER_INFO_GET, QEBFW_CMD_DB_USER_CONTAINER_INFO_GET, 216, scsSensorSendDbContainerInfoGet_V4,
     scsSensorDbContainerInfoGetCB},
    {SCS_CMD_AUTH_SESSION_START, QEBFW_CMD_AUTH_SESSION_START, 4, scsSensorSendAuthSessionStart_V4,
     scsSensorAuthSessionStartCB},
    {SCS_CMD_AUTH_SESSION_FINISH, QEBFW_CMD_AUTH_SESSION_FINISH, 0, scsSensorSendAuthSessionFinish_V4,
     scsSensorGenericCB},
    {SCS_CMD_AUTH_SESSION_STATUS_GET, QEBFW_CMD_AUTH_SESSION_STATUS_GET, 5, scsSensorSendAuthSessionStatusGet_V4,
     scsSensorAuthSessionStatusGetCB},
    {SCS_CMD_AUTH_SESSION_RESULT_GET, QEBFW_CMD_AUTH_SESSION_RESULT_GET, 160, scsSensorSendAuthSessionResultGet_V4,
     scsSensorAuthSessionResultGetCB},
    {SCS_CMD_AUTH_SESSION_DATA_GET, QEBFW_CMD_AUTH_SESSION_DATA_GET, 4098, scsSensorSendAuthSessionDataGet_V4,
     scsSensorAuthSessionDataGetCB},
    {SCS_CMD_ENROLL_SESSION_START, QEBFW_CMD_ENROLL_SESSION_START, 4, scsSensorSendEnrollSessionStart_V4,
     scsSensorEnrollSessionStartCB},
    {SCS_CMD_ENROLL_SESSION_FINISH, QEBFW_CMD_ENROLL_SESSION_FINISH, 0, scsSensorSendEnrollSessionFinish_V4,
     scsSensorGenericCB},
    {SCS_CMD_ENROLL_SESSION_STATUS_GET, QEBFW_CMD_ENROLL_SESSION_STATUS_GET, 45, scsSensorSendEnrollSessionStatusGet_V4,
     scsSensorEnrollSessionStatusGetCB},
    {SCS_CMD_TEMPLATE_UPDATE, QEBFW_CMD_TEMPLATE_UPDATE, 16646, scsSensorSendTemplateUpdate_V4,
     scsSensorTemplateUpdateCB},
    {SCS_CMD_OTPROM_TAG_FIND, QEBFW_CMD_OTPROM_TAG_FIND, 4102, scsSensorSendOtpRomTagFind_V4, scsSensorOtpRomTagFindCB},
    {SCS_CMD_APP_REQUEST, QEBFW_CMD_APP_REQUEST, 3074, scsSensorSendAppRequest_V4, scsSensorAppRequestCB},
    {SCS_CMD_WOF2_CONFIGURE, QEBFW_CMD_WOF2_CONFIGURE, 0, scsSensorSendWofConfigure_V4, scsSensorWofConfigureCB},
    {SCS_CMD_WOF2_STATUS_GET, QEBFW_CMD_WOF2_STATUS_GET, 8, scsSensorSendWofStatusGet_V4, scsSensorWofStatusGetCB},
    {SCS_CMD_READ_RAW_FPDATA, QEBFW_CMD_READ_RAW_FPDATA, 4, scsSensorSendReadLineAvgRawFpData_V4,
     scsSensorReadLineAvgRawFpDataCB},
    {SCS_CMD_CAL_WOF2, QEBFW_CMD_CAL_WOF2_V3, 0, scsSensorSendCalWof2V3_V4, scsSensorCalWof2CB},
    {SCS_CMD_RXSELECT, QEBFW_CMD_RXSELECT, 0, scsSensorSendWofRxSelect_V4, scsSensorWofRxSelectCB},
    {SCS_CMD_AUTORESTART_STAT_GET, QEBFW_CMD_AUTORESTART_STAT_GET, 4, scsSensorSendAutorestartStatusGet_V4,
     scsSensorAutorestartStatusGetCB},
    {SCS_CMD_CUSTID_GET, QEBFW_CMD_CUSTID_GET, 8, scsSensorSendCustidGet_V4, scsSensorCustidGetCB},
    {SCS_CMD_FLUSH_FPDATA, QEBFW_CMD_FLUSH_FPDATA, 0, scsSensorSendFlushFPData_v4, scsSensorGenericCB},
    {SCS_CMD_GET_NAV_STATUS_V2, QEBFW_CMD_GET_NAV_STATUS_V2, 0, scsSensorSendGetNavStatusV2_V4, nullptr},
    {SCS_CMD_FRAME_READ, QEBFW_CMD_FRAME_READ, 8, scsSensorSendFrameRead_V4, scsSensorFrameReadCB,
     QEB_RESULT_GEN_INVALID},
    {SCS_CMD_FRAME_ACQ, QEBFW_CMD_FRAME_ACQ, 0, scsSensorSendFrameAcquire_V4, scsSensorFrameAcquireCB},
    {SCS_CMD_FRAME_FINISH, QEBFW_CMD_FRAME_FINISH, 0, scsSensorSendFrameFinish_V4, scsSensorFrameFinishCB},
    {SCS_CMD_FRAME_DIMENSION_GET, QEBFW_CMD_FRAME_STATE_GET, 32, scsSensorSendFrameDimensionGet_V4,
     scsSensorFrameDimensionGetCB},
    {SCS_CMD_EVENT_CONFIG, QEBFW_CMD_EVENT_CONFIG, 64, scsSensorSendEventConfig_V4, scsSensorEventConfigCB},
    {SCS_CMD_EVENT_READ, QEBFW_CMD_EVENT_READ, 4, scsSensorSendEventRead_V4, scsSensorEventReadCB},
    {SCS_CMD_LNA_BASELINE_GET, QEBFW_CMD_FRAME_STATE_GET, 16140, scsSensorSendLnaBlGet_V4, scsSensorLnaBlGetCB},
    {SCS_CMD_BOOTLDR_PATCH, QEBFW_CMD_BOOTLDR_PATCH, 0, scsSensorSendDownloadBootLoaderPatch_V4,
     scsSensorDownloadBootLoaderPatchCB},
    {SCS_CMD_FRAME_STREAM, QEBFW_CMD_FRAME_STREAM, 12, scsSensorSendFrameStream_V4, scsSensorFrameStreamCB,
     QEB_RESULT_GEN_INVALID},
    {SCS_CMD_IOTA_FIND, QEBFW_CMD_IOTA_FIND, 65540, scsSensorSendIotaFind_V4, scsSensorIotaReadCB,
     QEB_RESULT_GEN_INVALID},
};

constexpr bool rowsAreInSlotOrder() {
  for (uint32_t slot = 0; slot < SCS_CMD_COUNT; ++slot) {
    if (kCommands[slot].slot != slot) return false;
  }
  return true;
}
static_assert(rowsAreInSlotOrder());

constexpr std::array<scsCmdEncoderFn_t, SCS_CMD_COUNT> encoderColumn() {
  std::array<scsCmdEncoderFn_t, SCS_CMD_COUNT> encoders{};
  for (const scs::CommandSpec& command : kCommands) encoders[command.slot] = command.encoder;
  return encoders;
}

}  // namespace

constinit const std::array<scsCmdEncoderFn_t, SCS_CMD_COUNT> gScsCmdList = encoderColumn();

const scs::CommandSpec& scs::commandSpec(uint32_t slot) { return kCommands[slot < SCS_CMD_COUNT ? slot : 0]; }
