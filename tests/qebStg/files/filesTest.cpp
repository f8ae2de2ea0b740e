// The files beside the database: what the version check keeps, how the file is made, the copies' numbers, the erase,
// and the wait for the lock. The library's own opening, linking and removing of files go through linker wrappers.
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <filesystem>
#include <set>
#include <string>

#include "pal/debug/palTrace.h"
#include "pal/os/palFile.h"
#include "port/host/hostPort.h"
#include "qebStg/qebStg.h"
#include "tests/support/hostTest.h"

namespace {

constexpr qebResult_t kOk = QEB_RESULT_OK;
constexpr qebResult_t kError = QEB_RESULT_GEN_ERROR;

// What this process's own calls are made to do. A child starts with its parent's.
struct Faults {
  const char* failOpening = nullptr;   // the last part of a path that cannot be created
  int openError = 0;                   // and the errno that creating it gives
  int openFailures = 0;                // this many times
  int64_t killAtChange = 0;            // _exit before the n-th link, unlink or remove, counted from 1
  bool stopAtLink = false;             // the process stops itself before a link
  const char* failRemoving = nullptr;  // the last part of a path whose unlink fails with EACCES
  int64_t changes = 0;
};

Faults gFaults;

// Exit statuses of a child.
constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kKilled = 2;

void change() {
  if (++gFaults.changes == gFaults.killAtChange) _exit(kKilled);
}

}  // namespace

extern "C" {
int __real_open64(const char* path, int flags, ...);
int __real_openat64(int folder, const char* name, int flags, ...);
int __real_link(const char* from, const char* to);
int __real_unlink(const char* path);
int __real_remove(const char* path);

// Whether the making of the file fails, by the last part of its path or its name in a folder.
bool failsToMake(std::string_view name, int flags) {
  if ((flags & O_CREAT) == 0 || gFaults.failOpening == nullptr || gFaults.openFailures == 0) return false;
  const std::string_view last{gFaults.failOpening};
  if (!name.ends_with(last) && !(name == last.substr(1) && last.starts_with('/'))) return false;
  --gFaults.openFailures;
  errno = gFaults.openError;
  return true;
}

mode_t modeOf(int flags, va_list args) { return (flags & O_CREAT) != 0 ? va_arg(args, mode_t) : 0; }

int __wrap_open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeOf(flags, args);
  va_end(args);
  return failsToMake(path, flags) ? -1 : __real_open64(path, flags, mode);
}
int __wrap_openat64(int folder, const char* name, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeOf(flags, args);
  va_end(args);
  return failsToMake(name, flags) ? -1 : __real_openat64(folder, name, flags, mode);
}
int __wrap_link(const char* from, const char* to) {
  if (gFaults.stopAtLink) raise(SIGSTOP);
  change();
  return __real_link(from, to);
}
int __wrap_unlink(const char* path) {
  change();
  if (gFaults.failRemoving != nullptr && std::string_view{path}.ends_with(gFaults.failRemoving)) {
    errno = EACCES;
    return -1;
  }
  return __real_unlink(path);
}
int __wrap_remove(const char* path) {
  change();
  return __real_remove(path);
}
}

namespace {

using Users = std::set<std::string>;
using Names = std::set<std::string>;

constexpr int kUsers = 6;

std::string user(int n) { return "u" + std::to_string(n); }
// About a page, so that every row has a leaf of its own.
std::string dataOf(int n) { return std::string(3000, static_cast<char>('@' + n)); }

Users usersBut(std::initializer_list<int> lost) {
  Users users;
  for (int n = 1; n <= kUsers; ++n) users.insert(user(n));
  for (const int n : lost) users.erase(user(n));
  return users;
}

qebBlobData_s blobOf(std::string& bytes) {
  return {static_cast<uint32_t>(bytes.size()), reinterpret_cast<uint8_t*>(bytes.data())};
}

std::string take(qebBlobData_s& blob) {
  std::string bytes(blob.pData, blob.pData + blob.length);
  qebStgFree(blob.pData);
  blob = {};
  return bytes;
}

int exitStatus(pid_t pid) {
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A connection of the test's own, to any file.
class Connection {
 public:
  explicit Connection(const std::string& path, int flags = SQLITE_OPEN_READWRITE) {
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, flags, nullptr), SQLITE_OK) << path;
  }
  ~Connection() { sqlite3_close(db_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void run(const char* sql) { EXPECT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql; }

  // The first column of every row, as bytes.
  std::set<std::string> column(const char* sql) {
    std::set<std::string> values;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) return {"unreadable"};
    while (sqlite3_step(statement) == SQLITE_ROW) {
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, 0));
      values.emplace(bytes, bytes + sqlite3_column_bytes(statement, 0));
    }
    sqlite3_finalize(statement);
    return values;
  }

 private:
  sqlite3* db_ = nullptr;
};

