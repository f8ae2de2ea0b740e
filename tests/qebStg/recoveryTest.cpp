// The recovery of a damaged database when the process dies, another process opens the same file, a read fails or the
// disk fills up while it runs. The file system is the test's: SQLite's calls go through a VFS that the test registers
// as the default, the library's own link, rename, unlink, remove and fsync through linker wrappers, and reads fail
// at pread itself.
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "pal/crypto/palSecureContext.h"
#include "pal/debug/palTrace.h"
#include "pal/os/palFile.h"
#include "qebStg/qebStg.h"
#include "qebStg/sqliteVfs.h"
#include "tests/qebStg/sealed.h"
#include "tests/support/hostTest.h"
#include "tests/support/readFaults/readFaults.h"

namespace {

constexpr qebResult_t kOk = QEB_RESULT_OK;
constexpr qebResult_t kError = QEB_RESULT_GEN_ERROR;

// What this process's file-system calls are made to do. A child starts with its parent's.
struct Faults {
  int64_t killAtStep = 0;    // _exit before the n-th step, counted from 1
  int64_t pauseAtStep = 0;   // sleep for a tenth of a second before it
  int64_t writeBudget = -1;  // the bytes that fit on the disk; negative for no end
  int64_t steps = 0;
  int64_t reads = 0;
  bool diskFull = false;  // a write has been refused
};

Faults gFaults;

// Exit statuses of a child that opens the database.
constexpr int kOpened = 0;
constexpr int kFailed = 1;
constexpr int kKilled = 2;

// A step is a call that changes what is on the disk. A kill between two reads leaves what a kill before the next step
// leaves, so reads are not steps.
void step() {
  ++gFaults.steps;
  if (gFaults.steps == gFaults.killAtStep) _exit(kKilled);
  if (gFaults.steps == gFaults.pauseAtStep) usleep(100'000);
}

}  // namespace

// The wrappers are exported: a shared library of the program that calls the same functions makes the linker look for
// them there too, and a hidden one fails the link under ThreadSanitizer.
extern "C" {
int __real_link(const char* from, const char* to);
int __real_rename(const char* from, const char* to);
int __real_unlink(const char* path);
int __real_remove(const char* path);
int __real_fsync(int fd);

[[gnu::visibility("default")]] int __wrap_link(const char* from, const char* to) {
  step();
  return __real_link(from, to);
}
[[gnu::visibility("default")]] int __wrap_rename(const char* from, const char* to) {
  step();
  return __real_rename(from, to);
}
[[gnu::visibility("default")]] int __wrap_unlink(const char* path) {
  step();
  return __real_unlink(path);
}
[[gnu::visibility("default")]] int __wrap_remove(const char* path) {
  step();
  return __real_remove(path);
}
[[gnu::visibility("default")]] int __wrap_fsync(int fd) {
  step();
  return __real_fsync(fd);
}
}

namespace {

// The library declares the file-system interface itself, as phones ship no header of SQLite.
static_assert(sizeof(qebStg::SqliteVfs) == sizeof(sqlite3_vfs));
static_assert(offsetof(qebStg::SqliteVfs, open) == offsetof(sqlite3_vfs, xOpen));
static_assert(offsetof(qebStg::SqliteVfs, nextSystemCall) == offsetof(sqlite3_vfs, xNextSystemCall));
static_assert(sizeof(qebStg::SqliteIoMethods) == sizeof(sqlite3_io_methods));
static_assert(offsetof(qebStg::SqliteIoMethods, read) == offsetof(sqlite3_io_methods, xRead));
static_assert(offsetof(qebStg::SqliteIoMethods, fetch) == offsetof(sqlite3_io_methods, xFetch));
static_assert(qebStg::kSqliteOpenMainDb == SQLITE_OPEN_MAIN_DB && qebStg::kSqliteOpenCreate == SQLITE_OPEN_CREATE &&
              qebStg::kSqliteOpenReadWrite == SQLITE_OPEN_READWRITE);
static_assert(qebStg::kSqliteFcntlFilePointer == SQLITE_FCNTL_FILE_POINTER &&
              qebStg::kSqliteIoErrShortRead == SQLITE_IOERR_SHORT_READ);

// The VFS that stands between SQLite and the one it would use. Its file is ours, followed by the real one.
sqlite3_vfs gVfs;

struct File {
  sqlite3_file base;
  sqlite3_file* real;
};

constexpr int kRealFileOffset = (sizeof(File) + 15) / 16 * 16;

sqlite3_vfs* realVfs() { return static_cast<sqlite3_vfs*>(gVfs.pAppData); }
sqlite3_file* realFile(sqlite3_file* file) { return reinterpret_cast<File*>(file)->real; }

template <auto method>
struct Forward;

template <typename Result, typename... Args, Result (*sqlite3_io_methods::*method)(sqlite3_file*, Args...)>
struct Forward<method> {
  static Result call(sqlite3_file* file, Args... args) {
    sqlite3_file* real = realFile(file);
    return (real->pMethods->*method)(real, args...);
  }
};

int countedRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  ++gFaults.reads;
  return Forward<&sqlite3_io_methods::xRead>::call(file, buffer, amount, offset);
}

int faultyWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
  step();
  if (gFaults.writeBudget >= 0) {
    if (amount > gFaults.writeBudget) {
      gFaults.writeBudget = 0;  // and stays full
      gFaults.diskFull = true;
      return SQLITE_FULL;
    }
    gFaults.writeBudget -= amount;
  }
  return Forward<&sqlite3_io_methods::xWrite>::call(file, buffer, amount, offset);
}

