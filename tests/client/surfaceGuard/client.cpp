#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "tests/client/surfaceGuard/client.h"

namespace guard {

namespace {

constexpr uint32_t kFinger = 5;

}  // namespace

void Root::SetUp() {
  char folder[] = "/tmp/surface-guard-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  path_ = folder;
  setenv("JOX_HOST_ROOT", folder, 1);
  setenv("JOX_SIM_SCENE", (path_ + "/scene").c_str(), 1);
  // A call that does not refuse and captures then ends, rather than waiting for ever.
  offerFinger(kFinger);
  ASSERT_NE(library(), nullptr) << dlerror();
}

// The files of a run that failed are kept, for its log.
void Root::TearDown() {
  if (testing::UnitTest::GetInstance()->Passed()) std::filesystem::remove_all(path_);
}

void Root::offerFinger(uint32_t seed) const {
  std::ofstream{path_ + "/scene"} << "touches 200\nfinger " << seed << "\n";
}

}  // namespace guard

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  guard::gRoot = new guard::Root;
  testing::AddGlobalTestEnvironment(guard::gRoot);
  return RUN_ALL_TESTS();
}