// Turns over 100 bytes at the start of the leaf that holds the user's row: its header and its cell pointers.
void damage(const std::string& path, int n) {
  constexpr size_t kPage = 4096;
  std::string bytes = test::readFile(path);
  const size_t at = bytes.find(dataOf(n));
  ASSERT_NE(at, std::string::npos) << "no page holds the row of " << user(n);
  for (size_t i = at / kPage * kPage; i < at / kPage * kPage + 100; ++i) bytes[i] = static_cast<char>(~bytes[i]);
  test::writeFile(path, bytes);
}

class Files : public test::HostTest {
 protected:
  void SetUp() override {
    pal::initDebugModule(pal::kSystemGeneral, "pal");  // the storage's log lines
    gFaults = {};
    ASSERT_EQ(qebStgModuleInit(&module_), kOk);
  }

  void TearDown() override {
    gFaults = {};
    EXPECT_EQ(qebStgModuleUninit(module_), kOk);
  }

  // A database of kUsers users, made through the library.
  void build() {
    qebStorage_t* db = nullptr;
    ASSERT_EQ(qebStgOpen(module_, nullptr, &db), kOk);
    for (int n = 1; n <= kUsers; ++n) {
      std::string parts[] = {user(n), "1", dataOf(n), "t" + std::to_string(n)};
      qebBlobData_s blobs[] = {blobOf(parts[0]), blobOf(parts[1]), blobOf(parts[2]), blobOf(parts[3])};
      EXPECT_EQ(qebStgAddEnrollment(db, &blobs[0], &blobs[1], &blobs[2], &blobs[3]), kOk);
    }
    EXPECT_EQ(qebStgClose(db), kOk);
  }

  qebResult_t openAndClose() {
    qebStorage_t* db = nullptr;
    qebResult_t result = qebStgOpen(module_, nullptr, &db);
    if (result == kOk) result = qebStgClose(db);
    return result;
  }

  qebResult_t erase() {
    qebStorage_t* db = nullptr;
    qebResult_t result = qebStgOpen(module_, nullptr, &db);
    if (result != kOk) return result;
    result = qebStgDatabaseErase(db);
    EXPECT_EQ(qebStgClose(db), kOk);
    return result;
  }

  // The users whose enrollment reads back whole through the library.
  Users users() {
    qebStorage_t* db = nullptr;
    if (qebStgOpen(module_, nullptr, &db) != kOk) return {"the database does not open"};
    Users users;
    qebBlobData_s eid{};
    qebBlobData_s data{};
    qebResult_t result = qebStgGetFirstEnrollment(db, &eid, &data, nullptr, nullptr);
    for (; result == kOk; result = qebStgGetNextEnrollment(db, &eid, &data, nullptr, nullptr)) {
      const std::string name = take(eid);
      const std::string bytes = take(data);
      for (int n = 1; n <= kUsers; ++n) {
        if (name == user(n) && bytes == dataOf(n)) users.insert(name);
      }
    }
    EXPECT_EQ(result, QEB_RESULT_GEN_NO_MORE_ENTRIES);
    EXPECT_EQ(qebStgClose(db), kOk);
    return users;
  }

