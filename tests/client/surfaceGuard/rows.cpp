// The table: one row for every function and method that a client can call. A row names what the types of its
// arguments do not say; see guard.h.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "tests/client/surfaceGuard/guard.h"

namespace guard {

// The update of a sensor that is not of the generation that is updated reads nothing, and succeeds.
constexpr char kNotUpdated[] = "read only by the update of an area sensor";

const std::vector<Row>& table() {
  static const std::vector<Row> rows{
      // <jox/IQuillmar.h>
      GUARD_ROW(CreateInterface).in(Phase::kService),
      GUARD_ROW(DestroyInterface),
      // <jox/joxAuth.h>
      GUARD_ROW(joxEnrollBegin),
      GUARD_ROW(joxEnrollAddImage),
      GUARD_ROW(joxGetTemplate),
      GUARD_ROW(joxEnrollFinish),
      GUARD_ROW(joxMatchImageToTemplates),
      GUARD_ROW(joxGetMatchResults),
      GUARD_ROW(joxMatchPostProcess),
      GUARD_ROW(joxAuthDataInvalidate),
      GUARD_ROW(joxMatchImageToTemplates2),
      GUARD_ROW(joxAppRequest),
      GUARD_ROW(joxProcessEoc),
      GUARD_ROW(joxInitMatch),
      GUARD_ROW(joxAutonomousModeBegin),
      GUARD_ROW(joxAutonomousModeEnd),
      GUARD_ROW(joxAutonomousModeStateGet),
      GUARD_ROW(joxAuthDataGet),
      GUARD_ROW(joxAuthDataRestore),
      GUARD_ROW(joxMatcherInitDataSet),
      GUARD_ROW(joxMatcherInitDataGet),
      GUARD_ROW(joxAuthnrDataSet),
      // <jox/joxCapture.h>
      GUARD_ROW(joxCaptureStart),
      GUARD_ROW(joxCaptureReadData),
      GUARD_ROW(joxCaptureProcessData),
      GUARD_ROW(joxCaptureProcessDataClean),
      GUARD_ROW(joxCaptureAbort),
      GUARD_ROW(joxCaptureGetImage),
      GUARD_ROW(joxCaptureSetImage),
      GUARD_ROW(joxCaptureFlushImage),
      GUARD_ROW(joxCaptureGetStatus),
      GUARD_ROW(joxCaptureGetWofStatus),
      GUARD_ROW(joxCaptureGetAutoRestartStatus),
      GUARD_ROW(joxGetFrameDimension),
      // <jox/joxDevice.h>
      GUARD_ROW(joxInitialize).in(Phase::kCore),
      GUARD_ROW(joxUninitialize),
      GUARD_ROW(joxProvisionImpl),
      GUARD_ROW(joxDeviceGetModuleVersion).with({{0, Kind::kOpaque}}),
      GUARD_ROW(joxDeviceOpen).in(Phase::kCore),
      GUARD_ROW(joxDeviceClose),
      GUARD_ROW(joxDeviceInitialize),
      GUARD_ROW(joxDeviceUninitialize),
      GUARD_ROW(joxDeviceRemount),
      GUARD_ROW(joxDeviceStartup),
      GUARD_ROW(joxDeviceShutdown),
      GUARD_ROW(joxDeviceSpiCoreEnable),
      GUARD_ROW(joxDeviceEnable),
      GUARD_ROW(joxDeviceDisable),
      GUARD_ROW(joxDeviceSuspend),
      GUARD_ROW(joxDeviceResume),
      GUARD_ROW(joxDeviceSoftReset),
      GUARD_ROW(joxDeviceHardReset),
      GUARD_ROW(joxDeviceGetState),
      GUARD_ROW(joxSpiEnableTidle),
      GUARD_ROW(joxSuspendTlsSession),
      GUARD_ROW(joxDeviceCpuSpeedup),
      GUARD_ROW(joxDeviceGetSensorMountOrientation),
      GUARD_ROW(joxDeviceIfsStatsGet),
      GUARD_ROW(joxDeviceInfoGet),
      GUARD_ROW(joxDeviceFriendlyNameGet),
      GUARD_ROW(joxDeviceCalibrate),
      GUARD_ROW(joxDeviceCalDataBackup),
      GUARD_ROW(joxDeviceEnableWof),
      GUARD_ROW(joxCalOtpWof2ThreshGet),
      GUARD_ROW(joxCalOtpWof2ThreshGetCal),
      GUARD_ROW(joxDeviceEnableCallback),
      GUARD_ROW(joxDeviceDisableCallback),
      GUARD_ROW(joxDeviceGetCallbackData),
      GUARD_ROW(joxDeviceEventConfigure).with({{1, Kind::kOptional}}),
      GUARD_ROW(joxDeviceEventReadData),
      GUARD_ROW(joxDeviceUpdateInit).skip(3, kNotUpdated),
      GUARD_ROW(joxDeviceUpdateProcess).skip(1, kNotUpdated).skip(2, kNotUpdated).skip(3, kNotUpdated),
      // <jox/joxEngineering.h>
      GUARD_ROW(joxEngBlobDataGet),
      GUARD_ROW(joxEngBaselineDataGet),
      GUARD_ROW(joxVendorDefinedOperation),
      GUARD_ROW(joxEngUsePersistentData).with({{0, Kind::kOpaque}}),
      // <jox/joxEx.h>
      GUARD_ROW(joxExInitialize).in(Phase::kExtended),
      GUARD_ROW(joxExUninitialize),
      GUARD_ROW(joxExEnumerateDevice),
      GUARD_ROW(joxExBufferFree).with({{0, Kind::kBuffer}}).in(Phase::kExtended).nullable(0),
      GUARD_ROW(joxExStopCapture),
      GUARD_ROW(joxExInvalidateLastIdentity),
      GUARD_ROW(joxExSetParam),
      GUARD_ROW(joxExGetParam),
      GUARD_ROW(joxExDeviceSuspend),
      GUARD_ROW(joxExDeviceDisable),
      GUARD_ROW(joxExDeviceEnable),
      GUARD_ROW(joxExDeviceGetState),
      GUARD_ROW(joxExGetDeviceInfo),
      GUARD_ROW(joxExGetDeviceFriendlyName),
      GUARD_ROW(joxExGetModuleVersion),
      GUARD_ROW(joxExDeviceCalibrate),
      GUARD_ROW(joxExGetCalDataAvailability),
      GUARD_ROW(joxExAppRequest),
      GUARD_ROW(joxExSecuritySetOwner),
      GUARD_ROW(joxExSecurityResetOwner),
      GUARD_ROW(joxExSecurityGetSensorCertificate),
      GUARD_ROW(joxExDeviceUpdate),
      GUARD_ROW(joxExSecurityFwExtUpdate),
      GUARD_ROW(joxExCaptureImage),
      GUARD_ROW(joxExFingerCoverageTest),
      GUARD_ROW(joxExGetFdetectMode),
      GUARD_ROW(joxExMatcherSetAccuracy),
      GUARD_ROW(joxExVerify).with({{1, Kind::kUserId}, {2, Kind::kOptional}, {6, Kind::kOptional}}),
      GUARD_ROW(joxExIdentify).with({{3, Kind::kOptional}, {5, Kind::kOptional}}),
      GUARD_ROW(joxExIdentifyEx).with({{1, Kind::kOptional}, {3, Kind::kOptional}, {7, Kind::kOptional}}),
      GUARD_ROW(joxExIdentifyImage),
      GUARD_ROW(joxExEnroll).with({{1, Kind::kUserId}}),
      GUARD_ROW(joxExEnrollImage).with({{1, Kind::kUserId}}),
      GUARD_ROW(joxExRemoveEnrolledTemplate).with({{1, Kind::kUserId}}),
      GUARD_ROW(joxExRemoveEnrolledTemplateByTuid),
      GUARD_ROW(joxExDatabaseErase),
      GUARD_ROW(joxExGetEnrolledUserList).with({{1, Kind::kOptional}}),
      GUARD_ROW(joxExGetSubIdList).with({{1, Kind::kUserId}, {2, Kind::kOptional}}),
      GUARD_ROW(joxExGetTuidList).with({{1, Kind::kUserId}, {2, Kind::kOptional}}),
      GUARD_ROW(joxExSetCommonProperty),
      GUARD_ROW(joxExGetCommonProperty),
      GUARD_ROW(joxExDeleteCommonProperty),
      GUARD_ROW(joxExSetUserProperty).with({{1, Kind::kUserId}}),
      GUARD_ROW(joxExGetUserProperty).with({{1, Kind::kUserId}}),
      GUARD_ROW(joxExDeleteUserProperty).with({{1, Kind::kUserId}}),
      GUARD_ROW(joxExSetTemplatePropertyByTuid),
      GUARD_ROW(joxExGetTemplatePropertyByTuid),
      GUARD_ROW(joxExDeleteTemplatePropertyByTuid),
      GUARD_ROW(joxExSetTemplateProperty).with({{1, Kind::kUserId}}),
      GUARD_ROW(joxExGetTemplateProperty).with({{1, Kind::kUserId}}),
      GUARD_ROW(joxExDeleteTemplateProperty).with({{1, Kind::kUserId}}),
      GUARD_ROW(joxExBqsSaveConfigure).word(2, JOXEX_SAVE_ENABLED),
      GUARD_ROW(joxExImgSaveConfigure).word(2, JOXEX_SAVE_ENABLED),
      GUARD_ROW(joxExBqsSaveFileNameSet),
      GUARD_ROW(joxExImgSaveFileNameSet),
      GUARD_ROW(joxExBqsAndImgContextReInitialize),
      GUARD_ROW(joxExSensorTest),
      GUARD_ROW(joxExExecEngineRequestFunc).with({{0, Kind::kContext}}),
      GUARD_ROW(joxExSetLedConfig),
      GUARD_ROW(joxExGetLedConfig),
      GUARD_ROW(joxExSetLedEvent),
      GUARD_ROW(_joxExEnrollOnChip),
      GUARD_ROW(joxExEnrollPause),
      GUARD_ROW(joxExEnrollResume),
      GUARD_ROW(joxExEnrollBegin),
      GUARD_ROW(joxExEnrollEnd),
      GUARD_ROW(joxExAutonomousModeBegin),
      GUARD_ROW(joxExAutonomousModeEnd),
      GUARD_ROW(joxExAutonomousModeStateGet),
      GUARD_ROW(joxExPerformNav),
      GUARD_ROW(joxExNavStop),
      GUARD_ROW(joxExNavSetConfig),
      GUARD_ROW(joxExNavGetConfig),
      GUARD_ROW(joxExSetUserPayload).with({{1, Kind::kUserId}}),
      GUARD_ROW(joxExDeleteUserPayload).with({{1, Kind::kUserId}}),
      GUARD_ROW(joxExSetActiveDbPath),
      // <jox/joxSecurity.h>
      GUARD_ROW(joxSecurityDoPair).skip(2, "a context without data is an empty one"),
      GUARD_ROW(joxSecurityUnPair),
      GUARD_ROW(joxSecurityGetSensorCertificate),
      GUARD_ROW(joxSecurityFwExtInfoGet),
      GUARD_ROW(joxSecurityFwExtErase),
      GUARD_ROW(joxSecurityFwExtProgram),
      GUARD_ROW(joxSecurityFwExtFinalize),
      // <jox/joxStorage.h>
      GUARD_ROW(joxStgModuleInit),
      GUARD_ROW(joxStgModuleUninit),
      GUARD_ROW(joxStgOpen),
      GUARD_ROW(joxStgClose),
      GUARD_ROW(joxStgErase),
      GUARD_ROW(joxStgEraseFiles),
      GUARD_ROW(joxStgAddEnrollment),
      GUARD_ROW(joxStgModifyEnrollment),
      GUARD_ROW(joxStgDeleteEnrollment),
      GUARD_ROW(joxStgGetFirstEnrollment),
      GUARD_ROW(joxStgGetNextEnrollment),
      GUARD_ROW(joxStgSetUserProperty),
      GUARD_ROW(joxStgGetUserProperty),
      GUARD_ROW(joxStgDeleteUserProperty),
      GUARD_ROW(joxStgSetTemplateProperty),
      GUARD_ROW(joxStgGetTemplateProperty),
      GUARD_ROW(joxStgDeleteTemplateProperty),
      GUARD_ROW(joxStgSetCommonProperty),
      GUARD_ROW(joxStgGetCommonProperty),
      GUARD_ROW(joxStgDeleteCommonProperty),
      // <jox/joxTest.h>
      GUARD_ROW(joxTestLoadPatch),
      GUARD_ROW(joxTestUnloadPatch),
      GUARD_ROW(joxTestGetStartInfo),
      GUARD_ROW(joxTestGetVersion),
      GUARD_ROW(joxTestPeek),
      GUARD_ROW(joxTestPoke),
      GUARD_ROW(joxTestSendCommand),
      GUARD_ROW(joxTestSwitchToFpMode),
      GUARD_ROW(joxTestOtpReadEx),
      GUARD_ROW(joxTestOtpWriteEx),
      GUARD_ROW(joxTestSensorProvision),
      GUARD_ROW(joxTestSensorQCK_IV),
      GUARD_ROW(joxTestSensorOtpRomTagWrite),
      GUARD_ROW(joxTestSensorOtpRomTagFind),
      GUARD_ROW(joxTestGetRawScanlines),
      GUARD_ROW(joxTestGetPrintBulk),
      GUARD_ROW(joxTestGetPrintBulkSaveReqGp),
      GUARD_ROW(joxTestGetPrintBulkFreeReply).in(Phase::kCore),
      GUARD_ROW(joxTestRawCaptureInit),
      GUARD_ROW(joxTestReadImmediateData),
      // <jox/qebEvent.h>
      GUARD_ROW(qebEventCreate),
      GUARD_ROW(qebEventDestroy),
      GUARD_ROW(qebEventGetId),
      GUARD_ROW(qebEventGetStatus),
      GUARD_ROW(qebEventGetDataSize),
      GUARD_ROW(qebEventGetData),
      // <jox/qebImage.h>
      GUARD_ROW(qebImageCreate).with({{1, Kind::kOptional}}),
      GUARD_ROW(qebImageClone),
      GUARD_ROW(qebImageDestroy).with({{0, Kind::kImageToFree}}),
      GUARD_ROW(qebImageFlipVertical),
      GUARD_ROW(qebImageFlipHorizontal),
      GUARD_ROW(qebImageInvertGreyscale),
      GUARD_ROW(qebImageGetRows),
      GUARD_ROW(qebImageGetColumns),
      GUARD_ROW(qebImageGetQuality),
      GUARD_ROW(qebImageGetDataSize),
      GUARD_ROW(qebImageGetAllocSize),
      GUARD_ROW(qebImageGetSwipeSpeed),
      GUARD_ROW(qebImageGetXResolution),
      GUARD_ROW(qebImageGetYResolution),
      GUARD_ROW(qebImageGetCoverage),
      GUARD_ROW(qebImageGetIrMetrics),
      GUARD_ROW(qebImageGetAspMetrics),
      GUARD_ROW(qebImageGetData),
      GUARD_ROW(qebImageCheckUsability),
      GUARD_ROW(qebImagePack),
      GUARD_ROW(qebImageUnPack),
      GUARD_ROW(qebImageHeaderPack),
      GUARD_ROW(qebImageHeaderUnPack),
      GUARD_ROW(qebImageHeaderSize),
      GUARD_ROW(qebImageHeaderMaxSize),
      GUARD_ROW(qebImageToBitmapBits).with({{1, Kind::kOptional}}),
      GUARD_ROW(qebBitmapBitsToImage),
      GUARD_ROW(qebImageToAnsi381Ex),
      GUARD_ROW(qebImageToAnsi381),
      GUARD_ROW(qebImageAnsi381TohImage),
      // <jox/qebMatcher.h>
      GUARD_ROW(qebMatcherOpen),
      GUARD_ROW(qebMatcherClose),
      GUARD_ROW(qebMatcherGetId),
      GUARD_ROW(qebMatcherGetTemplateType),
      GUARD_ROW(qebMatcherGetIdStringSize),
      GUARD_ROW(qebMatcherGetIdStringA),
      GUARD_ROW(qebMatcherGetIdStringW),
      GUARD_ROW(qebMatcherSetParameter),
      GUARD_ROW(qebMatcherGetParameter),
      GUARD_ROW(qebMatcherAddImageToTemplate),
      GUARD_ROW(qebMatcherMatchImageToTemplatesEx),
      GUARD_ROW(qebMatcherGetUpdatedTemplate),
      GUARD_ROW(qebMatcherExtractTemplate),
      GUARD_ROW(qebMatcherExtractTemplateEx),
      GUARD_ROW(qebMatcherMatchTemplates),
      GUARD_ROW(qebMatcherCheckImageQuality),
      GUARD_ROW(qebMatchResultsGetIndex),
      GUARD_ROW(qebMatchResultsGetScore),
      GUARD_ROW(qebMatchResultsGetStatus),
      GUARD_ROW(qebMatchResultsGetEnrollUpdate),
      GUARD_ROW(qebMatchResultsGetFingerCoverage),
      GUARD_ROW(qebMatchResultsGetVerifyImgQuality),
      GUARD_ROW(qebMatchResultsGetLive),
      GUARD_ROW(qebMatchResultsGetMatchStrength),
      GUARD_ROW(qebMatchResultsGetEnrollTemplateStatus),
      GUARD_ROW(qebMatchResultsGetMatchDetails),
      GUARD_ROW(qebMatchResultsDestroyHandle),
      // <jox/qebTemplate.h>
      GUARD_ROW(qebTemplateCreate),
      GUARD_ROW(qebTemplateDestroy).nullable(0),
      GUARD_ROW(qebTemplateClone),
      GUARD_ROW(qebTemplateGetDataSize),
      GUARD_ROW(qebTemplateGetType),
      GUARD_ROW(qebTemplateGetFeatures),
      GUARD_ROW(qebTemplateSetFeatures),
      GUARD_ROW(qebTemplateGetData),
      GUARD_ROW(qebTemplateGetDataSHA256),
      GUARD_ROW(qebTemplatePack),
      GUARD_ROW(qebTemplateUnPack),
      GUARD_ROW(qebTemplateGetAspProfileSize),
      GUARD_ROW(qebTemplateGetAspProfile),
      GUARD_ROW(qebTemplateSetAspProfile),
      GUARD_ROW(qebTemplateSetParamEem),
      // the methods of qeb::IQuillmar
      GUARD_METHOD(Identify),
      GUARD_METHOD(Cancel),
      GUARD_METHOD(GetUserList),
      GUARD_METHOD(GetEnrolledFingerList),
      GUARD_METHOD(SetSecurityLevel),
      GUARD_METHOD(Enroll),
      GUARD_METHOD(EnrollPause),
      GUARD_METHOD(EnrollResume),
      GUARD_METHOD(RemoveEnrolledFinger).with({{1, Kind::kUserId}}),
      GUARD_METHOD(GetFingerprintImage),
      GUARD_METHOD(GetTUIDsList).with({{1, Kind::kOptional}, {3, Kind::kOptional}}),
      GUARD_METHOD(SetNavConfig),
      GUARD_METHOD(GetNavConfig),
      GUARD_METHOD(GetNavStatus),
      GUARD_METHOD(NavEnable),
      GUARD_METHOD(NavStart),
      GUARD_METHOD(NavStop),
      GUARD_METHOD(Request),
      GUARD_METHOD(Notify),
      GUARD_METHOD(GetVersion),
      GUARD_METHOD(CalibrateDevice),
      GUARD_METHOD(GetSensorStatus),
      GUARD_METHOD(FreeBuffer).with({{1, Kind::kBuffer}}),
  };
  return rows;
}

const std::vector<std::string_view>& clientMethods() {
  static const std::vector<std::string_view> names{"OnEvent"};
  return names;
}

namespace {

bool isNameCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The name just before the first '(' after each `marker` whose text up to that '(' holds no ';' or '{'.
void namesAfter(const std::string& code, std::string_view marker, std::vector<std::string>& names) {
  for (size_t at = code.find(marker); at != std::string::npos; at = code.find(marker, at + 1)) {
    const size_t open = code.find('(', at);
    if (open == std::string::npos || code.find_first_of(";{", at) < open) continue;
    size_t end = open;
    while (end > at && std::isspace(static_cast<unsigned char>(code[end - 1])) != 0) --end;
    size_t begin = end;
    while (begin > at && isNameCharacter(code[begin - 1])) --begin;
    if (begin != end) names.push_back(code.substr(begin, end - begin));
  }
}

}  // namespace

// Both forms of each declaration are found in every header of the folder: an exported function, however its linkage
// is written, and a method of the interface. Lines of the preprocessor, such as the one that defines JOX_API, and
// comments are left out first.
std::vector<std::string> declaredNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator{folder}) {
    if (entry.path().extension() != ".h") continue;
    std::ifstream file{entry.path()};
    std::string code;
    for (std::string line; std::getline(file, line);) {
      line.erase(std::min(line.find("//"), line.size()));
      const size_t first = line.find_first_not_of(" \t");
      if (first != std::string::npos && line[first] == '#') continue;
      code += line + "\n";
    }
    namesAfter(code, "JOX_API", names);
    namesAfter(code, "virtual qebResult_t", names);
  }
  return names;
}

}  // namespace guard
