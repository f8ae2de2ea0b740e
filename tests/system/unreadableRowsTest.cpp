// Rows of the enrollment database that do not read as the library writes them, as damage that SQLite's check does not
// see, or another program, can leave them: the list, identify and remove pass over them and give the rest. Where a
// row's seal verifies other ids of the file's than its own, the row's ids were damaged, and the file is recovered with
// them.
#include <sqlite3.h>

#include <algorithm>
#include <string>

#include "pal/os/palFile.h"
#include "tests/support/service/serviceTest.h"

namespace {

constexpr const char* kUsers[] = {"ann", "bob", "cyd"};
constexpr uint64_t kFirstFinger = 41;  // the seed of ann's finger; the others follow

class UnreadableRows : public test::ServiceTest {
 protected:
  void SetUp() override {
    start();
    for (uint64_t n = 0; n < std::size(kUsers); ++n) ASSERT_OK(enroll(kUsers[n], 1, kFirstFinger + n));
  }

  // What a list of the enrollments shows, asked as the fingerprint service asks: the users, then each one's fingers
  // by name.
  std::string listed() {
    unsigned int count = 0;
    qeb::qebUserListEntry_t entry{};
    if (const qebResult_t result = service->GetUserList(count, &entry); result != QEB_RESULT_OK) {
      return "the users: " + std::to_string(result);
    }
    std::string text;
    for (const qebBlobData_s& user : std::span{entry.users, count}) {
      const std::string name{user.pData, user.pData + user.length};
      service->FreeBuffer(user.pData);
      unsigned int fingers = 0;
      if (const qebResult_t result = service->GetEnrolledFingerList(name.c_str(), fingers); result != QEB_RESULT_OK) {
        text += " (the fingers: " + std::to_string(result) + ")";
      }
      for (uint32_t finger = qeb::QEB_FINGER_FIRST; finger <= qeb::QEB_FINGER_LAST; ++finger) {
        if ((fingers >> finger & 1) != 0) text += (text.empty() ? "" : ", ") + name + " " + std::to_string(finger);
      }
    }
    service->FreeBuffer(entry.users);
    return text;
  }

  // Runs a statement as another program would, through SQLite but without this library's rules.
  void runSql(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    EXPECT_GT(sqlite3_total_changes(db), 0) << "no row changed";
    sqlite3_close(db);
  }

  // Changes bob's row as another program would, through SQLite but without this library's rules.
  void changeBobsRow(const std::string& change) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    const std::string sql = "UPDATE Enrollments SET " + change + " WHERE EID = CAST('bob' AS BLOB)";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    EXPECT_EQ(sqlite3_changes(db), 1);
    sqlite3_close(db);
  }