  // The names beside the database that begin with its own, but not its lock.
  Names beside() const {
    Names names;
    for (const auto& entry : std::filesystem::directory_iterator{folder_}) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("template.db") && name != "template.db" && name != "template.db.lock") names.insert(name);
    }
    return names;
  }

  // The users whose enrollment a kept copy holds whole, read by SQLite alone.
  Users usersIn(const std::string& name) const {
    Users users;
    Connection copy{folder_ + "/" + name, SQLITE_OPEN_READONLY};
    for (int n = 1; n <= kUsers; ++n) {
      const std::string sql = "SELECT EID FROM Enrollments WHERE EDATA = CAST('" + dataOf(n) + "' AS BLOB)";
      if (copy.column(sql.c_str()).contains(user(n))) users.insert(user(n));
    }
    return users;
  }

  mode_t mode() const {
    struct stat status {};
    return stat(path_.c_str(), &status) == 0 ? status.st_mode & 0777 : 0;
  }

  ino_t inode() const {
    struct stat status {};
    return stat(path_.c_str(), &status) == 0 ? status.st_ino : 0;
  }

  const std::string folder_ = pal::NativePath{"/data/quillmar"}.c_str();
  const std::string path_ = folder_ + "/template.db";
  void* module_ = nullptr;
};

// The version is four bytes that nothing checks: one flipped bit, or a lost write, makes it read wrong in a file that
// SQLite finds sound. The enrollments stay, in the database or in a copy kept of it.
TEST_F(Files, AVersionThatReadsWrongLosesNoEnrollment) {
  const auto flipBit = [](const std::string& path) {
    std::string bytes = test::readFile(path);
    const std::string version{"2.0", 4};
    const size_t at = bytes.find(version);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(bytes.find(version, at + 1), std::string::npos);
    bytes[at + 2] ^= 1;  // "2.1"
    test::writeFile(path, bytes);
  };
  const auto change = [](const char* sql) { return [sql](const std::string& path) { Connection(path).run(sql); }; };
  const struct {
    const char* damage;
    std::function<void(const std::string&)> apply;
    bool live;  // every user is in the database itself, not only in a copy
  } cases[] = {
      {"one bit makes 2.0 2.1", flipBit, false},
      {"the version without its zero", change("UPDATE CommonProperties SET PROPDATA = x'322E30'"), true},
      // Empty pages where the table and its index were: what a lost write leaves.
      {"the version's pages empty", change("DELETE FROM CommonProperties"), true},
      {"the version's table gone", change("DROP TABLE CommonProperties"), true},
  };
  for (const auto& [damage, apply, live] : cases) {
    SCOPED_TRACE(damage);
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    build();
    apply(path_);
    ASSERT_EQ(Connection(path_).column("PRAGMA quick_check"), std::set<std::string>{"ok"});
    const size_t logged = log().size();

    ASSERT_EQ(openAndClose(), kOk);
    Users found = users();
    const Names copies = beside();
    for (const std::string& copy : copies) found.merge(usersIn(copy));
    EXPECT_EQ(found, usersBut({}));
    if (live) {
      EXPECT_EQ(users(), usersBut({}));
    } else {
      EXPECT_EQ(copies, Names{"template.db.other.1"});
      EXPECT_NE(log().find("WARNING! Incompatible database version.", logged), std::string::npos);
      EXPECT_NE(log().find("template.db.other.1", logged), std::string::npos) << "the log names no copy";
    }
    // The database is current again: a second start keeps no other copy.
    const ino_t current = inode();
    EXPECT_EQ(openAndClose(), kOk);
    EXPECT_EQ(inode(), current);
    EXPECT_EQ(beside(), copies);
  }
}

