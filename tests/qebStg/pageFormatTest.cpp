// The recovery reads a damaged file by what its pages bear out, not by a field that they contradict: the page size and
// the bytes reserved at the end of each page, from the file's header, and the overflow pages that a leaf's cells lead
// to. The oracle is the file as it was: the users whose own pages are intact are listed again after an open.
#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "pal/os/palFile.h"
#include "qebStg/qebStg.h"
#include "tests/support/hostTest.h"
#include "tests/support/leafCells/leafCells.h"

namespace {

using test::varint;

constexpr qebResult_t kOk = QEB_RESULT_OK;
constexpr size_t kPage = 4096;
constexpr size_t kTreeHeader = 8;  // of a leaf: type, first freeblock, cell count, content start, fragments

qebBlobData_s blobOf(const std::string& bytes) {
  return {static_cast<uint32_t>(bytes.size()), reinterpret_cast<uint8_t*>(const_cast<char*>(bytes.data()))};
}

void setU16(std::string& file, size_t at, uint32_t value) {
  file[at] = static_cast<char>(value >> 8);
  file[at + 1] = static_cast<char>(value);
}

void setU32(std::string& file, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) file[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

struct User {
  std::string eid;
  std::string data;
};

class HeaderClaims : public test::HostTest {
 protected:
  void SetUp() override { ASSERT_EQ(qebStgModuleInit(&module_), kOk); }
  void TearDown() override { EXPECT_EQ(qebStgModuleUninit(module_), kOk); }

  // Enrollment data of `size` bytes that no other user's share; a size beyond a page spills into overflow pages.
  static User userOf(int n, size_t size) {
    std::string data(size, '\0');
    uint32_t state = 2654435761U * static_cast<uint32_t>(n);
    for (char& byte : data) {
      state = state * 1103515245U + 12345U;
      byte = static_cast<char>(state >> 24);
    }
    return {"u" + std::to_string(n), data};
  }

  // Writes the users in order, and gives the file.
  std::string enrollAll(const std::vector<User>& users) {
    qebStorage_t* db = nullptr;
    EXPECT_EQ(qebStgOpen(module_, nullptr, &db), kOk);
    const std::string finger = "1";
    for (const User& user : users) {
      const std::string tuid = "t" + user.eid;
      EXPECT_EQ(qebStgAddEnrollment(db, ptr(blobOf(user.eid)), ptr(blobOf(finger)), ptr(blobOf(user.data)),
                                    ptr(blobOf(tuid))),
                kOk);
    }
    EXPECT_EQ(qebStgClose(db), kOk);
    return test::readFile(path_);
  }

  // The users that an open of `file` lists, each with its data as it was written.
  std::set<std::string> listed(const std::string& file, const std::vector<User>& users) {
    test::writeFile(path_, file);
    qebStorage_t* db = nullptr;
    if (qebStgOpen(module_, nullptr, &db) != kOk) return {"the database does not open"};
    std::set<std::string> found;
    qebBlobData_s eid{}, data{}, finger{}, tuid{};
    qebResult_t result = qebStgGetFirstEnrollment(db, &eid, &data, &finger, &tuid);
    for (; result == kOk; result = qebStgGetNextEnrollment(db, &eid, &data, &finger, &tuid)) {
      const std::string user(eid.pData, eid.pData + eid.length);
      const std::string bytes(data.pData, data.pData + data.length);
      const bool same = std::ranges::any_of(users, [&](const User& u) { return u.eid == user && u.data == bytes; });
      found.insert(same ? user : user + " changed");
      for (qebBlobData_s* blob : {&eid, &data, &finger, &tuid}) qebStgFree(blob->pData);
    }
    EXPECT_EQ(result, QEB_RESULT_GEN_NO_MORE_ENTRIES);
    EXPECT_EQ(qebStgClose(db), kOk);
    return found;
  }

  static std::set<std::string> eidsOf(const std::vector<User>& users) {
    std::set<std::string> eids;
    for (const User& user : users) eids.insert(user.eid);
    return eids;
  }

  // The pages of a user's data in the order of its bytes: its leaf, then its overflow pages. Every page holds more than
  // the step of the search.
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

  static qebBlobData_s* ptr(qebBlobData_s blob) {
    static thread_local qebBlobData_s slots[8];
    static thread_local int next = 0;
    qebBlobData_s* slot = &slots[next++ % 8];
    *slot = blob;
    return slot;
  }

  const std::string path_ = pal::NativePath{"/data/quillmar/template.db"}.c_str();
  void* module_ = nullptr;
};

// Each user on a leaf of its own, its cell at the very end of the page, where no byte is reserved, and at the end of a
// page of the header's size and no other.
TEST_F(HeaderClaims, HeaderFieldsThatTheLeavesContradictAreNotFollowed) {
  std::vector<User> users;
  for (int n = 1; n <= 8; ++n) users.push_back(userOf(n, 3000));
  const std::string original = enrollAll(users);
  constexpr size_t kPageSizeField = 16;  // u16, 1 for 65536
  constexpr size_t kReservedField = 20;  // u8
  const struct {
    const char* claim;
    size_t at;
    size_t width;
    uint32_t value;
  } cases[] = {
      {"1 byte reserved", kReservedField, 1, 1},        {"8 bytes reserved", kReservedField, 1, 8},
      {"255 bytes reserved", kReservedField, 1, 255},   {"pages of 1024 bytes", kPageSizeField, 2, 1024},
      {"pages of 8192 bytes", kPageSizeField, 2, 8192}, {"pages of 65536 bytes", kPageSizeField, 2, 1},
  };
  for (const auto& [claim, at, width, value] : cases) {
    SCOPED_TRACE(std::string{"the header says "} + claim);
    std::string damaged = original;
    for (size_t i = 0; i < width; ++i) damaged[at + i] = static_cast<char>(value >> (8 * (width - 1 - i)));
    EXPECT_EQ(listed(damaged, users), eidsOf(users));
  }
}

// One user's overflow pages are written over with page headers every 512 bytes, more than the file has tree pages: a
// vote of the pages alone would take the file for one of 512-byte pages.
TEST_F(HeaderClaims, PagesCraftedToVoteForAnotherSizeLoseToASoundHeader) {
  std::vector<User> users{userOf(1, 3000), userOf(2, 60000)};
  for (int n = 3; n <= 8; ++n) users.push_back(userOf(n, 3000));
  const std::string original = enrollAll(users);
  const std::vector<size_t> chain = chainOf(original, users[1]);
  ASSERT_GT(chain.size(), 10U);

  std::string damaged = original;
  const std::string fake = {0x0D, 0, 0, 0, 0, 0x02, 0, 0};  // an empty leaf of 512 bytes
  for (size_t page = 1; page < chain.size(); ++page) {
    for (size_t at = 0; at < kPage; at += 512) damaged.replace(chain[page] * kPage + at, fake.size(), fake);
  }
  std::vector<User> intact = users;
  intact.erase(intact.begin() + 1);
  EXPECT_EQ(listed(damaged, users), eidsOf(intact));
}

// The first user's leaf is written over with cells whose payloads all lead through that user's overflow pages: as
// many pointers to one cell as fit, or as many cells as fit. The later users each have an overflow page of their own.
TEST_F(HeaderClaims, CellsThatLeadThroughOneChainCostOnlyTheirOwnRows) {
  std::vector<User> users{userOf(1, 300000)};
  for (int n = 2; n <= 9; ++n) users.push_back(userOf(n, 6000));
  const std::string original = enrollAll(users);
  const std::vector<size_t> chain = chainOf(original, users[0]);
  ASSERT_GE(chain.size(), 70U);

  // A payload whose spill leaves 489 bytes in the page, the least that a cell keeps, so that most cells fit.
  constexpr uint32_t kLocal = 489;
  const auto payload = static_cast<uint32_t>(kLocal + (chain.size() - 1) * (kPage - 4));
  const auto cellOf = [&](uint32_t rowId) {
    std::string cell = varint(payload) + varint(rowId) + original.substr(chain[0] * kPage + 1000, kLocal);
    cell.resize(cell.size() + 4);
    setU32(cell, cell.size() - 4, static_cast<uint32_t>(chain[1] + 1));
    return cell;
  };
  // The users whose leaf is not the first user's.
  std::vector<User> intact;
  std::ranges::copy_if(users, std::back_inserter(intact),
                       [&](const User& user) { return chainOf(original, user)[0] != chain[0]; });
  ASSERT_GE(intact.size(), 7U);

  const struct {
    const char* damage;
    uint32_t cells;
    uint32_t pointers;
  } cases[] = {{"1,795 pointers to one cell", 1, 1795}, {"eight cells", 8, 8}};
  for (const auto& [damage, cells, pointers] : cases) {
    SCOPED_TRACE(damage);
    std::string leaf(kPage, '\0');
    size_t offset = kPage;
    std::vector<size_t> offsets;
    for (uint32_t n = 1; n <= cells; ++n) {
      const std::string cell = cellOf(n);
      offset -= cell.size();
      leaf.replace(offset, cell.size(), cell);
      offsets.push_back(offset);
    }
    ASSERT_GE(offset, kTreeHeader + 2 * pointers);
    leaf[0] = 0x0D;
    setU16(leaf, 3, pointers);
    setU16(leaf, 5, static_cast<uint32_t>(offset));
    for (uint32_t i = 0; i < pointers; ++i) {
      setU16(leaf, kTreeHeader + 2 * i, static_cast<uint32_t>(offsets[std::min<size_t>(i, offsets.size() - 1)]));
    }
    std::string damaged = original;
    damaged.replace(chain[0] * kPage, kPage, leaf);

    EXPECT_EQ(listed(damaged, users), eidsOf(intact));
  }
}

}  // namespace
