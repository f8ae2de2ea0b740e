// Writes the seeds of the page reader's fuzz target into a folder: database files that this library wrote, small
// enough for a fuzzer to turn over. The enrollment data are plain bytes, as the target stores no keys to check them.
//
//   sound         four users, two fingers of one, properties of each kind, data that spill into an overflow page,
//                 and two leaves of enrollments
//   removals      the same, less a user and a finger that the library removed
//   free-rows     users over several leaves, two of them removed without secure deletion, as an older build did: their
//                 leaves lie on the free list with their rows still in them
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "pal/os/palFile.h"
#include "qebStg/fileHeader.h"
#include "qebStg/qebStg.h"
#include "tests/support/hostTest.h"

namespace {

constexpr char kPath[] = "/data/quillmar/template.db";
constexpr uint32_t kPropertyId = 15;  // the first that the library gives its callers

qebBlobData_s blobOf(const std::string& bytes) {
  return {static_cast<uint32_t>(bytes.size()), reinterpret_cast<uint8_t*>(const_cast<char*>(bytes.data()))};
}

std::string dataOf(int user, size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(user * 37 + i * 11 + (i >> 7));
  return data;
}

// An empty phone, as the tests have, with the library loaded.
class Phone : public test::HostTest {
 public:
  Phone() {
    if (qebStgModuleInit(&module_) != QEB_RESULT_OK) throw std::runtime_error{"the library does not load"};
    if (qebStgOpen(module_, nullptr, &db_) != QEB_RESULT_OK) throw std::runtime_error{"the database does not open"};
  }
  ~Phone() override {
    if (db_ != nullptr) qebStgClose(db_);
    qebStgModuleUninit(module_);
  }

  void enroll(int user, const std::string& finger, size_t size) {
    const std::string eid = "user" + std::to_string(user);
    const std::string tuid = eid + "-" + finger;
    const std::string data = dataOf(user, size);
    require(qebStgAddEnrollment(db_, ptr(blobOf(eid)), ptr(blobOf(finger)), ptr(blobOf(data)), ptr(blobOf(tuid))));
    const std::string id(reinterpret_cast<const char*>(&kPropertyId), sizeof kPropertyId);
    if (finger == "1") {
      require(qebStgSetEnrollmentProperty(db_, ptr(blobOf(eid)), ptr(blobOf(id)), ptr(blobOf("name of " + eid))));
    }
    require(qebStgSetTemplateProperty(db_, nullptr, nullptr, ptr(blobOf(tuid)), ptr(blobOf(id)),
                                      ptr(blobOf("made for " + tuid))));
  }
  void setCommon(const std::string& value) {
    const std::string id(reinterpret_cast<const char*>(&kPropertyId), sizeof kPropertyId);
    require(qebStgSetCommonProperty(db_, ptr(blobOf(id)), ptr(blobOf(value))));
  }
  void remove(int user, const std::string& finger) {
    const std::string eid = "user" + std::to_string(user);
    require(qebStgDeleteEnrollment(db_, ptr(blobOf(eid)), ptr(blobOf(finger)), nullptr));
  }
  // As another program would, with SQLite itself and its own settings.
  void removeBehindTheLibrary(const std::string& sql) {
    close();
    sqlite3* other = nullptr;
    const std::string path = pal::NativePath{kPath}.c_str();
    const std::string all = "PRAGMA foreign_keys = ON; PRAGMA secure_delete = OFF; " + sql;
    const bool done = sqlite3_open(path.c_str(), &other) == SQLITE_OK &&
                      sqlite3_exec(other, all.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(other);
    if (!done) throw std::runtime_error{"SQLite refused " + sql};
  }
  // The header's change counter counts the writes that made the file, and so does the field that says for which
  // change the page count stands. Both are set to 1, so that a seed changes only with what the file holds, and is
  // the same at every run.
  void save(const std::filesystem::path& to) {
    close();
    std::filesystem::copy_file(pal::NativePath{kPath}.c_str(), to, std::filesystem::copy_options::overwrite_existing);
    std::fstream file{to, std::ios::binary | std::ios::in | std::ios::out};
    constexpr char kOne[] = {0, 0, 0, 1};  // big-endian
    for (const uint32_t field : {qebStg::fileHeader::kChangeCounter, qebStg::fileHeader::kValidFor}) {
      file.seekp(field);
      file.write(kOne, sizeof kOne);
    }
    if (!file.flush()) throw std::runtime_error{"cannot write " + to.string()};
  }

 private:
  void TestBody() override {}
  static void require(qebResult_t result) {
    if (result != QEB_RESULT_OK) throw std::runtime_error{"the library refused a call: " + std::to_string(result)};
  }
  void close() {
    if (db_ != nullptr) require(qebStgClose(db_));
    db_ = nullptr;
  }
  static qebBlobData_s* ptr(qebBlobData_s blob) {
    static qebBlobData_s slots[8];
    static int next = 0;
    qebBlobData_s* slot = &slots[next++ % 8];
    *slot = blob;
    return slot;
  }

  void* module_ = nullptr;
  qebStorage_t* db_ = nullptr;
};

void fewUsers(Phone& phone) {
  // Two leaves and an interior page.
  phone.enroll(1, "1", 1500);
  phone.enroll(1, "2", 1500);
  phone.enroll(2, "1", 5000);  // an overflow page
  phone.enroll(3, "1", 1500);
  phone.enroll(4, "1", 1500);
  phone.setCommon("common");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  try {
    {
      Phone phone;
      fewUsers(phone);
      phone.save(folder / "sound");
    }
    {
      Phone phone;
      fewUsers(phone);
      phone.remove(1, "2");
      phone.remove(3, "1");
      phone.save(folder / "removals");
    }
    {
      // Two users a leaf: removing both of the last leaf frees it, and then those of the one before. The first two
      // leaves stay, under an interior page.
      Phone phone;
      for (int user = 1; user <= 8; ++user) phone.enroll(user, "1", 1500);
      phone.removeBehindTheLibrary(
          "DELETE FROM InternalEids WHERE EID IN (CAST('user7' AS BLOB), CAST('user8' AS BLOB)); "
          "DELETE FROM InternalEids WHERE EID IN (CAST('user5' AS BLOB), CAST('user6' AS BLOB))");
      phone.save(folder / "free-rows");
    }
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return 1;
  }
  return 0;
}