// Killed at any step of keeping a file of another version, a start leaves the file or its copy, and the next start
// ends the work.
TEST_F(Files, AKillWhileAFileOfAnotherVersionIsKeptLosesNothing) {
  build();
  Connection(path_).run("UPDATE CommonProperties SET PROPDATA = x'322E3100'");
  const std::string other = test::readFile(path_);
  for (int64_t k = 1;; ++k) {
    ASSERT_LT(k, 100) << "the open never ends";
    SCOPED_TRACE("killed at step " + std::to_string(k));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    test::writeFile(path_, other);
    const pid_t pid = fork();
    if (pid == 0) {
      gFaults = {.killAtChange = k};
      _exit(openAndClose() == kOk ? kDone : kFailed);
    }
    const int status = exitStatus(pid);
    ASSERT_TRUE(status == kDone || status == kKilled) << "status " << status;
    ASSERT_EQ(openAndClose(), kOk);
    EXPECT_EQ(beside(), Names{"template.db.other.1"});
    EXPECT_TRUE(test::readFile(path_ + ".other.1") == other);
    EXPECT_EQ(users(), Users{});
    if (status == kDone) {
      EXPECT_GT(k, 2) << "too few steps to keep a copy";
      return;
    }
    if (HasFailure()) return;
  }
}

// A first start finds no file: it has nothing to keep, no version to call wrong, and the file that it makes is the
// owner's alone.
TEST_F(Files, AFirstStartKeepsNothing) {
  umask(022);  // what a phone's services run with
  ASSERT_EQ(openAndClose(), kOk);
  EXPECT_EQ(beside(), Names{});
  EXPECT_EQ(mode(), 0600);
  EXPECT_EQ(log().find("Incompatible database version"), std::string::npos);
}

// However the making of a file fails, SQLite never makes it in the library's stead, open to all: neither the database
// nor the draft of a recovery, which takes the database's place.
TEST_F(Files, OnlyTheLibraryMakesTheFile) {
  umask(022);  // what a phone's services run with
  build();
  damage(path_, 2);
  const std::string damaged = test::readFile(path_);
  const struct {
    const char* file;
    bool present;  // the damaged database, else none
    int error;
    int failures;
    qebResult_t result;
  } cases[] = {
      {"/template.db", false, EINTR, 1, kOk},
      {"/template.db", false, EIO, 1000, kError},
      {"/template.db.recovering", true, EINTR, 1, kOk},
      {"/template.db.recovering", true, EIO, 1000, kError},
  };
  for (const auto& [file, present, error, failures, result] : cases) {
    SCOPED_TRACE(std::string{file} + ": " + std::strerror(error) + " " + std::to_string(failures) + " times");
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    if (present) test::writeFile(path_, damaged);
    gFaults = {.failOpening = file, .openError = error, .openFailures = failures};
    EXPECT_EQ(openAndClose(), result);
    gFaults = {};
    if (result == kOk) {
      EXPECT_EQ(mode(), 0600);
    } else if (present) {
      EXPECT_TRUE(test::readFile(path_) == damaged);
      EXPECT_EQ(beside(), Names{});
    } else {
      EXPECT_FALSE(std::filesystem::exists(path_));
    }
  }
}

// A copy's number has as many digits as it needs, and every copy is known to the listing, the pruning and the erase.
TEST_F(Files, CopyNumbersOfTenDigits) {
  build();
  test::writeFile(path_ + ".damaged.999999999", "an old copy");
  for (const int n : {2, 3, 4}) {
    damage(path_, n);
    ASSERT_EQ(openAndClose(), kOk);
  }
  EXPECT_EQ(beside(), (Names{"template.db.damaged.1000000000", "template.db.damaged.1000000001",
                             "template.db.damaged.1000000002"}));
  EXPECT_EQ(users(), usersBut({2, 3, 4}));
  EXPECT_EQ(erase(), kOk);
  EXPECT_EQ(beside(), Names{});
}

// A file of another version is kept for that version under a name of its own: it takes no damaged copy's number, the
// pruning of damaged copies never removes it, and only the erase does.
TEST_F(Files, AFileOfAnotherVersionTakesNoCopysPlace) {
  build();
  Connection(path_).run("UPDATE CommonProperties SET PROPDATA = x'312E3000'");
  const std::string other = test::readFile(path_);
  ASSERT_EQ(openAndClose(), kOk);
  build();  // the users enroll again, in a new database of this version
  for (const int n : {2, 3, 4, 5}) {
    damage(path_, n);
    ASSERT_EQ(openAndClose(), kOk);
  }
  EXPECT_EQ(beside(),
            (Names{"template.db.damaged.2", "template.db.damaged.3", "template.db.damaged.4", "template.db.other.1"}));
  EXPECT_EQ(users(), usersBut({2, 3, 4, 5}));
  EXPECT_TRUE(test::readFile(path_ + ".other.1") == other);
  EXPECT_EQ(usersIn("template.db.other.1"), usersBut({}));
  EXPECT_EQ(erase(), kOk);
  EXPECT_EQ(beside(), Names{});
}

