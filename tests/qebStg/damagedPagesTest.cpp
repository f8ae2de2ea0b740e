// The recovery carries every row that still lies whole on its own pages, wherever the damage is: in a leaf, an
// overflow page, an interior page, an index, the file's header or its schema, or behind a long run of deleted rows.
// The oracle is the file as it was: which pages held each user's row, and which rows read back byte for byte.
#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "pal/crypto/palSecureContext.h"
#include "pal/debug/palDebug.h"
#include "pal/os/palFile.h"
#include "qebStg/qebStg.h"
#include "tests/qebStg/sealed.h"
#include "tests/support/hostTest.h"
#include "tests/support/leafCells/leafCells.h"

// The library's reads of a damaged file fail here when a test asks; SQLite's own reads do not pass through this.
namespace {

struct ReadFaults {
  uint64_t from = 0;
  uint64_t to = 0;    // reads that touch [from, to) fail
  int failures = -1;  // so many times, or for ever
  int failed = 0;
};

ReadFaults gReads;

bool readFails(size_t size, off_t offset) {
  const auto start = static_cast<uint64_t>(offset);
  if (start >= gReads.to || start + size <= gReads.from) return false;
  if (gReads.failures >= 0 && gReads.failed >= gReads.failures) return false;
  ++gReads.failed;
  errno = EIO;
  return true;
}

}  // namespace

extern "C" {
ssize_t __real_pread(int fd, void* buffer, size_t size, off_t offset);
ssize_t __real_pread64(int fd, void* buffer, size_t size, off_t offset);
ssize_t __wrap_pread(int fd, void* buffer, size_t size, off_t offset) {
  return readFails(size, offset) ? -1 : __real_pread(fd, buffer, size, offset);
}
ssize_t __wrap_pread64(int fd, void* buffer, size_t size, off_t offset) {
  return readFails(size, offset) ? -1 : __real_pread64(fd, buffer, size, offset);
}
}

namespace {

using test::Cell;
using test::cellHolding;
using test::varint;

constexpr qebResult_t kOk = QEB_RESULT_OK;
constexpr qebResult_t kNone = QEB_RESULT_GEN_NO_MORE_ENTRIES;
constexpr size_t kPage = 4096;
constexpr size_t kDamage = 100;  // bytes turned over at a time

struct User {
  std::string eid;
  std::string tuid;
  std::string data;  // sealed under the device's keys, as enrollment data are
  std::string row() const { return tuid + " " + eid + " 1 " + data; }
};

qebBlobData_s blobOf(const std::string& bytes) {
  return {static_cast<uint32_t>(bytes.size()), reinterpret_cast<uint8_t*>(const_cast<char*>(bytes.data()))};
}

std::string take(qebBlobData_s& blob) {
  std::string bytes(blob.pData, blob.pData + blob.length);
  qebStgFree(blob.pData);
  blob = {};
  return bytes;
}

std::string propertyId(uint32_t id) { return std::string(reinterpret_cast<const char*>(&id), sizeof id); }

void turnOver(std::string& file, size_t at, size_t count = kDamage) {
  for (size_t i = at; i < std::min(file.size(), at + count); ++i) file[i] = static_cast<char>(~file[i]);
}

void setU32(std::string& file, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) file[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

uint32_t u32At(const std::string& file, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(file[at + i]);
  return value;
}

uint32_t u16At(const std::string& file, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(file[at]) << 8 | static_cast<uint8_t>(file[at + 1]));
}

// Runs SQL on a file with SQLite itself, as another program would.
std::string query(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string value;
  if (sqlite3_open(path.c_str(), &db) == SQLITE_OK) {
    const auto keep = [](void* context, int, char** columns, char**) {
      *static_cast<std::string*>(context) = columns[0] != nullptr ? columns[0] : "";
      return 0;
    };
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), keep, &value, nullptr), SQLITE_OK) << sql;
  }
  sqlite3_close(db);
  return value;
}

// The library's log lines while it lives.
class LogLines {
 public:
  LogLines() {
    for (int i = 0; i < 2; ++i) saved_[i] = modules_[i]->flags.exchange(DBG_DEFAULT_FLAGS);
  }
  ~LogLines() {
    for (int i = 0; i < 2; ++i) modules_[i]->flags = saved_[i];
  }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

 private:
  DbgInfo_t* modules_[2] = {&gDbgSettings, &gPalDbg};
  decltype(gPalDbg.flags.load()) saved_[2] = {};
};

