// A bit that turned in the phone's keys or in the database's version costs no user: what can still be used is used, and
// what cannot is kept aside, and named, before anything new is made.
#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "pal/os/palFile.h"
#include "tests/support/callFaults/callFaults.h"
#include "tests/support/service/serviceTest.h"

namespace {

using testing::HasSubstr;

constexpr const char* kUsers[] = {"ann", "bob", "cyd"};
constexpr uint64_t kFirstFinger = 41;  // the seed of ann's finger; the others follow
constexpr uint64_t kNewcomer = kFirstFinger + std::size(kUsers);

// Runs SQL on the file with SQLite itself, as another program would.
void runSql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  sqlite3_close(db);
}

class KeptFiles : public test::ServiceTest {
 protected:
  void enrollEveryone() {
    for (uint64_t n = 0; n < std::size(kUsers); ++n) ASSERT_OK(enroll(kUsers[n], 1, kFirstFinger + n));
  }

  // What an identify gives for each user's finger, as "ann 1, bob 1, cyd 1".
  std::string identifyEveryone() {
    std::string found;
    for (uint64_t n = 0; n < std::size(kUsers); ++n) found += (n == 0 ? "" : ", ") + identify(kFirstFinger + n);
    return found;
  }

  // The files in the keys' folder whose names begin so.
  std::vector<std::string> filesStartingWith(const std::string& start) const {
    std::vector<std::string> found;
    DIR* folder = opendir(folder_.c_str());
    if (folder == nullptr) return found;
    while (const dirent* entry = readdir(folder)) {
      if (std::string{entry->d_name}.starts_with(start)) found.push_back(folder_ + "/" + entry->d_name);
    }
    closedir(folder);
    return found;
  }

  // An identify while the n-th call of that kind on the keys' files fails. Whether the fault struck.
  bool identifyWithFailing(const test::CallKind& kind, uint32_t n) {
    test::FileCalls calls{keys_};
    calls.fail(kind, n);
    answer_ = identify(kFirstFinger);
    return calls.struck();
  }

  std::string answer_;
  const std::string folder_ = pal::NativePath{"/data/quillmar"}.c_str();
  const std::string keys_ = folder_ + "/qlmfpssc";
  const std::string database_ = folder_ + "/template.db";
};

constexpr char kEveryone[] = "ann 1, bob 1, cyd 1";

// The keys' header, magic and version, is not what opens the enrollments: keys whose header lost a bit are tried
// against them, used, and stored again with the header that they had.
TEST_F(KeptFiles, KeysWhoseHeaderLostABitOpenTheEnrollmentsAndGetTheirHeaderBack) {
  start();
  enrollEveryone();
  const std::string keys = test::readFile(keys_);
  ASSERT_EQ(keys.size(), 72U);
  const struct {
    const char* damage;
    size_t at;
    uint8_t bit;
  } cases[] = {
      {"the magic's first bit", 0, 0x01},
      {"the magic's last bit", 3, 0x80},
      {"the version 2 -> 0", 4, 0x02},
      {"the version's top bit", 7, 0x80},
  };
  for (const auto& [damage, at, bit] : cases) {
    SCOPED_TRACE(damage);
    std::string damaged = keys;
    damaged[at] = static_cast<char>(damaged[at] ^ bit);
    test::writeFile(keys_, damaged);
    EXPECT_EQ(identifyEveryone(), kEveryone);
    EXPECT_EQ(test::readFile(keys_), keys);
    EXPECT_THAT(filesStartingWith("qlmfpssc.damaged"), testing::IsEmpty());
  }
  EXPECT_OK(enroll("dan", 1, kNewcomer));
  EXPECT_EQ(identify(kNewcomer), "dan 1");
}