int faultyTruncate(sqlite3_file* file, sqlite3_int64 size) {
  step();
  return Forward<&sqlite3_io_methods::xTruncate>::call(file, size);
}

int faultySync(sqlite3_file* file, int flags) {
  step();
  return Forward<&sqlite3_io_methods::xSync>::call(file, flags);
}

const sqlite3_io_methods kMethods = {
    3,
    Forward<&sqlite3_io_methods::xClose>::call,
    countedRead,
    faultyWrite,
    faultyTruncate,
    faultySync,
    Forward<&sqlite3_io_methods::xFileSize>::call,
    Forward<&sqlite3_io_methods::xLock>::call,
    Forward<&sqlite3_io_methods::xUnlock>::call,
    Forward<&sqlite3_io_methods::xCheckReservedLock>::call,
    Forward<&sqlite3_io_methods::xFileControl>::call,
    Forward<&sqlite3_io_methods::xSectorSize>::call,
    Forward<&sqlite3_io_methods::xDeviceCharacteristics>::call,
    Forward<&sqlite3_io_methods::xShmMap>::call,
    Forward<&sqlite3_io_methods::xShmLock>::call,
    Forward<&sqlite3_io_methods::xShmBarrier>::call,
    Forward<&sqlite3_io_methods::xShmUnmap>::call,
    Forward<&sqlite3_io_methods::xFetch>::call,
    Forward<&sqlite3_io_methods::xUnfetch>::call,
};

int faultyOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
  step();
  auto* wrapped = reinterpret_cast<File*>(file);
  wrapped->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealFileOffset);
  const int code = realVfs()->xOpen(realVfs(), name, wrapped->real, flags, outFlags);
  wrapped->base.pMethods = code == SQLITE_OK ? &kMethods : nullptr;  // SQLite closes only what opened
  return code;
}

int faultyDelete(sqlite3_vfs*, const char* name, int syncDirectory) {
  step();
  return realVfs()->xDelete(realVfs(), name, syncDirectory);
}

int accessFile(sqlite3_vfs*, const char* name, int flags, int* result) {
  return realVfs()->xAccess(realVfs(), name, flags, result);
}

int fullPathOf(sqlite3_vfs*, const char* name, int size, char* out) {
  return realVfs()->xFullPathname(realVfs(), name, size, out);
}

// SQLite is the system's, and so is the one that the library loads: the same library, so the default VFS registered
// here is the one that the library's connections use. The fixture makes sure of it.
void registerVfs() {
  if (gVfs.pAppData != nullptr) return;
  sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
  gVfs = *real;
  gVfs.szOsFile = kRealFileOffset + real->szOsFile;
  gVfs.zName = "faults";
  gVfs.pAppData = real;
  gVfs.xOpen = faultyOpen;
  gVfs.xDelete = faultyDelete;
  gVfs.xAccess = accessFile;
  gVfs.xFullPathname = fullPathOf;
  sqlite3_vfs_register(&gVfs, 1);
}

using Users = std::set<std::string>;
using Kept = std::map<std::string, std::string>;  // a kept copy's name and a digest of its bytes

constexpr int kUsers = 12;

std::string user(int n) { return "u" + std::to_string(n); }

std::string tuidOf(int n) { return "t" + std::to_string(n); }
// Each user's enrollment data, sealed under this test's keys as the library's are; the recovery carries no other.
std::map<int, std::string> gSealed;

