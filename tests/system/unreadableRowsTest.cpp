// Rows of the enrollment database that do not read as the library writes them, as damage that the file's check does
// not see, or another program, can leave them: the list, identify and remove pass over them and give the rest.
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

  size_t timesLogged(std::string_view line) const {
    const std::string text = log();
    size_t times = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++times;
    return times;
  }

  const std::string path_ = pal::NativePath{"/data/quillmar/template.db"}.c_str();
};

// Each damage leaves bob's row where the file's check sees nothing amiss, and is one of the kinds that stopped the
// list for every user, or showed a user whom nobody enrolled.
TEST_F(UnreadableRows, TheListAndIdentifyPassOverTheRowAndGiveTheRest) {
  const std::string original = test::readFile(path_);
  const std::string templateId = bobsTemplateId();
  ASSERT_EQ(templateId.size(), 32U);
  const size_t bobsCell = original.find(templateId + "bob");
  ASSERT_NE(bobsCell, std::string::npos);

  const struct {
    const char* damage;
    std::string change;  // through SQLite, or else
    size_t zeroedAt;     // two bytes zeroed in the file
  } cases[] = {
      {"two bytes of bob's user id zeroed", "", bobsCell + templateId.size()},
      {"bob's user id one that nobody enrolled", "EID = CAST('99' AS BLOB)", 0},
      {"bob's user id text", "EID = CAST(EID AS TEXT)", 0},
      {"bob's template id a number", "TUID = 7", 0},
      {"bob's finger text", "SUBID = 'one'", 0},
  };
  for (const auto& [damage, change, zeroedAt] : cases) {
    SCOPED_TRACE(damage);
    test::writeFile(path_, original);
    if (change.empty()) {
      std::string damaged = original;
      damaged[zeroedAt] = damaged[zeroedAt + 1] = '\0';
      test::writeFile(path_, damaged);
    } else {
      changeBobsRow(change);
    }
    const size_t before = timesLogged("is passed over");
    EXPECT_EQ(listed(), "ann 1, cyd 1");
    const size_t named = timesLogged("is passed over");
    EXPECT_GT(named, before) << "the row is passed over without a word";
    EXPECT_EQ(listed(), "ann 1, cyd 1");
    EXPECT_EQ(timesLogged("is passed over"), named) << "the row is named again while the file is unchanged";
    EXPECT_EQ(identify(kFirstFinger), "ann 1");
    EXPECT_EQ(identify(kFirstFinger + 1), "107") << "bob's finger matches under ids that do not read";
    EXPECT_EQ(identify(kFirstFinger + 2), "cyd 1");
    EXPECT_EQ(identify(kFirstFinger + 2, "cyd"), "cyd 1");
  }
}

// One bit of an enrollment of bob's, in the file, where the file's check does not look: bob's finger in his row, or
// his sealed data. The row then fails its own check at every match. It is passed over and named in the log, and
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
      {"bob's finger 1 turned into 3", finger, 0x02, "ann 1, bob 2, bob 3, cyd 1"},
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
TEST_F(UnreadableRows, ARowWhoseUserNobodyEnrolledIsNotRemovedAsIfItWereAUsers) {
  changeBobsRow("EID = CAST('99' AS BLOB)");
  const qebBlobData_s ghost = pal::blobOf(pal::bytesOf("99"));
  const qebBlobData_s cyd = pal::blobOf(pal::bytesOf("cyd"));
  EXPECT_NE(service->RemoveEnrolledFinger(&ghost, 1), QEB_RESULT_OK);
  ASSERT_OK(service->RemoveEnrolledFinger(&cyd, qeb::QEB_FINGER_ALL));
  EXPECT_EQ(listed(), "ann 1");
  EXPECT_EQ(identify(kFirstFinger), "ann 1");
  EXPECT_EQ(identify(kFirstFinger + 1), "107");
  EXPECT_EQ(identify(kFirstFinger + 2), "107");
}

}  // namespace
