// Collecting samples for offline evaluation, and running the tool that evaluates them.
#include <algorithm>
#include <string_view>

#include "androidService/APIHandlerJox.h"
#include "pal/os/palFile.h"
#include "pal/palPort.h"

namespace qeb {
namespace {

constexpr char kCollectionFolder[] = "/data/quillmar/FPCollection";

// ---- File names

// The request text "BQS name;BMP name". The extended API refuses names that would leave the folder.
class SampleNames {
 public:
  enum class Syntax {
    kRestIsBmpName,  // whatever follows the first separator
    kFields,         // runs of separators count as one, and there may be a third field
  };

  // False if the text has no terminator within the request, or is too long.
  bool parse(const pal::Log& log, pal::Bytes request, Syntax syntax) {
    const auto* text = reinterpret_cast<const char*>(request.data());
    const size_t length = strnlen(text, request.size());
    if (length == request.size() || length >= PAL_MAX_PATH) return false;

    std::string_view rest{text, length};
    const std::string_view bqs = takeField(rest);
    std::string_view bmp;
    if (syntax == Syntax::kFields) {
      bmp = takeField(rest);
      hasBmp_ = !bmp.empty();
      hasThirdField_ = !rest.empty();
    } else if (!rest.empty()) {
      bmp = rest.substr(1);
      hasBmp_ = true;
    }
    if (hasBmp_ && bmp.end() - text + sizeof ".bmp" > PAL_MAX_PATH) return false;

    bqs.copy(bqs_, bqs.size());
    bmp.copy(bmp_, bmp.size());
    log.status("fileName=%s,bqsFileName=%s,bmpFileName=%s\n", text, bqs_, bmp_);
    palStrcat(bmp_, sizeof bmp_, ".bmp");
    return true;
  }

  // Null for a name that the text does not give.
  const char* bqs() const { return bqs_[0] != '\0' ? bqs_ : nullptr; }
  const char* bmp() const { return hasBmp_ ? bmp_ : nullptr; }
  bool hasThirdField() const { return hasThirdField_; }

 private:
  // Skips separators and takes what stands before the next one.
  static std::string_view takeField(std::string_view& rest) {
    rest.remove_prefix(std::min(rest.find_first_not_of(';'), rest.size()));
    const std::string_view field = rest.substr(0, rest.find(';'));
    rest.remove_prefix(field.size());
    return field;
  }

