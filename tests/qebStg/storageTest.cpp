#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "pal/debug/palDebug.h"
#include "pal/os/palFile.h"
#include "pal/os/palSystem.h"
#include "qebStg/qebStg.h"
#include "qebStg/sqlite.h"
#include "qebStg/storage.h"
#include "tests/support/hostTest.h"
#include "tests/support/readFaults/readFaults.h"

namespace {

using qebStg::gSqlite;
using Rows = std::multiset<std::string>;

constexpr qebResult_t kOk = QEB_RESULT_OK;
constexpr qebResult_t kError = QEB_RESULT_GEN_ERROR;
constexpr qebResult_t kNone = QEB_RESULT_GEN_NO_MORE_ENTRIES;

// An input blob that lives to the end of the call it is written in.
class In {
 public:
  In(std::string bytes) : bytes_(std::move(bytes)) {}
  operator qebBlobData_s*() {
    blob_ = {static_cast<uint32_t>(bytes_.size()), reinterpret_cast<uint8_t*>(bytes_.data())};
    return &blob_;
  }

 private:
  std::string bytes_;
  qebBlobData_s blob_{};
};

In propertyId(uint32_t id) { return std::string(reinterpret_cast<const char*>(&id), sizeof id); }

std::string take(qebBlobData_s& blob) {
  std::string bytes(blob.pData, blob.pData + blob.length);
  qebStgFree(blob.pData);
  blob = {};
  return bytes;
}

// Another user of the same file.
class Outsider {
 public:
  explicit Outsider(const std::string& path) { EXPECT_EQ(gSqlite.open(path.c_str(), &db_), 0); }
  ~Outsider() { gSqlite.close(db_); }
  Outsider(const Outsider&) = delete;
  Outsider& operator=(const Outsider&) = delete;

  // SQLite's answer; a failure that another process would meet too.
  int attempt(const char* sql) { return gSqlite.exec(db_, sql, nullptr, nullptr, nullptr); }

  // The first column of the last row.
  std::string run(const char* sql) {
    std::string value;
    const auto keep = [](void* context, int, char** columns, char**) {
      *static_cast<std::string*>(context) = columns[0];
      return 0;
    };
    EXPECT_EQ(gSqlite.exec(db_, sql, keep, &value, nullptr), 0) << sql;
    return value;
  }

 private:
  sqlite3* db_ = nullptr;
};

// Runs an action once, when a handle's connection starts a statement whose text begins as given: the moment at which
// another process happens to get its turn.
class BeforeStatement {
 public:
  BeforeStatement(void* module, const qebStorage_t* storage, std::string start, std::function<void()> action)
      : trace_{reinterpret_cast<Trace>(palGetProcAddress(module, "sqlite3_trace_v2"))},
        db_{storage->db},
        start_{std::move(start)},
        action_{std::move(action)} {
    EXPECT_EQ(trace_(db_, kStatements, &BeforeStatement::started, this), 0);
  }
  ~BeforeStatement() { trace_(db_, 0, nullptr, nullptr); }
  BeforeStatement(const BeforeStatement&) = delete;
  BeforeStatement& operator=(const BeforeStatement&) = delete;

 private:
  using Callback = int (*)(unsigned int event, void* context, void* statement, void* text);
  using Trace = int (*)(sqlite3* db, unsigned int events, Callback callback, void* context);
  static constexpr unsigned int kStatements = 1;

  static int started(unsigned int, void* context, void*, void* text) {
    auto& self = *static_cast<BeforeStatement*>(context);
    if (self.action_ && std::string_view{static_cast<const char*>(text)}.starts_with(self.start_)) {
      std::exchange(self.action_, nullptr)();
    }
    return 0;
  }

  Trace trace_;
  sqlite3* db_;
  std::string start_;
  std::function<void()> action_;
};

class Storage : public test::HostTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(qebStgModuleInit(&module_), kOk);
    ASSERT_EQ(open(), kOk);
  }

  void TearDown() override {
    close();
    EXPECT_EQ(qebStgModuleUninit(module_), kOk);
  }

  qebResult_t open() { return qebStgOpen(module_, nullptr, &db_); }

  void close() {
    if (db_ == nullptr) return;
    EXPECT_EQ(qebStgClose(db_), kOk);
    db_ = nullptr;
  }

  qebResult_t add(const char* user, const char* finger, const std::string& tuid) {
    return qebStgAddEnrollment(db_, In(user), In(finger), In("data-" + tuid), In(tuid));
  }

  // Every enrollment as "user finger tuid data".
  Rows rows() {
    Rows all;
    qebBlobData_s user{};
    qebBlobData_s data{};
    qebBlobData_s finger{};
    qebBlobData_s tuid{};
    qebResult_t result = qebStgGetFirstEnrollment(db_, &user, &data, &finger, &tuid);
    for (; result == kOk; result = qebStgGetNextEnrollment(db_, &user, &data, &finger, &tuid)) {
      all.insert(take(user) + " " + take(finger) + " " + take(tuid) + " " + take(data));
    }
    EXPECT_EQ(result, kNone);
    return all;
  }

  // The value of property 15, or "-" when it is absent.
  std::string userProperty(const char* user) {
    qebBlobData_s value{};
    return qebStgGetEnrollmentProperty(db_, In(user), propertyId(15), &value) == kNone ? "-" : take(value);
  }

  std::string templateProperty(const char* tuid) {
    qebBlobData_s value{};
    return qebStgGetTemplateProperty(db_, nullptr, nullptr, In(tuid), propertyId(15), &value) == kNone ? "-"
                                                                                                       : take(value);
  }

  const std::string file_ = pal::NativePath{"/data/quillmar/template.db"}.c_str();
  void* module_ = nullptr;
  qebStorage_t* db_ = nullptr;
};

