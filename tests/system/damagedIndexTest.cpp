// One bit in an index entry of the enrollment database, as the fingerprint service meets it: the open's check finds
// it, and every user is still listed and recognised, and a remove removes that user alone. Where the bit is in a row's
// template id, the index's copy of the id stands in for it.
#include <sqlite3.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "pal/os/palFile.h"
#include "tests/support/service/serviceTest.h"

namespace {

constexpr int kUsers = 32;
constexpr uint64_t kFirstFinger = 60;  // u1's finger; the others follow
constexpr size_t kPage = 4096;

class DamagedIndex : public test::ServiceTest {
 protected:
  static std::string user(int n) { return "u" + std::to_string(n); }
  static uint64_t fingerOf(int n) { return kFirstFinger + static_cast<uint64_t>(n) - 1; }

  // The first column of the first row, read by SQLite itself.
  std::string query(const std::string& sql) const {
    sqlite3* db = nullptr;
    std::string value;
    if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
          sqlite3_step(statement) == SQLITE_ROW) {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, 0));
        value.assign(bytes != nullptr ? bytes : "", sqlite3_column_bytes(statement, 0));
      }
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return value;
  }
  size_t rootOf(const std::string& name) const {
    return std::stoul(query("SELECT rootpage FROM sqlite_master WHERE name = '" + name + "'")) - 1;
  }

  // The users that the list shows, with their fingers, asked as the fingerprint service asks.
  std::string listed() {
    unsigned int count = 0;
    qeb::qebUserListEntry_t entry{};
    if (const qebResult_t result = service->GetUserList(count, &entry); result != QEB_RESULT_OK) {
      return "the users: " + std::to_string(result);
    }
    std::vector<std::string> names;
    for (const qebBlobData_s& id : std::span{entry.users, count}) {
      names.emplace_back(id.pData, id.pData + id.length);
      service->FreeBuffer(id.pData);
    }
    service->FreeBuffer(entry.users);
    std::ranges::sort(names);
    std::string text;
    for (const std::string& name : names) {
      unsigned int fingers = 0;
      const qebResult_t result = service->GetEnrolledFingerList(name.c_str(), fingers);
      text += (text.empty() ? "" : ", ") + name + (result == QEB_RESULT_OK ? "" : " " + std::to_string(result));
      if (fingers != 1U << 1) text += " fingers " + std::to_string(fingers);
    }
    return text;
  }
  static std::string listOf(const std::vector<int>& users) {
    std::vector<std::string> names;
    for (const int n : users) names.push_back(user(n));
    std::ranges::sort(names);
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
  }

  qebResult_t remove(int n) {
    std::string id = user(n);
    const qebBlobData_s blob{static_cast<uint32_t>(id.size()), reinterpret_cast<uint8_t*>(id.data())};
    return service->RemoveEnrolledFinger(&blob, qeb::QEB_FINGER_ALL);
  }

  // Runs SQL on the file with SQLite itself, as another program would.
  void runSql(const std::string& path, const std::string& sql) const {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(db);
  }

  const std::string path_ = pal::NativePath{"/data/quillmar/template.db"}.c_str();
};

// Four bits that SQLite's quick check passed, each in a file of 32 users with a finger each. Before the open
// compared the indexes with their tables: the list gave 119 at every call; u1 was missing from the list and a remove
// of u10 removed u1; an identify of u17 stored u17's improved template in u25's row, whose finger then gave 111; and
// u25, whose template's entry sorted out of its place, could not be removed.
TEST_F(DamagedIndex, EveryUserIsListedRecognisedAndRemovedAlone) {
  start();
  std::vector<int> everyone;
  for (int n = 1; n <= kUsers; ++n) {
    ASSERT_OK(enroll(user(n), 1, fingerOf(n)));
    everyone.push_back(n);
  }
  const std::string original = test::readFile(path_);
  const size_t users = rootOf("sqlite_autoindex_InternalEids_1") * kPage;
  const size_t templates = rootOf("sqlite_autoindex_Enrollments_1") * kPage;
  // An entry of the users' index is [3, the id's type, the row id's type] [the id] [the row id].
  const std::string typeOfAnId{"\x03\x10", 2};
  const size_t u3 = original.find(typeOfAnId + "\x01u3", users);
  const size_t u1 = original.find(typeOfAnId + "\x09u1", users);
  const auto templateOf = [&](int n) {
    return query("SELECT TUID FROM Enrollments WHERE EID = CAST('" + user(n) + "' AS BLOB)");
  };
  const std::string template17 = templateOf(17);
  const size_t u17 = original.find(template17, templates);
  const size_t u25 = original.find(templateOf(25), templates);
  ASSERT_LT(u3, users + kPage);
  ASSERT_LT(u1, users + kPage);
  ASSERT_LT(u17, templates + kPage);
  ASSERT_LT(u25, templates + kPage);
  ASSERT_EQ(original[u17 + template17.size()], 17) << "u17's row id";
  const struct {
    const char* damage;
    size_t at;
    uint8_t bit;
  } cases[] = {
      {"the type of u3's id in the index of user ids: the id is 18 bytes long", u3 + 1, 0x20},
      {"the first byte of u1's id in the index of user ids: u1 turns into w1", u1 + 3, 0x02},
      {"the row id of u17's entry in the index of template ids: 17 turns into 25, u25's row", u17 + 32, 0x08},
      {"the first byte of u25's template id in the index of template ids: the entry sorts out of its place", u25, 0x10},
  };
  for (const auto& [damage, at, bit] : cases) {
    SCOPED_TRACE(damage);
    std::string damaged = original;
    damaged[at] = static_cast<char>(damaged[at] ^ bit);
    test::writeFile(path_, damaged);
    EXPECT_EQ(listed(), listOf(everyone));
    EXPECT_EQ(listed(), listOf(everyone));
    for (const int n : {1, 3, 5, 17, 20}) EXPECT_EQ(identify(fingerOf(n)), user(n) + " 1");
    // u17's identifies may have improved its template; u25's own finger still matches u25's.
    EXPECT_EQ(identify(fingerOf(25)), "u25 1");
    EXPECT_OK(remove(10));
    EXPECT_OK(remove(25));
    std::vector<int> left = everyone;
    std::erase_if(left, [](int n) { return n == 10 || n == 25; });
    EXPECT_EQ(listed(), listOf(left));
    for (const int n : {1, 10, 17, 25}) {
      EXPECT_EQ(identify(fingerOf(n)), n == 10 || n == 25 ? "107" : user(n) + " 1") << user(n);
    }
  }
}

