// The files beside a database file: the copies kept of it, their journals, and the draft of a recovery. Each is the
// database's name and a suffix of ours, so that one listing of the folder finds them all.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <string_view>

#include "pal/os/palFileRule.h"
#include "qebStg/besideFiles.h"

namespace qebStg {

namespace {

constexpr std::string_view kDraftSuffix = ".recovering";
constexpr std::string_view kJournalSuffix = "-journal";
// A kept copy is the database's name, this, a dot and its number. The first copies had no number: theirs is 0.
constexpr std::string_view kKeptSuffix = ".damaged";
// A file of another version, kept for that version, is the database's name, this, a dot and its number. Those are no
// copies of damage: they are never pruned, and take no copy's place.
constexpr std::string_view kOtherVersionSuffix = ".other";
// The newest copies stay; the oldest goes when a new one would make more.
constexpr int kKeptCopies = 3;

qebResult_t nameBeside(pal::Log& log, const char* path, const char* suffix, FilePath& name) {
  if (palSprintf(name.text, sizeof name.text, "%s%s", path, suffix) < 0) {
    return log.error(kFailure, "No room for the name %s%s.\n", path, suffix);
  }
  return QEB_RESULT_OK;
}

// The name of the copy or draft numbered `number` beside the database file at `path`; 0 is the one without a number.
qebResult_t numberedName(pal::Log& log, const char* path, std::string_view suffix, int64_t number, FilePath& name) {
  const int length = number == 0
                         ? palSprintf(name.text, sizeof name.text, "%s%s", path, suffix.data())
                         : palSprintf(name.text, sizeof name.text, "%s%s.%" PRId64, path, suffix.data(), number);
  if (length < 0) return log.error(kFailure, "No room for the name of a copy.\n");
  return QEB_RESULT_OK;
}

bool exists(const FilePath& path) { return palFileAccess(path.text, F_OK) == 0; }

// A directory may hold what is not the library's, so no removal takes one; anything else at a name of the database's
// goes by its name alone, which neither follows, opens nor waits on it.
bool isFolder(const char* path) {
  struct stat status {};
  return pal::statusOf(path, status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
}

// --- The names beside the database file ---

// What a name beside the database file holds: a kept copy, the journal of one, a draft or its journal, or a file of
// another version or its journal.
enum class Kind { kOther, kCopy, kCopyJournal, kDraft, kOtherVersion, kOtherVersionJournal };

// The names that a file kept beside the database bears: its suffix, and the kinds of the file and of its journal.
struct Keeping {
  std::string_view suffix;
  Kind file;
  Kind journal;
};

constexpr Keeping kKeepings[] = {
    {kKeptSuffix, Kind::kCopy, Kind::kCopyJournal},
    {kDraftSuffix, Kind::kDraft, Kind::kDraft},
    {kOtherVersionSuffix, Kind::kOtherVersion, Kind::kOtherVersionJournal},
};
constexpr const Keeping& kDamagedKeeping = kKeepings[0];
constexpr const Keeping& kOtherVersionKeeping = kKeepings[2];

bool isKept(Kind kind) { return kind != Kind::kOther && kind != Kind::kDraft; }

struct Beside {
  Kind kind = Kind::kOther;
  int64_t number = 0;  // of a copy; 0 for none
  FilePath path;
};

// Copies are numbered in turn, and none is ever given a number of more digits than this. A name of more digits still
// names a copy, for the erase to remove; it counts as the last number.
constexpr int64_t kLastNumber = 999'999'999'999'999'999;

// The number of ".<digits>", 0 for nothing, or -1.
int64_t numberOf(std::string_view text) {
  if (text.empty()) return 0;
  if (text.size() < 2 || text[0] != '.') return -1;
  int64_t number = 0;
  for (const char digit : text.substr(1)) {
    if (digit < '0' || digit > '9') return -1;
    number = number > kLastNumber / 10 ? kLastNumber : std::min(kLastNumber, number * 10 + (digit - '0'));
  }
  return number;
}

// A name in the database's folder, against the database's own name there.
Kind kindOf(std::string_view name, std::string_view database, int64_t& number) {
  if (!name.starts_with(database)) return Kind::kOther;
  name.remove_prefix(database.size());
  const auto keeping = std::ranges::find_if(kKeepings, [&](const Keeping& k) { return name.starts_with(k.suffix); });
  if (keeping == std::end(kKeepings)) return Kind::kOther;
  name.remove_prefix(keeping->suffix.size());
  const bool journal = name.ends_with(kJournalSuffix);
  if (journal) name.remove_suffix(kJournalSuffix.size());
  number = numberOf(name);
  if (number < 0) return Kind::kOther;
  return journal ? keeping->journal : keeping->file;
}

// Calls `visit` with each copy, journal of a copy, draft and journal of a draft beside the database file at `path`.
template <typename Visit>
qebResult_t forEachBeside(pal::Log& log, const char* path, Visit visit) {
  const std::string_view full{path};
  const size_t slash = full.rfind('/');
  const std::string_view database = slash == std::string_view::npos ? full : full.substr(slash + 1);
  const int folderLength = slash == std::string_view::npos ? 0 : static_cast<int>(slash + 1);
  FilePath folder;
  palSprintf(folder.text, sizeof folder.text, "%.*s", folderLength != 0 ? folderLength : 1,
             folderLength != 0 ? path : ".");

  const pal::Handle<palDirHandle_t*, palDirClose> directory{palDirOpen(folder.text)};
  if (!directory) return log.error(kFailure, "Failed to list %s (%s)\n", folder.text, pal::systemError());
  while (const palDirEntry_t* entry = palDirRead(directory.get())) {
    Beside beside;
    beside.kind = kindOf(entry->name, database, beside.number);
    if (beside.kind == Kind::kOther) continue;
    if (palSprintf(beside.path.text, sizeof beside.path.text, "%.*s%s", folderLength, path, entry->name) < 0) {
      continue;  // a name longer than any of this library's
    }
    QEB_CHECK(visit(beside));
  }
  return QEB_RESULT_OK;
}

// What a removal beside the database file takes: only files, or, for an erase, anything but a directory.
enum class Reach { kFiles, kAllButFolders };

// Removes what the filter picks of the names beside the database file. What cannot go, or is out of reach, does not
// stop the others; the result says whether every one in reach went.
template <typename Filter>
qebResult_t removeBeside(pal::Log& log, const char* path, Filter picked, Reach reach = Reach::kFiles) {
  bool whole = true;
  // An entry removed while the folder is listed may hide others from the listing: it is listed until a round removes
  // nothing.
  for (bool removed = true; removed;) {
    removed = false;
    QEB_CHECK(forEachBeside(log, path, [&](const Beside& beside) {
      if (!picked(beside)) return QEB_RESULT_OK;
      const bool inReach = reach == Reach::kFiles ? pal::isFile(beside.path.text) : !isFolder(beside.path.text);
      if (!inReach) {
        log.warn("%s is no file of this library's, and stays.\n", beside.path.text);
      } else if (removeIfPresent(log, beside.path) == QEB_RESULT_OK) {
        removed = true;
      } else {
        whole = false;
      }
      return QEB_RESULT_OK;
    }));
    if (!whole) break;
  }
  return whole ? QEB_RESULT_OK : kFailure;
}

// --- The kept copies ---

// What lies beside the database file of the copies kept of it, of one keeping. Only files count as copies; a number at
// any name of a copy is taken, whatever lies there.
struct KeptCopies {
  int count = 0;                         // copies, not counting their journals
  int64_t newest = -1;                   // the highest number of a copy or of a journal
  int64_t newestKept[kKeptCopies] = {};  // the numbers of the newest copies, highest first; -1 beyond the count
  FilePath live;                         // the copy that is the database file itself, or nothing
};

void noteCopy(KeptCopies& copies, int64_t number) {
  ++copies.count;
  for (int64_t& kept : copies.newestKept) {
    if (number > kept) std::swap(number, kept);
  }
}

qebResult_t listKeptCopies(pal::Log& log, const char* path, const Keeping& keeping, KeptCopies& copies) {
  copies = {};
  std::ranges::fill(copies.newestKept, -1);
  return forEachBeside(log, path, [&](const Beside& beside) {
    if (beside.kind != keeping.file && beside.kind != keeping.journal) return QEB_RESULT_OK;
    copies.newest = std::max(copies.newest, beside.number);
    if (beside.kind != keeping.file || !pal::isFile(beside.path.text)) return QEB_RESULT_OK;
    noteCopy(copies, beside.number);
    if (pal::sameFile(beside.path.text, path)) copies.live = beside.path;
    return QEB_RESULT_OK;
  });
}

}  // namespace

uint32_t keptNamesOf(const char* database, const char* path) {
  struct stat status {};
  if (pal::statusOf(path, status) != 0 || !pal::hasOtherNames(status.st_nlink)) return 0;
  pal::Log log{kSystemStorage};
  uint32_t names = 0;
  forEachBeside(log, database, [&](const Beside& beside) {
    if (isKept(beside.kind) && pal::isFile(beside.path.text) && pal::sameFile(beside.path.text, path)) ++names;
    return QEB_RESULT_OK;
  });
  return names;
}

qebResult_t removeIfPresent(pal::Log& log, const FilePath& path) {
  if (pal::unlinkFile(path.text) == 0 || errno == ENOENT) return QEB_RESULT_OK;
  return log.error(kFailure, "Failed to remove %s (%s)\n", path.text, pal::systemError());
}

namespace {

// Gives the file at `path`, and its journal, the next name of the keeping, which it returns. A keeping that was cut
// short after this step has done it already, and its copy stands.
qebResult_t keepFile(pal::Log& log, const char* path, const Keeping& keeping, FilePath& kept) {
  KeptCopies copies;
  QEB_CHECK(listKeptCopies(log, path, keeping, copies));
  const bool done = copies.live.text[0] != '\0';
  if (done) {
    kept = copies.live;
  } else if (copies.newest >= kLastNumber) {
    return log.error(kFailure,
                     "No number is left for a copy of %s: a file beside it bears the last number that a copy may "
                     "have. The file stays as it is.\n",
                     path);
  } else {
    QEB_CHECK(numberedName(log, path, keeping.suffix, std::max<int64_t>(copies.newest, 0) + 1, kept));
  }
  if (!done && (pal::linkFile(path, kept.text) != 0 || pal::syncFolderOf(path) != 0)) {
    return log.error(kFailure, "Failed to keep %s as %s (%s)\n", path, kept.text, pal::systemError());
  }
  // The file may have been open to others, as an older one could be; what is kept is the owner's alone.
  if (!pal::makePrivate(kept.text)) log.warn("Failed to make %s private (%s)\n", kept.text, pal::systemError());

  // The journal belongs to the damaged file, and rolled back into the new one it would damage that as well. While the
  // lock is held it is no other process's; nothing holds that SQLite could not roll back, else the check would fail.
  FilePath journal;
  FilePath keptJournal;
  QEB_CHECK(nameBeside(log, path, kJournalSuffix.data(), journal));
  QEB_CHECK(nameBeside(log, kept.text, kJournalSuffix.data(), keptJournal));
  if (exists(journal)) {
    if (!exists(keptJournal) && pal::linkFile(journal.text, keptJournal.text) != 0) {
      return log.error(kFailure, "Failed to keep %s (%s)\n", journal.text, pal::systemError());
    }
    if (!pal::makePrivate(keptJournal.text)) log.warn("Failed to make %s private\n", keptJournal.text);
    if (pal::syncFolderOf(path) != 0) return log.error(kFailure, "Failed to sync (%s)\n", pal::systemError());
    QEB_CHECK(removeIfPresent(log, journal));
  }
  return QEB_RESULT_OK;
}

}  // namespace

qebResult_t keepDamagedFile(pal::Log& log, const char* path, FilePath& kept) {
  return keepFile(log, path, kDamagedKeeping, kept);
}

void removeOldCopies(pal::Log& log, const char* path) {
  KeptCopies copies;
  if (listKeptCopies(log, path, kDamagedKeeping, copies) != QEB_RESULT_OK || copies.count <= kKeptCopies) return;
  const int64_t oldestKept = copies.newestKept[kKeptCopies - 1];
  removeBeside(log, path, [&](const Beside& beside) {
    const bool copy = beside.kind == Kind::kCopy || beside.kind == Kind::kCopyJournal;
    if (!copy || beside.number >= oldestKept) return false;
    if (beside.kind == Kind::kCopy) log.warn("Removing %s, the oldest copy of a damaged database.\n", beside.path.text);
    return true;
  });
}

// A draft that a recovery cut short left is thrown away. The draft then takes the first of its names at which nothing
// lies, since what cannot go, such as a directory, must not stop the recovery.
qebResult_t nameDraft(pal::Log& log, const char* path, FilePath& draft) {
  constexpr int64_t kNames = 16;
  removeBeside(log, path, [](const Beside& beside) { return beside.kind == Kind::kDraft; });
  for (int64_t number = 0; number < kNames; ++number) {
    FilePath journal;
    QEB_CHECK(numberedName(log, path, kDraftSuffix, number, draft));
    QEB_CHECK(nameBeside(log, draft.text, kJournalSuffix.data(), journal));
    // The draft's connection holds the name in a database's path.
    if (std::string_view{draft.text}.size() >= PAL_MAX_PATH) break;
    if (!exists(draft) && !exists(journal)) return QEB_RESULT_OK;
  }
  return log.error(kFailure, "No name is free for the draft of %s.\n", path);
}

qebResult_t keepIncompatibleFile(const char* path) {
  pal::Log log{kSystemStorage};
  FilePath kept;
  QEB_CHECK(keepFile(log, path, kOtherVersionKeeping, kept));
  // Cut short before this, the next start finds the file kept already, and goes on from here.
  if (pal::unlinkFile(path) != 0) return log.error(kFailure, "Failed to remove %s (%s)\n", path, pal::systemError());
  if (pal::syncFolderOf(path) != 0) log.warn("Failed to sync the folder of %s (%s)\n", path, pal::systemError());
  log.error("The database is of another version: kept as %s, and a new one started.\n", kept.text);
  return QEB_RESULT_OK;
}

qebResult_t removeRecoveryFiles(pal::Log& log, const char* path) {
  return removeBeside(
      log, path, [](const Beside&) { return true; }, Reach::kAllButFolders);
}

qebResult_t removeWhateverLies(pal::Log& log, const FilePath& path) {
  if (isFolder(path.text)) {
    return log.error(kFailure, "%s is a directory, which holds nothing of this library's, and stays.\n", path.text);
  }
  if (pal::unlinkFile(path.text) == 0 || errno == ENOENT) return QEB_RESULT_OK;
  return log.error(kFailure, "Failed to remove %s file with (%s) result\n", path.text, pal::systemError());
}

}  // namespace qebStg
