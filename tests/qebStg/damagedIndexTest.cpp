// One bit in an index entry, where the index then disagrees with its table on pages that read whole. The open's check
// compares each index with its table, and the file is recovered; a bit that turns only after the check, in a file
// that this process knows sound, never makes a change write into or delete another user's row.
#include <openssl/evp.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "pal/crypto/palSecureContext.h"
#include "pal/debug/palDebug.h"
#include "pal/os/palFile.h"
#include "pal/os/palTagVal.h"
#include "qebStg/qebStg.h"
#include "qebStg/vfs.h"
#include "tests/qebStg/sealed.h"
#include "tests/support/hostTest.h"
#include "tests/support/readFaults/readFaults.h"

namespace {

// The bytes that the library has handed OpenSSL to authenticate, and to decrypt.
std::atomic<uint64_t> gAuthenticated{0};
std::atomic<uint64_t> gDecrypted{0};
// The keys that it has handed OpenSSL to expand for a cipher.
std::atomic<uint64_t> gCipherKeys{0};

}  // namespace

extern "C" {
int __real_HMAC_Update(HMAC_CTX* context, const unsigned char* data, size_t length);
int __wrap_HMAC_Update(HMAC_CTX* context, const unsigned char* data, size_t length) {
  gAuthenticated += length;
  return __real_HMAC_Update(context, data, length);
}
int __real_EVP_CipherInit_ex(EVP_CIPHER_CTX* context, const EVP_CIPHER* cipher, ENGINE* engine,
                             const unsigned char* key, const unsigned char* iv, int encrypt);
int __wrap_EVP_CipherInit_ex(EVP_CIPHER_CTX* context, const EVP_CIPHER* cipher, ENGINE* engine,
                             const unsigned char* key, const unsigned char* iv, int encrypt) {
  if (key != nullptr) ++gCipherKeys;
  return __real_EVP_CipherInit_ex(context, cipher, engine, key, iv, encrypt);
}
int __real_EVP_CipherUpdate(EVP_CIPHER_CTX* context, unsigned char* out, int* written, const unsigned char* in,
                            int length);
int __wrap_EVP_CipherUpdate(EVP_CIPHER_CTX* context, unsigned char* out, int* written, const unsigned char* in,
                            int length) {
  if (EVP_CIPHER_CTX_is_encrypting(context) == 0 && length > 0) gDecrypted += static_cast<uint64_t>(length);
  return __real_EVP_CipherUpdate(context, out, written, in, length);
}
}