  std::string bobsTemplateId() {
    sqlite3* db = nullptr;
    std::string id;
    if (sqlite3_open(path_.c_str(), &db) == SQLITE_OK) {
      sqlite3_stmt* statement = nullptr;
      sqlite3_prepare_v2(db, "SELECT TUID FROM Enrollments WHERE EID = CAST('bob' AS BLOB)", -1, &statement, nullptr);
      if (sqlite3_step(statement) == SQLITE_ROW) {
        id.assign(static_cast<const char*>(sqlite3_column_blob(statement, 0)), sqlite3_column_bytes(statement, 0));
      }
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return id;
  }

  // Whether a line of the log that begins with `start` counts a loss: a number other than 0 before `lost`.
  static bool namesALoss(const std::string& log, std::string_view start, std::string_view lost) {
    for (size_t at = log.find(start); at != std::string::npos; at = log.find(start, at + 1)) {
      const std::string line = log.substr(at, log.find('\n', at) - at);
      const size_t word = line.rfind(lost);
      const size_t number = word == std::string::npos ? word : line.rfind("; ", word);
      if (number != std::string::npos && line.compare(number + 2, word - number - 2, "0 ") != 0) return true;
    }
    return false;
  }

  size_t timesLogged(std::string_view line) const {
    const std::string text = log();
    size_t times = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++times;
    return times;
  }

  const std::string path_ = pal::NativePath{"/data/quillmar/template.db"}.c_str();
};

// Each damage leaves bob's row where SQLite's check sees nothing amiss, and is one of the kinds that stopped the list
// for every user, or showed a user whom nobody enrolled. Where bob's sealed data verify ids that the file holds, the
// open gives him his row back, also where the row's header names text for bytes that the library wrote as a blob; where
// the row does not read as the library's, it is passed over, or the recovery leaves it out, and the damaged file is
// kept.
TEST_F(UnreadableRows, TheListAndIdentifyPassOverTheRowAndGiveTheRest) {
  const std::string original = test::readFile(path_);
  const std::string templateId = bobsTemplateId();
  ASSERT_EQ(templateId.size(), 32U);
  const size_t bobsCell = original.find(templateId + "bob");
  ASSERT_NE(bobsCell, std::string::npos);

  enum class Fate { kRestored, kPassedOver, kLeftOut };
  const struct {
    const char* damage;
    std::string change;  // through SQLite, or else
    size_t zeroedAt;     // two bytes zeroed in the file
    Fate fate;
  } cases[] = {
      {"two bytes of bob's user id zeroed", "", bobsCell + templateId.size(), Fate::kRestored},
      {"bob's user id one that nobody enrolled", "EID = CAST('99' AS BLOB)", 0, Fate::kRestored},
      {"bob's user id text", "EID = CAST(EID AS TEXT)", 0, Fate::kRestored},
      {"bob's template id a number", "TUID = 7", 0, Fate::kLeftOut},
      {"bob's finger text of other bytes", "SUBID = 'one'", 0, Fate::kRestored},
  };
  for (const auto& [damage, change, zeroedAt, fate] : cases) {
    SCOPED_TRACE(damage);
    test::writeFile(path_, original);
    if (change.empty()) {
      std::string damaged = original;
      damaged[zeroedAt] = damaged[zeroedAt + 1] = '\0';
      test::writeFile(path_, damaged);
    } else {
      changeBobsRow(change);
    }
    const size_t passedOver = timesLogged("is passed over");
    const size_t kept = timesLogged("The database is damaged: kept as");
    const std::string everyone = fate == Fate::kRestored ? "ann 1, bob 1, cyd 1" : "ann 1, cyd 1";
    EXPECT_EQ(listed(), everyone);
    const size_t named = timesLogged("is passed over");
    EXPECT_EQ(named > passedOver, fate == Fate::kPassedOver) << "the row is passed over without a word";
    EXPECT_EQ(timesLogged("The database is damaged: kept as") > kept, fate != Fate::kPassedOver);
    EXPECT_EQ(listed(), everyone);
    EXPECT_EQ(timesLogged("is passed over"), named) << "the row is named again while the file is unchanged";
    EXPECT_EQ(identify(kFirstFinger), "ann 1");
    EXPECT_EQ(identify(kFirstFinger + 1), fate == Fate::kRestored ? "bob 1" : "107")
        << "bob's finger matches under ids that do not read";
    EXPECT_EQ(identify(kFirstFinger + 2), "cyd 1");
    EXPECT_EQ(identify(kFirstFinger + 2, "cyd"), "cyd 1");
  }
}

// Ids that no index covers, a row's user and finger, or a pair of rows that traded their ids: the open's check finds
// each row's seal made for other ids than its own, and the recovery gives the row those of the file's ids that its
// seal verifies. Before, bob's finger answered 107 for good, the list showed him as boc or as a finger never enrolled,
// and a remove of boc, or of ann, removed his finger.
TEST_F(UnreadableRows, ARowWhoseIdsDamageChangedGetsTheIdsThatItsSealVerifies) {
  const std::string original = test::readFile(path_);
  const std::string templateId = bobsTemplateId();
  const size_t bobsCell = original.find(templateId + "bob");
  ASSERT_NE(bobsCell, std::string::npos);
  const size_t bobsName = bobsCell + templateId.size();
  const size_t bobsFinger = bobsName + 3;
  ASSERT_EQ(original.compare(bobsFinger, 4, std::string{"\x01\0\0\0", 4}), 0);
  const struct {
    const char* damage;
    size_t at;  // a bit turned in the file, or else
    uint8_t bit;
    const char* sql;
  } cases[] = {
      {"a bit of bob's user id: bob turns into boc", bobsName + 2, 0x01, ""},
      {"a bit of bob's finger: 1 turns into 3", bobsFinger, 0x02, ""},
      {"bob's row given ann's user id", 0, 0,
       "UPDATE Enrollments SET EID = CAST('ann' AS BLOB) WHERE EID = CAST('bob' AS BLOB)"},
      {"bob's and cyd's rows trading their template ids and users", 0, 0,
       "CREATE TEMP TABLE Was AS SELECT EID, TUID FROM Enrollments;"
       "UPDATE Enrollments SET TUID = x'00', EID = x'00' WHERE EID = CAST('bob' AS BLOB);"
       "UPDATE Enrollments SET TUID = (SELECT TUID FROM Was WHERE EID = CAST('bob' AS BLOB)), EID = CAST('bob' AS "
       "BLOB) "
       "WHERE EID = CAST('cyd' AS BLOB);"
       "UPDATE Enrollments SET TUID = (SELECT TUID FROM Was WHERE EID = CAST('cyd' AS BLOB)), EID = CAST('cyd' AS "
       "BLOB) "
       "WHERE EID = x'00';"},
  };
  for (const auto& [damage, at, bit, sql] : cases) {
    SCOPED_TRACE(damage);
    std::string damaged = original;
    if (bit != 0) damaged[at] = static_cast<char>(damaged[at] ^ bit);
    test::writeFile(path_, damaged);
    if (*sql != 0) runSql(sql);
    EXPECT_EQ(listed(), "ann 1, bob 1, cyd 1");
    for (uint64_t n = 0; n < std::size(kUsers); ++n) {
      EXPECT_EQ(identify(kFirstFinger + n), std::string{kUsers[n]} + " 1");
    }
    const qebBlobData_s bob = pal::blobOf(pal::bytesOf("bob"));
    ASSERT_OK(service->RemoveEnrolledFinger(&bob, qeb::QEB_FINGER_ALL));
    EXPECT_EQ(listed(), "ann 1, cyd 1");
    EXPECT_EQ(identify(kFirstFinger + 1), "107");
    EXPECT_EQ(identify(kFirstFinger), "ann 1");
    EXPECT_EQ(identify(kFirstFinger + 2), "cyd 1");
    test::writeFile(path_, original);
    if (HasFailure()) return;
  }
}

// Bit 0 of the type that the record's header gives a value turns a blob into text of the same length. Every byte of
// bob's row stays as it was and its seal verifies, so the row is used: its values read as the bytes that they are. The
// header holds the types of the template id, the user, the finger and the data, in that order, just before the first
// value; the data's is the last of them.
TEST_F(UnreadableRows, ARowWhoseHeaderNamesTextForItsBlobsIsUsed) {
  const std::string original = test::readFile(path_);
  const std::string templateId = bobsTemplateId();
  const size_t bobsCell = original.find(templateId + "bob");
  ASSERT_NE(bobsCell, std::string::npos);
  const size_t types = bobsCell - 6;  // the header's size, then one byte for each id's type and three for the data's
  ASSERT_EQ(test::toHex({reinterpret_cast<const uint8_t*>(original.data()) + types - 1, 4}), "074c1214");
  const struct {
    const char* value;
    size_t at;
  } cases[] = {
      {"the template id", types}, {"the user id", types + 1}, {"the finger", types + 2}, {"the data", bobsCell - 1}};
  for (const auto& [value, at] : cases) {
    SCOPED_TRACE(value);
    std::string damaged = original;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x01);
    test::writeFile(path_, damaged);
    EXPECT_EQ(listed(), "ann 1, bob 1, cyd 1");
    for (uint64_t n = 0; n < std::size(kUsers); ++n) {
      EXPECT_EQ(identify(kFirstFinger + n), std::string{kUsers[n]} + " 1");
    }
    EXPECT_EQ(identify(kFirstFinger + 1, "bob"), "bob 1");
    test::writeFile(path_, original);
    if (HasFailure()) return;
  }
}

