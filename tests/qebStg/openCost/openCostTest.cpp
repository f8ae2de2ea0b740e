#include "pal/crypto/palSecureWrap.h"
#include "qebStg/qebStg.h"
#include "qebStg/vfs.h"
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

// The first open that a process makes of a file checks it whole, and the seal of each enrollment under the device's
// keys. Each file is reached from the folder that holds it, as at every later open: a name through /proc, which the
// kernel walks anew at each call, would cost several times what the call itself does. The keys are read once.
TEST_F(OpenCost, AFirstOpenNamesNoFileThroughProcAndReadsTheKeysOnce) {
  void* module = nullptr;
  // Each blob is of a string that outlives the calls given it.
  const auto in = [](std::string& text) {
    return qebBlobData_s{static_cast<uint32_t>(text.size()), reinterpret_cast<uint8_t*>(text.data())};
  };
  std::string user = "user";
  std::string finger = "1";
  std::string templateId = "template";
  std::string plain(64, 't');
  std::string data(pal::wrappedSize(plain.size()), '\0');
  const test::Calls calls = test::countCalls(
      [&] {
        qebStorage_t* storage = nullptr;
        const qebBlobData_s eid = in(user);
        const qebBlobData_s subId = in(finger);
        const qebBlobData_s template_ = in(plain);
        qebBlobData_s enrollment = in(data);
        const qebBlobData_s tuid = in(templateId);
        const bool made = palSecureWrap(&template_, &enrollment, nullptr, nullptr, 0) == QEB_RESULT_OK &&
                          qebStgModuleInit(&module) == QEB_RESULT_OK &&
                          qebStgOpen(module, nullptr, &storage) == QEB_RESULT_OK &&
                          qebStgAddEnrollment(storage, &eid, &subId, &enrollment, &tuid) == QEB_RESULT_OK &&
                          qebStgClose(storage) == QEB_RESULT_OK;
        qebStg::forgetSoundFiles();
        return made;
      },
      [&] { return openAndClose(module); });
  if (!calls.traced) GTEST_SKIP() << "the child cannot be traced here";
  RecordProperty("systemCalls", static_cast<int>(calls.total));
  EXPECT_EQ(calls.namedStartingWith("/proc/"), 0U) << calls.shown();
  const auto keys = calls.opened.find("qlmfpssc");
  EXPECT_EQ(keys != calls.opened.end() ? keys->second : 0U, 1U) << calls.shown();
}

}  // namespace
