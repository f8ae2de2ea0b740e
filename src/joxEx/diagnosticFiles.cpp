// Which diagnostic files are saved, where, and under what names.
#include <algorithm>

#include "fcl/bqsFormat.h"
#include "fcl/fclBmp.h"
#include "joxEx/diagnostics.h"
#include "pal/os/palFile.h"
#include "pal/os/palSettings.h"
#include "pal/os/palString.h"
#include "pal/os/palTime.h"

namespace joxEx {
namespace {

constexpr char kDefaultFolder[] = "/data/quillmar";
constexpr pal::Setting<bool> kBqsSave{pal::kKeyDbg, "bqsSave", false};
constexpr pal::Setting<bool> kImageSave{pal::kKeyDbg, "imageSave", false};

// By Purpose.
constexpr const char* kOperationWords[] = {"dbg", "enroll", "identify", "verify"};

bool readFolderSetting(const char* name, Path& folder) {
  Path stored{};
  uint32_t size = sizeof stored;
  const qebResult_t result =
      palGetPersistentDataStringValue(pal::kKeyDbg, name, kDefaultFolder, sizeof kDefaultFolder, stored, &size);
  return result == QEB_RESULT_OK && size <= sizeof stored && palStrcpy(folder, sizeof folder, stored) != nullptr;
}

qebResult_t resetNaming(DiagnosticFiles& files) {
  files.renameWithUserId = true;
  files.renameToUserFolder = false;
  if (!files.nameLock) QEB_CHECK(palCriticalSectionInitialize(files.nameLock.out()));
  forgetFileName(files);
  return QEB_RESULT_OK;
}

qebResult_t checkText(pal::Log& log, const char* text) {
  if (text == nullptr) return log.error(QEB_RESULT_GEN_BAD_PARAM, "Invalid filePath\n");
  if (palStrlen(text) >= kMaxPath) return log.error(QEB_RESULT_GEN_BAD_PARAM, "Invalid filePathLen.\n");
  return QEB_RESULT_OK;
}

qebResult_t configure(pal::Log& log, DiagnosticFiles& files, const char* folder, uint32_t flags) {
  files.saveEnabled = (flags & JOXEX_SAVE_ENABLED) != 0;
  if (!files.saveEnabled) return log.leave(QEB_RESULT_OK);

  files.renameWithUserId = (flags & JOXEX_SAVE_RENAME_WITH_USER) != 0;
  files.renameToUserFolder = (flags & JOXEX_SAVE_MOVE_TO_USER) != 0;
  QEB_CHECK(checkText(log, folder));
  palStrcpy(files.folder, sizeof files.folder, folder);
  return log.leave(QEB_RESULT_OK);
}

qebResult_t setFileName(Call& log, Context* ctx, DiagnosticFiles Context::*kind, const char* name) {
  QEB_CHECK(log.admission());
  QEB_CHECK(checkText(log, name));
  // Names come from the service's clients, and must not lead out of the folder.
  if (palStrchr(name, '/') != nullptr) return log.error(QEB_RESULT_GEN_BAD_PARAM, "Invalid filePath\n");

  DiagnosticFiles& files = ctx->*kind;
  const pal::Lock lock{files.nameLock};
  palStrcpy(files.fileName, sizeof files.fileName, name);
  return log.leave(QEB_RESULT_OK);
}

// A path that had to be cut would name some other file.
template <typename... Args>
bool formatPath(Path& path, const char* format, Args... args) {
  return palSprintf(path, sizeof path, format, args...) >= 0;
}

bool isDotName(const char* name) { return palStrcmp(name, ".") == 0 || palStrcmp(name, "..") == 0; }

// A user id is any bytes; this makes one component of a path of it.
bool userIdAsName(pal::Bytes userId, Path& name) {
  if (userId.empty() || userId.size() >= sizeof name) return false;
  constexpr uint8_t kDelete = 0x7F;
  const auto tame = [](uint8_t byte) {
    return byte < ' ' || byte == kDelete || byte == '/' ? '_' : static_cast<char>(byte);
  };
  *std::ranges::transform(userId, name, tame).out = '\0';
  return !isDotName(name);
}

void _joxExBqsAndImgSaveReconstructNames(const DiagnosticFiles& files, pal::Bytes userId, pal::Bytes subId) {
  // Without a proper name, the old path would be the folder itself.
  if (files.fileName[0] == '\0' || isDotName(files.fileName)) return;

  pal::ByteReader in{subId};
  const int32_t finger = in.i32();
  Path user;
  Path oldPath;
  if (!in.ok() || !userIdAsName(userId, user) || !formatPath(oldPath, "%s/%s", files.folder, files.fileName)) return;

  Path newPath;
  if (files.renameWithUserId) {
    if (!formatPath(newPath, "%s/%s_%d_%s", files.folder, user, finger, files.fileName)) return;
  } else {
    Path userFolder;
    if (!formatPath(userFolder, "%s/%s", files.folder, user)) return;
    if (!formatPath(newPath, "%s/%d_%s", userFolder, finger, files.fileName)) return;
    palDirPathCreate(userFolder);
  }
  palFileRename(oldPath, newPath);
}

// A name without `mark` is not that of a saved file, but may be that of another in the folder, such as the database.
void fileUnderUser(DiagnosticFiles& files, const char* mark, pal::Bytes userId, pal::Bytes subId) {
  if (!files.saveEnabled) return;
  const pal::Lock lock{files.nameLock};
  if ((files.renameWithUserId || files.renameToUserFolder) && palStrstr(files.fileName, mark) != nullptr) {
    _joxExBqsAndImgSaveReconstructNames(files, userId, subId);
  }
  forgetFileName(files);
}

}  // namespace

qebResult_t _joxExBqsAndImgSaveInitialize(Context& ctx) {
  pal::Trace trace{kSystem};
  QEB_TRY(trace, resetNaming(ctx.bqs));
  QEB_TRY(trace, resetNaming(ctx.image));

  const bool rawDataAreSecret = ctx.eivMode == JOX_EIV_MODE_HOST_SECURE || ctx.eivMode == JOX_EIV_MODE_SENSOR;
  if (!rawDataAreSecret && kBqsSave.read()) ctx.bqs.saveEnabled = true;
  if (kImageSave.read()) ctx.image.saveEnabled = true;

  if (ctx.bqs.saveEnabled || ctx.image.saveEnabled) {
    if (!readFolderSetting("bqsPath", ctx.bqs.folder)) {
      return trace.error(QEB_RESULT_GEN_INVALID, "Debug BQS filePath is too long that were defined in registry.\n");
    }
    if (!readFolderSetting("imagePath", ctx.image.folder)) {
      return trace.error(QEB_RESULT_GEN_INVALID, "Image Path is too long that were defined in registry.\n");
    }
  }
  trace.status("_joxExBqsAndImgSaveInitialize is initialized successfully !\n");
  return trace.leave(QEB_RESULT_OK);
}

void _joxExBqsSaveReleaseRawData(RawDataList& rawDataList) {
  pal::Log{kSystem}.status("_joxExBqsSaveReleaseRawData\n");
  rawDataList.clear();
}

void forgetFileName(DiagnosticFiles& files) {
  const pal::Lock lock{files.nameLock};
  std::ranges::fill(files.fileName, '\0');
}

qebResult_t nextFilePath(DiagnosticFiles& files, const char* nameFormat, uint32_t index, Purpose purpose, Path& path) {
  constexpr uint32_t kMsPerSecond = 1000;
  const pal::Lock lock{files.nameLock};
  if (files.fileName[0] == '\0') {
    char now[32] = "";
    palGetDateTimeString(now, sizeof now, 0);
    formatPath(files.fileName, nameFormat, kOperationWords[static_cast<uint32_t>(purpose)], now,
               palGetTickCount() % kMsPerSecond, index);
  }
  if (formatPath(path, "%s/%s", files.folder, files.fileName)) return QEB_RESULT_OK;
  return pal::Log{kSystem}.error(QEB_RESULT_GEN_BAD_PARAM, "Invalid filePathLen.\n");
}

qebResult_t _joxExBmpSaveFile(Context& ctx, uint32_t index, Purpose purpose, qebImage_t* image) {
  pal::Trace trace{kSystem};
  Path path;
  QEB_TRY(trace, nextFilePath(ctx.image, "%s_%s_%d_%02d.bmp", index, purpose, path));
  trace.status("Bmp filePath is=%s\n", &path[0]);
  QEB_TRY_OR(trace, error, fclWriteImageToBmpA(path, image), "fclWriteImageToBmp failed with status %s\n");
  return trace.leave(QEB_RESULT_OK);
}

void renameDiagnosticFiles(Context& ctx, pal::Bytes userId, pal::Bytes subId) {
  // The BQS writer adds the extension to a name that lacks it; the BMP writer takes any name as it is.
  if (ctx.eivMode == JOX_EIV_MODE_HOST) fileUnderUser(ctx.bqs, fcl::kBqsExtension, userId, subId);
  fileUnderUser(ctx.image, "", userId, subId);
}

}  // namespace joxEx

