/*
 * Makes each allocation inside a group of image, event and template calls fail in turn, and checks
 * that a call gives an error exactly when a failure struck it.
 */
#include <functional>

#include "qebObjects/qebObjects.h"
#include "tests/support/hostTest.h"

namespace {

using ObjectsWithoutMemory = test::HostTest;

// The fixture notices whatever a failed call leaves allocated.
TEST_F(ObjectsWithoutMemory, EveryFailedAllocationIsReportedAndLeaksNothing) {
  const uint8_t data[] = {1, 0, 2, 0, 0, 0, 7, 8};  // pixels, or a packed template
  qebObjects::Image image;
  ASSERT_OK(qebImageCreate(image.out(), data, 8, 2, 4, 0, 0, 0));
  image->pIrMetrics = pal::allocate(QEB_IMAGE_IR_METRICS_SIZE);
  uint8_t room[2048];
  qebBlobData_s blob = pal::blobOf(room);
  uint32_t size = 0;

  const std::function<qebResult_t()> calls[] = {
      [&] {
        // Packing has to succeed even with the failure already armed, so only the unpacking may
        // meet it.
        EXPECT_OK(qebImagePack(image.get(), &blob));
        return qebImageUnPack(&blob, qebObjects::Image{}.out());
      },
      [&] {
        const qebResult_t result = qebImageToBitmapBits(image.get(), room, &size);
        return result != QEB_RESULT_OK ? result : qebBitmapBitsToImage(&blob, qebObjects::Image{}.out());
      },
      [&] { return qebEventCreate(qebObjects::Event{}.out(), 1, 0, sizeof data, data); },
      [&] {
        const qebBlobData_s packed = pal::blobOf(data);
        return qebTemplateUnPack(&packed, qebObjects::Template{}.out());
      },
  };
  for (const auto& call : calls) {
    bool struck = true;
    // A call that allocates three times runs four times: n = 1 to 3 strike, n = 4 does not, so
    // that run must succeed and ends the loop.
    for (uint32_t n = 1; struck; ++n) {
      const test::FailingAllocation failure{n};
      const qebResult_t result = call();
      struck = failure.struck();
      EXPECT_EQ(result != QEB_RESULT_OK, struck) << n;
    }
  }
}

}  // namespace