namespace {

constexpr qebResult_t kOk = QEB_RESULT_OK;
constexpr qebResult_t kError = QEB_RESULT_GEN_ERROR;
constexpr qebResult_t kNone = QEB_RESULT_GEN_NO_MORE_ENTRIES;
constexpr size_t kPage = 4096;

// A row as "user finger", and a digest of its template id and data, so that a failure prints short.
std::string rowOf(const std::string& eid, const std::string& tuid, const std::string& finger, const std::string& data) {
  char digest[17];
  std::snprintf(digest, sizeof digest, "%016zx", std::hash<std::string>{}(tuid + '\0' + data));
  return eid + " " + finger + " " + digest + " (" + std::to_string(data.size()) + " bytes)";
}

struct User {
  std::string eid;
  std::string tuid;
  std::string data;  // sealed under the device's keys, as enrollment data are
  std::string row() const { return rowOf(eid, tuid, "1", data); }
};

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

std::string propertyId(uint32_t id) { return std::string(reinterpret_cast<const char*>(&id), sizeof id); }

std::string take(qebBlobData_s& blob) {
  std::string bytes(blob.pData, blob.pData + blob.length);
  qebStgFree(blob.pData);
  blob = {};
  return bytes;
}

// The first column of the first row, read by SQLite itself, as another program would.
std::string query(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string value;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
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

// Runs SQL on a file with SQLite itself.
void execute(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

class DamagedIndex : public test::HostTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(qebStgModuleInit(&module_), kOk);
    ASSERT_EQ(palSecureCtxKeyGenerate(), kOk);
  }
  void TearDown() override { EXPECT_EQ(qebStgModuleUninit(module_), kOk); }

  // User n, whose enrollment data are `size` bytes sealed; its template id is as long as the library's.
  static User userOf(int n, size_t size = 3000) {
    std::string plain(size - 112, '\0');
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(n * 131 + i * 7 + (i >> 8));
    std::string tuid(32, '\0');
    for (size_t i = 0; i < tuid.size(); ++i) tuid[i] = static_cast<char>(n * 97 + i * 61 + 17);
    const std::string eid = "u" + std::to_string(n);
    return {eid, tuid, test::sealedFor(plain, "1", eid, tuid)};
  }

  // Other data for a user's row, sealed for its ids as the library seals them: the open checks each row's seal.
  static std::string newDataOf(const User& user) {
    return test::sealedFor(std::string(2888, '\x5A'), "1", user.eid, user.tuid);
  }

  qebStorage_t* open() {
    qebStorage_t* db = nullptr;
    EXPECT_EQ(qebStgOpen(module_, nullptr, &db), kOk);
    return db;
  }

  // Users 1 to `count`, each with finger 1, as a phone enrolls them: no properties.
  std::vector<User> enrollUsers(int count, size_t size = 3000) {
    std::vector<User> users;
    qebStorage_t* db = open();
    for (int n = 1; n <= count; ++n) {
      users.push_back(userOf(n, size));
      const User& user = users.back();
      EXPECT_EQ(qebStgAddEnrollment(db, In(user.eid), In("1"), In(user.data), In(user.tuid)), kOk);
    }
    EXPECT_EQ(qebStgClose(db), kOk);
    return users;
  }

  // Every row that a walk with the data gives, by user, on a handle of its own as each call of a phone has.
  std::map<std::string, std::string> rows() {
    qebStorage_t* db = open();
    if (db == nullptr) return {{"-", "the database does not open"}};
    std::map<std::string, std::string> found = rows(db);
    EXPECT_EQ(qebStgClose(db), kOk);
    return found;
  }
  static std::map<std::string, std::string> rows(qebStorage_t* db) {
    std::map<std::string, std::string> found;
    qebBlobData_s eid{}, data{}, finger{}, tuid{};
    qebResult_t result = qebStgGetFirstEnrollment(db, &eid, &data, &finger, &tuid);
    for (; result == kOk; result = qebStgGetNextEnrollment(db, &eid, &data, &finger, &tuid)) {
      const std::string user = take(eid);
      const std::string t = take(tuid);
      const std::string f = take(finger);
      const std::string row = rowOf(user, t, f, take(data));
      if (!found.emplace(user, row).second) found[user + " again"] = row;
    }
    if (result != kNone) found["-"] = "the walk gave " + std::to_string(result);
    return found;
  }

  // The users that a list shows: a walk of ids alone.
  std::vector<std::string> listed() {
    qebStorage_t* db = open();
    if (db == nullptr) return {"the database does not open"};
    std::vector<std::string> users = listed(db);
    EXPECT_EQ(qebStgClose(db), kOk);
    return users;
  }
  static std::vector<std::string> listed(qebStorage_t* db) {
    std::vector<std::string> users;
    qebBlobData_s eid{}, finger{};
    qebResult_t result = qebStgGetFirstEnrollment(db, &eid, nullptr, &finger, nullptr);
    for (; result == kOk; result = qebStgGetNextEnrollment(db, &eid, nullptr, &finger, nullptr)) {
      users.push_back(take(eid) + " " + take(finger));
    }
    if (result != kNone) users.push_back("the list gave " + std::to_string(result));
    return users;
  }

  static std::vector<std::string> listOf(const std::vector<User>& users) {
    std::vector<std::string> list;
    for (const User& user : users) list.push_back(user.eid + " 1");
    return list;
  }
  static std::map<std::string, std::string> rowsOf(const std::vector<User>& users) {
    std::map<std::string, std::string> all;
    for (const User& user : users) all.emplace(user.eid, user.row());
    return all;
  }

  qebResult_t remove(const User& user, bool byTemplate) {
    qebStorage_t* db = open();
    if (db == nullptr) return kError;
    const qebResult_t result = remove(db, user, byTemplate);
    EXPECT_EQ(qebStgClose(db), kOk);
    return result;
  }
  static qebResult_t remove(qebStorage_t* db, const User& user, bool byTemplate) {
    return byTemplate ? qebStgDeleteEnrollment(db, nullptr, nullptr, In(user.tuid))
                      : qebStgDeleteEnrollment(db, In(user.eid), In("1"), nullptr);
  }

  qebResult_t modify(const User& user, const std::string& data) {
    qebStorage_t* db = open();
    if (db == nullptr) return kError;
    const qebResult_t result = qebStgModifyEnrollment(db, In(user.eid), In("1"), In(data), In(user.tuid));
    EXPECT_EQ(qebStgClose(db), kOk);
    return result;
  }

  // The page of a table's or an index's root, from 0.
  size_t rootOf(const std::string& name) {
    return std::stoul(query(path_, "SELECT rootpage FROM sqlite_master WHERE name = '" + name + "'")) - 1;
  }

  // In the index of user ids, the byte of `user`'s entry that stands `from` bytes after the start of the id, whose
  // entry is the record [3, type of the id, type of the row id] [id] [row id].
  size_t inUsersIndex(const std::string& file, const User& user, int from) {
    const size_t page = rootOf("sqlite_autoindex_InternalEids_1");
    const std::string entry = std::string{"\x03", 1} + static_cast<char>(2 * user.eid.size() + 12);
    for (size_t at = file.find(entry, page * kPage); at < (page + 1) * kPage; at = file.find(entry, at + 1)) {
      if (file.compare(at + 3, user.eid.size(), user.eid) == 0) return at + 3 + from;
    }
    ADD_FAILURE() << "no entry of " << user.eid << " in the index of user ids";
    return 0;
  }
  // In the index of template ids, likewise.
  size_t inTemplatesIndex(const std::string& file, const User& user, int from) {
    const size_t page = rootOf("sqlite_autoindex_Enrollments_1");
    const size_t at = file.find(user.tuid, page * kPage);
    EXPECT_LT(at, (page + 1) * kPage) << "no entry of " << user.eid << " in the index of template ids";
    return at + from;
  }

  // The byte at `at` reads with these bits turned, as worn flash gives it, while the object lives; the file is as it
  // was.
  test::FailingReads turnedInReads(size_t at, uint8_t bits) const {
    return test::FailingReads{{.path = path_,
                               .from = static_cast<int64_t>(at),
                               .to = static_cast<int64_t>(at + 1),
                               .turnedOver = true,
                               .bits = bits}};
  }

  void restore(const std::string& bytes) {
    for (const auto& entry : std::filesystem::directory_iterator{folder_}) {
      if (entry.path().filename().string().starts_with("template.db")) std::filesystem::remove(entry);
    }
    test::writeFile(path_, bytes);
  }

  const std::string folder_ = pal::NativePath{"/data/quillmar"}.c_str();
  const std::string path_ = folder_ + "/template.db";
  void* module_ = nullptr;
};

// The three kinds of damage that SQLite's quick check passed, in a file of 32 users: the open's check now finds
// each, and the file is recovered whole. Then every user is listed and read back, a change of u17 changes u17's row,
// and a remove of u10 or u25 removes that user alone.
TEST_F(DamagedIndex, AnIndexThatDisagreesWithItsTableIsFoundAtTheOpenAndRecovered) {
  std::vector<User> users = enrollUsers(32);
  const std::string original = test::readFile(path_);
  const User& u1 = users[0];
  const User& u3 = users[2];
  const User& u17 = users[16];
  const struct {
    const char* damage;
    size_t at;
    uint8_t bit;
  } cases[] = {
      // The id becomes 18 bytes long: every walk that asks the users' index meets damage.
      {"the type of u3's id in the index of user ids", inUsersIndex(original, u3, -2), 0x20},
      // u1 turns into w1: a lookup of u10 led to u1's row, and u1 was missing from the list.
      {"the first byte of u1's id in the index of user ids", inUsersIndex(original, u1, 0), 0x02},
      // The entry of u17's template leads to row 25, u25's: a change of u17's data went into u25's row.
      {"the row id of u17's entry in the index of template ids", inTemplatesIndex(original, u17, 32), 0x08},
  };
  for (const auto& [damage, at, bit] : cases) {
    SCOPED_TRACE(damage);
    std::string damaged = original;
    damaged[at] = static_cast<char>(damaged[at] ^ bit);
    restore(damaged);
    EXPECT_EQ(listed(), listOf(users));
    EXPECT_TRUE(std::filesystem::exists(path_ + ".damaged.1")) << "the file was not recovered";
    EXPECT_EQ(rows(), rowsOf(users));

    const std::string updated = newDataOf(u17);
    EXPECT_EQ(modify(u17, updated), kOk);
    std::vector<User> left = users;
    left[16].data = updated;
    EXPECT_EQ(rows(), rowsOf(left));
    for (const size_t gone : {size_t{24}, size_t{9}}) {
      EXPECT_EQ(remove(left[gone], gone == 24), kOk) << left[gone].eid;
      left.erase(left.begin() + static_cast<ptrdiff_t>(gone));
    }
    EXPECT_EQ(listed(), listOf(left));
    EXPECT_EQ(rows(), rowsOf(left));
  }
}

// The same bits, turned in the flash after the open's check, where this process still knows the file sound: reads of
// the index give the bit turned, and nothing tells the library to check again. A change or a remove that the damaged
// entry leads to another user's row fails and changes nothing; at the next open the file is checked and recovered,
// and then the change and the remove are done as asked.
TEST_F(DamagedIndex, AChangeNeverReachesARowThatDoesNotHoldItsIds) {
  std::vector<User> users = enrollUsers(32);
  const std::string original = test::readFile(path_);
  const User& u1 = users[0];
  const User& u10 = users[9];
  const User& u17 = users[16];
  const std::string updated = newDataOf(u17);
  const struct {
    const char* damage;
    size_t at;
    uint8_t bit;
    std::function<qebResult_t()> change;
    int removed;  // the user that the change removes, from 1; or 0 for the change of u17's data
  } cases[] = {
      {"u1 turns into w1: a remove of u10 by user", inUsersIndex(original, u1, 0), 0x02,
       [&] { return remove(u10, false); }, 10},
      {"u1 turns into w1: a remove of u10 by template", inUsersIndex(original, u1, 0), 0x02,
       [&] { return remove(u10, true); }, 10},
      {"u17's template leads to row 25: a change of u17's data", inTemplatesIndex(original, u17, 32), 0x08,
       [&] { return modify(u17, updated); }, 0},
      {"u17's template leads to row 25: a remove of u17 by template", inTemplatesIndex(original, u17, 32), 0x08,
       [&] { return remove(u17, true); }, 17},
  };
  for (const auto& [damage, at, bit, change, removed] : cases) {
    SCOPED_TRACE(damage);
    restore(original);
    EXPECT_EQ(listed(), listOf(users));  // the open checks the file, and this process knows it sound
    {
      const test::FailingReads worn = turnedInReads(at, bit);
      EXPECT_EQ(change(), kError);
      EXPECT_GT(worn.failed(), 0) << "the damaged entry was not read";
    }
    EXPECT_TRUE(test::readFile(path_) == original) << "the file was changed";
    // The bit is in the file now, as the flash holds it.
    std::string damaged = original;
    damaged[at] = static_cast<char>(damaged[at] ^ bit);
    test::writeFile(path_, damaged);
    EXPECT_EQ(change(), kOk);
    EXPECT_TRUE(std::filesystem::exists(path_ + ".damaged.1")) << "the file was not recovered";
    std::vector<User> left = users;
    if (removed != 0) left.erase(left.begin() + (removed - 1));
    if (removed == 0) left[16].data = updated;
    EXPECT_EQ(rows(), rowsOf(left));
  }
}

// A bit that turns after the open's check in an index of properties, so that u2's entry names u3's row: a read of u2's
// property gives u2's own value or nothing, never u3's, and a remove of u2 takes nobody else's property. What shows the
// file disagreeing with itself has it checked at the next open, while the bit still reads turned, and recovered.
TEST_F(DamagedIndex, AReadThroughAnIndexTakesOnlyARowThatHoldsItsKey) {
  const std::vector<User> users = enrollUsers(6);
  const std::string id = propertyId(15);
  {
    qebStorage_t* db = open();
    for (const User& user : users) {
      ASSERT_EQ(qebStgSetEnrollmentProperty(db, In(user.eid), In(id), In("p-" + user.eid)), kOk);
      ASSERT_EQ(qebStgSetTemplateProperty(db, nullptr, nullptr, In(user.tuid), In(id), In("q-" + user.eid)), kOk);
    }
    ASSERT_EQ(qebStgClose(db), kOk);
  }
  const std::string original = test::readFile(path_);
  const User& u2 = users[1];
  const User& u3 = users[2];
  const auto userProperty = [&](const User& user) {
    qebStorage_t* db = open();
    qebBlobData_s value{};
    const qebResult_t result = qebStgGetEnrollmentProperty(db, In(user.eid), In(id), &value);
    EXPECT_EQ(qebStgClose(db), kOk);
    return result == kOk ? take(value) : "result " + std::to_string(result);
  };
  const auto templateProperty = [&](const User& user) {
    qebStorage_t* db = open();
    qebBlobData_s value{};
    const qebResult_t result = qebStgGetTemplateProperty(db, nullptr, nullptr, In(user.tuid), In(id), &value);
    EXPECT_EQ(qebStgClose(db), kOk);
    return result == kOk ? take(value) : "result " + std::to_string(result);
  };
  // An entry is the record [4, type of the key, type of the id, type of the row id] [key] [15] [row id]; the rows
  // were written in the users' order, so u2's row id is 2, and one bit makes it 3.
  const auto rowIdOfEntry = [&](const std::string& index, const std::string& key) {
    const size_t page = rootOf(index);
    const size_t at = original.find(key + '\x0F' + '\x02', page * kPage);
    EXPECT_LT(at, (page + 1) * kPage) << "no entry of " << key << " in " << index;
    return at + key.size() + 1;
  };
  const size_t ofUsers = rowIdOfEntry("sqlite_autoindex_EnrollmentProperties_1", u2.eid);
  const size_t ofTemplates = rowIdOfEntry("sqlite_autoindex_TemplateProperties_1", u2.tuid);
  const auto setUserProperty = [&](const User& user, uint32_t property) {
    qebStorage_t* db = open();
    const qebResult_t result = qebStgSetEnrollmentProperty(db, In(user.eid), In(propertyId(property)), In("new"));
    EXPECT_EQ(qebStgClose(db), kOk);
    return result;
  };
  const struct {
    const char* damage;
    size_t at;
    uint8_t bits;
    std::function<void()> call;
  } cases[] = {
      {"a read of u2's property", ofUsers, 0x01, [&] { EXPECT_NE(userProperty(u2), "p-" + u3.eid); }},
      {"a read of u2's template property", ofTemplates, 0x01, [&] { EXPECT_NE(templateProperty(u2), "q-" + u3.eid); }},
      {"a remove of u2, whose property goes along", ofUsers, 0x01, [&] { EXPECT_EQ(remove(u2, false), kError); }},
      {"a remove of u2's template, whose property goes along", ofTemplates, 0x01,
       [&] { EXPECT_EQ(remove(u2, true), kError); }},
      // The entry's id, 15, reads 31: the index holds a property that the table does not.
      {"a set of u2's property 31", ofUsers - 1, 0x10, [&] { EXPECT_EQ(setUserProperty(u2, 31), kError); }},
  };
  for (const auto& [damage, at, bits, call] : cases) {
    SCOPED_TRACE(damage);
    restore(original);
    EXPECT_EQ(listed(), listOf(users));  // the open checks the file, and this process knows it sound
    {
      const test::FailingReads worn = turnedInReads(at, bits);
      call();
      EXPECT_GT(worn.failed(), 0) << "the damaged entry was not read";
      EXPECT_TRUE(test::readFile(path_) == original) << "the file was changed";
      EXPECT_EQ(listed(), listOf(users));
    }
    EXPECT_TRUE(std::filesystem::exists(path_ + ".damaged.1")) << "the file was not checked again";
    for (const User& user : users) {
      EXPECT_EQ(userProperty(user), "p-" + user.eid);
      EXPECT_EQ(templateProperty(user), "q-" + user.eid);
    }
    EXPECT_EQ(remove(u2, false), kOk);
    EXPECT_EQ(userProperty(u3), "p-" + u3.eid);
    EXPECT_EQ(templateProperty(u3), "q-" + u3.eid);
  }
}

// Every single bit of the two indexes of a small sound file, turned one at a time: after each, every user is listed
// and read back whole, and a remove, by template or by user in turn, removes that user alone. The file holds three
// users on pages of 512 bytes, the least that SQLite writes, so that the sweep is 8,192 bits and not the 65,536 of
// pages of 4,096; the pages' free space, which is all that the larger pages add, is swept all the same. Most bits lie
// in that free space, whose bytes no reader looks at; the open's check finds the others, and the file is recovered.
// Each bit's calls share one open, where a phone opens the database at each call: the later opens skip the check, and
// read neither index.
TEST_F(DamagedIndex, EveryBitOfTheIndexesCostsNoUser) {
  const std::vector<User> users = enrollUsers(3, 600);
  execute(path_, "PRAGMA page_size = 512; VACUUM");
  ASSERT_EQ(query(path_, "PRAGMA page_size"), "512");
  ASSERT_EQ(query(path_, "PRAGMA integrity_check"), "ok");
  const std::string original = test::readFile(path_);
  constexpr size_t kSmallPage = 512;
  const std::vector<size_t> pages = {rootOf("sqlite_autoindex_InternalEids_1"),
                                     rootOf("sqlite_autoindex_Enrollments_1")};
  const std::vector<std::string> all = listOf(users);
  const std::map<std::string, std::string> whole = rowsOf(users);
  int recovered = 0;
  int flips = 0;
  for (const size_t page : pages) {
    for (size_t at = page * kSmallPage; at < (page + 1) * kSmallPage; ++at) {
      for (int bit = 0; bit < 8; ++bit, ++flips) {
        std::string damaged = original;
        damaged[at] = static_cast<char>(damaged[at] ^ (1 << bit));
        restore(damaged);
        const std::string where = "byte " + std::to_string(at) + " bit " + std::to_string(bit);
        qebStorage_t* db = open();
        ASSERT_NE(db, nullptr) << where;
        ASSERT_EQ(listed(db), all) << where;
        ASSERT_EQ(rows(db), whole) << where;
        const size_t gone = static_cast<size_t>(flips) % users.size();
        ASSERT_EQ(remove(db, users[gone], flips % 2 == 0), kOk) << where;
        std::vector<User> left = users;
        left.erase(left.begin() + static_cast<ptrdiff_t>(gone));
        ASSERT_EQ(rows(db), rowsOf(left)) << where;
        ASSERT_EQ(qebStgClose(db), kOk);
        if (std::filesystem::exists(path_ + ".damaged.1")) ++recovered;
      }
    }
  }
  // The bits that the open's check found lie in the pages' headers, cell pointers and entries.
  EXPECT_GT(recovered, 0);
  EXPECT_LT(recovered, flips / 2);
}

}  // namespace

