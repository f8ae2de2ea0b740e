// A damaged enrollment database as the fingerprint service meets it: the users whose rows lie on intact pages are
// still recognised, with a real identify.
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>

#include "pal/os/palFile.h"
#include "tests/support/service/serviceTest.h"

namespace {

constexpr const char* kUsers[] = {"ann", "bob", "cyd"};
constexpr uint64_t kFirstFinger = 21;  // the seed of ann's finger; the others follow

constexpr size_t kPage = 4096;

class DamagedDatabase : public test::ServiceTest {
 protected:
  // The pages that hold a user's enrollment data, in the order of its bytes: its leaf, then its overflow pages.
  std::vector<size_t> pagesOf(const std::string& file, const std::string& user) const {
    sqlite3* db = nullptr;
    std::string data;
    if (sqlite3_open(path_.c_str(), &db) == SQLITE_OK) {
      sqlite3_stmt* statement = nullptr;
      sqlite3_prepare_v2(db, "SELECT EDATA FROM Enrollments WHERE EID = ?", -1, &statement, nullptr);
      sqlite3_bind_blob(statement, 1, user.data(), static_cast<int>(user.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(statement) == SQLITE_ROW) {
        data.assign(static_cast<const char*>(sqlite3_column_blob(statement, 0)), sqlite3_column_bytes(statement, 0));
      }
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    std::vector<size_t> pages;
    for (size_t at = 0; at + 16 <= data.size(); at += 8) {
      const size_t found = file.find(data.substr(at, 16));
      if (found != std::string::npos && std::ranges::find(pages, found / kPage) == pages.end()) {
        pages.push_back(found / kPage);
      }
    }
    EXPECT_FALSE(pages.empty()) << "no page holds the enrollment of " << user;
    return pages;
  }

  void expectRecognised(std::initializer_list<int> lost) {
    for (uint64_t n = 0; n < std::size(kUsers); ++n) {
      const bool gone = std::ranges::find(lost, static_cast<int>(n)) != lost.end();
      EXPECT_EQ(identify(kFirstFinger + n), gone ? "107" : std::string{kUsers[n]} + " 1") << kUsers[n];
    }
  }

  const std::string path_ = pal::NativePath{"/data/quillmar/template.db"}.c_str();
};

// Damage to the file's first page, which holds its header and the schema, costs no user: their enrollments lie on
// pages of their own.
TEST_F(DamagedDatabase, EveryUserIsRecognisedAfterDamageToTheFirstPage) {
  start();
  for (uint64_t n = 0; n < std::size(kUsers); ++n) ASSERT_OK(enroll(kUsers[n], 1, kFirstFinger + n));
  const std::string original = test::readFile(path_);
  for (const size_t at : {size_t{0}, size_t{100}}) {
    SCOPED_TRACE("100 bytes turned over from byte " + std::to_string(at));
    std::string damaged = original;
    for (size_t i = at; i < at + 100; ++i) damaged[i] = static_cast<char>(~damaged[i]);
    test::writeFile(path_, damaged);
    expectRecognised({});
  }
}

// Damage to bob's own pages costs bob alone, and his finger is then unknown, as if never enrolled, rather than
// "tampered" at every touch: he can enroll again.
TEST_F(DamagedDatabase, DamageToOneUsersPagesCostsThatUserAlone) {
  start();
  for (uint64_t n = 0; n < std::size(kUsers); ++n) ASSERT_OK(enroll(kUsers[n], 1, kFirstFinger + n));
  const std::string original = test::readFile(path_);
  const std::vector<size_t> bobs = pagesOf(original, "bob");
  ASSERT_GE(bobs.size(), 3U) << "bob's enrollment has no overflow pages";
  const struct {
    const char* damage;
    size_t at;
    bool loop;  // bob's second overflow page leads back to his first
  } cases[] = {
      {"bob's leaf", bobs[0] * kPage, false},
      {"bob's overflow page", bobs[1] * kPage, false},
      {"bob's overflow chain loops", bobs[2] * kPage, true},
  };
  for (const auto& [damage, at, loop] : cases) {
    SCOPED_TRACE(damage);
    std::string damaged = original;
    if (loop) {
      const auto first = static_cast<uint32_t>(bobs[1] + 1);
      for (int i = 0; i < 4; ++i) damaged[at + i] = static_cast<char>(first >> (24 - 8 * i));
    } else {
      for (size_t i = at; i < at + 100; ++i) damaged[i] = static_cast<char>(~damaged[i]);
    }
    test::writeFile(path_, damaged);
    expectRecognised({1});
  }
}

// One bit that SQLite refuses the file for, for good: a format number that it does not know, a header that forbids
// writing, a column's name that the library's statements do not find. Every user is still recognised, and a new one can
// enroll.
TEST_F(DamagedDatabase, AFileThatSQLiteRefusesForOneBitKeepsEveryUser) {
  start();
  for (uint64_t n = 0; n < std::size(kUsers); ++n) ASSERT_OK(enroll(kUsers[n], 1, kFirstFinger + n));
  const std::string original = test::readFile(path_);
  const size_t schema = original.find("EDATA BLOB");
  ASSERT_LT(schema, kPage) << "the schema does not name EDATA";
  const struct {
    const char* damage;
    size_t at;
    uint8_t bit;
  } cases[] = {
      {"the schema format 4 -> 5", 47, 0x01},
      {"the write version 1 -> 3", 18, 0x02},
      {"EDATA -> EDATE", schema + 4, 0x04},
  };
  uint64_t newcomer = kFirstFinger + std::size(kUsers);
  for (const auto& [damage, at, bit] : cases) {
    SCOPED_TRACE(damage);
    std::string damaged = original;
    damaged[at] = static_cast<char>(damaged[at] ^ bit);
    test::writeFile(path_, damaged);
    expectRecognised({});
    const std::string name = "new" + std::to_string(newcomer);
    EXPECT_OK(enroll(name, 1, newcomer));
    EXPECT_EQ(identify(newcomer), name + " 1");
    ++newcomer;
    if (HasFailure()) return;
  }
}

uint32_t u32At(const std::string& file, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(file[at + i]);
  return value;
}

// Runs SQL on the file with SQLite itself, as another program would.
void runSql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  sqlite3_close(db);
}

// dan was removed from a file written without secure deletion, so that his enrollment still lies whole on free pages.
// Then the free list is damaged, and bob's leaf: dan's finger matches no one, and ann and cyd are still recognised.
TEST_F(DamagedDatabase, ARemovedUserNeverMatchesAgainWhenTheFreeListIsDamaged) {
  start();
  for (uint64_t n = 0; n < std::size(kUsers); ++n) ASSERT_OK(enroll(kUsers[n], 1, kFirstFinger + n));
  constexpr uint64_t kDansFinger = kFirstFinger + std::size(kUsers);
  ASSERT_OK(enroll("dan", 1, kDansFinger));
  ASSERT_OK(enroll("eve", 1, kDansFinger + 1));
  ASSERT_EQ(identify(kDansFinger), "dan 1");
  const std::string enrolled = test::readFile(path_);
  const std::vector<size_t> dans = pagesOf(enrolled, "dan");
  const size_t bobsLeaf = pagesOf(enrolled, "bob")[0];
  // eve goes first, so that her pages make the free list's trunk and dan's are all listed on it.
  for (const char* user : {"eve", "dan"}) {
    runSql(path_,
           std::string{"PRAGMA foreign_keys = ON; DELETE FROM InternalEids WHERE EID = CAST('"} + user + "' AS BLOB)");
  }
  std::string original = test::readFile(path_);
  const size_t trunk = u32At(original, 32) - 1;
  ASSERT_LT(dans.back(), trunk) << "dan's pages do not all lie before the trunk";
  for (const size_t page : dans) original.replace(page * kPage, kPage, enrolled.substr(page * kPage, kPage));

  const struct {
    const char* damage;
    std::function<void(std::string&)> make;
  } cases[] = {
      {"the trunk zeroed", [&](std::string& file) { file.replace(trunk * kPage, kPage, kPage, '\0'); }},
      {"the file cut at the trunk", [&](std::string& file) { file.resize(trunk * kPage); }},
  };
  for (const auto& [damage, make] : cases) {
    SCOPED_TRACE(damage);
    std::string damaged = original;
    make(damaged);
    for (size_t i = bobsLeaf * kPage; i < bobsLeaf * kPage + 100; ++i) damaged[i] = static_cast<char>(~damaged[i]);
    test::writeFile(path_, damaged);
    EXPECT_EQ(identify(kDansFinger), "107");
    expectRecognised({1});
  }
}

}  // namespace

// A recovery that could not look at a row, for want of memory, has not found it unsealed: it stops, the file stays as
// it is, and the next open recovers it with every user. Before, a failed allocation of the check of a row's ids had the
// row dropped from the new file. A list opens the file, and so recovers it, without a capture's many allocations.
TEST_F(DamagedDatabase, ARecoveryShortOfMemoryDropsNoRow) {
  start();
  for (uint64_t n = 0; n < std::size(kUsers); ++n) ASSERT_OK(enroll(kUsers[n], 1, kFirstFinger + n));
  const std::string original = test::readFile(path_);
  const size_t version = original.find(std::string{"2.0\0", 4});
  ASSERT_NE(version, std::string::npos);
  std::string damaged = original;
  damaged[version] = static_cast<char>(damaged[version] ^ 0x10);  // a version that names no version: recovered
  const auto fingersOf = [&](const char* user) {
    unsigned int fingers = 0;
    return service->GetEnrolledFingerList(user, fingers) == QEB_RESULT_OK ? fingers : 0U;
  };
  constexpr uint32_t kMostSteps = 2000;
  for (uint32_t n = 1; n <= kMostSteps; ++n) {
    SCOPED_TRACE("allocation #" + std::to_string(n));
    test::writeFile(path_, damaged);
    bool struck = false;
    {
      const test::FailingAllocation failing{n};
      fingersOf(kUsers[0]);
      struck = failing.struck();
    }
    for (const char* user : kUsers) EXPECT_EQ(fingersOf(user), 1U << 1) << user;
    if (!struck || HasFailure()) break;
  }
  expectRecognised({});
}
