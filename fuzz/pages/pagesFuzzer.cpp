// A database file as an open meets it: checked, recovered page by page where it is damaged, and listed. What the open
// leaves at the file's name, recovered or not, the next open takes as it is and lists alike.
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/support/target.h"
#include "pal/os/palFile.h"
#include "qebStg/qebStg.h"

namespace fuzz {
namespace {

constexpr char kFolder[] = "/data/quillmar";
constexpr char kPath[] = "/data/quillmar/template.db";

std::string shown(const qebBlobData_s& blob) {
  return blob.pData != nullptr ? std::string(blob.pData, blob.pData + blob.length) : "(null)";
}

// Each enrollment that a list gives, or why there is none.
std::vector<std::string> listAll(void* module) {
  qebStorage_t* db = nullptr;
  if (const qebResult_t result = qebStgOpen(module, nullptr, &db); result != QEB_RESULT_OK) {
    return {"open: " + std::to_string(result)};
  }
  std::vector<std::string> rows;
  qebBlobData_s eid{}, data{}, finger{}, tuid{};
  qebResult_t result = qebStgGetFirstEnrollment(db, &eid, &data, &finger, &tuid);
  for (; result == QEB_RESULT_OK; result = qebStgGetNextEnrollment(db, &eid, &data, &finger, &tuid)) {
    rows.push_back(shown(tuid) + " " + shown(eid) + " " + shown(finger) + " " + shown(data));
    for (qebBlobData_s* blob : {&eid, &data, &finger, &tuid}) {
      readAll(blob->pData, blob->length);
      qebStgFree(blob->pData);
      *blob = {};
    }
  }
  if (result != QEB_RESULT_GEN_NO_MORE_ENTRIES) rows.push_back("list: " + std::to_string(result));
  EXPECT_OK(qebStgClose(db));
  return rows;
}

// The files beside the database: kept copies of damaged or other files among them.
size_t filesBeside() {
  const pal::NativePath folder{kFolder};
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator{folder.c_str()}, {}));
}

}  // namespace

void run(pal::Bytes input) {
  const Outside<test::HostTest> phone;
  void* module = nullptr;
  ASSERT_OK(qebStgModuleInit(&module));
  test::writeFile(kPath, textOf(input));
  const std::vector<std::string> first = listAll(module);
  const size_t files = filesBeside();
  EXPECT_EQ(listAll(module), first);
  EXPECT_EQ(filesBeside(), files) << "the second open did not take the file as the first left it";
  EXPECT_OK(qebStgModuleUninit(module));
}

}  // namespace fuzz