using namespace joxEx;

qebResult_t joxExBqsSaveConfigure(joxExContext_t* hJoxEx, const char* folder, uint32_t flags) {
  Call call{hJoxEx};
  QEB_CHECK(call.admission());
  if ((flags & JOXEX_SAVE_ENABLED) == 0) call.status("Disable BQS file saving!\n");
  return configure(call, hJoxEx->bqs, folder, flags);
}

qebResult_t joxExImgSaveConfigure(joxExContext_t* hJoxEx, const char* folder, uint32_t flags) {
  Call call{hJoxEx};
  QEB_CHECK(call.admission());
  return configure(call, hJoxEx->image, folder, flags);
}

qebResult_t joxExBqsSaveFileNameSet(joxExContext_t* hJoxEx, const char* name) {
  Call trace{hJoxEx, Call::kBeside};
  return setFileName(trace, hJoxEx, &Context::bqs, name);
}

qebResult_t joxExImgSaveFileNameSet(joxExContext_t* hJoxEx, const char* name) {
  Call trace{hJoxEx, Call::kBeside};
  return setFileName(trace, hJoxEx, &Context::image, name);
}

qebResult_t joxExBqsAndImgContextReInitialize(joxExContext_t* hJoxEx) {
  Call call{hJoxEx};
  QEB_CHECK(call.admission());
  hJoxEx->bqs.saveEnabled = false;
  hJoxEx->image.saveEnabled = false;
  return call.leave(_joxExBqsAndImgSaveInitialize(*hJoxEx));
}