// About a page, so that every row has a leaf of its own, and the user's own.
std::string dataOf(int n) {
  std::string& sealed = gSealed[n];
  if (!sealed.empty()) return sealed;
  sealed = test::sealedFor(std::string(2850, static_cast<char>('@' + n)), "1", user(n), tuidOf(n));
  return sealed;
}
// A user's only enrollment, as the test reads it back.
std::string rowOf(int n) { return tuidOf(n) + " " + user(n) + " 1 " + dataOf(n); }

qebBlobData_s blobOf(std::string& bytes) {
  return {static_cast<uint32_t>(bytes.size()), reinterpret_cast<uint8_t*>(bytes.data())};
}

Users usersBut(std::initializer_list<int> lost) {
  Users users;
  for (int n = 1; n <= kUsers; ++n) users.insert(user(n));
  for (const int n : lost) users.erase(user(n));
  return users;
}

// Turns over 100 bytes at the start of the leaf that holds the user's row: its header and its cell pointers.
std::string damage(std::string file, int n) {
  const uint32_t field = static_cast<uint8_t>(file[16]) << 8 | static_cast<uint8_t>(file[17]);
  const size_t pageSize = field == 1 ? 65536 : field;  // as the header gives it
  const std::string data = dataOf(n);
  const size_t at = file.find(data);
  EXPECT_NE(at, std::string::npos) << "no page holds the row of " << user(n);
  EXPECT_EQ(file.find(data, at + 1), std::string::npos);
  if (at == std::string::npos) return file;
  const size_t page = at / pageSize * pageSize;
  for (size_t i = page; i < page + 100; ++i) file[i] = static_cast<char>(~file[i]);
  return file;
}

int64_t pageSize(const std::string& file) {
  const uint32_t field = static_cast<uint8_t>(file[16]) << 8 | static_cast<uint8_t>(file[17]);
  return field == 1 ? 65536 : field;  // as the header gives it
}

// The number, from 0, of the page that holds the user's row.
int64_t pageOf(const std::string& file, int n) {
  const size_t at = file.find(dataOf(n));
  EXPECT_NE(at, std::string::npos) << "no page holds the row of " << user(n);
  return static_cast<int64_t>(at) / pageSize(file);
}

// The number, from 0, of a table's root page, as the schema of the file at the path gives it.
int64_t rootPageOf(const std::string& path, const char* table) {
  sqlite3* db = nullptr;
  sqlite3_stmt* statement = nullptr;
  int64_t page = 0;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_master WHERE name = ?", -1, &statement, nullptr) ==
          SQLITE_OK &&
      sqlite3_bind_text(statement, 1, table, -1, SQLITE_STATIC) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW) {
    page = sqlite3_column_int64(statement, 0) - 1;
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  EXPECT_GT(page, 0) << "no root page of " << table;
  return page;
}

constexpr std::string_view kKept = "template.db.damaged";

// Is it the name followed by a dot and a number?
bool isNumbered(std::string_view text, std::string_view name) {
  if (!text.starts_with(name) || text.size() < name.size() + 2 || text[name.size()] != '.') return false;
  return text.substr(name.size() + 1).find_first_not_of("0123456789") == std::string_view::npos;
}

// Does the text name the file, and not only another copy or a journal whose name begins with the file's?
bool names(std::string_view text, std::string_view file) {
  const auto digit = [](std::string_view rest, size_t at) {
    return rest.size() > at && std::isdigit(static_cast<unsigned char>(rest[at])) != 0;
  };
  for (size_t at = text.find(file); at != std::string_view::npos; at = text.find(file, at + 1)) {
    const std::string_view rest = text.substr(at + file.size());
    if (!digit(rest, 0) && !rest.starts_with('-') && !(rest.starts_with('.') && digit(rest, 1))) return true;
  }
  return false;
}

std::string digest(const std::string& bytes) {
  return std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(bytes));
}

