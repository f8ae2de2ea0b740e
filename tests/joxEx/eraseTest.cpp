// An erase resets the phone's enrollments whatever lies at the database's names, and whether or not it reads: a file
// that never reads, a journal that is no file, or damage or another version's file beside copies that have used every
// number. After it, and after the fault is gone, nobody is listed and nobody matches.
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "pal/os/palFile.h"
#include "tests/support/readFaults/readFaults.h"
#include "tests/support/session/sessionTest.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kAlice = 61;  // the seed of her finger
constexpr const char* kLastCopy = "999999999999999999";

class Erase : public test::SessionTest {
 protected:
  void SetUp() override {
    open();
    enroll(test::Id{"alice"}, 1, kAlice);
    ASSERT_EQ(identify(kAlice), "alice");
  }

  std::string users() {
    qebBlobData_s* list = nullptr;
    uint32_t count = 0;
    if (const qebResult_t result = joxExGetEnrolledUserList(session, &list, &count)) return std::to_string(result);
    std::string text;
    for (uint32_t i = 0; i < count; ++i) text += (text.empty() ? "" : " ") + test::take(list[i]);
    joxExBufferFree(list);
    return text;
  }

  void runSql(const std::string& sql) const {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }

  void flipVersion() const {
    std::string bytes = test::readFile(path_);
    const size_t at = bytes.find(std::string{"2.0\0", 4});
    ASSERT_NE(at, std::string::npos);
    bytes[at] = static_cast<char>(bytes[at] ^ 0x10);
    test::writeFile(path_, bytes);
  }

  // The names in the database's folder that hold, or once held, enrollments: all but the lock.
  std::vector<std::string> left() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator{folder_}) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("template.db") && name != "template.db.lock") names.push_back(name);
    }
    return names;
  }

  const std::string folder_ = pal::NativePath{"/data/quillmar"}.c_str();
  const std::string path_ = folder_ + "/template.db";
};

// Each of these blocked the erase, with 119, and alice stayed. The first two block every other call too.
TEST_F(Erase, RemovesTheEnrollmentsWhateverLiesAtTheDatabasesNames) {
  const std::string original = test::readFile(path_);
  const struct {
    const char* what;
    std::function<void()> make;
    test::ReadFault fault;  // for none, an empty path
  } cases[] = {
      {"a page of the file that never reads", [] {}, {.path = path_, .from = 4096, .to = 8191}},
      {"the file's first page never reads", [] {}, {.path = path_, .from = 0, .to = 99}},
      {"a FIFO at the journal's name", [&] { ASSERT_EQ(mkfifo((path_ + "-journal").c_str(), 0600), 0); }, {}},
      {"another version's file, and the last number taken by a file beside it",
       [&] {
         runSql(
             "ALTER TABLE Enrollments ADD COLUMN LATER BLOB; UPDATE Enrollments SET LATER = X'0102'; "
             "UPDATE CommonProperties SET PROPDATA = X'332E3000' WHERE PROPID = 1");
         test::writeFile(path_ + ".other." + kLastCopy, "a file of another version");
       },
       {}},
      {"a damaged file, and the last number of a copy taken",
       [&] {
         flipVersion();
         test::writeFile(path_ + ".damaged." + kLastCopy, "a damaged copy");
       },
       {}},
  };
  for (const auto& [what, make, fault] : cases) {
    SCOPED_TRACE(what);
    test::writeFile(path_, original);
    ASSERT_NO_FATAL_FAILURE(make());
    {
      std::optional<test::FailingReads> reads;
      if (!fault.path.empty()) reads.emplace(fault);
      EXPECT_OK(joxExDatabaseErase(session));
    }
    EXPECT_THAT(left(), testing::IsEmpty());
    EXPECT_EQ(users(), "");
    EXPECT_EQ(identify(kAlice), std::to_string(QEB_RESULT_GEN_NO_MATCH));
    for (const std::string& name : left()) fs::remove(fs::path{folder_} / name);
  }
}

}  // namespace
