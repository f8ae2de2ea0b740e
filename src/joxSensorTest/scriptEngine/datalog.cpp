#include "joxSensorTest/scriptEngine/datalog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include "joxSensorTest/scriptEngine/scriptDatabase.h"
#include "joxSensorTest/scriptEngine/testImages.h"

using namespace scriptEngine;

namespace {

constexpr char kRule[] = "==================================================";

template <typename Value>
qebResult_t write2D(uint16_t columns, uint16_t rows, const Value* values, const char* title,
                    joxSnsrTestScriptCtx_t* ctx) {
  if (values == nullptr || ctx == nullptr) return QEB_RESULT_GEN_NULL_POINTER;
  TextSink out{ctx};
  if (title != nullptr) out.print("\nStart of %s Data \n", title);
  out.print("Column    =");
  out.printIndexes(",%5d", columns);
  out.endLine();
  for (uint32_t row = 0; row < rows; ++row) {
    out.print("Line =%5d", row);
    out.printEach(",%5d", columns, [&](uint32_t column) { return values[row * columns + column]; });
    out.endLine();
  }
  if (title != nullptr) out.print("\nEnd of %s Data \n\n", title);
  return QEB_RESULT_OK;
}

void printMatch(TextSink& out, const joxSnsrTestSnsrInfoMatch_t& match) {
  out.print("      Script=,%-4d", match.scriptId);
  for (const SensorInfoField& field : kSensorInfoFields) {
    const int32_t value = match.pattern->*field.member;
    out.print(value == kAny ? ", %s=,*   " : ", %s=,%-4d", field.name, value);
  }
  out.endLine();
}

bool wantsImage(const joxSnsrTestScriptCtx_t& ctx, uint16_t columns, uint16_t rows) {
  const joxSnsrTestBmpWindow_t* window = ctx.pBmpWindow;
  return window != nullptr && ctx.logs(QEB_SNSR_TEST_LOG_IMAGES) && ctx.runningScript != JOX_SCRIPT_AREA_NO_STIMULUS &&
         window->minColumns <= columns && columns <= window->maxColumns && window->minRows <= rows &&
         rows <= window->maxRows;
}

// Removes the copy at the name, in a folder of the library's own alone: a symlink at the folder's name is not followed.
void removeCopy(const char* path) {
  if (!pal::isOwnFolderOf(path) || pal::unlinkFile(path) == 0 || errno == ENOENT) return;
  pal::Log{kSystem}.error("%s cannot be removed (%s)\n", path, std::strerror(errno));
}

// Copies what lies in `from`, from its beginning, to the end of `to`. False if any of it could not be read or written.
bool copyInto(int from, FILE* to) {
  char block[4096];
  for (off_t at = 0;;) {
    const ssize_t count = pread(from, block, sizeof block, at);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return count == 0;
    if (palFileWrite(block, 1, static_cast<uint32_t>(count), to) != static_cast<uint32_t>(count)) return false;
    at += count;
  }
}

// What the datalog holds so far, as its draft has it; -1 if some of its text did not reach the draft.
int draftOf(const joxSnsrTestScriptCtx_t& ctx) {
  FILE* draft = ctx.datalogFile();
  return draft != nullptr && palFFlush(draft) == 0 && std::ferror(draft) == 0 ? fileno(draft) : -1;
}

// Whether the record of a run may go at the end of what lies at the path: nothing, or one of the library's own files.
bool canAppendTo(const char* path) {
  const pal::OwnFile earlier{path, O_RDONLY};
  if (earlier || (errno == ENOENT && !earlier.foreign())) return true;
  if (!earlier.foreign()) pal::Log{kSystem}.error("The datalog %s cannot be read (%s)\n", path, std::strerror(errno));
  return false;
}

// The record of this run goes at the end of the datalog in one write, on a line of its own, and is made durable; a
// write that fails takes the file back to its old length. What the file held before is not read, however long it is.
// A datalog that is missing is the record alone, put in place as any other; anything but one of the library's own
// files at the name is neither read nor written.
qebResult_t appendRecord(joxSnsrTestScriptCtx_t& ctx) {
  pal::Log log{kSystem};
  const int draft = draftOf(ctx);
  struct stat drafted {};
  pal::Buffer<char> record;
  if (draft < 0 || fstat(draft, &drafted) != 0 ||
      record.allocate(static_cast<uint64_t>(drafted.st_size) + 1) != QEB_RESULT_OK) {
    return QEB_RESULT_SYS_FILE_WRITE_FAILED;
  }
  record[0] = '\n';
  if (pread(draft, record.data() + 1, record.size() - 1, 0) != static_cast<ssize_t>(record.size() - 1)) {
    return QEB_RESULT_SYS_FILE_WRITE_FAILED;
  }

  const pal::OwnFile earlier{ctx.datalogPath, O_RDWR};
  if (!earlier) {
    if (errno == ENOENT && !earlier.foreign()) return ctx.datalog->commit();
    if (!earlier.foreign()) log.error("The datalog %s cannot be opened (%s)\n", ctx.datalogPath, std::strerror(errno));
    return QEB_RESULT_SYS_FILE_WRITE_FAILED;
  }
  struct stat status {};
  char last = '\n';
  if (fstat(earlier.fd(), &status) != 0 ||
      (status.st_size > 0 && pread(earlier.fd(), &last, 1, status.st_size - 1) != 1)) {
    return QEB_RESULT_SYS_FILE_WRITE_FAILED;
  }
  const size_t skipped = last == '\n' ? 1 : 0;
  const size_t length = record.size() - skipped;
  if (pwrite(earlier.fd(), record.data() + skipped, length, status.st_size) == static_cast<ssize_t>(length) &&
      fsync(earlier.fd()) == 0) {
    return QEB_RESULT_OK;
  }
  const int error = errno;
  if (ftruncate(earlier.fd(), status.st_size) != 0 || fsync(earlier.fd()) != 0) {
    char size[24];  // a trace line takes 32-bit numbers, and a datalog may be larger
    palSprintf(size, sizeof size, "%lld", static_cast<long long>(status.st_size));
    log.error("The datalog %s could not be taken back to its %s bytes (%s)\n", ctx.datalogPath, size,
              std::strerror(errno));
  }
  errno = error;
  return QEB_RESULT_SYS_FILE_WRITE_FAILED;
}

}  // namespace

