// The template ids that GetTUIDsList gives, and the sub ids that it takes.
#include "tests/support/service/serviceTest.h"

using namespace qeb;

namespace {

using TemplateList = test::ServiceTest;

constexpr uint64_t kAlice = 1;

// A sub id is a finger's number in four little-endian bytes; any other length names no finger, and is no "none".
TEST_F(TemplateList, NamesOnlyTheFingerOfAWellFormedSubId) {
  start();
  ASSERT_OK(enroll("alice", 1, kAlice));
  const qebBlobData_s alice = pal::blobOf(pal::bytesOf("alice"));
  const uint8_t bytes[] = {1, 0, 0, 0, 0};
  const struct {
    uint32_t length;
    qebResult_t result;
    uint32_t templates;
  } cases[] = {{4, QEB_RESULT_OK, 1},
               {3, QEB_RESULT_GEN_BAD_PARAM, 0},
               {1, QEB_RESULT_GEN_BAD_PARAM, 0},
               {5, QEB_RESULT_GEN_BAD_PARAM, 0}};
  for (const auto& [length, result, templates] : cases) {
    const qebBlobData_s subId{length, const_cast<uint8_t*>(bytes)};
    qebTUIDsListEntry_t list{};
    EXPECT_EQ(service->GetTUIDsList(&alice, &list, &subId), result) << length;
    EXPECT_EQ(+list.count, templates) << length;
    EXPECT_EQ(+list.totalLength, templates * 32) << length;
    EXPECT_EQ(list.tuids == nullptr, templates == 0) << length;
    if (list.tuids != nullptr) {
      EXPECT_OK(service->FreeBuffer(list.tuids));
    }
  }
}

}  // namespace