class DamagedPages : public test::HostTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(qebStgModuleInit(&module_), kOk);
    ASSERT_EQ(palSecureCtxKeyGenerate(), kOk);
    gReads = {};
  }
  void TearDown() override {
    gReads = {};
    EXPECT_EQ(qebStgModuleUninit(module_), kOk);
  }

  // A user whose enrollment data are `size` bytes sealed; a size of a page and more spills into overflow pages. The
  // ids are those of user `owner`, n's own unless it says otherwise.
  static User userOf(int n, size_t size, int owner = 0) {
    std::string plain(size - 112, '\0');
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(n * 131 + i * 7 + (i >> 8));
    const std::string eid = "u" + std::to_string(owner != 0 ? owner : n);
    const std::string tuid = "t" + std::to_string(owner != 0 ? owner : n);
    return {eid, tuid, test::sealedFor(plain, "1", eid, tuid)};
  }

  qebStorage_t* open() {
    qebStorage_t* db = nullptr;
    EXPECT_EQ(qebStgOpen(module_, nullptr, &db), kOk);
    return db;
  }

  void enroll(qebStorage_t* db, const User& user) {
    const std::string finger = "1";
    const std::string property = "p-" + user.eid;
    const std::string id = propertyId(15);
    ASSERT_EQ(qebStgAddEnrollment(db, ptr(blobOf(user.eid)), ptr(blobOf(finger)), ptr(blobOf(user.data)),
                                  ptr(blobOf(user.tuid))),
              kOk);
    ASSERT_EQ(qebStgSetEnrollmentProperty(db, ptr(blobOf(user.eid)), ptr(blobOf(id)), ptr(blobOf(property))), kOk);
    const std::string tuidProperty = "q-" + user.tuid;
    ASSERT_EQ(qebStgSetTemplateProperty(db, nullptr, nullptr, ptr(blobOf(user.tuid)), ptr(blobOf(id)),
                                        ptr(blobOf(tuidProperty))),
              kOk);
  }

  // Every enrollment as the library reads it back after an open, with its two properties: user, row, properties.
  std::map<std::string, std::string> carried() {
    std::map<std::string, std::string> rows;
    qebStorage_t* db = open();
    if (db == nullptr) return {{"none", "the database does not open"}};
    qebBlobData_s eid{}, data{}, finger{}, tuid{};
    qebResult_t result = qebStgGetFirstEnrollment(db, &eid, &data, &finger, &tuid);
    std::vector<std::pair<std::string, std::string>> found;
    for (; result == kOk; result = qebStgGetNextEnrollment(db, &eid, &data, &finger, &tuid)) {
      const std::string user = take(eid);
      const std::string t = take(tuid);
      found.emplace_back(user, t + " " + user + " " + take(finger) + " " + take(data));
    }
    EXPECT_EQ(result, QEB_RESULT_GEN_NO_MORE_ENTRIES);
    const std::string id = propertyId(15);
    for (const auto& [user, row] : found) {
      qebBlobData_s value{};
      const std::string t = row.substr(0, row.find(' '));
      const std::string own =
          qebStgGetEnrollmentProperty(db, ptr(blobOf(user)), ptr(blobOf(id)), &value) == kOk ? take(value) : "-";
      const std::string tuids =
          qebStgGetTemplateProperty(db, nullptr, nullptr, ptr(blobOf(t)), ptr(blobOf(id)), &value) == kOk ? take(value)
                                                                                                          : "-";
      EXPECT_TRUE(rows.emplace(user, row + " " + own + " " + tuids).second) << user << " carried twice";
    }
    EXPECT_EQ(qebStgClose(db), kOk);
    return rows;
  }

  // The pages that hold any of a user's enrollment data: its leaf and its overflow pages.
  static std::set<size_t> pagesOf(const std::string& file, const User& user) {
    std::set<size_t> pages;
    constexpr size_t kPiece = 16;
    for (size_t at = 0; at + kPiece <= user.data.size(); at += kPiece / 2) {
      const size_t found = file.find(user.data.substr(at, kPiece));
      if (found != std::string::npos) pages.insert(found / kPage);
    }
    return pages;
  }
  static size_t pageHolding(const std::string& file, const std::string& bytes) {
    const size_t at = file.find(bytes);
    EXPECT_NE(at, std::string::npos);
    return at / kPage;
  }

  // After an open of `damaged`: every user whose own pages are all outside `touched` is back byte for byte, with the
  // properties whose pages are untouched; no other row comes back, nor any removed finger.
  void expectIntactUsersCarried(const std::string& original, const std::string& damaged, const std::vector<User>& users,
                                const std::set<size_t>& touched) {
    test::writeFile(path_, damaged);
    const auto rows = carried();
    const size_t ownProperties = pageHolding(original, "p-" + users[0].eid);
    const size_t tuidProperties = pageHolding(original, "q-" + users[0].tuid);
    for (const User& user : users) {
      const std::set<size_t> own = pagesOf(original, user);
      const bool intact = std::ranges::none_of(own, [&](size_t page) { return touched.contains(page); });
      const auto row = rows.find(user.eid);
      if (row == rows.end()) {
        EXPECT_FALSE(intact) << user.eid << " is lost, though its pages are intact";
        continue;
      }
      // SQLite's check reads the structure of the pages, not every byte of a row, and a file that passes it is
      // left as it is: a user whose own pages are damaged may then come back changed.
      if (!intact) continue;
      const std::string base = user.row();
      EXPECT_TRUE(row->second.starts_with(base)) << user.eid << " came back changed";
      const std::string props = row->second.substr(std::min(row->second.size(), base.size()));
      if (!touched.contains(ownProperties)) {
        EXPECT_TRUE(props.starts_with(" p-" + user.eid)) << user.eid << props;
      }
      if (!touched.contains(tuidProperties)) {
        EXPECT_TRUE(props.ends_with(" q-" + user.tuid)) << user.eid << props;
      }
    }
    for (const auto& [eid, row] : rows) {
      EXPECT_TRUE(std::ranges::any_of(users, [&](const User& user) { return user.eid == eid; }))
          << eid << " came back, though it was removed or never there";
    }
  }

  static qebBlobData_s* ptr(qebBlobData_s blob) {
    static thread_local qebBlobData_s slots[8];
    static thread_local int next = 0;
    qebBlobData_s* slot = &slots[next++ % 8];
    *slot = blob;
    return slot;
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

// Twelve users, each on a leaf of its own, two of them with overflow pages, and two removed, one of them still whole
// on a free page.
TEST_F(DamagedPages, EveryRowOnIntactPagesIsCarriedWhereverTheDamageIs) {
  std::vector<User> users;
  std::vector<User> removed;
  qebStorage_t* db = open();
  for (int n = 1; n <= 14; ++n) {
    const User user = userOf(n, n == 3 || n == 8 ? 6000 : 3000);
    enroll(db, user);
    (n == 5 || n == 11 ? removed : users).push_back(user);
  }
  const std::string common = "common";
  ASSERT_EQ(qebStgSetCommonProperty(db, ptr(blobOf(propertyId(15))), ptr(blobOf(common))), kOk);
  ASSERT_EQ(qebStgClose(db), kOk);
  const std::string enrolled = test::readFile(path_);
  query(path_,
        "PRAGMA foreign_keys = ON; DELETE FROM InternalEids WHERE EID IN (CAST('u5' AS BLOB), CAST('u11' AS BLOB))");
  // A free page that still holds the removed rows, as a leaf that a merge freed does where deletion is not secure:
  // the first leaf of the first free-list trunk becomes the removed u5's leaf.
  std::string original = test::readFile(path_);
  ASSERT_EQ(original.size() % kPage, 0U);
  const auto u32At = [&](size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(original[at + i]);
    return value;
  };
  const size_t trunk = u32At(32) - 1;
  ASSERT_GE(u32At(trunk * kPage + 4), 1U);
  const size_t freeLeaf = u32At(trunk * kPage + 8) - 1;
  const size_t removedLeaf = pageHolding(enrolled, removed[0].data.substr(0, 64));
  original.replace(freeLeaf * kPage, kPage, enrolled.substr(removedLeaf * kPage, kPage));
  test::writeFile(path_, original);
  const size_t interior = std::stoul(query(path_, "SELECT rootpage FROM sqlite_master WHERE name = 'Enrollments'")) - 1;
  const size_t index =
      std::stoul(query(path_, "SELECT rootpage FROM sqlite_master WHERE name = 'sqlite_autoindex_Enrollments_1'")) - 1;
  ASSERT_EQ(query(path_, "SELECT COUNT(*) FROM Enrollments"), "12");
  ASSERT_GT(std::stoi(query(path_, "PRAGMA freelist_count")), 1);

  const size_t leaf = *pagesOf(original, users[3]).begin();       // of u4
  const size_t overflow = *pagesOf(original, users[2]).rbegin();  // the last of u3
  const struct {
    const char* damage;
    size_t at;  // the first byte turned over
  } cases[] = {
      {"a leaf's header and cell pointers", leaf * kPage},
      {"a leaf's cell pointers", leaf * kPage + 8},
      {"a cell", original.find(users[3].data) + 1000},
      {"an overflow page", overflow * kPage + 200},
      {"an interior page", interior * kPage},
      {"an interior page's cell pointers", interior * kPage + 12},
      {"an index", index * kPage},
      {"the file's header", 0},
      {"the schema's page header", 100},
      {"the file's header and the schema's page header", 8},
      {"the schema's rows", kPage - kDamage},
  };
  for (const auto& [damage, at] : cases) {
    SCOPED_TRACE(damage);
    restore(original);
    std::string damaged = original;
    turnOver(damaged, at);
    expectIntactUsersCarried(original, damaged, users, {at / kPage, (at + kDamage - 1) / kPage});
  }

  // The page count in the header is not the file's.
  const auto pages = static_cast<uint32_t>(original.size() / kPage);
  for (const uint32_t count : {5U, 100U, pages ^ std::bit_floor(pages)}) {
    SCOPED_TRACE("the header says the file has " + std::to_string(count) + " pages");
    restore(original);
    std::string damaged = original;
    setU32(damaged, 28, count);
    turnOver(damaged, leaf * kPage);  // and a leaf, so that SQLite finds the file damaged
    expectIntactUsersCarried(original, damaged, users, {leaf});
  }
}

// A long run of deleted row ids between the rows.
TEST_F(DamagedPages, RowsBeyondAGapOfDeletedRowIdsAreCarried) {
  std::vector<User> users;
  qebStorage_t* db = open();
  for (int n = 1; n <= 4; ++n) users.push_back(userOf(n, 3000));
  for (const User& user : users) enroll(db, user);
  const std::string filler = "filler";
  const std::string one = "1";
  for (int n = 0; n < 1500; ++n) {
    const std::string tuid = "f" + std::to_string(n);
    ASSERT_EQ(qebStgAddEnrollment(db, ptr(blobOf(filler)), ptr(blobOf(one)), ptr(blobOf(tuid)), ptr(blobOf(tuid))),
              kOk);
  }
  for (int n = 5; n <= 8; ++n) {
    users.push_back(userOf(n, 3000));
    enroll(db, users.back());
  }
  ASSERT_EQ(qebStgDeleteEnrollment(db, ptr(blobOf(filler)), ptr(blobOf(one)), nullptr), kOk);
  ASSERT_EQ(qebStgClose(db), kOk);
  const std::string original = test::readFile(path_);
  ASSERT_EQ(query(path_, "SELECT MIN(rowid) FROM Enrollments WHERE EID = CAST('u5' AS BLOB)"), "1505");

  for (const int damagedUser : {4, 5}) {
    SCOPED_TRACE("the leaf of u" + std::to_string(damagedUser) + " is damaged");
    restore(original);
    std::string damaged = original;
    const size_t leaf = *pagesOf(original, users[damagedUser - 1]).begin();
    turnOver(damaged, leaf * kPage);
    expectIntactUsersCarried(original, damaged, users, {leaf});
  }
}

// A row whose overflow chain comes back to one of its own pages is lost, not carried with garbage.
TEST_F(DamagedPages, AnOverflowChainThatLoopsLosesOnlyItsRow) {
  std::vector<User> users;
  qebStorage_t* db = open();
  for (int n = 1; n <= 4; ++n) {
    users.push_back(userOf(n, n == 2 ? 13000 : 3000));
    enroll(db, users.back());
  }
  ASSERT_EQ(qebStgClose(db), kOk);
  const std::string original = test::readFile(path_);
  // The pages of the row in the order of its bytes: the leaf and three overflow pages.
  std::vector<size_t> chain;
  for (size_t at = 0; at + 16 <= users[1].data.size(); at += 8) {
    const size_t found = original.find(users[1].data.substr(at, 16));
    if (found != std::string::npos && std::ranges::find(chain, found / kPage) == chain.end()) {
      chain.push_back(found / kPage);
    }
  }
  ASSERT_EQ(chain.size(), 4U);
  // The chain's second overflow page leads back to the first.
  const size_t first = chain[1];
  const size_t second = chain[2];
  std::string damaged = original;
  setU32(damaged, second * kPage, static_cast<uint32_t>(first + 1));
  turnOver(damaged, *pagesOf(original, users[3]).begin() * kPage);  // and a leaf, so that SQLite finds the damage
  expectIntactUsersCarried(original, damaged, users, {second, *pagesOf(original, users[3]).begin()});
  EXPECT_FALSE(carried().contains("u2"));
}

// Thirty users, each on a leaf of its own. 100 bytes are turned over at the start, in the cell pointers, in the middle
// and at the end of each page in turn.
TEST_F(DamagedPages, ThirtyUsersOutliveDamageToAnyOnePage) {
  std::vector<User> users;
  qebStorage_t* db = open();
  for (int n = 1; n <= 31; ++n) {
    const User user = userOf(n, 3000);
    enroll(db, user);
    if (n != 17) users.push_back(user);
  }
  const std::string gone = "u17";
  const std::string one = "1";
  ASSERT_EQ(qebStgDeleteEnrollment(db, ptr(blobOf(gone)), ptr(blobOf(one)), nullptr), kOk);
  ASSERT_EQ(qebStgClose(db), kOk);
  const std::string original = test::readFile(path_);
  for (size_t page = 0; page < original.size() / kPage; ++page) {
    for (const size_t offset : {size_t{0}, size_t{8}, kPage / 2, kPage - kDamage}) {
      const size_t at = page * kPage + offset;
      SCOPED_TRACE("page " + std::to_string(page + 1) + ", from byte " + std::to_string(offset));
      restore(original);
      std::string damaged = original;
      turnOver(damaged, at);
      expectIntactUsersCarried(original, damaged, users, {page});
      if (HasFailure()) return;
    }
  }
}

// Reads that fail at the system call: a passing failure costs nothing, and a page that never reads says nothing of
// the file, which stays where it is as it is, with no copy kept; once the reads work, only the damage costs its rows.
TEST_F(DamagedPages, ReadErrorsCostNothingButTheCall) {
  std::vector<User> users;
  qebStorage_t* db = open();
  for (int n = 1; n <= 6; ++n) {
    users.push_back(userOf(n, 3000));
    enroll(db, users.back());
  }
  ASSERT_EQ(qebStgClose(db), kOk);
  const std::string original = test::readFile(path_);
  const size_t damagedLeaf = *pagesOf(original, users[1]).begin();
  const size_t failingLeaf = *pagesOf(original, users[4]).begin();
  std::string damaged = original;
  turnOver(damaged, damagedLeaf * kPage);

  {
    SCOPED_TRACE("reads of a leaf fail three times, then work");
    restore(damaged);
    gReads = {.from = failingLeaf * kPage, .to = failingLeaf * kPage + kPage, .failures = 3};
    expectIntactUsersCarried(original, damaged, users, {damagedLeaf});
    EXPECT_TRUE(carried().contains("u5"));
    EXPECT_EQ(gReads.failed, 3) << "the reads did not fail as asked";
  }
  const struct {
    const char* reads;
    uint64_t from;
    uint64_t to;
  } failing[] = {
      {"reads of a leaf always fail", failingLeaf * kPage + 600, failingLeaf * kPage + 700},
      {"no read past the first page works", kPage, UINT64_MAX},
  };
  for (const auto& [reads, from, to] : failing) {
    SCOPED_TRACE(reads);
    restore(damaged);
    gReads = {.from = from, .to = to};
    {
      const LogLines lines;
      qebStorage_t* handle = nullptr;
      EXPECT_EQ(qebStgOpen(module_, nullptr, &handle), QEB_RESULT_GEN_ERROR);
    }
    EXPECT_GT(gReads.failed, 0) << "no read failed";
    EXPECT_TRUE(test::readFile(path_) == damaged) << "the unreadable file was changed";
    EXPECT_FALSE(std::filesystem::exists(path_ + ".damaged.1"));
    EXPECT_NE(log().find("cannot be looked at now"), std::string::npos);
    gReads = {};
    expectIntactUsersCarried(original, damaged, users, {damagedLeaf});
    if (HasFailure()) return;
  }
}

class TreeDamage : public DamagedPages {
 protected:
  // Users of 3000 bytes of enrollment data, each on a leaf of its own, but those that `size` gives more.
  std::vector<User> enrollUsers(
      int count, const std::function<size_t(int)>& size = [](int) { return 3000; }) {
    std::vector<User> users;
    qebStorage_t* db = open();
    for (int n = 1; n <= count; ++n) {
      users.push_back(userOf(n, size(n)));
      enroll(db, users.back());
    }
    EXPECT_EQ(qebStgClose(db), kOk);
    return users;
  }
  size_t rootOf(const char* name) {
    return std::stoul(query(path_, std::string{"SELECT rootpage FROM sqlite_master WHERE name = '"} + name + "'")) - 1;
  }
  // Removes users as another program would, then puts their leaves as they were before on pages that the free list
  // lists, as where deletion is not secure a merge of leaves leaves them. Gives the users whose leaves were put back.
  std::vector<User> removeLeavingLeaves(const std::vector<User>& removed, std::string& file) {
    const std::string enrolled = test::readFile(path_);
    for (const User& user : removed) {
      query(path_, "PRAGMA foreign_keys = ON; DELETE FROM InternalEids WHERE EID = CAST('" + user.eid + "' AS BLOB)");
    }
    file = test::readFile(path_);
    std::vector<User> left;
    const std::set<size_t> free = freePages(file);
    for (auto page = free.begin(); page != free.end() && left.size() < removed.size(); ++page) {
      const User& user = removed[left.size()];
      file.replace(*page * kPage, kPage, enrolled.substr(*pagesOf(enrolled, user).begin() * kPage, kPage));
      left.push_back(user);
    }
    test::writeFile(path_, file);
    return left;
  }
  // The pages of a user's data in the order of its bytes: its leaf, then its overflow pages.
  static std::vector<size_t> chainOf(const std::string& file, const User& user) {
    std::vector<size_t> chain;
    for (size_t at = 0; at + 16 <= user.data.size(); at += 400) {
      const size_t found = file.find(user.data.substr(at, 16));
      if (found != std::string::npos && std::ranges::find(chain, found / kPage) == chain.end()) {
        chain.push_back(found / kPage);
      }
    }
    return chain;
  }
  // The leaves that the free list's trunks list, by page index from 0.
  static std::set<size_t> freePages(const std::string& file) {
    std::set<size_t> pages;
    for (uint32_t trunk = u32At(file, 32); trunk != 0 && pages.size() < file.size() / kPage;
         trunk = u32At(file, (trunk - 1) * kPage)) {
      const size_t at = (trunk - 1) * kPage;
      for (uint32_t i = 0; i < u32At(file, at + 4); ++i) pages.insert(u32At(file, at + 8 + 4 * i) - 1);
    }
    return pages;
  }
};

// One bit of a tree's shape: its root loses a cell, turns into a leaf, or a key narrows its first child's row ids. The
// tree may then still read whole without reaching every leaf, or reach a leaf under bounds that its row leaves; every
// user comes back all the same, and the log says so once.
TEST_F(TreeDamage, LeavesThatNoSoundPathReachesAreReadByTheirShape) {
  const std::vector<User> users = enrollUsers(32);
  const std::string original = test::readFile(path_);
  const size_t root = rootOf("Enrollments");
  ASSERT_EQ(original[root * kPage], 0x05) << "the users' tree has no interior root";
  ASSERT_EQ(u16At(original, root * kPage + 3), 31U);
  const size_t firstCell = root * kPage + u16At(original, root * kPage + 12);
  ASSERT_EQ(original[firstCell + 4], 1) << "the first child does not end at row id 1";
  const struct {
    const char* damage;
    size_t at;
    uint8_t bits;  // turned over
    int reached;   // rows that the tree still reaches
  } cases[] = {
      {"the root's cell count loses a bit", root * kPage + 4, 0x01, 31},
      {"the root's type turns into a leaf's", root * kPage, 0x08, 0},
      {"the first key loses a bit", firstCell + 4, 0x01, 31},
  };
  for (const auto& [damage, at, bits, reached] : cases) {
    SCOPED_TRACE(damage);
    restore(original);
    std::string damaged = original;
    damaged[at] = static_cast<char>(damaged[at] ^ bits);
    const LogLines lines;
    expectIntactUsersCarried(original, damaged, users, {root});
    EXPECT_EQ(carried().size(), users.size());
    const std::string counted = "Enrollments: 32 rows carried over, " + std::to_string(reached) +
                                " reached through its tree and " + std::to_string(32 - reached) +
                                " found by their shape;";
    EXPECT_NE(log().find(counted), std::string::npos) << counted;
  }
}

// Removed users' leaves lie on free pages, and the free list is damaged, with a user's leaf so that the users' tree
// does not read whole: no removed user comes back, as neither the users' index nor the users' table knows them, and
// every user on intact pages does.
TEST_F(TreeDamage, RemovedUsersNeverComeBackWhenTheFreeListIsDamaged) {
  std::vector<User> users = enrollUsers(32);
  const std::vector<User> removed = {users[26], users[20], users[10], users[4]};
  std::erase_if(users, [&](const User& user) {
    return std::ranges::any_of(removed, [&](const User& gone) { return gone.eid == user.eid; });
  });
  std::string original;
  const std::vector<User> left = removeLeavingLeaves(removed, original);
  ASSERT_GE(left.size(), 2U);
  const size_t trunk = u32At(original, 32) - 1;
  ASSERT_LT(*pagesOf(original, left[0]).begin(), trunk) << "no removed leaf lies before the trunk";
  const size_t leaf = *pagesOf(original, users[0]).begin();

  const struct {
    const char* damage;
    std::function<void(std::string&)> make;
  } cases[] = {
      {"the trunk zeroed", [&](std::string& file) { file.replace(trunk * kPage, kPage, kPage, '\0'); }},
      {"the trunk's count cut", [&](std::string& file) { setU32(file, trunk * kPage + 4, 1); }},
      {"a trunk entry out of the file", [&](std::string& file) { setU32(file, trunk * kPage + 8, 0x7FFFFFFF); }},
      {"the file cut at the trunk", [&](std::string& file) { file.resize(trunk * kPage); }},
  };
  for (const auto& [damage, make] : cases) {
    SCOPED_TRACE(damage);
    restore(original);
    std::string damaged = original;
    turnOver(damaged, leaf * kPage);
    make(damaged);
    std::set<size_t> touched = {leaf, trunk};
    for (size_t page = damaged.size() / kPage; page < original.size() / kPage; ++page) touched.insert(page);
    expectIntactUsersCarried(original, damaged, users, touched);
  }
}

// Two copies of a user's row, both found by their shape alone: the one that was written later, of the higher row id,
// comes back, and the log says that the other was left.
TEST_F(TreeDamage, OfTwoCopiesOfARowTheNewerComesBack) {
  std::vector<User> users = enrollUsers(32);
  // u7 enrolls again with new data, and its old row stays on a free page that lies before the new one.
  const std::string enrolled = test::readFile(path_);
  const size_t oldLeaf = *pagesOf(enrolled, users[6]).begin();
  query(path_, "PRAGMA foreign_keys = ON; DELETE FROM InternalEids WHERE EID = CAST('u7' AS BLOB)");
  const User again = userOf(107, 3000, 7);
  qebStorage_t* db = open();
  enroll(db, again);
  ASSERT_EQ(qebStgClose(db), kOk);
  users[6] = again;
  for (const char* eid : {"u3", "u4"}) {
    query(path_,
          std::string{"PRAGMA foreign_keys = ON; DELETE FROM InternalEids WHERE EID = CAST('"} + eid + "' AS BLOB)");
  }
  std::erase_if(users, [](const User& user) { return user.eid == "u3" || user.eid == "u4"; });
  std::string original = test::readFile(path_);
  const size_t trunk = u32At(original, 32) - 1;
  const size_t freeLeaf = *freePages(original).begin();
  ASSERT_LT(freeLeaf, *pagesOf(original, again).begin()) << "the old copy would lie after the new one";
  original.replace(freeLeaf * kPage, kPage, enrolled.substr(oldLeaf * kPage, kPage));

  // The users' tree, the free list and the users' index all damaged: only the users' table vouches for u7.
  std::string damaged = original;
  const size_t root = rootOf("Enrollments");
  const size_t index = rootOf("sqlite_autoindex_Enrollments_1");
  damaged[root * kPage] = static_cast<char>(damaged[root * kPage] ^ 0x08);
  damaged.replace(trunk * kPage, kPage, kPage, '\0');
  turnOver(damaged, index * kPage);
  const LogLines lines;
  expectIntactUsersCarried(original, damaged, users, {root, trunk, index});
  EXPECT_EQ(carried()["u7"].substr(0, again.row().size()), again.row());
  EXPECT_NE(log().find("Enrollments: 1 rows were found in two copies, and the copy of the higher row id was kept."),
            std::string::npos);
}

// A user's id changed on the user's own leaf, beside damage that starts a recovery: no row comes back under an id
// that the users' table does not hold, neither a garbled one nor another user's that was never enrolled.
TEST_F(TreeDamage, ARowWhoseUserTheFileDoesNotKnowIsNotCarried) {
  const std::vector<User> users = enrollUsers(32);
  const std::string original = test::readFile(path_);
  const size_t leaf = *pagesOf(original, users[0]).begin();
  const struct {
    const char* damage;
    const char* record;  // the row's TUID and EID, as they lie in its record
    std::string eid;     // what the EID becomes
  } cases[] = {
      {"two bytes of an id zeroed", "t12u12", std::string{"\0\0", 2} + "2"},
      {"an id turned into one never enrolled", "t9u9", "99"},
  };
  for (const auto& [damage, record, eid] : cases) {
    SCOPED_TRACE(damage);
    restore(original);
    std::string damaged = original;
    const size_t at = damaged.find(record);
    ASSERT_NE(at, std::string::npos);
    const size_t tuid = std::string_view{record}.find('u');
    damaged.replace(at + tuid, eid.size(), eid);
    turnOver(damaged, leaf * kPage);
    expectIntactUsersCarried(original, damaged, users, {leaf, at / kPage});
    EXPECT_FALSE(carried().contains(eid));
  }
}

// A finger removed from a user who keeps another lies on a page that a free-list trunk lists, and another entry of that
// trunk leads out of the file. With the index of template ids damaged, only the free list tells that the page is free:
// the removed finger stays removed.
TEST_F(TreeDamage, ATrunkWithABadEntryStillHoldsItsOtherPages) {
  std::vector<User> users = enrollUsers(32);
  const User second = userOf(207, 3000);
  qebStorage_t* db = open();
  const std::string finger = "2";
  const std::string secondTuid = "t7b";
  ASSERT_EQ(qebStgAddEnrollment(db, ptr(blobOf(users[6].eid)), ptr(blobOf(finger)), ptr(blobOf(second.data)),
                                ptr(blobOf(secondTuid))),
            kOk);
  ASSERT_EQ(qebStgClose(db), kOk);
  const std::string enrolled = test::readFile(path_);
  for (const char* sql : {"DELETE FROM InternalEids WHERE EID = CAST('u25' AS BLOB)",
                          "DELETE FROM Enrollments WHERE TUID = CAST('t7b' AS BLOB)",
                          "DELETE FROM InternalEids WHERE EID = CAST('u20' AS BLOB)"}) {
    query(path_, std::string{"PRAGMA foreign_keys = ON; "} + sql);
  }
  std::string original = test::readFile(path_);
  const size_t trunk = u32At(original, 32) - 1;
  const uint32_t listed = u32At(original, trunk * kPage + 4);
  ASSERT_GE(listed, 2U);
  const size_t freeLeaf = u32At(original, trunk * kPage + 8) - 1;
  const size_t secondLeaf = pageHolding(enrolled, second.data.substr(0, 64));
  original.replace(freeLeaf * kPage, kPage, enrolled.substr(secondLeaf * kPage, kPage));

  std::string damaged = original;
  setU32(damaged, trunk * kPage + 8 + 4 * (listed - 1), 0x7FFFFFFF);
  turnOver(damaged, rootOf("sqlite_autoindex_Enrollments_1") * kPage);
  turnOver(damaged, *pagesOf(original, users[0]).begin() * kPage);  // so that the users' tree does not read whole
  restore(damaged);
  std::set<std::string> tuids;
  qebStorage_t* handle = open();
  qebBlobData_s eid{}, data{}, sub{}, tuid{};
  for (qebResult_t result = qebStgGetFirstEnrollment(handle, &eid, &data, &sub, &tuid); result == kOk;
       result = qebStgGetNextEnrollment(handle, &eid, &data, &sub, &tuid)) {
    take(eid);
    take(data);
    take(sub);
    tuids.insert(take(tuid));
  }
  ASSERT_EQ(qebStgClose(handle), kOk);
  EXPECT_FALSE(tuids.contains(secondTuid)) << "the removed finger came back";
  EXPECT_TRUE(tuids.contains(users[6].tuid));
  EXPECT_EQ(tuids.size(), 29U);  // all but the damaged leaf's and the two removed users'
}

// Witnesses that lie, in a file of 32 users from which u5, u6 and u10 were removed without secure deletion, their
// leaves left whole on free pages; u3's row spills into an overflow page. A free-list entry that names a tree's page, a
// users' table found by its shape alone, and a free list that lists nothing: no live user is lost, and no removed one
// comes back.
TEST_F(TreeDamage, AWitnessThatLiesCostsNoLiveRowAndBringsNoRemovedOneBack) {
  std::vector<User> users = enrollUsers(32, [](int n) { return n == 3 ? 6000 : 3000; });
  const std::string enrolled = test::readFile(path_);
  const std::vector<User> removed = {users[4], users[5], users[9]};
  std::erase_if(users, [](const User& user) { return user.eid == "u5" || user.eid == "u6" || user.eid == "u10"; });
  std::string original;
  ASSERT_GE(removeLeavingLeaves(removed, original).size(), 2U);
  const size_t trunk = u32At(original, 32) - 1;
  // The trunk's first entry, which names a page that holds a removed user's row.
  const size_t entry = trunk * kPage + 8;
  ASSERT_TRUE(std::ranges::any_of(
      removed, [&](const User& user) { return pagesOf(original, user).contains(u32At(original, entry) - 1); }));
  const size_t overflow = pageHolding(original, users[2].data.substr(users[2].data.size() - 64));  // u3's last
  ASSERT_NE(overflow, pageHolding(original, users[2].data.substr(0, 64)));
  const size_t leaf = *pagesOf(original, users[3]).begin();
  const size_t usersLeaf = rootOf("InternalEids");
  const size_t usersIndex = rootOf("sqlite_autoindex_InternalEids_1");
  const size_t tuidIndex = rootOf("sqlite_autoindex_Enrollments_1");
  const auto zero = [](std::string& file, std::initializer_list<size_t> pages) {
    for (const size_t page : pages) file.replace(page * kPage, kPage, kPage, '\0');
  };
  const struct {
    const char* damage;
    std::function<void(std::string&)> make;
    std::set<size_t> touched;
  } cases[] = {
      {"a free-list entry names u3's overflow page",
       [&](std::string& file) { setU32(file, entry, overflow + 1); },
       {trunk}},
      {"a free-list entry names u4's leaf", [&](std::string& file) { setU32(file, entry, leaf + 1); }, {trunk}},
      {"the schema and the index of template ids zeroed",
       [&](std::string& file) {
         zero(file, {0, tuidIndex});
       },
       {0, tuidIndex}},
      {"the same, and an old copy of the users' leaf, with the removed users, after the file",
       [&](std::string& file) {
         zero(file, {0, tuidIndex});
         file += enrolled.substr(usersLeaf * kPage, kPage);
       },
       {0, tuidIndex}},
      {"the free list emptied, the users' table and both indexes zeroed",
       [&](std::string& file) {
         setU32(file, 32, 0);
         setU32(file, 36, 0);
         zero(file, {usersLeaf, usersIndex, tuidIndex});
       },
       {0, usersLeaf, usersIndex, tuidIndex}},
  };
  for (const auto& [damage, make, touched] : cases) {
    SCOPED_TRACE(damage);
    restore(original);
    std::string damaged = original;
    make(damaged);
    expectIntactUsersCarried(original, damaged, users, touched);
    EXPECT_EQ(carried().size(), users.size());
  }
}

// 2,000 pages of rows of the users' shape after the file, which the header counts, and the users' index zeroed, in a
// file whose free list lists nothing and in one whose list reads whole: no user comes of them, and the new file is no
// larger than the sound one.
TEST_F(TreeDamage, AFloodOfRowsThatNoEnrollmentNamesWritesNothing) {
  std::vector<User> users = enrollUsers(32);
  const size_t usersIndex = rootOf("sqlite_autoindex_InternalEids_1");
  const std::string empty = test::readFile(path_);
  query(path_, "PRAGMA foreign_keys = ON; DELETE FROM InternalEids WHERE EID = CAST('u32' AS BLOB)");
  const std::string listing = test::readFile(path_);
  ASSERT_NE(u32At(listing, 32), 0U);
  // One leaf of records of one 3-byte blob each, none of them a user's.
  uint32_t next = 0;
  const auto floodLeaf = [&] {
    std::string leaf(kPage, '\0');
    leaf[0] = 0x0D;
    size_t end = kPage;
    uint16_t cells = 0;
    while (true) {
      const uint32_t n = next + cells;
      const std::string cell = {0x05,
                                static_cast<char>(0x80 | (n >> 14)),
                                static_cast<char>(0x80 | ((n >> 7) & 0x7F)),
                                static_cast<char>(n & 0x7F),
                                0x02,
                                0x12,
                                static_cast<char>(n >> 16),
                                static_cast<char>(n >> 8),
                                static_cast<char>(n)};
      if (end - cell.size() < 8 + 2 * (cells + 1U)) break;
      end -= cell.size();
      leaf.replace(end, cell.size(), cell);
      leaf[8 + 2 * cells] = static_cast<char>(end >> 8);
      leaf[9 + 2 * cells] = static_cast<char>(end);
      ++cells;
    }
    next += cells;
    leaf[3] = static_cast<char>(cells >> 8);
    leaf[4] = static_cast<char>(cells);
    leaf[5] = static_cast<char>(end >> 8);
    leaf[6] = static_cast<char>(end);
    return leaf;
  };
  std::string flood;
  for (int page = 0; page < 2000; ++page) flood += floodLeaf();
  ASSERT_GT(next, 600'000U);
  for (const auto& [list, base] : {std::pair{"lists nothing", &empty}, std::pair{"reads whole", &listing}}) {
    SCOPED_TRACE(std::string{"the free list "} + list);
    const std::vector<User> kept(users.begin(), users.end() - (base == &listing ? 1 : 0));
    restore(*base);
    std::string damaged = *base + flood;
    setU32(damaged, 28, static_cast<uint32_t>(damaged.size() / kPage));
    damaged.replace(usersIndex * kPage, kPage, kPage, '\0');
    expectIntactUsersCarried(*base, damaged, kept, {usersIndex});
    EXPECT_EQ(carried().size(), kept.size());
    EXPECT_LE(std::filesystem::file_size(path_), base->size());
  }
}

// The enrollments' tree loses its root, and 30 leaves after the file hold 240 cells that each lead into a live user's
// overflow chain, as long as it, with a record that reads whole but that the index of template ids does not list: every
// user is still carried, however many such cells there are.
TEST_F(TreeDamage, CellsThatLeadIntoLiveChainsCostNoLiveRow) {
  const std::vector<User> users = enrollUsers(32, [](int) { return 30000; });
  const std::string original = test::readFile(path_);
  const size_t root = rootOf("Enrollments");
  ASSERT_EQ(original[root * kPage], 0x05) << "the enrollments' tree has no interior root";
  constexpr uint32_t kLocal = 489;  // as in a cell that keeps the least in its page, so that eight fit one
  std::string damaged = original;
  damaged.replace(root * kPage, kPage, kPage, '\0');
  std::vector<std::vector<size_t>> chains;
  for (const User& user : users) {
    chains.push_back(chainOf(original, user));
    ASSERT_GE(chains.back().size(), 3U);
  }
  uint32_t rowId = 1000;  // above the users', so that these come first
  for (int page = 0; page < 30; ++page) {
    std::string leaf(kPage, '\0');
    leaf[0] = 0x0D;
    size_t offset = kPage;
    for (uint32_t cell = 0; cell < 8; ++cell, ++rowId) {
      const User& user = users[rowId % users.size()];
      const std::vector<size_t>& chain = chains[rowId % users.size()];
      const auto payload = static_cast<uint32_t>(kLocal + (chain.size() - 1) * (kPage - 4));
      // The record of an enrollment of the user's ids, and data to the payload's end: a header of 7 bytes.
      const auto data = static_cast<uint32_t>(payload - 7 - user.tuid.size() - user.eid.size() - 1);
      std::string record = std::string{7, static_cast<char>(12 + 2 * user.tuid.size()),
                                       static_cast<char>(12 + 2 * user.eid.size()), 14} +
                           varint(12 + 2 * data) + user.tuid + user.eid + "1";
      ASSERT_EQ(record.size(), 7 + user.tuid.size() + user.eid.size() + 1);
      record.resize(kLocal, '\xFF');
      std::string bytes = varint(payload) + varint(rowId) + record;
      bytes.resize(bytes.size() + 4);
      setU32(bytes, bytes.size() - 4, static_cast<uint32_t>(chain[1] + 1));
      offset -= bytes.size();
      leaf.replace(offset, bytes.size(), bytes);
      leaf[8 + 2 * cell] = static_cast<char>(offset >> 8);
      leaf[9 + 2 * cell] = static_cast<char>(offset);
    }
    leaf[4] = 8;
    leaf[5] = static_cast<char>(offset >> 8);
    leaf[6] = static_cast<char>(offset);
    damaged += leaf;
  }
  test::writeFile(path_, damaged);
  const auto rows = carried();
  for (const User& user : users) {
    EXPECT_TRUE(rows.contains(user.eid) && rows.at(user.eid).starts_with(user.row())) << user.eid << " is lost";
  }
  EXPECT_EQ(rows.size(), users.size());
}

// A page that two chains claim is a second reference to it, as SQLite's own check says. Cells of the user
// properties' tree, each in place of a small property of u1, claim the payload of u4's large property and lead into
// its overflow chain, under u1 and an id of their own: none of them comes back as a property of u1's that was never
// set, u4's comes back whole, as its index names it, and the chain is read for it alone, whatever the number of cells.
TEST_F(TreeDamage, APageThatTwoChainsClaimIsReadForTheRowThatItsIndexNames) {
  constexpr int kCells = 24;
  // A record of 41,117 bytes, whose cell keeps the least that a cell can in its page, 489 bytes, so that it fits in
  // place of a small one.
  constexpr size_t kLarge = 41108;
  const std::vector<User> users = enrollUsers(4);
  const std::string u1 = users[0].eid;
  const std::string large = "large:" + std::string(kLarge - 6, 'L');
  qebStorage_t* db = open();
  for (int i = 0; i < kCells; ++i) {
    const std::string small = "small-" + std::to_string(i) + ":" + std::string(700, 's');
    ASSERT_EQ(qebStgSetEnrollmentProperty(db, ptr(blobOf(u1)), ptr(blobOf(propertyId(100 + i))), ptr(blobOf(small))),
              kOk);
  }
  ASSERT_EQ(qebStgSetEnrollmentProperty(db, ptr(blobOf(users[3].eid)), ptr(blobOf(propertyId(16))), ptr(blobOf(large))),
            kOk);
  ASSERT_EQ(qebStgClose(db), kOk);
  const std::string original = test::readFile(path_);

  const Cell target = cellHolding(original, original.find("large:"));
  ASSERT_GT(target.payload, kPage) << "u4's property does not overflow";
  std::string damaged = original;
  for (int i = 0; i < kCells; ++i) {
    const Cell small = cellHolding(original, original.find("small-" + std::to_string(i) + ":"));
    // The large one's cell, with the small one's row id, and u1 and an id of 30 and on in its record.
    std::string local = original.substr(target.local, target.localSize);
    const auto header = static_cast<size_t>(local[0]);
    local.replace(header, u1.size(), u1);
    local[header + u1.size()] = static_cast<char>(30 + i);
    const std::string cell =
        varint(target.payload) + varint(small.rowId) + local + original.substr(target.local + target.localSize, 4);
    ASSERT_LE(cell.size(), small.size);
    damaged.replace(small.at, cell.size(), cell);
  }
  test::writeFile(path_, damaged);
  const auto rows = carried();
  EXPECT_EQ(rows.size(), users.size());
  db = open();
  for (int i = 0; i < kCells; ++i) {
    qebBlobData_s value{};
    const qebResult_t result =
        qebStgGetEnrollmentProperty(db, ptr(blobOf(u1)), ptr(blobOf(propertyId(30 + i))), &value);
    EXPECT_EQ(result, kNone) << "u1 has a property " << 30 + i << " of " << (result == kOk ? take(value).size() : 0)
                             << " bytes";
  }
  qebBlobData_s value{};
  ASSERT_EQ(qebStgGetEnrollmentProperty(db, ptr(blobOf(users[3].eid)), ptr(blobOf(propertyId(16))), &value), kOk);
  EXPECT_TRUE(take(value) == large);
  EXPECT_EQ(qebStgClose(db), kOk);
}

}  // namespace