int exitStatus(pid_t pid) {
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class Recovery : public test::HostTest {
 protected:
  void SetUp() override {
    registerVfs();
    gFaults = {};
    ASSERT_EQ(qebStgModuleInit(&module_), kOk);
    gSealed.clear();
    ASSERT_EQ(palSecureCtxKeyGenerate(), kOk);
  }

  void TearDown() override {
    gFaults = {};
    EXPECT_EQ(qebStgModuleUninit(module_), kOk);
  }

  // The bytes of a database of 12 users made through the library.
  std::string build() {
    qebStorage_t* db = nullptr;
    EXPECT_EQ(qebStgOpen(module_, nullptr, &db), kOk);
    for (int n = 1; n <= kUsers; ++n) {
      std::string parts[] = {user(n), "1", dataOf(n), tuidOf(n)};
      qebBlobData_s blobs[] = {blobOf(parts[0]), blobOf(parts[1]), blobOf(parts[2]), blobOf(parts[3])};
      EXPECT_EQ(qebStgAddEnrollment(db, &blobs[0], &blobs[1], &blobs[2], &blobs[3]), kOk);
    }
    EXPECT_EQ(qebStgClose(db), kOk);
    EXPECT_GT(gFaults.reads, 0) << "the library's connections do not go through the test's VFS";
    return test::readFile(path_);
  }

  // The database as the bytes given, and nothing beside it.
  void restore(const std::string& bytes) {
    for (const auto& entry : std::filesystem::directory_iterator{folder_}) {
      if (entry.path().filename().string().starts_with("template.db")) std::filesystem::remove(entry);
    }
    test::writeFile(path_, bytes);
  }

  qebResult_t openAndClose() {
    qebStorage_t* db = nullptr;
    qebResult_t result = qebStgOpen(module_, nullptr, &db);
    if (result == kOk) result = qebStgClose(db);
    return result;
  }

  // Opens the database in a child process with the faults given, and returns the child's exit status.
  int openInChild(const Faults& faults) {
    const pid_t pid = fork();
    if (pid == 0) {
      gFaults = faults;
      _exit(openAndClose() == kOk ? kOpened : kFailed);
    }
    return exitStatus(pid);
  }

  // The users whose enrollment reads back whole, as a fresh start sees them. Any other row is "damaged <user>".
  Users readable() {
    qebStorage_t* db = nullptr;
    if (qebStgOpen(module_, nullptr, &db) != kOk) {
      ADD_FAILURE() << "the database does not open";
      return {"none"};
    }
    Users users;
    qebBlobData_s tuid{};
    qebBlobData_s eid{};
    qebBlobData_s finger{};
    qebBlobData_s data{};
    qebResult_t result = qebStgGetFirstEnrollment(db, &eid, &data, &finger, &tuid);
    for (; result == kOk; result = qebStgGetNextEnrollment(db, &eid, &data, &finger, &tuid)) {
      const std::string name = take(eid);
      const std::string row = take(tuid) + " " + name + " " + take(finger) + " " + take(data);
      bool whole = false;
      for (const auto& [n, sealed] : gSealed) whole = whole || row == rowOf(n);
      users.insert(whole ? name : "damaged " + name);
    }
    EXPECT_EQ(result, QEB_RESULT_GEN_NO_MORE_ENTRIES);
    EXPECT_EQ(qebStgClose(db), kOk);
    return users;
  }

  // The kept copies: template.db.damaged, from before they were numbered, and template.db.damaged.<n>.
  Kept keptCopies() const {
    Kept kept;
    for (const auto& entry : std::filesystem::directory_iterator{folder_}) {
      const std::string name = entry.path().filename().string();
      if (name == kKept || isNumbered(name, kKept)) kept[name] = digest(test::readFile(entry.path().string()));
    }
    return kept;
  }

  bool draftLeft() const {
    return std::filesystem::exists(path_ + ".recovering") || std::filesystem::exists(path_ + ".recovering-journal");
  }

  ino_t inode() const {
    struct stat status {};
    return stat(path_.c_str(), &status) == 0 ? status.st_ino : 0;
  }

  // After an open that failed: no draft, and unless the damaged file has been kept, it is where it was as it was. Past
  // the swap a failure leaves the recovered file, which is as good.
  void expectNothingHalfDone(ino_t original, const std::string& bytes) const {
    EXPECT_FALSE(draftLeft());
    if (keptCopies().empty()) {
      EXPECT_EQ(inode(), original);
      EXPECT_EQ(digest(test::readFile(path_)), digest(bytes));
    }
  }

  static std::string take(qebBlobData_s& blob) {
    std::string bytes(blob.pData, blob.pData + blob.length);
    qebStgFree(blob.pData);
    blob = {};
    return bytes;
  }

  const std::string folder_ = pal::NativePath{"/data/quillmar"}.c_str();
  const std::string path_ = folder_ + "/template.db";
  void* module_ = nullptr;
};

// Wherever the recovery dies, the next start finds the damaged file or the whole new database, and the one after it
// has nothing left to do.
TEST_F(Recovery, AKillAtAnyMomentLosesNoReadableEnrollment) {
  const std::string damaged = damage(build(), 5);
  const Kept keptOnce{{"template.db.damaged.1", digest(damaged)}};
  int64_t n = 1;
  for (int status = kKilled; status == kKilled; ++n) {
    ASSERT_LT(n, 100'000) << "the open never ends";
    SCOPED_TRACE("killed before step " + std::to_string(n));
    restore(damaged);
    status = openInChild({.killAtStep = n});
    ASSERT_TRUE(status == kKilled || status == kOpened) << "the open failed, with status " << status;

    EXPECT_EQ(readable(), usersBut({5}));
    const Kept kept = keptCopies();
    const ino_t live = inode();
    EXPECT_EQ(kept, keptOnce);
    EXPECT_FALSE(draftLeft());
    EXPECT_EQ(readable(), usersBut({5}));
    EXPECT_EQ(inode(), live) << "the second start recovered again";
    EXPECT_EQ(keptCopies(), kept);
    if (HasFailure()) return;  // the first kill that loses something tells the story
  }
  EXPECT_GT(n, 20) << "too few steps to be a recovery";
}

// The second process waits for the first and finds the recovered file. The first pauses at steps spread over its
// recovery, so that the second comes in at different moments of it.
TEST_F(Recovery, TwoProcessesAtOnceRecoverOnce) {
  const std::string damaged = damage(build(), 5);
  restore(damaged);
  const int64_t before = gFaults.steps;
  ASSERT_EQ(openAndClose(), kOk);
  const int64_t steps = gFaults.steps - before;

  for (int trial = 0; trial < 8; ++trial) {
    const int64_t pauseAt = 1 + steps * trial / 8;
    SCOPED_TRACE("the first pauses before step " + std::to_string(pauseAt));
    restore(damaged);
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    const auto start = [&](int64_t pause) {
      const pid_t pid = fork();
      if (pid == 0) {
        close(gate[1]);
        char go = 0;
        if (read(gate[0], &go, 1) != 0) _exit(kFailed);
        gFaults = {.pauseAtStep = pause};
        _exit(openAndClose() == kOk ? kOpened : kFailed);
      }
      return pid;
    };
    const pid_t first = start(pauseAt);
    const pid_t second = start(0);
    close(gate[0]);
    close(gate[1]);  // both go at once
    EXPECT_EQ(exitStatus(first), kOpened);
    EXPECT_EQ(exitStatus(second), kOpened);

    EXPECT_EQ(keptCopies(), (Kept{{"template.db.damaged.1", digest(damaged)}}));
    EXPECT_FALSE(draftLeft());
    const ino_t live = inode();
    EXPECT_EQ(readable(), usersBut({5}));
    EXPECT_EQ(inode(), live) << "the file was left to be recovered";
    if (HasFailure()) return;
  }
}

// Reads of a part of the file fail a few times in a row at pread, each time they are made, and then work: those of
// page 1, of one user's leaf, or of every page. The open and every call after it see the pages as they are: a sound
// file is never set aside, and a damaged one is recovered as it would be without the failures.
TEST_F(Recovery, ReadsThatFailUpToThreeTimesThenWorkChangeNothing) {
  const std::string sound = build();
  const std::string damaged = damage(sound, 5);
  const struct {
    const char* file;
    const std::string& bytes;
    Users users;
    Kept kept;
  } files[] = {
      {"sound", sound, usersBut({}), {}},
      {"damaged", damaged, usersBut({5}), {{"template.db.damaged.1", digest(damaged)}}},
  };
  const struct {
    const char* what;
    int64_t from;
    int64_t to;
  } parts[] = {
      {"page 1", 0, pageSize(sound)},
      {"the leaf of u7", pageOf(sound, 7) * pageSize(sound), (pageOf(sound, 7) + 1) * pageSize(sound)},
      {"every page", 0, INT64_MAX},
  };
  for (const auto& [file, bytes, users, kept] : files) {
    for (const auto& [what, from, to] : parts) {
      for (const int failures : {1, 3}) {
        SCOPED_TRACE(std::string{file} + " file, reads of " + what + " fail " + std::to_string(failures) + " times");
        restore(bytes);
        const ino_t original = inode();
        {
          const test::FailingReads failing{{path_, from, to, failures}};
          EXPECT_EQ(openAndClose(), kOk);
          EXPECT_EQ(readable(), users);
          EXPECT_GT(failing.failed(), 0) << "no read failed";
        }
        EXPECT_EQ(readable(), users);
        EXPECT_EQ(keptCopies(), kept);
        if (kept.empty()) {
          EXPECT_EQ(inode(), original);
        }
        if (HasFailure()) return;
      }
    }
  }
}

// A page that no read gives says nothing of the file: the open fails, nothing is kept aside or carried, and once
// the page reads again every user is there. A page above the leaves is no different.
TEST_F(Recovery, APageThatNeverReadsLeavesTheFileAsItIs) {
  pal::initDebugModule(pal::kSystemGeneral, "pal");  // the storage's log lines
  const std::string sound = build();
  const int64_t size = pageSize(sound);
  const struct {
    const char* page;
    int64_t number;
  } pages[] = {
      {"the leaf of u5", pageOf(sound, 5)},
      {"the root of the enrollments", rootPageOf(path_, "Enrollments")},
  };
  for (const auto& [page, number] : pages) {
    SCOPED_TRACE(std::string{page} + ", page " + std::to_string(number + 1));
    restore(sound);
    const ino_t original = inode();
    const size_t logged = log().size();
    {
      const test::FailingReads failing{{path_, number * size, (number + 1) * size}};
      EXPECT_EQ(openAndClose(), kError);
      EXPECT_GT(failing.failed(), 0) << "no read failed";
    }
    EXPECT_EQ(inode(), original);
    EXPECT_TRUE(test::readFile(path_) == sound) << "the file was changed";
    EXPECT_EQ(keptCopies(), Kept{});
    EXPECT_THAT(log().substr(logged), testing::HasSubstr("failed at every retry"));
    EXPECT_EQ(readable(), usersBut({}));
    if (HasFailure()) return;
  }
}

// When no read past the schema works, nothing of the file can be carried, and it is left where it is as it is. Once
// the reads work again, every user is there.
TEST_F(Recovery, AFileThatCannotBeReadIsLeftInPlace) {
  const std::string sound = build();
  restore(sound);
  const ino_t original = inode();
  {
    const test::FailingReads failing{{path_, pageSize(sound), INT64_MAX}};
    EXPECT_EQ(openAndClose(), kError);
    EXPECT_GT(failing.failed(), 0) << "no read failed";
    expectNothingHalfDone(original, sound);
    EXPECT_EQ(keptCopies(), Kept{});
  }
  EXPECT_EQ(readable(), usersBut({}));
  EXPECT_EQ(inode(), original);
  EXPECT_EQ(keptCopies(), Kept{});
}

// The file is checked once while this process knows it unchanged. A call that meets damage has it checked at the next
// open: here a leaf reads wrong from the moment the file was known sound, and the user on it is lost, as with damage
// that the check finds.
TEST_F(Recovery, DamageThatACallMeetsIsCheckedAtTheNextOpen) {
  const std::string sound = build();
  const int64_t leaf = pageOf(sound, 5);
  restore(sound);
  ASSERT_EQ(openAndClose(), kOk);
  {
    const test::FailingReads wrong{{path_, leaf * pageSize(sound), (leaf + 1) * pageSize(sound), 0, true}};
    qebStorage_t* db = nullptr;
    ASSERT_EQ(qebStgOpen(module_, nullptr, &db), kOk);
    qebBlobData_s data{};
    qebResult_t result = qebStgGetFirstEnrollment(db, nullptr, &data, nullptr, nullptr);
    for (; result == kOk; result = qebStgGetNextEnrollment(db, nullptr, &data, nullptr, nullptr)) take(data);
    EXPECT_EQ(qebStgClose(db), kOk);
    EXPECT_EQ(openAndClose(), kOk);
    EXPECT_GT(wrong.failed(), 0) << "no read went wrong";
  }
  EXPECT_EQ(readable(), usersBut({5}));
  EXPECT_EQ(keptCopies(), (Kept{{"template.db.damaged.1", digest(sound)}}));
}

// After another process has replaced the file, or written it, what this process knew of it no longer holds. The
// damaged file here has the sound one's header, but for the change counter of a write.
TEST_F(Recovery, AFileReplacedOrWrittenByOthersIsCheckedAgain) {
  const std::string sound = build();
  const std::string damaged = damage(sound, 5);
  std::string written = damaged;
  for (const size_t counter : {24, 92}) ++written[counter + 3];
  const struct {
    const char* how;
    std::function<void()> change;
    const std::string& bytes;
  } changes[] = {
      {"replaced", [&] { restore(damaged); }, damaged},
      {"written in place",
       [&] {
         std::fstream{path_, std::ios::in | std::ios::out | std::ios::binary}.write(written.data(), written.size());
       },
       written},
  };
  for (const auto& [how, change, bytes] : changes) {
    SCOPED_TRACE(how);
    restore(sound);
    EXPECT_EQ(readable(), usersBut({}));
    change();
    EXPECT_EQ(readable(), usersBut({5}));
    EXPECT_EQ(keptCopies(), (Kept{{"template.db.damaged.1", digest(bytes)}}));
    if (HasFailure()) return;
  }
}

// The disk fills up at points spread over the recovery, a page apart. Then a start with room recovers.
TEST_F(Recovery, AFullDiskLeavesTheDamagedFileForALaterStart) {
  const std::string damaged = damage(build(), 5);
  for (int64_t budget = 0;; budget += 4096) {
    ASSERT_LT(budget, 64 << 20) << "the recovery never ends";
    SCOPED_TRACE("room for " + std::to_string(budget) + " bytes");
    restore(damaged);
    const ino_t original = inode();
    gFaults = {.writeBudget = budget};
    const qebResult_t result = openAndClose();
    const bool full = gFaults.diskFull;
    gFaults = {};
    if (full) {
      EXPECT_EQ(result, kError);
      expectNothingHalfDone(original, damaged);
    } else {
      EXPECT_EQ(result, kOk);
    }
    EXPECT_EQ(readable(), usersBut({5}));
    EXPECT_EQ(keptCopies(), (Kept{{"template.db.damaged.1", digest(damaged)}}));
    if (HasFailure() || !full) return;
  }
}

// Each damage keeps a copy of its own, numbered after those present; a copy from before numbering is the first. The
// last three stay, and the one that goes is logged.
TEST_F(Recovery, AKeptCopyIsNeverReplacedAndTheLastThreeStay) {
  pal::initDebugModule(pal::kSystemGeneral, "pal");  // the storage's log lines
  build();
  const std::string legacy = "an older build's copy";
  test::writeFile(path_ + ".damaged", legacy);
  Kept expected{{"template.db.damaged", digest(legacy)}};
  Users users = usersBut({});
  int copy = 0;
  for (const int n : {5, 7, 9, 11}) {
    SCOPED_TRACE("damaged row of " + user(n));
    const std::string bytes = damage(test::readFile(path_), n);
    test::writeFile(path_, bytes);
    users.erase(user(n));
    expected["template.db.damaged." + std::to_string(++copy)] = digest(bytes);
    std::string gone;
    if (expected.size() > 3) gone = expected.extract(expected.begin()).key();
    const size_t logged = log().size();

    EXPECT_EQ(readable(), users);
    EXPECT_EQ(keptCopies(), expected);
    if (!gone.empty()) {
      EXPECT_TRUE(names(log().substr(logged), gone)) << "nothing logged of " << gone;
    }
  }
}

// Adds the only enrollment of user n, as a start after the damage would.
void enrollAnother(void* module, int n) {
  qebStorage_t* db = nullptr;
  ASSERT_EQ(qebStgOpen(module, nullptr, &db), kOk);
  std::string parts[] = {user(n), "1", dataOf(n), tuidOf(n)};
  qebBlobData_s blobs[] = {blobOf(parts[0]), blobOf(parts[1]), blobOf(parts[2]), blobOf(parts[3])};
  EXPECT_EQ(qebStgAddEnrollment(db, &blobs[0], &blobs[1], &blobs[2], &blobs[3]), kOk);
  EXPECT_EQ(qebStgClose(db), kOk);
}

// The first page's bytes in which a word of the schema's text lies, within the statement that makes the table.
size_t schemaWordAt(const std::string& file, std::string_view table, std::string_view word) {
  const std::string_view page1 = std::string_view{file}.substr(0, pageSize(file));
  const size_t made = page1.find("CREATE TABLE " + std::string{table} + " (");
  EXPECT_NE(made, std::string::npos) << "no statement makes " << table;
  const size_t at = made == std::string::npos ? made : page1.find(word, made);
  EXPECT_NE(at, std::string::npos) << "no " << word << " in the statement that makes " << table;
  return at;
}

// One bit of the file that SQLite reads before any row: a format number, a write version, a column's name (SQLite
// takes one in any case, but names a row's columns as the schema does) or the count of the schema's rows. The users'
// pages are whole, so the recovery brings every one of them back; the file is kept as damaged, never as another
// version's, and the new one takes enrollments.
TEST_F(Recovery, ABitOfTheHeaderOrTheSchemaCostsNoUser) {
  const std::string sound = build();
  constexpr size_t kSchemaCells = 103;  // of the first page, after the file's header
  ASSERT_EQ(sound[kSchemaCells + 1], 10) << "the schema holds five tables and their five indexes";
  const struct {
    const char* what;
    size_t at;
    uint8_t bit;
  } bits[] = {
      {"the schema format 4 -> 5", 47, 0x01},
      {"the write version 1 -> 3", 18, 0x02},
      {"EDATA -> EDATE", schemaWordAt(sound, "Enrollments", "EDATA") + 4, 0x04},
      {"an enrollment's EID -> eID", schemaWordAt(sound, "Enrollments", "EID"), 0x20},
      {"the common PROPDATA -> PROPDATE", schemaWordAt(sound, "CommonProperties", "PROPDATA") + 7, 0x04},
      {"an enrollment PROPDATA -> PROPDATE", schemaWordAt(sound, "EnrollmentProperties", "PROPDATA") + 7, 0x04},
      {"the schema's cells 10 -> 2", kSchemaCells + 1, 0x08},
  };
  for (const auto& [what, at, bit] : bits) {
    SCOPED_TRACE(what);
    std::string damaged = sound;
    damaged[at] = static_cast<char>(damaged[at] ^ bit);
    restore(damaged);
    EXPECT_EQ(openAndClose(), kOk);
    EXPECT_EQ(readable(), usersBut({}));
    EXPECT_EQ(keptCopies(), (Kept{{"template.db.damaged.1", digest(damaged)}}));
    enrollAnother(module_, kUsers + 1);
    Users more = usersBut({});
    more.insert(user(kUsers + 1));
    EXPECT_EQ(readable(), more);
    if (HasFailure()) return;
  }
}

// A first start dies at any of its steps. The next start finds nothing of the library's, keeps no copy, and the
// database it makes takes enrollments.
TEST_F(Recovery, AFirstStartKilledAtAnyStepLeavesNothingToKeep) {
  int64_t n = 1;
  for (int status = kKilled; status == kKilled; ++n) {
    ASSERT_LT(n, 1'000) << "the open never ends";
    SCOPED_TRACE("killed before step " + std::to_string(n));
    restore("");
    std::filesystem::remove(path_);
    status = openInChild({.killAtStep = n});
    ASSERT_TRUE(status == kKilled || status == kOpened) << "the open failed, with status " << status;
    EXPECT_EQ(readable(), Users{});
    EXPECT_EQ(keptCopies(), Kept{});
    enrollAnother(module_, 1);
    EXPECT_EQ(readable(), Users{user(1)});
    if (HasFailure()) return;
  }
  EXPECT_GT(n, 5) << "too few steps to be a first start";
}

// What an older build's first start, cut short, left: some of the tables, or all of them without the version, and no
// row. Nor does a table of another program's, without a row, hold anything of the library's. Each starts over, with
// no copy kept.
TEST_F(Recovery, AFileWithoutARowOfTheLibrarysStartsOverWithNothingKept) {
  constexpr bool kOnTheLibrarysFile = true;
  const std::string users = "CREATE TABLE InternalEids (EID BLOB NOT NULL UNIQUE)";
  const std::string enrollments =
      "CREATE TABLE Enrollments (TUID BLOB NOT NULL UNIQUE, EID BLOB NOT NULL, SUBID BLOB, EDATA BLOB, "
      "FOREIGN KEY(EID) REFERENCES InternalEids(EID) ON DELETE CASCADE)";
  const std::string common = "CREATE TABLE CommonProperties (PROPID INTEGER NOT NULL UNIQUE, PROPDATA BLOB)";
  const struct {
    const char* file;
    std::string sql;
    bool made = false;  // run on a new file of the library's, else on none
  } files[] = {
      {"the first two tables", users + "; " + enrollments},
      {"three tables", users + "; " + enrollments + "; " + common},
      {"every table, without the version", "DELETE FROM CommonProperties", kOnTheLibrarysFile},
      {"another program's table", "CREATE TABLE Enrollments (x INTEGER)"},
  };
  for (const auto& [file, sql, made] : files) {
    SCOPED_TRACE(file);
    restore("");
    std::filesystem::remove(path_);
    if (made) {
      ASSERT_EQ(openAndClose(), kOk);
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(openAndClose(), kOk);
    EXPECT_EQ(keptCopies(), Kept{});
    enrollAnother(module_, 1);
    EXPECT_EQ(readable(), Users{user(1)});
    if (HasFailure()) return;
  }
}

// A file whose version has gone and whose pages past the schema will not read may hold every user: it is neither
// started over nor recovered into an empty database, but left in place until the reads work again.
TEST_F(Recovery, AFileWithoutAVersionThatDoesNotReadIsLeftForALaterStart) {
  build();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "DROP TABLE CommonProperties", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  const std::string versionless = test::readFile(path_);
  const ino_t original = inode();
  {
    const test::FailingReads failing{{path_, pageSize(versionless), INT64_MAX}};
    EXPECT_EQ(openAndClose(), kError);
    EXPECT_GT(failing.failed(), 0) << "no read failed";
    expectNothingHalfDone(original, versionless);
    EXPECT_EQ(keptCopies(), Kept{});
  }
  EXPECT_EQ(readable(), usersBut({}));
  EXPECT_EQ(keptCopies(), (Kept{{"template.db.damaged.1", digest(versionless)}}));
}

}  // namespace