// While the enrollments cannot be read, here for another process's lock, the keys cannot be tried, and stay as they
// are: a lock is no proof that they are lost.
TEST_F(KeptFiles, KeysWhoseHeaderLostABitWaitForEnrollmentsToTryThemAgainst) {
  start();
  enrollEveryone();
  const std::string keys = test::readFile(keys_);
  std::string damaged = keys;
  damaged[4] = static_cast<char>(damaged[4] ^ 0x02);
  test::writeFile(keys_, damaged);
  {
    const int lock = open((database_ + ".lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    EXPECT_EQ(identify(kFirstFinger), "119");
    close(lock);
  }
  EXPECT_EQ(test::readFile(keys_), damaged);
  EXPECT_THAT(filesStartingWith("qlmfpssc.damaged"), testing::IsEmpty());
  EXPECT_EQ(identifyEveryone(), kEveryone);
  EXPECT_EQ(test::readFile(keys_), keys);
}

// A look at the keys or at the enrollments that fails, for an open, a read or memory, proves nothing: keys whose header
// is damaged stay as they are, the identify fails or matches, and a later one tries them again. Before, a failed third
// open of the keys, or an unwrap short of memory, had them kept aside and the user answered 109 from then on. One user
// has one enrollment to try the keys against, and no second to make up for a look that failed.
TEST_F(KeptFiles, ALookThatFailsLeavesKeysWhoseHeaderIsDamagedAsTheyAre) {
  start();
  ASSERT_OK(enroll(kUsers[0], 1, kFirstFinger));
  const std::string keys = test::readFile(keys_);
  std::string damaged = keys;
  damaged[0] = static_cast<char>(damaged[0] ^ 0x01);
  constexpr uint32_t kLarge = 16 * 1024;  // the unwrap's copies of an enrollment among them
  constexpr uint32_t kMostSteps = 40;
  const struct {
    const char* fault;
    std::function<bool(uint32_t)> identifyFailing;  // whether the fault struck
  } cases[] = {
      {"an open of the keys' files", [&](uint32_t n) { return identifyWithFailing(test::kCallKinds[0], n); }},
      {"a read of the keys", [&](uint32_t n) { return identifyWithFailing(test::kCallKinds[1], n); }},
      {"a large allocation",
       [&](uint32_t n) {
         const test::FailingAllocation failing{n, kLarge};
         answer_ = identify(kFirstFinger);
         return failing.struck();
       }},
  };
  for (const auto& [fault, identifyFailing] : cases) {
    for (uint32_t n = 1; n <= kMostSteps; ++n) {
      SCOPED_TRACE(std::string{fault} + " #" + std::to_string(n));
      test::writeFile(keys_, damaged);
      const bool struck = identifyFailing(n);
      EXPECT_NE(answer_, "109") << "the keys were set aside";
      EXPECT_THAT(filesStartingWith("qlmfpssc.damaged"), testing::IsEmpty());
      EXPECT_EQ(identify(kFirstFinger), "ann 1");
      EXPECT_EQ(test::readFile(keys_), keys);
      if (!struck || HasFailure()) break;
    }
  }
}

// The keys' proof needs the enrollments, and a damaged database's recovery needs the keys: it takes those whose header
// alone is damaged, since it checks each row's seal itself. Before, every call answered 119, at every start.
TEST_F(KeptFiles, KeysWhoseHeaderIsDamagedAreProvenAgainstADatabaseThatIsRecovered) {
  start();
  enrollEveryone();
  const std::string keys = test::readFile(keys_);
  const std::string original = test::readFile(database_);
  const size_t version = original.find(std::string{"2.0\0", 4});
  ASSERT_NE(version, std::string::npos);
  std::string damagedKeys = keys;
  damagedKeys[0] = static_cast<char>(damagedKeys[0] ^ 0x01);
  std::string damaged = original;
  damaged[version] = static_cast<char>(damaged[version] ^ 0x10);  // a version that names no version
  test::writeFile(keys_, damagedKeys);
  test::writeFile(database_, damaged);
  EXPECT_EQ(identifyEveryone(), kEveryone);
  EXPECT_EQ(test::readFile(keys_), keys);
  EXPECT_THAT(filesStartingWith("qlmfpssc.damaged"), testing::IsEmpty());
  EXPECT_OK(enroll("dan", 1, kNewcomer));
  EXPECT_EQ(identify(kNewcomer), "dan 1");
}

// Keys that open none of the enrollments, here for a bit of a key besides one of the header, are kept under a name of
// their own, which the log gives, before new keys are made: the old enrollments are then proven unreadable. A bit of
// the encryption key leaves the MAC whole, and for one enrollment in sixteen the padding of what the wrong key decrypts
// too: with every byte of it tried, keys that only the MAC and the padding vouched for would be taken in nearly every
// run.
TEST_F(KeptFiles, KeysThatOpenNoEnrollmentAreKeptAsideAndNamedBeforeNewOnesAreMade) {
  start();
  enrollEveryone();
  const std::string keys = test::readFile(keys_);
  ASSERT_EQ(keys.size(), 72U);
  std::vector<size_t> bytes;
  for (size_t at = 8; at < 40; ++at) bytes.push_back(at);  // the encryption key
  bytes.insert(bytes.end(), {40, 55, 71});                 // the MAC key
  for (const size_t at : bytes) {
    SCOPED_TRACE("a bit of key byte " + std::to_string(at));
    std::string damaged = keys;
    damaged[0] = static_cast<char>(damaged[0] ^ 0x01);
    damaged[at] = static_cast<char>(damaged[at] ^ 0x10);
    test::writeFile(keys_, damaged);

    const size_t logged = log().size();
    EXPECT_EQ(identifyEveryone(), "109, 109, 109");
    const std::vector<std::string> kept = filesStartingWith("qlmfpssc.damaged");
    ASSERT_EQ(kept.size(), 1U);
    EXPECT_EQ(test::readFile(kept[0]), damaged);
    EXPECT_NE(log().find("kept as /data/quillmar/qlmfpssc.damaged.1", logged), std::string::npos);
    const std::string fresh = test::readFile(keys_);
    EXPECT_EQ(fresh.substr(0, 8), keys.substr(0, 8));
    EXPECT_NE(fresh.substr(8), keys.substr(8));

    test::writeFile(keys_, keys);
    ASSERT_EQ(unlink(kept[0].c_str()), 0);
    if (HasFailure()) return;
  }
  EXPECT_EQ(identifyEveryone(), kEveryone);
  EXPECT_OK(enroll("dan", 1, kNewcomer));
  EXPECT_EQ(identify(kNewcomer), "dan 1");
  EXPECT_THAT(filesStartingWith("qlmfpssc.damaged"), testing::IsEmpty()) << "the keys in use were kept aside";
}

// The database's version is "2.0" and its terminator. That version in any form that it reads as is current, and a
// value that a bit changed, also into another version's, leaves a file whose enrollments this phone sealed: it is this
// version's, damaged, and recovered with every user. The file is another version's only where no enrollment in it opens
// under the phone's keys.
TEST_F(KeptFiles, TheVersionInAnyFormAndAnyBitOfItCostNoUser) {
  start();
  enrollEveryone();
  const std::string version{"2.0\0", 4};
  const std::string original = test::readFile(database_);
  const size_t at = original.find(version);
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(original.find(version, at + 1), std::string::npos) << "the version's bytes are not the version's alone";
  const auto expectEveryone = [&](const std::string& damage) {
    SCOPED_TRACE(damage);
    const size_t logged = log().size();
    EXPECT_EQ(identifyEveryone(), kEveryone);
    EXPECT_THAT(log().substr(logged), testing::Not(HasSubstr("another version")));
  };
  for (size_t bit = 0; bit < 8 * version.size(); ++bit) {
    std::string damaged = original;
    damaged[at + bit / 8] = static_cast<char>(damaged[at + bit / 8] ^ (1 << bit % 8));
    test::writeFile(database_, damaged);
    expectEveryone("bit " + std::to_string(bit) + " of the version");
    if (HasFailure()) return;
  }
  for (const char* value : {"X'322E30'", "'2.0'", "X'30322E3000'", "X'322E303000'", "'02.00'"}) {
    test::writeFile(database_, original);
    runSql(database_, std::string{"UPDATE CommonProperties SET PROPDATA = "} + value + " WHERE PROPID = 1");
    expectEveryone(std::string{"the version "} + value);
  }

  // Keys of another phone open none of the enrollments: the file of version 3.0 is another version's.
  const std::string keys = test::readFile(keys_);
  test::writeFile(database_, original);
  runSql(database_, "UPDATE CommonProperties SET PROPDATA = X'332E3000' WHERE PROPID = 1");
  std::string others = keys;
  for (size_t key = 8; key < others.size(); ++key) others[key] = static_cast<char>(~others[key]);
  test::writeFile(keys_, others);
  const size_t logged = log().size();
  EXPECT_EQ(identifyEveryone(), "107, 107, 107");
  EXPECT_THAT(log().substr(logged), HasSubstr("another version"));
}

// A newer version's file, with a column of its own that its rows fill, is no damaged file of this version, though its
// enrollments open under the phone's keys and its version is one bit from this one's, or its version row is gone: a
// recovery, which knows rows of this version's shape alone, would carry none of them. It is kept whole for its version,
// with its users' enrollments, and no damaged copy is made. The keys, whose header lost a bit meanwhile, are proven
// against its enrollments before it goes, not against the new database, which holds none: they stay the phone's.
// Before, the file was recovered into a database without a user, and the keys were then set aside and new ones made.
TEST_F(KeptFiles, ANewerFileIsKeptForItsVersionAndTheKeysThatSealedItStay) {
  start();
  enrollEveryone();
  const std::string keys = test::readFile(keys_);
  const std::string original = test::readFile(database_);
  constexpr const char* kFilledColumn =
      "ALTER TABLE Enrollments ADD COLUMN LATER BLOB; UPDATE Enrollments SET LATER = X'0102'; ";
  const struct {
    const char* file;
    std::string sql;
    const char* logged;
  } cases[] = {
      {"version 3.0",
       std::string{kFilledColumn} + "UPDATE CommonProperties SET PROPDATA = X'332E3000' WHERE PROPID = 1",
       "template.db is of another version, 3.0"},
      {"no version row", std::string{kFilledColumn} + "DELETE FROM CommonProperties",
       "in tables that are not this version's"},
  };
  for (const auto& [file, sql, logged] : cases) {
    SCOPED_TRACE(file);
    for (const std::string& kept : filesStartingWith("template.db.other")) ASSERT_EQ(unlink(kept.c_str()), 0);
    test::writeFile(database_, original);
    runSql(database_, sql);
    const std::string newer = test::readFile(database_);
    std::string damagedKeys = keys;
    damagedKeys[0] = static_cast<char>(damagedKeys[0] ^ 0x01);
    test::writeFile(keys_, damagedKeys);

    const size_t before = log().size();
    EXPECT_EQ(identifyEveryone(), "107, 107, 107");  // their enrollments are the newer version's
    EXPECT_THAT(log().substr(before), HasSubstr(logged));
    EXPECT_TRUE(test::readFile(database_ + ".other.1") == newer);
    EXPECT_THAT(filesStartingWith("template.db.damaged"), testing::IsEmpty());
    EXPECT_EQ(test::readFile(keys_), keys);
    EXPECT_THAT(filesStartingWith("qlmfpssc.damaged"), testing::IsEmpty());
    if (HasFailure()) return;
  }
  EXPECT_OK(enroll("dan", 1, kNewcomer));
  EXPECT_EQ(identify(kNewcomer), "dan 1");
}

// A file is this version's, damaged, only where one bit turned in its version and its tables and format are exactly
// this version's. Another version's file, whether older or newer, whatever the tables of its enrollments hold, is named
// as such, kept whole with its users' enrollments, and takes no damaged copy's number; a new database starts. Before,
// each was recovered as a damaged file of this version.
TEST_F(KeptFiles, AFileOfAnotherVersionIsNamedSoAndKeptWhole) {
  start();
  enrollEveryone();
  const std::string original = test::readFile(database_);
  constexpr const char* kOneBitFromOurs = "UPDATE CommonProperties SET PROPDATA = X'332E3000' WHERE PROPID = 1; ";
  const struct {
    const char* file;
    std::string sql;
    const char* named;
  } cases[] = {
      {"version 1.0", "UPDATE CommonProperties SET PROPDATA = X'312E3000' WHERE PROPID = 1", "1.0"},
      {"3.0 as text", "UPDATE CommonProperties SET PROPDATA = '3.0' WHERE PROPID = 1", "3.0"},
      {"2.1 as text", "UPDATE CommonProperties SET PROPDATA = '2.1' WHERE PROPID = 1", "2.1"},
      {"version 10.0", "UPDATE CommonProperties SET PROPDATA = X'31302E3000' WHERE PROPID = 1", "10.0"},
      {"an extra table", std::string{kOneBitFromOurs} + "CREATE TABLE Later (ID BLOB)", "3.0"},
      {"an extra index", std::string{kOneBitFromOurs} + "CREATE INDEX Later ON Enrollments (EID)", "3.0"},
      {"a write-ahead log", std::string{kOneBitFromOurs} + "PRAGMA journal_mode = WAL", "3.0"},
  };
  for (const auto& [file, sql, named] : cases) {
    SCOPED_TRACE(file);
    for (const std::string& kept : filesStartingWith("template.db.other")) ASSERT_EQ(unlink(kept.c_str()), 0);
    test::writeFile(database_, original);
    runSql(database_, sql);
    const std::string other = test::readFile(database_);
    const size_t logged = log().size();
    EXPECT_EQ(identifyEveryone(), "107, 107, 107");
    EXPECT_THAT(log().substr(logged), HasSubstr(std::string{"template.db is of another version, "} + named + ":"));
    EXPECT_THAT(log().substr(logged), testing::Not(HasSubstr("damaged")));
    EXPECT_TRUE(test::readFile(database_ + ".other.1") == other);
    EXPECT_THAT(filesStartingWith("template.db.damaged"), testing::IsEmpty());
    if (HasFailure()) return;
  }
}

}  // namespace