// A bit of bob's row id, which the index of template ids then contradicts: the index still names the row by its
// template id, which no other row holds, and the row's seal verifies its ids, so the recovery carries it. (Bit 0 gives
// it cyd's row id, and of two rows of one row id the recovery keeps one.)
TEST_F(UnreadableRows, ARowWhoseRowIdLostABitIsStillTheOneThatTheIndexNames) {
  const std::string original = test::readFile(path_);
  const size_t bobsCell = original.find(bobsTemplateId() + "bob");
  ASSERT_NE(bobsCell, std::string::npos);
  const size_t rowId = bobsCell - 8;  // before the record's header of seven bytes
  ASSERT_EQ(original[rowId], '\x02');
  for (const uint8_t bit : {0x02, 0x04, 0x08, 0x10, 0x20, 0x40}) {
    SCOPED_TRACE("bit " + std::to_string(bit));
    std::string damaged = original;
    damaged[rowId] = static_cast<char>(damaged[rowId] ^ bit);
    test::writeFile(path_, damaged);
    for (uint64_t n = 0; n < std::size(kUsers); ++n) {
      EXPECT_EQ(identify(kFirstFinger + n), std::string{kUsers[n]} + " 1");
    }
    EXPECT_EQ(identify(kFirstFinger + 1, "bob"), "bob 1");
    const qebBlobData_s bob = pal::blobOf(pal::bytesOf("bob"));
    EXPECT_OK(service->RemoveEnrolledFinger(&bob, qeb::QEB_FINGER_ALL));
    EXPECT_EQ(listed(), "ann 1, cyd 1");
    test::writeFile(path_, original);
    if (HasFailure()) return;
  }
}

