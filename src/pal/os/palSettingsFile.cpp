#include "pal/os/palSettingsFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string_view>

#include "pal/debug/palTrace.h"
#include "pal/os/palFile.h"
#include "pal/os/palSettings.h"

using pal::kSystemMemory;
using pal::Trace;

namespace {

constexpr const char* kSettingsPath = pal::kSettingsFile;
constexpr int32_t kNameLineSize = 1024;
constexpr int32_t kMaxLineSize = 9216;
constexpr std::string_view kBlanks = " \t\r\n";
constexpr size_t kAbsent = std::string_view::npos;
// Far more than the pairings of every sensor that a phone may meet, each a few kilobytes.
constexpr int32_t kLargestSettings = 1 << 20;

// The names of the settings that are a writer's draft too. Where the file system cannot rename without replacing (NFS,
// many FUSE ones), a writer names new settings by a link from its draft, whose name goes the moment after; a reader
// meanwhile meets the settings under both. A draft's name is one that no person gives a file, and one whose writer was
// killed is removed before the read.
uint32_t draftNames() {
  struct stat file {};
  if (pal::statusOf(kSettingsPath, file, AT_SYMLINK_NOFOLLOW) != 0 || file.st_nlink <= 1) return 0;
  const std::string_view path{kSettingsPath};
  const std::string_view folder = path.substr(0, path.rfind('/'));
  const std::string_view name = path.substr(folder.size() + 1);
  char folderPath[PATH_MAX];
  palSprintf(folderPath, sizeof folderPath, "%.*s", static_cast<int>(folder.size()), folder.data());
  const pal::Handle<palDirHandle_t*, palDirClose> listing{palDirOpen(folderPath)};
  uint32_t names = 0;
  while (const palDirEntry_t* entry = listing ? palDirRead(listing.get()) : nullptr) {
    if (!pal::isDraftName(entry->name, name)) continue;
    char draft[PATH_MAX];
    palSprintf(draft, sizeof draft, "%s/%s", folderPath, entry->name);
    if (pal::sameFile(draft, kSettingsPath)) ++names;
  }
  return names;
}

// The file holds the pairing of a sensor without flash. It is never emptied, and only its owner may read it: one
// made readable by others, as by a copy, is made private again, as every file of the library's is when it is opened.
// Something other than a file of the library's own at its name is unreadable, and reads as no settings, as a damaged
// file does; a write replaces it, unless it is a directory. Nothing is read or written in a folder that is not the
// library's own.
//
// A file that cannot be opened, that is larger than any settings, or that has another name too, fails the read: it may
// hold a pairing that is still good once its mode is mended or its other name removed, so it is neither read nor
// replaced. A second name is most often a backup's (a copy made with hard links), and says nothing of what the file
// holds. Each is named once, by the file's own path.
pal::File openOrCreate(const pal::Log& log, bool& foreign) {
  pal::OwnFile file{kSettingsPath, O_RDONLY | O_CREAT, pal::OwnFile::Follow::kNo, draftNames()};
  foreign = file.foreign() && file.refusal() != pal::Refusal::kLinked;
  const int error = errno;
  const pal::NativePath path{kSettingsPath};
  struct stat status {};
  if (!file) {
    if (!foreign && pal::statusOf(kSettingsPath, status, AT_SYMLINK_NOFOLLOW) == 0 &&
        pal::isFirstSighting(log, status, pal::Sighting::kRead)) {
      errno = error;
      log.error("Cannot read the settings %s (%s)\n", path.c_str(), pal::systemError());
    }
    return {};
  }
  if (fstat(file.fd(), &status) != 0 || status.st_size <= kLargestSettings) return file.stream("r");
  if (pal::isFirstSighting(log, status, pal::Sighting::kRead)) {
    log.error("The settings %s are larger than the %d bytes that any settings take: they are not read\n", path.c_str(),
              kLargestSettings);
  }
  return {};
}

// A folder that is there and not the library's own, such as another user's or one that others share by its sticky
// bit, takes no draft, so every write fails. It is named once, by whichever of the read, a write or this check meets
// it first.
bool folderIsRefused() {
  const pal::NativePath path{kSettingsPath};
  const std::string_view native{path.c_str()};
  char folder[PATH_MAX];
  palSprintf(folder, sizeof folder, "%.*s", static_cast<int>(native.rfind('/')), native.data());
  struct stat there {};
  return pal::statusOf(folder, there) == 0 && !pal::isOwnFolderOf(kSettingsPath);
}

// No rename can replace a directory at the settings' name, and no draft is made in a folder that is refused, so every
// write fails. A directory is said once more, with what it costs: the pairing of a sensor without flash is neither
// read nor made there, and the sensor keeps whatever owner it has.
bool sayIfNothingCanBeStored(const pal::Log& log) {
  if (folderIsRefused()) return true;
  const pal::NativePath path{kSettingsPath};
  struct stat there {};
  if (pal::statusOf(kSettingsPath, there, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(there.st_mode)) return false;
  if (!pal::isFirstSighting(log, there, pal::Sighting::kWrite)) return true;
  log.error(
      "No settings can be stored in %s, which is a directory: a sensor without flash is neither paired nor unpaired, "
      "and is served over the plain link\n",
      path.c_str());
  return true;
}

class Parser {
 public:
  explicit Parser(palPersistentKeyList_t& keys) : keys_{keys} {}

  // The room for the next read. A value's text is read by its length, so that the rest of its line is a line apart.
  int32_t readLimit() const { return readLimit_; }

  qebResult_t take(std::string_view line) {
    readLimit_ = kNameLineSize;
    const size_t open = line.find('[');
    const size_t close = line.find(']', open);
    if (open == 0 && close != kAbsent) return startKey(line.substr(1, close - 1));
    if (open != kAbsent) return startValue(line.substr(0, open), close != kAbsent ? &line[open + 1] : "");
    if (pending_ && (line.empty() || kBlanks.find(line[0]) == kAbsent)) {
      return finishValue(line.substr(0, line.find_last_not_of(kBlanks) + 1));
    }
    return QEB_RESULT_OK;
  }

 private:
  qebResult_t startKey(std::string_view name) {
    auto key = pal::makeNamed<palPersistentKey_t>(name);
    if (!key) return QEB_RESULT_SYS_OUT_OF_MEMORY;
    key_ = &keys_.append(std::move(key));
    return QEB_RESULT_OK;
  }

  qebResult_t startValue(std::string_view name, const char* lengthText) {
    pending_ = pal::makeNamed<palPersistentValue_t>(name);
    if (!pending_) return QEB_RESULT_SYS_OUT_OF_MEMORY;
    const int32_t length = palStrtol(lengthText, nullptr, 10);
    if (length <= 0) return finishValue("");
    readLimit_ = std::min(length, kMaxLineSize - 1) + 1;
    return QEB_RESULT_OK;
  }

  qebResult_t finishValue(std::string_view text) {
    auto value = std::move(pending_);
    QEB_CHECK(value->text.assign(text));
    if (key_ != nullptr) key_->values.append(std::move(value));
    return QEB_RESULT_OK;
  }

  palPersistentKeyList_t& keys_;
  palPersistentKey_t* key_ = nullptr;
  pal::Owned<palPersistentValue_t> pending_;
  int32_t readLimit_ = kNameLineSize;
};

qebResult_t parse(FILE* file, palPersistentKeyList_t& keys) {
  pal::Buffer<char> line;
  QEB_CHECK(line.allocate(kMaxLineSize));
  Parser parser{keys};
  while (palFileGets(line.data(), parser.readLimit(), file) != nullptr) QEB_CHECK(parser.take(line.data()));
  // A set would write half a list back as if it were the whole.
  return std::ferror(file) ? QEB_RESULT_SYS_FILE_READ_FAILED : QEB_RESULT_OK;
}

}  // namespace

qebResult_t palReadAllPersistentData(palPersistentKeyList_t* pHead) {
  Trace trace{kSystemMemory};
  pHead->clear();
  // A draft of a writer that was killed is a whole copy of the settings, pairing keys and all.
  pal::AtomicFile::removeAbandonedDrafts(kSettingsPath);
  bool foreign = false;
  const pal::File file = openOrCreate(trace, foreign);
  if (foreign) return trace.leave(QEB_RESULT_OK);
  if (!file) return trace.leave(QEB_RESULT_SYS_FILE_OPEN_FAILED);
  const qebResult_t result = parse(file.get(), *pHead);
  if (result != QEB_RESULT_OK) pHead->clear();
  return result == QEB_RESULT_SYS_OUT_OF_MEMORY ? trace.outOfMemory() : trace.leave(result);
}

qebResult_t palWriteAllPersistentData(const palPersistentKeyList_t* pHead) {
  Trace trace{kSystemMemory};
  pal::AtomicFile file{kSettingsPath};
  if (file.stream() == nullptr) {
    return trace.error(QEB_RESULT_SYS_FILE_OPEN_FAILED, "Failed to open file %s\n", kSettingsPath);
  }
  for (const palPersistentKey_t& key : *pHead) {
    palFprintf(file.stream(), "[%s]\n", key.name.c_str());
    for (const palPersistentValue_t& value : key.values) {
      palFprintf(file.stream(), "%s[%d]\n", value.name.c_str(), static_cast<int>(value.text.view().size()));
      palFprintf(file.stream(), "%s\n", value.text.c_str());
    }
  }
  const qebResult_t result = file.commit();
  if (result != QEB_RESULT_OK) sayIfNothingCanBeStored(trace);
  return trace.leave(result);
}

bool pal::settingsCanBeStored() {
  const Log log{kSystemMemory};
  return !sayIfNothingCanBeStored(log);
}

qebResult_t palFreePersistentData(palPersistentKeyList_t* pHead) {
  Trace trace{kSystemMemory};
  pHead->clear();
  return trace.leave(QEB_RESULT_OK);
}