bool scriptEngine::beginDatalog(joxSnsrTestScriptCtx_t& ctx, const char* path, bool append) {
  palStrcpy(ctx.datalogPath, sizeof ctx.datalogPath, path);
  ctx.appending = append;
  ctx.datalog.emplace(path);
  if (ctx.datalogFile() != nullptr && (!append || canAppendTo(path))) return true;
  ctx.datalog.reset();
  pal::Log{kSystem}.error("The datalog %s cannot be begun\n", path);
  return false;
}

qebResult_t scriptEngine::closeDatalog(joxSnsrTestScriptCtx_t& ctx) {
  if (!ctx.datalog) return QEB_RESULT_OK;
  const qebResult_t written = ctx.appending ? appendRecord(ctx) : ctx.datalog->commit();
  ctx.datalog.reset();
  if (written == QEB_RESULT_OK) return QEB_RESULT_OK;
  return pal::Log{kSystem}.error(QEB_RESULT_SYS_FILE_WRITE_FAILED, "The datalog %s could not be written whole\n",
                                 ctx.datalogPath);
}

void scriptEngine::copyDatalog(joxSnsrTestScriptCtx_t& ctx, const char* path) {
  // The copy is of this unit's record alone. Without a datalog of this run, the copy stays as it lies, unless the run
  // deletes the datalog: then it goes with it.
  if (!ctx.datalog) {
    if (!ctx.logs(QEB_SNSR_TEST_LOG_KEEP_FILE)) removeCopy(path);
    return;
  }
  const int text = draftOf(ctx);
  pal::AtomicFile copy{path};
  if (text >= 0 && copy.stream() != nullptr && copyInto(text, copy.stream()) && copy.commit() == QEB_RESULT_OK) return;
  pal::Log{kSystem}.error("The copy of the datalog %s could not be written\n", path);
  TextSink{&ctx}.print("Unable to copy Datalog to File: %s\n", path);
  // A station that finds the earlier unit's copy would take its verdict for this unit's.
  removeCopy(path);
}