TEST_F(Storage, EnrollmentsPersistAndCanBeModified) {
  EXPECT_EQ(rows(), Rows{});
  EXPECT_EQ(add("ann", "1", "a1"), kOk);
  EXPECT_EQ(add("ann", "2", "a2"), kOk);
  EXPECT_EQ(add("bob", "1", "a1"), kError);
  qebBlobData_s null{};
  EXPECT_EQ(qebStgAddEnrollment(db_, &null, In("1"), In("x"), In("n1")), kError);
  EXPECT_EQ(qebStgAddEnrollment(db_, In("bob"), &null, In("x"), In("b0")), kOk);
  EXPECT_EQ(qebStgModifyEnrollment(db_, nullptr, nullptr, In("new"), In("a2")), kOk);
  EXPECT_EQ(qebStgModifyEnrollment(db_, nullptr, nullptr, In("lost"), In("unknown")), kNone);

  close();
  ASSERT_EQ(open(), kOk);
  EXPECT_EQ(rows(), (Rows{"ann 1 a1 data-a1", "ann 2 a2 new", "bob  b0 x"}));
  EXPECT_EQ(Outsider(file_).run("SELECT hex(PROPDATA) FROM CommonProperties WHERE PROPID = 1"), "322E3000");
}

TEST_F(Storage, ARefusedEnrollmentLeavesNoIdBehind) {
  ASSERT_EQ(add("ann", "1", "a1"), kOk);
  EXPECT_EQ(add("bob", "1", "a1"), kError);
  EXPECT_EQ(qebStgSetEnrollmentProperty(db_, In("bob"), propertyId(15), In("x")), kError);
  EXPECT_EQ(Outsider(file_).run("SELECT group_concat(EID) FROM InternalEids"), "ann");

  // A refused row of a known id keeps the id and its enrollments.
  EXPECT_EQ(add("ann", "2", "a1"), kError);
  EXPECT_EQ(rows(), Rows{"ann 1 a1 data-a1"});
  EXPECT_EQ(add("bob", "1", "b1"), kOk);
}

