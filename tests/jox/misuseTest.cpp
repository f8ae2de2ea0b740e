// A client of the core that stops it in the wrong order. Nothing that it does reads or writes freed memory.
#include "tests/support/core/coreTest.h"

namespace test {
namespace {

using Misuse = CoreTest;

// The module's sensor services are what an open device reaches its sensor through: stopping the module under it is
// refused, and the device goes on working until it is closed.
TEST_F(Misuse, TheModuleIsNotStoppedWhileADeviceIsOpen) {
  ASSERT_NO_FATAL_FAILURE(start(sim::model("area")));
  EXPECT_EQ(joxUninitialize(), QEB_RESULT_GEN_BUSY);
  EXPECT_OK(joxDeviceGetState(device_));
  EXPECT_OK(initialize()) << "the sensor is still spoken to";

  const joxInitParams_t params{};
  EXPECT_OK(joxInitialize(&params)) << "a start of the started module only provisions";
  EXPECT_OK(joxDeviceGetState(device_));

  ASSERT_OK(joxDeviceClose(std::exchange(device_, nullptr), 0));
  EXPECT_OK(joxUninitialize());
  EXPECT_OK(joxUninitialize()) << "stopped already";
  joxDevice_t* device = nullptr;
  const Blob node = "/dev/hwnspi";
  EXPECT_EQ(joxDeviceOpen(&device, &node), QEB_RESULT_GEN_NULL_POINTER);
}

}  // namespace
}  // namespace test