// The numbered images beside a datalog are those of its unit: once the datalog has been replaced or removed, those that
// this run did not write are an earlier unit's, and go. Only names of the library's images are looked at.
void scriptEngine::removeOtherUnitsImages(const joxSnsrTestScriptCtx_t& ctx, const char* datalogPath) {
  const char* name = std::strrchr(datalogPath, '/');
  const char* extension = std::strrchr(datalogPath, '.');
  if (name == nullptr || extension == nullptr || extension < name) return;
  const std::string_view stem{name + 1, static_cast<size_t>(extension - name - 1)};
  const pal::Handle<DIR*, closedir> listing{pal::openListing(kDataFolder)};
  if (!listing) return;
  while (const dirent* entry = readdir(listing.get())) {
    std::string_view image{entry->d_name};
    if (!image.starts_with(stem) || !image.substr(stem.size()).starts_with('_') || !image.ends_with(".bmp")) continue;
    const std::string_view digits = image.substr(stem.size() + 1, image.size() - stem.size() - 1 - sizeof ".bmp" + 1);
    uint32_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) continue;
    if (number < ctx.bmpCount && (number >= ctx.bmpUnwritten.size() || !ctx.bmpUnwritten.test(number))) continue;
    const Path path{kDataFolder, entry->d_name};
    pal::Log{kSystem}.status("Removing %s, an earlier unit's image\n", path.text);
    if (pal::unlinkFile(path.text) != 0 && errno != ENOENT) {
      pal::Log{kSystem}.error("%s cannot be removed (%s)\n", path.text, std::strerror(errno));
    }
  }
}

void scriptEngine::removeAbandonedDrafts() {
  for (const char* folder : {kDataFolder, kCopyFolder}) pal::removeAbandonedDraftsIn(folder);
}

void scriptEngine::ensureFolder(const char* folder) {
  if (!pal::ensureOwnFolder(folder)) pal::Log{kSystem}.warn("error: failed to create %s folder\n", folder);
}

bool scriptEngine::isCopied(int32_t scriptId) {
  return scriptId == JOX_SCRIPT_AREA_NO_STIMULUS || scriptId == JOX_SCRIPT_AREA_STIMULUS;
}

void scriptEngine::saveImage(joxSnsrTestScriptCtx_t& ctx, uint16_t columns, uint16_t rows, const int16_t* values) {
  if (!wantsImage(ctx, columns, rows)) return;
  const pal::Log log{kSystem};
  const auto save = [&](const char* path) {
    log.status("Writing bmp file %s\n", path);
    if (joxSnsrTestCreateBmpFromInt16Data(columns, rows, values, path) == QEB_RESULT_OK) return true;
    log.error("The image %s could not be written\n", path);
    TextSink{&ctx}.print("Unable to save 2D Data to File: %s\n", path);
    return false;
  };

  if (ctx.runningScript == JOX_SCRIPT_AREA_STIMULUS) {
    for (const char* folder : {kDataFolder, kCopyFolder}) {
      ensureFolder(folder);
      save(Path{folder, "SNR.bmp"}.text);
    }
    return;
  }
  char path[PAL_MAX_PATH];
  const uint32_t number = ctx.bmpCount++;
  palSprintf(path, sizeof path, "%s_%d.bmp", ctx.logBaseName, number);
  if (save(path)) {
    TextSink{&ctx}.print("Saved 2D Data to File: %s\n", path);
  } else if (number < ctx.bmpUnwritten.size()) {
    ctx.bmpUnwritten.set(number);
  }
}

qebResult_t joxSnsrTestWrite2DDataToLogFile(uint16_t columns, uint16_t rows, const int16_t* values, const char* title,
                                            joxSnsrTestScriptCtx_t* ctx) {
  return write2D(columns, rows, values, title, ctx);
}

qebResult_t joxSnsrTestWrite2DDataToLogFileInt8(uint16_t columns, uint16_t rows, const int8_t* values,
                                                const char* title, joxSnsrTestScriptCtx_t* ctx) {
  return write2D(columns, rows, values, title, ctx);
}

qebResult_t joxSnsrTestWrite2DDataToLogFileUint8(uint16_t columns, uint16_t rows, const uint8_t* values,
                                                 const char* title, joxSnsrTestScriptCtx_t* ctx) {
  return write2D(columns, rows, values, title, ctx);
}

