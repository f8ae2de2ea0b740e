#include "qebStg/qebStg.h"
#include "tests/support/hostTest.h"
#include "tests/support/systemCalls.h"

namespace {

bool openAndClose(void* module) {
  qebStorage_t* storage = nullptr;
  return qebStgOpen(module, nullptr, &storage) == QEB_RESULT_OK && qebStgClose(storage) == QEB_RESULT_OK;
}

class OpenCost : public test::HostTest {};

// An open after the first, which checked the file, reaches the folders that the first walked to without opening them
// again: its calls are SQLite's own and, beside each of SQLite's path calls, the one status call that tells whether
// the folder held for it has been removed meanwhile.
TEST_F(OpenCost, AnOpenWalksNoFolderAgain) {
  void* module = nullptr;
  const test::Calls calls = test::countCalls(
      [&] {
        if (qebStgModuleInit(&module) != QEB_RESULT_OK || !openAndClose(module)) return false;
        return openAndClose(module);
      },
      [&] { return openAndClose(module); });
  if (!calls.traced) GTEST_SKIP() << "the child cannot be traced here";
  RecordProperty("systemCalls", static_cast<int>(calls.total));
  EXPECT_EQ(calls.walks, 0U) << calls.shown();
  constexpr uint32_t kMostCalls = 260;
  EXPECT_LE(calls.total, kMostCalls) << calls.shown();
}

}  // namespace