// One bit of u1's template id in its own row, where the index of template ids and its template's property still hold
// the true one: the open's check finds the row and its index apart, and u1 is recognised under the id that its data
// were sealed with, and keeps its property; a stranger matches nobody. The property's copy of the id is enough, where
// the index's entry is damaged too. Where every copy is, no id fits u1's data, and its row is left out: u1 can enroll
// again.
TEST_F(DamagedIndex, ABitOfATemplateIdInItsRowCostsNoUserWhomTheIndexStillNames) {
  start();
  constexpr int kFew = 3;
  for (int n = 1; n <= kFew; ++n) ASSERT_OK(enroll(user(n), 1, fingerOf(n)));
  const std::string enrolled = test::readFile(path_);
  const std::string template1 = query("SELECT TUID FROM Enrollments WHERE EID = CAST('u1' AS BLOB)");
  const size_t inIndex = enrolled.find(template1, rootOf("sqlite_autoindex_Enrollments_1") * kPage);
  size_t inRow = enrolled.find(template1);
  while (inRow != std::string::npos && enrolled[inRow / kPage * kPage] != 0x0D) {
    inRow = enrolled.find(template1, inRow + 1);
  }
  ASSERT_LT(inRow, enrolled.size()) << "no table's leaf holds u1's template id";
  runSql(path_, "INSERT INTO TemplateProperties (TUID, PROPID, PROPDATA) SELECT TUID, 15, EID FROM Enrollments");
  const std::string original = test::readFile(path_);
  ASSERT_EQ(original.compare(inRow, template1.size(), template1), 0);
  ASSERT_EQ(original.compare(inIndex, template1.size(), template1), 0);
  constexpr uint64_t kStranger = 99;
  std::vector<size_t> everyCopy;
  for (size_t at = original.find(template1); at != std::string::npos; at = original.find(template1, at + 1)) {
    everyCopy.push_back(at + 9);
  }
  ASSERT_GT(everyCopy.size(), 2U) << "the property holds no copy of u1's template id";
  const struct {
    const char* damage;
    std::vector<size_t> at;
    bool kept;
  } cases[] = {
      {"a bit of u1's template id in its row", {inRow + 5}, true},
      {"and another of it in the index", {inRow + 5, inIndex + 9}, true},
      {"a bit of every copy of it", everyCopy, false},
  };
  for (const auto& [damage, at, kept] : cases) {
    SCOPED_TRACE(damage);
    std::string damaged = original;
    for (const size_t byte : at) damaged[byte] = static_cast<char>(damaged[byte] ^ 0x10);
    test::writeFile(path_, damaged);
    for (int n = 1; n <= kFew; ++n) {
      EXPECT_EQ(identify(fingerOf(n)), n == 1 && !kept ? "107" : user(n) + " 1") << user(n);
    }
    EXPECT_EQ(identify(kStranger), "107");
    EXPECT_EQ(query("SELECT COUNT(*) FROM TemplateProperties JOIN Enrollments USING (TUID) WHERE "
                    "TemplateProperties.PROPDATA = Enrollments.EID"),
              kept ? "3" : "2");
  }
}

}  // namespace