// Other bits of the header: the row id, or a type whose length then runs into the next value. A recovery that leaves
// bob's row out says so, under the enrollments, and keeps the others.
TEST_F(UnreadableRows, ARecoveryThatLeavesARowOutSaysSo) {
  const std::string original = test::readFile(path_);
  const size_t bobsCell = original.find(bobsTemplateId() + "bob");
  ASSERT_NE(bobsCell, std::string::npos);
  const size_t types = bobsCell - 6;
  const struct {
    const char* bit;
    size_t at;
    uint8_t turned;
  } cases[] = {{"bit 1 of the template id's type", types, 0x02},
               {"bit 2 of the user id's type", types + 1, 0x04},
               {"bit 4 of the user id's type, which makes it a number", types + 1, 0x10},
               {"bit 0 of the row id", types - 2, 0x01},
               {"bit 0 of the payload's size", types - 3, 0x01},
               {"bit 3 of the payload's size", types - 3, 0x08}};
  for (const auto& [bit, at, turned] : cases) {
    SCOPED_TRACE(bit);
    std::string damaged = original;
    damaged[at] = static_cast<char>(damaged[at] ^ turned);
    test::writeFile(path_, damaged);
    const size_t logged = log().size();
    const std::string list = listed();
    EXPECT_TRUE(list == "ann 1, cyd 1" || list == "ann 1, bob 1, cyd 1") << list;
    const std::string since = log().substr(logged);
    const bool named = namesALoss(since, "Enrollments: ", "lost") ||
                       since.find("Enrollments: 1 rows that read whole were left out") != std::string::npos;
    EXPECT_EQ(named, list != "ann 1, bob 1, cyd 1") << "the row is left out without a word, or named and kept";
    EXPECT_EQ(identify(kFirstFinger), "ann 1");
    EXPECT_EQ(identify(kFirstFinger + 2), "cyd 1");
    test::writeFile(path_, original);
  }
}