// Killed at any removal, an erase has either removed the database last, after everything else, or left it for the
// next erase, which finishes the work.
TEST_F(Files, AnEraseKilledAtAnyRemovalIsFinishedByTheNext) {
  build();
  const std::string database = test::readFile(path_);
  const Names left = {"template.db.damaged",   "template.db.damaged-journal",   "template.db.damaged.3",
                      "template.db.damaged.4", "template.db.damaged.4-journal", "template.db.recovering"};
  for (int64_t k = 1;; ++k) {
    ASSERT_LT(k, 100) << "the erase never ends";
    SCOPED_TRACE("killed at removal " + std::to_string(k));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    test::writeFile(path_, database);
    for (const std::string& name : left) test::writeFile(folder_ + "/" + name, "enrollments");
    test::writeFile(path_ + "-journal", std::string(512, '\0'));  // one that SQLite finds not hot, and leaves

    const pid_t pid = fork();
    if (pid == 0) {
      qebStorage_t* db = nullptr;
      if (qebStgOpen(module_, nullptr, &db) != kOk) _exit(kFailed);
      gFaults = {.killAtChange = k};
      _exit(qebStgDatabaseErase(db) == kOk ? kDone : kFailed);
    }
    const int status = exitStatus(pid);
    ASSERT_TRUE(status == kDone || status == kKilled) << "status " << status;
    if (!std::filesystem::exists(path_)) {
      EXPECT_EQ(beside(), Names{}) << "the database went first";
    }
    if (status == kDone) {
      EXPECT_GT(k, static_cast<int64_t>(left.size())) << "too few steps to remove every file";
      return;
    }
    EXPECT_EQ(erase(), kOk);
    EXPECT_EQ(beside(), Names{});
    if (HasFailure()) return;
  }
}

// A copy that cannot go fails the erase, which still removes everything else, the database last.
TEST_F(Files, ACopyThatCannotGoStopsNoOtherRemoval) {
  build();
  const Names left = {"template.db.damaged.1", "template.db.damaged.2", "template.db.damaged.3",
                      "template.db.recovering"};
  for (const std::string& name : left) test::writeFile(folder_ + "/" + name, "enrollments");
  gFaults = {.failRemoving = "/template.db.damaged.2"};
  EXPECT_EQ(erase(), kError);
  gFaults = {};
  EXPECT_FALSE(std::filesystem::exists(path_));
  EXPECT_EQ(beside(), Names{"template.db.damaged.2"});
  EXPECT_EQ(erase(), kOk);
  EXPECT_EQ(beside(), Names{});
}

// A directory at the name of a copy, which no removal takes, stops neither the pruning nor the erase.
TEST_F(Files, ADirectoryNamedLikeACopyStopsNothing) {
  build();
  for (const char* name : {"/template.db.damaged.1", "/template.db.damaged.2"}) {
    std::filesystem::create_directories(folder_ + name);
    test::writeFile(folder_ + name + "/inside", "not a copy");
  }
  for (const int n : {2, 3, 4, 5}) {
    damage(path_, n);
    ASSERT_EQ(openAndClose(), kOk);
  }
  EXPECT_EQ(users(), usersBut({2, 3, 4, 5}));
  EXPECT_EQ(beside(), (Names{"template.db.damaged.1", "template.db.damaged.2", "template.db.damaged.4",
                             "template.db.damaged.5", "template.db.damaged.6"}));
  EXPECT_EQ(erase(), kOk);
  EXPECT_FALSE(std::filesystem::exists(path_));
  EXPECT_EQ(beside(), (Names{"template.db.damaged.1", "template.db.damaged.2"}));
}