namespace {

// The bytes that this process has read from files so far, by every means.
double bytesReadSoFar() {
  std::ifstream io{"/proc/self/io"};
  std::string key;
  for (double value = 0; io >> key >> value;) {
    if (key == "rchar:") return value;
  }
  ADD_FAILURE() << "no count of the bytes read";
  return 0;
}

// The check of an open reads every page, and checks each row's seal in that reading: the open of a file that this
// process has not checked reads it about once, whether its rows lie on a page or run on over many. A row whose user id
// damage changed is still found in that reading, and the file recovered.
TEST_F(DamagedIndex, AnOpenReadsTheFileAboutOnceAndFindsARowSealedForOtherIds) {
  // Files larger than SQLite's cache of pages, which would serve a second reading.
  for (const auto& [count, size] :
       {std::pair{200, size_t{15000}}, std::pair{40, size_t{QEB_STG_MAX_ENROLLMENT_DATA_SIZE}}}) {
    SCOPED_TRACE(size);
    const std::vector<User> users = enrollUsers(count, size);
    const std::string original = test::readFile(path_);
    qebStg::forgetSoundFiles();
    const double before = bytesReadSoFar();
    qebStorage_t* db = open();
    const double read = bytesReadSoFar() - before;
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(qebStgClose(db), kOk);
    EXPECT_LT(read, 1.25 * static_cast<double>(original.size())) << "bytes read of a file of " << original.size();

    const User& u7 = users[6];
    const size_t name = original.find(u7.tuid + u7.eid);
    ASSERT_NE(name, std::string::npos);
    std::string damaged = original;
    damaged[name + u7.tuid.size() + 1] = '8';  // u7 turns into u8
    restore(damaged);
    EXPECT_EQ(listed(), listOf(users));
    EXPECT_TRUE(std::filesystem::exists(path_ + ".damaged.1")) << "the file was not recovered";
    EXPECT_EQ(rows(), rowsOf(users));
    restore("");
  }
}

// A row whose data are bound to its own ids needs neither its MAC nor more than a few of its cipher blocks at the
// check of an open: opened, they could prove nothing against it. Only data bound to other ids are authenticated, and
// only those that open are proof: damage to the cipher text of the bound ids, which also gives other ids, sets nothing
// aside, nor does damage to the template's.
TEST_F(DamagedIndex, AnOpenAuthenticatesOnlyTheRowsThatItsSealsContradict) {
  const std::vector<User> users = enrollUsers(30, QEB_STG_MAX_ENROLLMENT_DATA_SIZE);
  const std::string original = test::readFile(path_);
  qebStg::forgetSoundFiles();
  const uint64_t authenticated = gAuthenticated;
  const uint64_t decrypted = gDecrypted;
  const uint64_t keys = gCipherKeys;
  qebStorage_t* db = open();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(qebStgClose(db), kOk);
  EXPECT_LT(gAuthenticated - authenticated, users[0].data.size()) << "bytes authenticated";
  EXPECT_LE(gDecrypted - decrypted, users.size() * 4 * 64) << "bytes decrypted";
  EXPECT_LE(gCipherKeys - keys, 2U) << "keys expanded for " << users.size() << " rows";

  const User& u7 = users[6];
  const size_t name = original.find(u7.tuid + u7.eid);
  const size_t tail = original.find(u7.data.substr(u7.data.size() - 100));
  const size_t middle = original.find(u7.data.substr(u7.data.size() / 2, 100));
  ASSERT_NE(name, std::string::npos);
  ASSERT_NE(tail, std::string::npos);
  ASSERT_NE(middle, std::string::npos);
  // Behind the cipher text lie the MAC and the padding's block; the bound ids lie before them.
  const size_t boundBlock = tail + 100 - 32 - 3 * 16;
  const struct {
    const char* damage;
    size_t at;
    char becomes;
    bool contradicted;  // the bound ids that the cipher text gives are not u7's
    bool recovered;
  } cases[] = {
      {"u7's user id turns into u8's", name + u7.tuid.size() + 1, '8', true, true},
      {"the cipher text of u7's bound ids", boundBlock, static_cast<char>(original[boundBlock] ^ 1), true, false},
      {"the cipher text of u7's template", middle, static_cast<char>(original[middle] ^ 1), false, false},
  };
  for (const auto& [damage, at, becomes, contradicted, recovered] : cases) {
    SCOPED_TRACE(damage);
    std::string damaged = original;
    damaged[at] = becomes;
    restore(damaged);
    qebStg::forgetSoundFiles();
    const uint64_t before = gAuthenticated;
    EXPECT_EQ(listed(), listOf(users));
    EXPECT_EQ(gAuthenticated - before > u7.data.size() / 2, contradicted) << gAuthenticated - before;
    EXPECT_EQ(std::filesystem::exists(path_ + ".damaged.1"), recovered);
    if (!recovered) {
      EXPECT_EQ(test::readFile(path_), damaged) << "the file was changed";
    }
    restore("");
  }
}

// Data sealed for their row as the core seals them, but whose template is split in two items of the container: the
// bound ids lie behind an item header in the middle of the data, which the check's reading of the pages does not keep.
// Such a row is checked through a reading of its own, and the ids that damage changed are still found.
TEST_F(DamagedIndex, ARowWhoseSealNeedsItsMiddleIsCheckedWhole) {
  std::vector<User> users = enrollUsers(8, QEB_STG_MAX_ENROLLMENT_DATA_SIZE);
  User odd = userOf(9);
  {
    pal::Secret<PAL_SHA256_SIZE> bound;
    const auto bytes = [](const std::string& text) {
      return pal::Bytes{reinterpret_cast<const uint8_t*>(text.data()), text.size()};
    };
    ASSERT_EQ(qebStg::boundDataOf({bytes("1"), bytes(odd.eid), bytes(odd.tuid)}, bound), kOk);
    const std::string half(40000, '\x33');
    pal::TagValContainer container;
    ASSERT_EQ(palTagValContainerInit(container.out()), kOk);
    for (const auto& [tag, value] : {std::pair{qebStg::kTemplateTag, bytes(half)}, std::pair{uint16_t{3}, bytes(half)},
                                     std::pair{qebStg::kBoundIdsTag, pal::Bytes{bound}}}) {
      ASSERT_EQ(palTagValSetByteDataPropertyByRef(container.get(), tag, value.size(), value.data()), kOk);
    }
    uint32_t size = 0;
    ASSERT_EQ(palTagValGetContainerDataAsBlob(container.get(), &size, nullptr), kOk);
    std::string packed((sizeof size + size + 15) / 16 * 16, '\0');
    pal::ByteWriter out{{reinterpret_cast<uint8_t*>(packed.data()), packed.size()}};
    ASSERT_EQ(palTagValGetContainerDataAsBlob(container.get(), &size, out.u32(size).reserve(size).data()), kOk);
    qebBlobData_s in{static_cast<uint32_t>(packed.size()), reinterpret_cast<uint8_t*>(packed.data())};
    odd.data.assign(pal::wrappedSize(in.length), '\0');
    qebBlobData_s wrapped{static_cast<uint32_t>(odd.data.size()), reinterpret_cast<uint8_t*>(odd.data.data())};
    ASSERT_EQ(palSecureWrap(&in, &wrapped, nullptr, nullptr, 0), kOk);
    odd.data.resize(wrapped.length);
  }
  qebStorage_t* db = open();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(qebStgAddEnrollment(db, In(odd.eid), In("1"), In(odd.data), In(odd.tuid)), kOk);
  EXPECT_EQ(qebStgClose(db), kOk);
  users.push_back(odd);
  const std::string original = test::readFile(path_);

  qebStg::forgetSoundFiles();
  EXPECT_EQ(listed(), listOf(users));
  EXPECT_FALSE(std::filesystem::exists(path_ + ".damaged.1"));

  const size_t name = original.find(odd.tuid + odd.eid);
  ASSERT_NE(name, std::string::npos);
  std::string damaged = original;
  damaged[name + odd.tuid.size() + 1] = '8';  // u9 turns into u8
  restore(damaged);
  qebStg::forgetSoundFiles();
  EXPECT_EQ(listed(), listOf(users));
  EXPECT_TRUE(std::filesystem::exists(path_ + ".damaged.1")) << "the file was not recovered";
  EXPECT_EQ(rows(), rowsOf(users));
}

// SQLite's own allocations fail one by one in an open that checks the file and a walk of the rows: each failure is a
// lack of memory, named so, and never the file's; nothing is set aside, and the next open finds every row.
TEST_F(DamagedIndex, ALackOfMemoryInsideSQLiteIsNamedAsOne) {
  pal::initDebugModule(pal::kSystemGeneral, "pal");  // the storage's log lines
  const std::vector<User> users = enrollUsers(4);
  uint32_t failures = 0;
  for (uint32_t n = 1;; ++n) {
    qebStg::forgetSoundFiles();
    qebResult_t result = QEB_RESULT_OK;
    {
      const test::FailingAllocation failing{n, 0, test::Allocator::kLibraries};
      qebStorage_t* db = nullptr;
      result = qebStgOpen(module_, nullptr, &db);
      if (result == kOk) {
        qebBlobData_s eid{}, finger{};
        result = qebStgGetFirstEnrollment(db, &eid, nullptr, &finger, nullptr);
        qebStgFree(eid.pData);
        qebStgFree(finger.pData);
        EXPECT_EQ(qebStgClose(db), kOk);
      }
      if (!failing.struck()) break;
    }
    if (result == kOk) continue;
    ++failures;
    EXPECT_EQ(result, QEB_RESULT_SYS_OUT_OF_MEMORY) << n;
  }
  EXPECT_GT(failures, 0U);
  EXPECT_FALSE(std::filesystem::exists(path_ + ".damaged.1"));
  EXPECT_EQ(rows(), rowsOf(users));
}

// A row whose data are far larger than any enrollment's, as a TEXT that nothing of the library's wrote: the open's
// check reads its pages one by one, and neither SQLite nor the library holds the value whole; nor does a walk.
TEST_F(DamagedIndex, AnOpenNeverHoldsARowLargerThanAnyEnrollmentWhole) {
  const std::vector<User> users = enrollUsers(3);
  constexpr int kLarge = 24 << 20;
  execute(path_,
          "INSERT INTO InternalEids VALUES (CAST('huge' AS BLOB)); INSERT INTO Enrollments VALUES "
          "(CAST('huge-template-id-of-32-bytes....' AS BLOB), CAST('huge' AS BLOB), CAST('1' AS BLOB), "
          "printf('%.*c', " +
              std::to_string(kLarge) + ", 'x'))");
  const auto fileSize = static_cast<double>(std::filesystem::file_size(path_));
  qebStg::forgetSoundFiles();
  test::largestLibraryAllocationSinceLast();
  const uint32_t peakBefore = pal::memoryStatistics().peakBytes;
  const double before = bytesReadSoFar();
  qebStorage_t* db = open();
  const double read = bytesReadSoFar() - before;
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(qebStgClose(db), kOk);
  EXPECT_LT(read, 1.25 * fileSize);
  EXPECT_LT(test::largestLibraryAllocationSinceLast(), 1U << 20) << "SQLite held a value whole";
  EXPECT_LT(pal::memoryStatistics().peakBytes, peakBefore + (1U << 20)) << "the library held a value whole";
  std::vector<std::string> names = listOf(users);
  names.push_back("huge 1");
  std::sort(names.begin(), names.end());
  std::vector<std::string> shown = listed();
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, names);
  EXPECT_EQ(rows().size(), users.size() + 1);
  EXPECT_LT(test::largestLibraryAllocationSinceLast(), 1U << 20) << "a walk held a value whole";
}

}  // namespace