  char bqs_[PAL_MAX_PATH] = {};
  char bmp_[PAL_MAX_PATH] = {};
  bool hasBmp_ = false;
  bool hasThirdField_ = false;
};

void ensureCollectionFolder(const pal::Log& log) {
  if (!pal::ensureFolder(kCollectionFolder)) log.error("ERROR: failed to create %s folder\n", kCollectionFolder);
}

// ---- The evaluation tool

constexpr uint32_t kCommandSize = 600;

// Only fixed texts and one number reach the shell, never text of the client's. Returns false for an unknown test type.
bool formatCommand(const qebFPMetricsData_t& metrics, char (&command)[kCommandSize]) {
  const auto option = [](uint32_t value, const char* text) { return value == 1 ? text : " "; };
  const char* enrollWarnings = option(metrics.dontEnrollWarnings, "-dontEnrollWarnings");
  const char* verifyWarnings = option(metrics.dontVerifyWarnings, "-dontVerifyWarnings");
  const char* verifyErrors = option(metrics.dontVerifyErrors, "-dontVerifyErrors");
  const char* dataFormat = option(metrics.alternateDataFormat, "-alternateDataFormat");
  const char* crossMatch = option(metrics.crossMatchLogThresh, "-crossMatchLogThresh -1");
  const auto withThreshold = [&](const char* format) {
    return palSprintf(command, kCommandSize, format, metrics.frrThreshold, enrollWarnings, verifyWarnings, verifyErrors,
                      dataFormat, crossMatch) > 0;
  };

  enum Step : uint32_t { kRecon = 1, kEnroll = 2, kFalseRejects = 4, kFalseAccepts = 8 };
  switch (metrics.testType) {
    case kRecon:
      return palSprintf(command, kCommandSize,
                        "/system/bin/scoreBench -doRecon  -bqsPath /data/FPCollection -irPath /data/data/recon "
                        "-logPath /data/data/log -verbosity 5 -refresh 1 -logSuffix test -doLogTimes %s %s ",
                        dataFormat, crossMatch) > 0;
    case kRecon | kEnroll:
      return palSprintf(command, kCommandSize,
                        "/system/bin/scoreBench -doRecon  -doEnroll -bqsPath /data/FPCollection -irPath "
                        "/data/data/recon  -enrollPath /data/data/Enroll  -logPath /data/data/log -verbosity 5 "
                        "-refresh 1  -matcher 6 -logSuffix test -doLogTimes  %s  %s  %s %s %s",
                        enrollWarnings, verifyWarnings, verifyErrors, dataFormat, crossMatch) > 0;
    case kRecon | kEnroll | kFalseRejects:
      return withThreshold(
          "/system/bin/scoreBench -doRecon  -doEnroll -doFRR -bqsPath /data/FPCollection -irPath /data/data/recon  "
          "-enrollPath /data/data/Enroll  -logPath /data/data/log -verbosity 5 -refresh 1  -matcher 6 -FRRthresh %d  "
          "-logSuffix test -doLogTimes  %s %s  %s %s %s  ");
    case kRecon | kEnroll | kFalseAccepts:
      return withThreshold(
          "/system/bin/scoreBench -doRecon -doEnroll -doFAR -bqsPath /data/FPCollection -irPath /data/data/recon "
          "-enrollPath /data/data/Enroll -logPath /data/data/log -verbosity 5 -refresh 1 -matcher 6 -FRRthresh %d "
          "-logSuffix test -FARattemptsMax 3000000 -doLogTimes  %s  %s  %s %s %s ");
    case kRecon | kEnroll | kFalseRejects | kFalseAccepts:
      return withThreshold(
          "/system/bin/scoreBench -doRecon -doEnroll -doFRR -doFAR -bqsPath /data/FPCollection -irPath "
          "/data/data/recon -enrollPath /data/data/Enroll -logPath /data/data/log -verbosity 5 -refresh 1 -matcher 6 "
          "-FRRthresh %d -logSuffix test -FARattemptsMax 3000000 -doLogTimes %s  %s  %s %s %s");
    default: return false;
  }
}

}  // namespace

qebResult_t CAPIHandlerJox::DoFPCollection(qebUtility_t* in) {
  pal::Trace trace{kSystemService};
  if (in == nullptr || m_pCtx == nullptr || in->data == nullptr) {
    return trace.error(QEB_RESULT_GEN_NULL_POINTER, "QRC_FP_COLLECTION - NULL m_pCtx.\n");
  }
  ensureCollectionFolder(trace);
  // The image is captured even if it cannot be saved as asked.
  if (SampleNames names; names.parse(trace, dataOf(*in), SampleNames::Syntax::kRestIsBmpName)) {
    joxExBqsSaveConfigure(m_pCtx, kCollectionFolder, JOXEX_SAVE_ENABLED);
    joxExBqsSaveFileNameSet(m_pCtx, names.bqs());
    joxExImgSaveConfigure(m_pCtx, kCollectionFolder, JOXEX_SAVE_ENABLED);
    if (names.bmp() != nullptr) joxExImgSaveFileNameSet(m_pCtx, names.bmp());
  } else {
    trace.warn("Memory allocation for filename failed: Out of memory\n");
  }
  m_bSetOpTyp = 1;
  return trace.leave(GetFingerprintImage());
}

qebResult_t CAPIHandlerJox::DoSetFPFileName(qebUtility_t* in) {
  pal::Trace trace{kSystemService};
  if (in == nullptr || m_pCtx == nullptr || in->data == nullptr) return trace.leave(QEB_RESULT_GEN_NULL_POINTER);
  trace.status("QRC_SET_FILENAME\n");
  ensureCollectionFolder(trace);

  SampleNames names;
  if (!names.parse(trace, dataOf(*in), SampleNames::Syntax::kFields)) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  if (names.hasThirdField()) {
    QEB_TRY(trace, joxExBqsSaveConfigure(m_pCtx, kCollectionFolder, JOXEX_SAVE_ENABLED));
    QEB_TRY(trace, joxExImgSaveConfigure(m_pCtx, kCollectionFolder, JOXEX_SAVE_ENABLED));
  }
  QEB_TRY(trace, joxExBqsSaveFileNameSet(m_pCtx, names.bqs()));
  return trace.leave(joxExImgSaveFileNameSet(m_pCtx, names.bmp()));
}

qebResult_t CAPIHandlerJox::DoScoreBench(qebFPMetricsData_t* metrics) {
  pal::Trace trace{kSystemService};
  qebResult_t result = QEB_RESULT_GEN_INVALID;
  if (metrics == nullptr) return trace.leave(result);

  for (const char* command : {"mkdir /data/data/recon", "mkdir /data/data/Enroll", "mkdir /data/data/log"}) {
    palPortSystem(command);
  }
  if (char command[kCommandSize]; formatCommand(*metrics, command)) {
    result = static_cast<qebResult_t>(palPortSystem(command));
    if (result != QEB_RESULT_OK) trace.warn("The evaluation tool failed with status %d\n", result);
  }
  trace.status("****** Notify the application about the tool completion  *****\n");
  SendWord(result, JOXEX_EVENT_SCOREBENCH_DONE, result);
  return trace.leave(result);
}

}  // namespace qeb