// One bit of bob's sealed data, in the file, where SQLite's check does not look. The row then fails its own check at
// every match. It is passed over and named in the log, and
// everybody else is recognised, bob by his other finger; the row's own finger and a stranger's match nobody.
TEST_F(UnreadableRows, AnEnrollmentThatFailsItsCheckIsPassedOverAndNamed) {
  constexpr uint64_t kBobsOtherFinger = kFirstFinger + 3;
  constexpr uint64_t kStranger = 99;
  const std::string templateId = bobsTemplateId();
  ASSERT_EQ(identify(kFirstFinger + 1), "bob 1");
  ASSERT_OK(enroll("bob", 2, kBobsOtherFinger));
  const std::string original = test::readFile(path_);
  // The record of bob's first finger is [its header] [its template id] [bob] [its finger, 4 bytes] [its data].
  const size_t bobsCell = original.find(templateId + "bob");
  ASSERT_NE(bobsCell, std::string::npos);
  const size_t finger = bobsCell + templateId.size() + 3;
  ASSERT_EQ(original.compare(finger, 4, std::string{"\x01\0\0\0", 4}), 0);

  const struct {
    const char* damage;
    size_t at;
    uint8_t bit;
    const char* listed;
  } cases[] = {
      {"a bit of bob's sealed data", finger + 4 + 100, 0x10, "ann 1, bob 1, bob 2, cyd 1"},
  };
  for (const auto& [damage, at, bit, shown] : cases) {
    SCOPED_TRACE(damage);
    std::string damaged = original;
    damaged[at] = static_cast<char>(damaged[at] ^ bit);
    test::writeFile(path_, damaged);
    EXPECT_EQ(listed(), shown) << "the file's check sees nothing amiss";
    const size_t before = timesLogged("is damaged");
    EXPECT_EQ(identify(kStranger), "107");
    EXPECT_GT(timesLogged("is damaged"), before) << "the row is passed over without a word";
    EXPECT_EQ(identify(kFirstFinger + 1), "107");
    EXPECT_EQ(identify(kFirstFinger + 1, "bob"), "107") << "bob has another finger, which can be read";
    EXPECT_EQ(identify(kFirstFinger), "ann 1");
    EXPECT_EQ(identify(kBobsOtherFinger), "bob 2");
    EXPECT_EQ(identify(kFirstFinger + 2), "cyd 1");
    EXPECT_EQ(listed(), shown) << "the row is left to the service to remove";
  }
}

// Removing the user whom nobody enrolled, as the list showed him, once said that it was done and left him.
// The row is bob's by its seal, and comes back as his.
TEST_F(UnreadableRows, ARowWhoseUserNobodyEnrolledIsNotRemovedAsIfItWereAUsers) {
  changeBobsRow("EID = CAST('99' AS BLOB)");
  const qebBlobData_s ghost = pal::blobOf(pal::bytesOf("99"));
  const qebBlobData_s cyd = pal::blobOf(pal::bytesOf("cyd"));
  EXPECT_NE(service->RemoveEnrolledFinger(&ghost, 1), QEB_RESULT_OK);
  ASSERT_OK(service->RemoveEnrolledFinger(&cyd, qeb::QEB_FINGER_ALL));
  EXPECT_EQ(listed(), "ann 1, bob 1");
  EXPECT_EQ(identify(kFirstFinger), "ann 1");
  EXPECT_EQ(identify(kFirstFinger + 1), "bob 1");
  EXPECT_EQ(identify(kFirstFinger + 2), "107");
}

}  // namespace