TEST_F(Storage, ANewFileIsTheOwnersAlone) {
  close();
  std::filesystem::remove(file_);
  umask(022);  // what a phone's services run with
  ASSERT_EQ(open(), kOk);
  EXPECT_EQ(std::filesystem::status(file_).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// A database copied in readable by all is made its owner's alone when it is opened, with its lock and its folder.
// Another user's file, or his folder, is no database of the library's: the open fails, names it, and leaves it. Root
// is refused them too, as the files are not its own.
TEST_F(Storage, OnlyItsOwnersPrivateFileIsTheDatabase) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make another user's files";
  constexpr uid_t kOther = 54321;
  pal::initDebugModule(pal::kSystemGeneral, "pal");
  ASSERT_EQ(add("ann", "1", "a1"), kOk);
  close();
  const std::string folder = std::filesystem::path{file_}.parent_path();
  const std::string lock = file_ + ".lock";
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  ASSERT_EQ(chmod(file_.c_str(), 0644), 0);
  ASSERT_EQ(chmod(lock.c_str(), 0644), 0);
  ASSERT_EQ(open(), kOk);
  close();
  for (const auto& [path, mode] : {std::pair{folder, 0700U}, {file_, 0600U}, {lock, 0600U}}) {
    struct stat found {};
    ASSERT_EQ(stat(path.c_str(), &found), 0);
    EXPECT_EQ(found.st_mode & 0777, mode) << path;
  }

  for (const std::string& his : {file_, folder}) {
    ASSERT_EQ(chown(his.c_str(), kOther, kOther), 0);
    ASSERT_EQ(chmod(his.c_str(), his == folder ? 0777 : 0666), 0);
    EXPECT_EQ(open(), kError) << his;
    close();
    EXPECT_THAT(log(), testing::HasSubstr(his + " is another user's (uid 54321): it is not used"));
    ASSERT_EQ(chown(his.c_str(), 0, 0), 0);
  }
  ASSERT_EQ(open(), kOk);
  EXPECT_EQ(rows(), Rows{"ann 1 a1 data-a1"});
}

TEST_F(Storage, AFilteredIterationOutlivesItsFilter) {
  add("ann", "1", "a1");
  add("bob", "1", "b1");
  add("ann", "2", "a2");

  uint8_t name[] = {'a', 'n', 'n'};
  qebBlobData_s user{sizeof name, name};
  qebBlobData_s tuid{};
  ASSERT_EQ(qebStgGetFirstEnrollment(db_, &user, nullptr, nullptr, &tuid), kOk);
  EXPECT_EQ(user.pData, name);
  EXPECT_EQ(take(tuid), "a1");

  std::copy_n("bob", sizeof name, name);
  ASSERT_EQ(qebStgGetNextEnrollment(db_, &user, nullptr, nullptr, &tuid), kOk);
  EXPECT_EQ(take(user), "ann");
  EXPECT_EQ(take(tuid), "a2");

  // SQLite would start over if it were stepped past the end.
  EXPECT_EQ(qebStgGetNextEnrollment(db_, nullptr, nullptr, nullptr, nullptr), kNone);
  EXPECT_EQ(qebStgGetNextEnrollment(db_, nullptr, nullptr, nullptr, nullptr), kNone);
  EXPECT_EQ(qebStgGetFirstEnrollment(db_, In("eve"), nullptr, nullptr, nullptr), kNone);
}

TEST_F(Storage, AnotherOperationEndsTheIteration) {
  EXPECT_EQ(qebStgGetNextEnrollment(db_, nullptr, nullptr, nullptr, nullptr), kError);
  add("ann", "1", "a1");
  add("ann", "2", "a2");
  ASSERT_EQ(qebStgGetFirstEnrollment(db_, nullptr, nullptr, nullptr, nullptr), kOk);
  ASSERT_EQ(qebStgModifyEnrollment(db_, nullptr, nullptr, In("new"), In("a1")), kOk);
  EXPECT_EQ(qebStgGetNextEnrollment(db_, nullptr, nullptr, nullptr, nullptr), kError);
  EXPECT_EQ(rows(), (Rows{"ann 1 a1 new", "ann 2 a2 data-a2"}));
}

TEST_F(Storage, EnrollmentDataLargerThanAnyEnrollmentAreNotRead) {
  const std::string largest(QEB_STG_MAX_ENROLLMENT_DATA_SIZE, 'd');
  ASSERT_EQ(qebStgAddEnrollment(db_, In("ann"), In("1"), In(largest), In("a1")), kOk);
  ASSERT_EQ(qebStgAddEnrollment(db_, In("bob"), In("1"), In(largest + "d"), In("b1")), kOk);
  add("cyd", "1", "c1");
  EXPECT_EQ(rows(), (Rows{"ann 1 a1 " + largest, "bob 1 b1 ", "cyd 1 c1 data-c1"}));
}

// The library stores its data as blobs, so anything else was put there by someone else. SQLite would have to read text
// whole to learn its size in bytes, and a NUL in it hides the rest from length().
TEST_F(Storage, EnrollmentDataThatAreNoBlobAreNotRead) {
  add("ann", "1", "a1");
  const std::string larger = std::to_string(QEB_STG_MAX_ENROLLMENT_DATA_SIZE + 1);
  const std::string insert =
      "INSERT INTO Enrollments VALUES (x'6231', x'626f62', x'31', 'data-b1'), "
      "(x'6232', x'626f62', x'32', CAST(zeroblob(" +
      larger +
      ") AS TEXT)), "
      "(x'6233', x'626f62', x'33', 42)";
  Outsider outsider(file_);
  outsider.run("INSERT INTO InternalEids VALUES (x'626f62')");
  outsider.run(insert.c_str());
  EXPECT_EQ(rows(), (Rows{"ann 1 a1 data-a1", "bob 1 b1 ", "bob 2 b2 ", "bob 3 b3 "}));
}

TEST_F(Storage, PropertiesGoWithTheirOwner) {
  for (const std::string tuid : {"a1", "a2", "a3", "b1", "b2"}) {
    add(tuid[0] == 'a' ? "ann" : "bob", tuid == "a3" ? "2" : "1", tuid);
    ASSERT_EQ(qebStgSetTemplateProperty(db_, nullptr, nullptr, In(tuid), propertyId(15), In("of-" + tuid)), kOk);
  }
  ASSERT_EQ(qebStgSetEnrollmentProperty(db_, In("ann"), propertyId(15), In("of-ann")), kOk);
  ASSERT_EQ(qebStgSetEnrollmentProperty(db_, In("bob"), propertyId(15), In("of-bob")), kOk);

  qebBlobData_s null{};
  EXPECT_EQ(qebStgDeleteEnrollment(db_, nullptr, nullptr, In("unknown")), kNone);
  EXPECT_EQ(qebStgDeleteEnrollment(db_, In("bob"), In("2"), nullptr), kNone);
  EXPECT_EQ(qebStgDeleteEnrollment(db_, In("bob"), nullptr, &null), kError);

  // Some of a user's templates, by finger and by template id.
  EXPECT_EQ(qebStgDeleteEnrollment(db_, In("ann"), In("1"), &null), kOk);
  EXPECT_EQ(qebStgDeleteEnrollment(db_, In("ann"), In("2"), In("b1")), kOk);
  EXPECT_EQ(rows(), (Rows{"ann 2 a3 data-a3", "bob 1 b2 data-b2"}));
  EXPECT_EQ(templateProperty("a1") + templateProperty("b1") + templateProperty("a3"), "--of-a3");
  EXPECT_EQ(userProperty("ann") + userProperty("bob"), "of-annof-bob");

  // The last ones, both ways.
  EXPECT_EQ(qebStgDeleteEnrollment(db_, nullptr, nullptr, In("a3")), kOk);
  EXPECT_EQ(userProperty("ann") + userProperty("bob"), "-of-bob");
  EXPECT_EQ(qebStgDeleteEnrollment(db_, In("bob"), In("1"), nullptr), kOk);
  EXPECT_EQ(userProperty("bob") + templateProperty("a3") + templateProperty("b2"), "---");
  EXPECT_EQ(rows(), Rows{});
}

// Another process adds bob's second finger just as his first, his last until then, is removed with bob himself.
TEST_F(Storage, AFingerAddedWhileTheLastIsRemovedStays) {
  constexpr const char* kAddSecond =
      "BEGIN IMMEDIATE; INSERT OR IGNORE INTO InternalEids VALUES (x'626f62'); "
      "INSERT INTO Enrollments VALUES (x'6232', x'626f62', x'32', x'6232'); COMMIT";
  const struct {
    const char* by;
    std::function<qebResult_t()> remove;
  } removals[] = {{"finger", [&] { return qebStgDeleteEnrollment(db_, In("bob"), In("1"), nullptr); }},
                  {"template", [&] { return qebStgDeleteEnrollment(db_, nullptr, nullptr, In("b1")); }}};
  for (const auto& [by, remove] : removals) {
    SCOPED_TRACE(by);
    ASSERT_EQ(add("bob", "1", "b1"), kOk);
    Outsider other(file_);
    int added = -1;
    {
      const BeforeStatement interleaved{module_, db_, "DELETE FROM InternalEids",
                                        [&] { added = other.attempt(kAddSecond); }};
      EXPECT_EQ(remove(), kOk);
    }
    // Finding the file locked, the other process waits for the removal and adds its finger then.
    if (added == qebStg::kSqliteBusy) added = other.attempt(kAddSecond);
    EXPECT_EQ(added, 0);
    EXPECT_EQ(rows(), Rows{"bob 2 b2 b2"});
    other.run("DELETE FROM Enrollments; DELETE FROM InternalEids");
  }
}

TEST_F(Storage, OwnedPropertiesNeedAnOwnerAndAreSetOnce) {
  EXPECT_EQ(qebStgSetEnrollmentProperty(db_, In("ann"), propertyId(15), In("x")), kError);
  EXPECT_EQ(qebStgSetTemplateProperty(db_, nullptr, nullptr, In("a1"), propertyId(15), In("x")), kError);
  add("ann", "1", "a1");
  for (const auto& [value, expected] : {std::pair{"first", kOk}, {"second", kError}}) {
    EXPECT_EQ(qebStgSetEnrollmentProperty(db_, In("ann"), propertyId(15), In(value)), expected);
    EXPECT_EQ(qebStgSetTemplateProperty(db_, nullptr, nullptr, In("a1"), propertyId(15), In(value)), expected);
  }

  EXPECT_EQ(qebStgDeleteEnrollmentProperty(db_, In("ann"), propertyId(16)), kOk);
  EXPECT_EQ(userProperty("ann") + templateProperty("a1"), "firstfirst");
  EXPECT_EQ(qebStgDeleteEnrollmentProperty(db_, In("ann"), propertyId(15)), kOk);
  EXPECT_EQ(userProperty("ann") + templateProperty("a1"), "-first");
  EXPECT_EQ(qebStgDeleteTemplateProperty(db_, nullptr, nullptr, In("a1"), propertyId(15)), kOk);
  EXPECT_EQ(templateProperty("a1"), "-");
}

TEST_F(Storage, CommonPropertiesAreReplacedAndLowIdsAreReserved) {
  qebBlobData_s value{};
  for (const uint32_t id : {15U, 0xFFFFFFFFU}) {
    EXPECT_EQ(qebStgSetCommonProperty(db_, propertyId(id), In("")), kOk);
    EXPECT_EQ(qebStgGetCommonProperty(db_, propertyId(id), &value), kNone);
    EXPECT_EQ(qebStgSetCommonProperty(db_, propertyId(id), In("value")), kOk);
    EXPECT_EQ(qebStgGetCommonProperty(db_, propertyId(id), &value), kOk);
    EXPECT_EQ(take(value), "value");
    EXPECT_EQ(qebStgDeleteCommonProperty(db_, propertyId(id)), kOk);
    EXPECT_EQ(qebStgGetCommonProperty(db_, propertyId(id), &value), kNone);
  }
  for (In id : {propertyId(1), propertyId(14), In("abc"), In("abcdefgh")}) {
    EXPECT_EQ(qebStgSetCommonProperty(db_, id, In("x")), kError);
    EXPECT_EQ(qebStgGetCommonProperty(db_, id, &value), kError);
    EXPECT_EQ(qebStgDeleteCommonProperty(db_, id), kError);
  }
}

// A file of another version, or of none, is never deleted: the one is kept aside for its version and replaced by a new
// database, and the other, with this library's rows, recovered, whatever its schema has become. A file of another
// version takes no damaged copy's number. This version without its terminator is this version. (Without keys on the
// phone, nothing proves a file of another version's number to be this one's.)
TEST_F(Storage, AnIncompatibleFileIsKeptAndReplaced) {
  const struct {
    const char* change;
    Rows rows;
    const char* keptAs = ".damaged.";
  } cases[] = {
      {"UPDATE CommonProperties SET PROPDATA = x'322E30'", {"ann 1 a1 data-a1"}, nullptr},
      {"UPDATE CommonProperties SET PROPDATA = x'312E3000'", {}, ".other."},
      {"DELETE FROM CommonProperties; ALTER TABLE Enrollments ADD COLUMN LATER BLOB", {"ann 1 a1 data-a1"}},
      {"DELETE FROM CommonProperties", {"ann 1 a1 data-a1"}},
      {"DROP TABLE CommonProperties", {"ann 1 a1 data-a1"}},
      // Text is read as the bytes that it holds, as a blob whose header lost a bit.
      {"DELETE FROM CommonProperties; UPDATE Enrollments SET EDATA = 'text'", {"ann 1 a1 text"}},
      {nullptr, {}},
  };
  std::map<std::string, int> copies;
  for (const auto& [change, expected, keptAs] : cases) {
    SCOPED_TRACE(change != nullptr ? change : "no database");
    close();
    std::filesystem::remove(file_);
    ASSERT_EQ(open(), kOk);
    ASSERT_EQ(add("ann", "1", "a1"), kOk);
    close();
    if (change != nullptr) {
      Outsider(file_).run(change);
    } else {
      std::ofstream(file_) << std::string(4096, 'x');
    }
    const std::string before = test::readFile(file_);
    ASSERT_EQ(open(), kOk);
    EXPECT_EQ(rows(), expected);
    if (keptAs != nullptr) {
      EXPECT_TRUE(test::readFile(file_ + keptAs + std::to_string(++copies[keptAs])) == before);
    }
    for (const char* kind : {".damaged.", ".other."}) {
      EXPECT_FALSE(std::filesystem::exists(file_ + kind + std::to_string(copies[kind] + 1)));
    }
  }
}

TEST_F(Storage, ALockedFileIsAnErrorAndSurvives) {
  add("ann", "1", "a1");
  {
    Outsider outsider(file_);
    outsider.run("BEGIN EXCLUSIVE");
    EXPECT_EQ(add("bob", "1", "b1"), kError);
    EXPECT_EQ(qebStgDeleteEnrollment(db_, nullptr, nullptr, In("a1")), kError);
    EXPECT_EQ(qebStgGetFirstEnrollment(db_, nullptr, nullptr, nullptr, nullptr), kError);
    close();
    for (DbgInfo_t* module : {&gDbgSettings, &gPalDbg}) module->flags = DBG_DEFAULT_FLAGS;
    const size_t logged = log().size();
    EXPECT_EQ(open(), kError);
    for (DbgInfo_t* module : {&gDbgSettings, &gPalDbg}) module->flags = 0;
    // The lock is named, and no line speaks of a fault of the version.
    const std::string lines = log().substr(logged);
    EXPECT_THAT(lines, testing::HasSubstr("locked by another connection"));
    EXPECT_THAT(lines, testing::Not(testing::HasSubstr("is failed")));
    EXPECT_THAT(lines, testing::Not(testing::HasSubstr("Incompatible")));
  }
  ASSERT_EQ(open(), kOk);
  EXPECT_EQ(rows(), Rows{"ann 1 a1 data-a1"});
}

TEST_F(Storage, AnotherProcessesLockIsWaitedFor) {
  add("ann", "1", "a1");
  close();
  Outsider outsider(file_);
  const auto whileLockedForAMoment = [&](auto operation) {
    outsider.run("BEGIN EXCLUSIVE");
    std::thread release{[&] {
      std::this_thread::sleep_for(std::chrono::milliseconds{200});
      outsider.run("COMMIT");
    }};
    const qebResult_t result = operation();
    release.join();
    return result;
  };
  ASSERT_EQ(whileLockedForAMoment([&] { return open(); }), kOk);
  EXPECT_EQ(whileLockedForAMoment([&] { return add("bob", "1", "b1"); }), kOk);
  EXPECT_EQ(rows(), (Rows{"ann 1 a1 data-a1", "bob 1 b1 data-b1"}));
}

// SQLite keeps a reader's place with a POSIX lock, which any close of the file in the same process drops. An open
// must not touch the file of another handle's running statement, or a writer in another process could change the pages
// under it.
TEST_F(Storage, AnotherOpenKeepsTheLocksOfARunningStatement) {
  add("ann", "1", "a1");
  add("bob", "1", "b1");
  qebBlobData_s tuid{};
  qebBlobData_s data{};  // a walk of ids alone reads them all at once, and keeps no statement running
  ASSERT_EQ(qebStgGetFirstEnrollment(db_, nullptr, &data, nullptr, &tuid), kOk);
  take(tuid);
  take(data);
  qebStorage_t* second = nullptr;
  ASSERT_EQ(qebStgOpen(module_, nullptr, &second), kOk);

  // Asked from another process, which shares none of this one's locks: would a writer's lock of SQLite's shared range
  // be refused?
  const pid_t child = fork();
  if (child == 0) {
    const int fd = ::open(file_.c_str(), O_RDWR);
    constexpr off_t kSharedFirst = 0x40000002;
    constexpr off_t kSharedSize = 510;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kSharedFirst;
    lock.l_len = kSharedSize;
    _exit(fd >= 0 && fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type == F_RDLCK ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reader's shared lock is gone";
  EXPECT_EQ(qebStgClose(second), kOk);
}

TEST_F(Storage, OpeningWithoutMemoryLosesNothing) {
  add("ann", "1", "a1");
  close();
  for (uint32_t n = 1; db_ == nullptr; ++n) {
    const test::FailingAllocation failure{n};
    const qebResult_t result = open();
    ASSERT_EQ(result, failure.struck() ? QEB_RESULT_SYS_OUT_OF_MEMORY : kOk) << "allocation " << n;
  }
  EXPECT_EQ(rows(), Rows{"ann 1 a1 data-a1"});
}

// A file that SQLite proves damaged is kept aside, and the rows that still read whole go on in a new one.
TEST_F(Storage, ADamagedFileIsKeptAsideAndWhatStillReadsIsCarriedOver) {
  constexpr int kPage = 4096;
  const auto overwrite = [](int page) {
    return [page](std::fstream& file, const std::string&) { file.seekp(page * kPage) << std::string(kPage, '\xFF'); };
  };
  const struct {
    const char* damage;
    std::function<void(std::fstream&, const std::string&)> apply;
    const char* carried;
  } cases[] = {
      {"schema page", [](std::fstream& file, const std::string&) { file.seekp(100) << "damage"; }, "--"},
      {"index page", overwrite(4), "1 2 3 4 5 6 7 8 of-annof-bob"},
      {"page of rows", overwrite(11), "2 3 4 5 6 7 8 of-annof-bob"},
      {"page of users",
       [&](std::fstream& file, const std::string& path) {
         file.seekp(std::stoi(Outsider(path).run("SELECT rootpage FROM sqlite_master WHERE name = 'InternalEids'")) *
                        kPage -
                    kPage)
             << std::string(kPage, '\xFF');
       },
       "1 2 3 4 5 6 7 8 of-annof-bob"},
      {"truncation",
       [](std::fstream&, const std::string& path) {
         std::filesystem::resize_file(path, std::filesystem::file_size(path) - 3 * kPage);
       },
       "1 2 3 4 5 of-annof-bob"},
  };
  const auto userOf = [](char tuid) { return std::string{tuid <= '2' ? "bob" : "ann"}; };
  int copies = 0;
  for (const auto& [damage, apply, expected] : cases) {
    SCOPED_TRACE(damage);
    const std::string kept = file_ + ".damaged." + std::to_string(++copies);
    close();
    std::filesystem::remove(file_);
    ASSERT_EQ(open(), kOk);
    for (const char tuid : std::string{"12345678"}) {
      const std::string data(3000, tuid);  // a row of about a page
      ASSERT_EQ(qebStgAddEnrollment(db_, In(userOf(tuid)), In("1"), In(data), In(std::string{tuid})), kOk);
    }
    for (const char* user : {"ann", "bob"}) {
      ASSERT_EQ(qebStgSetEnrollmentProperty(db_, In(user), propertyId(15), In(std::string{"of-"} + user)), kOk);
    }
    close();
    {
      std::fstream file(file_, std::ios::in | std::ios::out | std::ios::binary);
      apply(file, file_);
    }
    const auto size = std::filesystem::file_size(file_);
    // As a file that an earlier build made open to all.
    std::filesystem::permissions(file_, std::filesystem::perms::others_read, std::filesystem::perm_options::add);

    ASSERT_EQ(open(), kOk);
    EXPECT_EQ(std::filesystem::file_size(kept), size);
    EXPECT_EQ(std::filesystem::status(kept).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::set<char> tuids;
    for (const std::string& row : rows()) {
      const char tuid = row[6];
      EXPECT_EQ(row, userOf(tuid) + " 1 " + tuid + " " + std::string(3000, tuid));
      tuids.insert(tuid);
    }
    std::string carried;
    for (const char tuid : tuids) carried += std::string{tuid} + " ";
    // A user whose every enrollment is lost is gone with its properties.
    EXPECT_EQ(carried + userProperty("ann") + userProperty("bob"), expected);
    EXPECT_EQ(add("bob", "1", "b1"), kOk);
  }
  // The newest copies stay.
  for (int copy = 1; copy <= copies; ++copy) {
    EXPECT_EQ(std::filesystem::exists(file_ + ".damaged." + std::to_string(copy)), copy > copies - 3) << copy;
  }
}

// Turns over the first bytes of the page that holds `pattern`, its header among them.
void damagePageHolding(const std::string& path, const std::string& pattern) {
  constexpr size_t kPage = 4096;
  std::string bytes = test::readFile(path);
  const size_t page = bytes.find(pattern) / kPage * kPage;
  ASSERT_LT(page, bytes.size());
  for (size_t at = page; at < page + 100; ++at) bytes[at] = static_cast<char>(~bytes[at]);
  test::writeFile(path, bytes);
}

class DamagedStorage : public Storage {
 protected:
  // Users whose enrollment fills a page of its own.
  void enroll(const std::string& users) {
    for (const char user : users) {
      ASSERT_EQ(qebStgAddEnrollment(db_, In(std::string{user}), In("1"), In(data(user)), In(std::string{user})), kOk);
    }
  }
  static std::string data(char user) { return std::string(3000, user); }

  // The users whose enrollment reads back whole.
  std::string whole() {
    std::string users;
    for (const std::string& row : rows()) {
      if (row == std::string{row[0]} + " 1 " + row[0] + " " + data(row[0])) users += row[0];
    }
    std::ranges::sort(users);
    return users;
  }

  std::string kept(int number) const { return file_ + ".damaged." + std::to_string(number); }
};

TEST_F(DamagedStorage, RowIdsOfAnySizeAreCarried) {
  enroll("abcd");
  close();
  Outsider outsider(file_);
  outsider.run("UPDATE Enrollments SET rowid = 2147483649 WHERE TUID = CAST('c' AS BLOB)");
  outsider.run("UPDATE Enrollments SET rowid = 9223372036854775807 WHERE TUID = CAST('d' AS BLOB)");
  damagePageHolding(file_, data('b'));
  ASSERT_EQ(open(), kOk);
  EXPECT_EQ(whole(), "acd");
}

// The journal of an earlier copy is that copy's alone.
TEST_F(DamagedStorage, AJournalBesideAnEarlierCopyIsLeftToIt) {
  enroll("abcdef");
  close();
  const std::string damaged = test::readFile(file_);
  {
    // A journal that would be rolled back into whatever file took its copy's name.
    const std::string other = file_ + ".other";
    Outsider outsider(other);
    outsider.run("CREATE TABLE t (x BLOB)");
    outsider.run("INSERT INTO t SELECT zeroblob(4000) FROM (SELECT 1 UNION SELECT 2 UNION SELECT 3)");
    outsider.run("BEGIN");
    outsider.run("UPDATE t SET x = zeroblob(10)");
    outsider.run("PRAGMA cache_spill = 1");
    test::writeFile(file_ + ".damaged-journal", test::readFile(other + "-journal"));
    outsider.run("ROLLBACK");
  }
  ASSERT_GT(test::readFile(file_ + ".damaged-journal").size(), 0U);
  damagePageHolding(file_, data('c'));
  const std::string before = test::readFile(file_);

  ASSERT_EQ(open(), kOk);
  EXPECT_EQ(whole(), "abdef");
  EXPECT_TRUE(test::readFile(kept(1)) == before) << "the kept copy changed";
}

// A journal beside the damaged file is its own, and must never meet the new one.
TEST_F(DamagedStorage, AJournalLeftBesideTheDamagedFileGoesWithIt) {
  enroll("abc");
  close();
  damagePageHolding(file_, data('b'));
  const std::string journal(512, '\0');  // one that SQLite finds not hot, and leaves
  test::writeFile(file_ + "-journal", journal);
  ASSERT_EQ(open(), kOk);
  EXPECT_EQ(whole(), "ac");
  EXPECT_FALSE(std::filesystem::exists(file_ + "-journal"));
  EXPECT_EQ(test::readFile(kept(1) + "-journal"), journal);
}

TEST_F(DamagedStorage, AnUnreadableSchemaIsReportedOnce) {
  enroll("ab");
  close();
  std::fstream(file_, std::ios::in | std::ios::out | std::ios::binary).seekp(100) << std::string(4000, '\0');
  for (DbgInfo_t* module : {&gDbgSettings, &gPalDbg}) module->flags = DBG_DEFAULT_FLAGS;
  const qebResult_t opened = open();
  for (DbgInfo_t* module : {&gDbgSettings, &gPalDbg}) module->flags = 0;
  ASSERT_EQ(opened, kOk);
  EXPECT_EQ(whole(), "");
  const std::string text = log();
  EXPECT_LT(std::ranges::count(text, '\n'), 30) << text;
  EXPECT_TRUE(std::filesystem::exists(kept(1)));
}

TEST_F(Storage, ErasingLeavesAHandleThatOnlyCloses) {
  add("ann", "1", "a1");
  // What recoveries and a crash leave beside the file holds enrollments too.
  const char* beside[] = {"-journal",   ".damaged",           ".damaged-journal",
                          ".damaged.4", ".damaged.7-journal", ".recovering"};
  for (const char* suffix : beside) test::writeFile(file_ + suffix, "enrollments");
  test::writeFile(file_ + ".damagedX", "another file");
  ASSERT_EQ(qebStgGetFirstEnrollment(db_, nullptr, nullptr, nullptr, nullptr), kOk);
  EXPECT_EQ(qebStgDatabaseErase(nullptr), kError);
  EXPECT_EQ(qebStgDatabaseErase(db_), kOk);
  EXPECT_FALSE(std::filesystem::exists(file_));
  for (const char* suffix : beside) EXPECT_FALSE(std::filesystem::exists(file_ + suffix)) << suffix;
  EXPECT_TRUE(std::filesystem::exists(file_ + ".damagedX"));
  EXPECT_EQ(add("ann", "1", "a1"), kError);
}

TEST_F(Storage, APathHoldsAtMost259Characters) {
  std::string path = "/data/quillmar/";
  path.resize(259, '/');
  path.replace(251, 8, "other.db");
  qebStorage_t* other = nullptr;
  EXPECT_EQ(qebStgOpen(module_, In(path + "x"), &other), kError);
  EXPECT_EQ(qebStgOpen(module_, In(""), &other), kError);
  ASSERT_EQ(qebStgOpen(module_, In(path), &other), kOk);
  EXPECT_TRUE(std::filesystem::exists(pal::NativePath{"/data/quillmar/other.db"}.c_str()));
  EXPECT_EQ(qebStgDatabaseErase(other), kOk);
  EXPECT_EQ(qebStgClose(other), kOk);
}

TEST_F(Storage, NothingWorksWhileTheModuleIsUnloaded) {
  void* first = module_;
  ASSERT_EQ(qebStgModuleInit(&module_), kOk);  // keeps SQLite mapped, and the open connection valid
  ASSERT_EQ(qebStgModuleUninit(first), kOk);

  qebStorage_t* other = nullptr;
  EXPECT_EQ(qebStgOpen(module_, nullptr, &other), kError);
  EXPECT_EQ(add("ann", "1", "a1"), kError);
  EXPECT_EQ(qebStgGetNextEnrollment(db_, nullptr, nullptr, nullptr, nullptr), kError);
  EXPECT_EQ(qebStgDatabaseErase(db_), kError);
  EXPECT_EQ(qebStgClose(db_), kError);

  ASSERT_EQ(qebStgModuleInit(&first), kOk);
  close();
  EXPECT_EQ(qebStgModuleUninit(first), kOk);
}

// Every row of a walk as "user finger tuid data", the data left out of a walk of ids; and how the walk ended.
std::pair<Rows, qebResult_t> walk(qebStorage_t* db, bool withData) {
  Rows all;
  qebBlobData_s user{};
  qebBlobData_s data{};
  qebBlobData_s finger{};
  qebBlobData_s tuid{};
  qebBlobData_s* wanted = withData ? &data : nullptr;
  qebResult_t result = qebStgGetFirstEnrollment(db, &user, wanted, &finger, &tuid);
  for (; result == kOk; result = qebStgGetNextEnrollment(db, &user, wanted, &finger, &tuid)) {
    all.insert(take(user) + " " + take(finger) + " " + take(tuid) + (withData ? " " + take(data) : ""));
  }
  return {all, result};
}

// Bytes that a flash returns wrong, after the file was found sound, are damage that a step meets in the record; a
// read that fails is the world's, and the walk must not then pass for a whole one. Nor may it when the damage lies in
// the table's tree, where it hides rows that it would pass over unnamed.
TEST_F(Storage, AWalkPassesOverARecordThatReadsDamagedAndFailsOnAnyOtherDamage) {
  pal::initDebugModule(pal::kSystemGeneral, "pal");  // the storage's log lines
  ASSERT_EQ(add("ann", "1", "a1"), kOk);
  ASSERT_EQ(add("bob", "1", "b1"), kOk);
  ASSERT_EQ(add("cyd", "1", "c1"), kOk);
  close();
  const std::string bytes = test::readFile(file_);
  const auto record = static_cast<int64_t>(bytes.find("b1bob1data-b1"));
  ASSERT_GT(record, 0);
  const int64_t header = record - 5;  // its size and the types of its four values
  const int64_t pageSize = static_cast<uint8_t>(bytes[16]) << 8 | static_cast<uint8_t>(bytes[17]);
  const int64_t leaf = record / pageSize * pageSize;

  const struct {
    const char* damage;
    test::ReadFault fault;
    bool passedOver;
  } cases[] = {
      {"bob's record reads turned over", {file_, header, record, -1, true}, true},
      {"reads of bob's record fail", {file_, header, record, -1, false}, false},
      {"the type of the enrollments' leaf reads turned over", {file_, leaf, leaf + 1, -1, true}, false},
  };
  for (const auto& [damage, fault, passedOver] : cases) {
    SCOPED_TRACE(damage);
    ASSERT_EQ(open(), kOk);
    const test::FailingReads failing{fault};
    for (const bool withData : {true, false}) {
      const auto [rows, result] = walk(db_, withData);
      if (passedOver) {
        EXPECT_EQ(result, kNone);
        const Rows others = withData ? Rows{"ann 1 a1 data-a1", "cyd 1 c1 data-c1"} : Rows{"ann 1 a1", "cyd 1 c1"};
        EXPECT_EQ(rows, others);
      } else {
        EXPECT_EQ(result, kError);
      }
    }
    qebBlobData_s tuid{};
    qebBlobData_s data{};
    EXPECT_EQ(qebStgGetFirstEnrollment(db_, In("cyd"), &data, nullptr, &tuid), passedOver ? kOk : kError);
    if (passedOver) {
      EXPECT_EQ(take(tuid) + " " + take(data), "c1 data-c1");
      EXPECT_THAT(log(), testing::HasSubstr("The enrollment row 2 is damaged, and is passed over."));
    }
    close();
  }
  EXPECT_THAT(log(), testing::HasSubstr("cannot be read: the file is checked again at its next open."));
}

// The ids that a walk of ids alone keeps are those of the file as it is now.
TEST_F(Storage, AWalkOfIdsSeesWhatAnotherProcessWrote) {
  ASSERT_EQ(add("ann", "1", "a1"), kOk);
  EXPECT_EQ(walk(db_, false).first, Rows{"ann 1 a1"});
  Outsider(file_).run(
      "INSERT INTO InternalEids VALUES (CAST('dan' AS BLOB)); INSERT INTO Enrollments VALUES (CAST('d1' AS BLOB), "
      "CAST('dan' AS BLOB), CAST('1' AS BLOB), NULL); SELECT 1");
  EXPECT_EQ(walk(db_, false).first, (Rows{"ann 1 a1", "dan 1 d1"}));
  qebBlobData_s tuid{};
  ASSERT_EQ(qebStgGetFirstEnrollment(db_, In("dan"), nullptr, nullptr, &tuid), kOk);
  EXPECT_EQ(take(tuid), "d1");
  ASSERT_EQ(qebStgDeleteEnrollment(db_, nullptr, nullptr, In("a1")), kOk);
  EXPECT_EQ(walk(db_, false).first, Rows{"dan 1 d1"});
}

}  // namespace