// Nor does one at the draft's name stop a recovery.
TEST_F(Files, ADirectoryAtTheDraftsNameStopsNoRecovery) {
  build();
  std::filesystem::create_directories(path_ + ".recovering");
  test::writeFile(path_ + ".recovering/inside", "not a draft");
  for (const int n : {2, 3}) {
    damage(path_, n);
    ASSERT_EQ(openAndClose(), kOk);
  }
  EXPECT_EQ(users(), usersBut({2, 3}));
  EXPECT_EQ(beside(), (Names{"template.db.damaged.1", "template.db.damaged.2", "template.db.recovering"}));
  EXPECT_EQ(erase(), kOk);
  EXPECT_EQ(beside(), Names{"template.db.recovering"});
}

// The names beside a database of the longest path have room for their suffixes: none is cut to the database's own.
TEST_F(Files, TheNamesBesideALongPathAreTheirOwn) {
  std::string path = "/data/quillmar/";
  path.resize(259, '/');
  path.replace(251, 8, "other.db");
  std::string name = path;
  const qebBlobData_s blob = blobOf(name);
  const std::string file = folder_ + "/other.db";
  const auto open = [&](qebStorage_t*& db) { return qebStgOpen(module_, &blob, &db); };

  qebStorage_t* db = nullptr;
  ASSERT_EQ(open(db), kOk);
  for (int n = 1; n <= kUsers; ++n) {
    std::string parts[] = {user(n), "1", dataOf(n), "t" + std::to_string(n)};
    qebBlobData_s blobs[] = {blobOf(parts[0]), blobOf(parts[1]), blobOf(parts[2]), blobOf(parts[3])};
    EXPECT_EQ(qebStgAddEnrollment(db, &blobs[0], &blobs[1], &blobs[2], &blobs[3]), kOk);
  }
  EXPECT_EQ(qebStgClose(db), kOk);
  damage(file, 2);
  const std::string damaged = test::readFile(file);

  // No room is left for the draft's name, and the damaged file stays for a build that has it.
  EXPECT_EQ(open(db), kError);
  EXPECT_TRUE(test::readFile(file) == damaged);
  ASSERT_TRUE(std::filesystem::exists(file + ".lock"));
  EXPECT_FALSE(pal::sameFile((file + ".lock").c_str(), file.c_str()));

  test::writeFile(file + ".damaged.1", "a copy");
  test::writeFile(file + "-journal", std::string(512, '\0'));
  std::filesystem::remove(file);
  ASSERT_EQ(open(db), kOk);
  EXPECT_EQ(qebStgDatabaseErase(db), kOk);
  EXPECT_EQ(qebStgClose(db), kOk);
  for (const char* suffix : {"", ".damaged.1", "-journal"}) {
    EXPECT_FALSE(std::filesystem::exists(file + suffix)) << suffix;
  }
}

// A process stopped while it holds the database's lock, in the middle of a recovery, keeps every other open waiting.
// The wait has an end, and the stopped process finishes its work once it goes on.
TEST_F(Files, AStoppedHolderOfTheLockDelaysAnOpenOnlySoLong) {
  build();
  damage(path_, 3);
  const std::string damaged = test::readFile(path_);
  const pid_t holder = fork();
  if (holder == 0) {
    gFaults.stopAtLink = true;
    _exit(openAndClose() == kOk ? kDone : kFailed);
  }
  int status = 0;
  ASSERT_EQ(waitpid(holder, &status, WUNTRACED), holder);
  ASSERT_TRUE(WIFSTOPPED(status));

  const pid_t waiter = fork();
  if (waiter == 0) {
    host::setClockSpeed(1000);  // the wait's sleeps, and not the real time of this watchdog
    alarm(60);
    _exit(openAndClose() == kError ? kFailed : kDone);
  }
  EXPECT_EQ(exitStatus(waiter), kFailed) << "the open did not give up";
  EXPECT_TRUE(test::readFile(path_) == damaged);

  kill(holder, SIGCONT);
  EXPECT_EQ(exitStatus(holder), kDone);
  EXPECT_EQ(users(), usersBut({3}));
  EXPECT_EQ(beside(), Names{"template.db.damaged.1"});
}

}  // namespace