qebResult_t joxSnsrTestWrite1DByteDataToLogFile(const uint8_t* data, uint32_t count, uint32_t unsignedFlag,
                                                const char* title, joxSnsrTestScriptCtx_t* ctx) {
  if (data == nullptr || ctx == nullptr) return QEB_RESULT_GEN_NULL_POINTER;
  TextSink out{ctx};
  if (title != nullptr) out.print("Start of %s Data \n", title);
  out.print("  Column    =");
  out.printIndexes(",%5d", count);
  out.print("\n  Data      =");
  out.printEach(",%5d", count,
                [&](uint32_t at) { return unsignedFlag != 0 ? data[at] : static_cast<int8_t>(data[at]); });
  out.endLine();
  if (title != nullptr) out.print("End of %s Data \n\n", title);
  return QEB_RESULT_OK;
}

// Each line begins with its line feed; the text that follows the block supplies the last one.
qebResult_t qebSnsrTestWriteRawSnsrDataToLog2(const uint8_t* data, uint32_t length, uint32_t lineWidth,
                                              const char* title, uint32_t hexFlag, joxSnsrTestScriptCtx_t* ctx) {
  pal::Log log{kSystem};
  if (data == nullptr) return log.warn(QEB_RESULT_GEN_NULL_POINTER, "incoming data is null \n");
  if (ctx == nullptr) return QEB_RESULT_GEN_NULL_POINTER;
  if (lineWidth == 0 && length != 0) return QEB_RESULT_GEN_BAD_PARAM;

  TextSink out{ctx};
  out.endLine();
  if (title != nullptr) out.print("Start of %s Data <CSV Format>\n", title);
  out.print("Column    =");
  out.printIndexes(",%4d", lineWidth);
  pal::ByteReader in{{data, length}};
  for (uint32_t line = 1; in.remaining() != 0; ++line) {
    out.print("\nLine =%5d", line);
    for (const uint8_t byte : in.bytes(std::min(lineWidth, in.remaining()))) {
      out.print(hexFlag == 1 ? ",%4x" : ",%4d", byte);
    }
  }
  if (title != nullptr) out.print("\nEnd of <CSV Format>\n");
  return QEB_RESULT_OK;
}

qebResult_t qebSnsrTestWriteBinDescTableToLog(joxSnsrTestScriptCtx_t* ctx) {
  TextSink out{ctx};
  out.print("\nBin Description Table\n  Bin, Description\n  %s\n", kRule);
  for (const auto& [bin, text] : snsrTest::binDescriptions()) out.print("  %3d, %s\n", bin, text);
  return QEB_RESULT_OK;
}

qebResult_t qebSnsrTestWriteAvailTestIdsToLog(joxSnsrTestScriptCtx_t* ctx) {
  TextSink out{ctx};
  out.print("\nTest Script Database Entries\n  ID  , Description\n  %s\n", kRule);
  for (const joxSnsrTestScript_t& script : scripts()) {
    out.print("  %4d, %s (Logfile=%s)\n", script.id, script.name, script.logFileName());
  }
  out.print("\nGeneric Test Script Database Entries\n  ID  , Description\n  %s\n", kRule);
  for (const joxSnsrTestGenericScript_t& generic : genericScripts()) {
    out.print("  %4d, %s\n", generic.genericId, generic.description);
    out.print("      Script Id, Match Information\n      %s\n", kRule);
    for (const joxSnsrTestSnsrInfoMatch_t& match : generic.matches) printMatch(out, match);
    out.endLine();
  }
  return QEB_RESULT_OK;
}

qebResult_t qebSnsrTestWriteScriptEngInfoFile(joxSnsrTestScriptCtx_t* ctx) {
  pal::Trace trace{kSystem};
  if (ctx == nullptr) return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "sensor test context is null\n");
  const Path path{kDataFolder, "TrvSnsrTestInfo.txt"};
  ctx->datalog.reset();
  trace.status("Opening %s\n", path.text);
  if (!beginDatalog(*ctx, path.text, false)) {
    return trace.warn(QEB_RESULT_SYS_FILE_OPEN_FAILED, "unable to open datalog file %s\n", path.text);
  }

  joxSnsrTestWriteDataLog("Torvaline In-System Test Script Engine Information\n", 0, ctx);
  qebSnsrTestWriteBinDescTableToLog(ctx);
  qebSnsrTestWriteAvailTestIdsToLog(ctx);
  return trace.leave(closeDatalog(*ctx));
}

qebResult_t joxSnsrTestGetLogMemory() { return QEB_RESULT_GEN_NOT_IMPLEMENTED; }
