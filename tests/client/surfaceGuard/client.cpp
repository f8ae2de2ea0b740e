#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "tests/client/surfaceGuard/client.h"

namespace guard {

namespace {

constexpr uint32_t kFinger = 5;

}  // namespace

void Root::SetUp() {
  std::string folder = testing::TempDir() + "surface-guard-XXXXXX";
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  path_ = folder;
  setenv("JOX_HOST_ROOT", path_.c_str(), 1);
  setenv("JOX_SIM_SCENE", (path_ + "/scene").c_str(), 1);
  // A call that does not refuse and captures then ends, rather than waiting for ever.
  offerFinger(kFinger);
  ASSERT_NE(library(), nullptr) << dlerror();
}

// The files of a run that failed are kept, for its log.
void Root::TearDown() {
  if (testing::UnitTest::GetInstance()->Passed()) {
    std::filesystem::remove_all(path_);
  } else {
    std::cerr << "The log and the files of this run are in " << path_ << '\n';
  }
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
