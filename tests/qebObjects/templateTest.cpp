/*
 * Checks template objects as they are created from raw bytes, packed, unpacked, cloned, and read
 * back as data or as a digest. The tests start from the same three bytes or from packed bytes
 * written by hand. Results are compared byte for byte, so a change of the packed form or of the
 * block's layout fails here.
 */
#include <jox/qebTemplate.h>

#include <vector>

#include "pal/os/palMemory.h"
#include "qebObjects/qebObjects.h"
#include "tests/support/hostTest.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qebObjects::Template;
using TemplateObject = test::HostTest;

Template abcTemplate() {
  const uint8_t data[] = {'a', 'b', 'c'};
  Template made;
  EXPECT_EQ(qebTemplateCreate(made.out(), sizeof data, data), QEB_RESULT_OK);
  return made;
}

// The blob takes a pointer to bytes that are not const, so the packed bytes come by value and last
// until the call returns.
qebResult_t unpack(Bytes packed, Template& unpacked) {
  const qebBlobData_s blob{static_cast<uint32_t>(packed.size()), packed.data()};
  return qebTemplateUnPack(&blob, unpacked.out());
}

TEST_F(TemplateObject, OnlyTheDataSurviveCloningAndPacking) {
  const Template original = abcTemplate();
  // Neither this 8 nor the 40 set below appears in the bytes expected of the copies.
  original.get()->type = 8;
  uint32_t value = 0;
  ASSERT_EQ(qebTemplateSetFeatures(original.get(), 40), QEB_RESULT_OK);
  ASSERT_EQ(qebTemplateGetFeatures(original.get(), &value), QEB_RESULT_OK);
  EXPECT_EQ(value, 40U);

  qebBlobData_s blob{};
  ASSERT_EQ(qebTemplatePack(original.get(), &blob), QEB_RESULT_OK);
  const Bytes packed(blob.pData, blob.pData + blob.length);
  pal::deallocate(blob.pData);
  EXPECT_EQ(packed, (Bytes{1, 0, 3, 0, 0, 0, 'a', 'b', 'c'}));

  Template unpacked;
  Template clone;
  ASSERT_EQ(unpack(packed, unpacked), QEB_RESULT_OK);
  ASSERT_EQ(qebTemplateClone(original.get(), clone.out()), QEB_RESULT_OK);
  for (qebTemplate_t* copy : {unpacked.get(), clone.get()}) {
    Bytes expected = {'Q', 'T', 'M', 'L', 3, 0, 0, 0, 1, 0, 0, 0, 1};
    // Zeros fill bytes 13 to 143; the data start at 144, and 148 bytes are compared.
    expected.resize(144);
    expected.insert(expected.end(), {'a', 'b', 'c', 0});
    const auto* block = reinterpret_cast<const uint8_t*>(copy);
    EXPECT_EQ(Bytes(block, block + expected.size()), expected);
  }
}

TEST_F(TemplateObject, DamagedPackedDataAreRefused) {
  // The length that wraps, plus the 6 bytes before the data, gives 5 in 32 bits, which would seem
  // to fit in the 7 bytes given.
  const Bytes damaged[] = {
      {1, 0, 3, 0, 0, 0, 'a', 'b'},         // cut short
      {1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 'a'},  // length that wraps
      {1, 0, 0, 0, 0, 0},                   // empty data
      {2, 0, 1, 0, 0, 0, 'a'},              // no data entry
  };
  for (const Bytes& packed : damaged) {
    Template unpacked;
    EXPECT_NE(unpack(packed, unpacked), QEB_RESULT_OK);
    EXPECT_FALSE(unpacked);
  }
}

TEST_F(TemplateObject, DataAndDigestNeedEnoughRoom) {
  const Template made = abcTemplate();
  Bytes out(32);
  EXPECT_EQ(qebTemplateGetData(made.get(), 2, out.data()), QEB_RESULT_GEN_BAD_PARAM);
  EXPECT_EQ(qebTemplateGetData(made.get(), 3, out.data()), QEB_RESULT_OK);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{'a', 'b', 'c', 0}));

  EXPECT_EQ(qebTemplateGetDataSHA256(made.get(), 31, out.data()), QEB_RESULT_GEN_BUFFER_TOO_SMALL);
  EXPECT_EQ(qebTemplateGetDataSHA256(made.get(), 32, out.data()), QEB_RESULT_OK);
  // The SHA-256 of the three bytes alone, without the 0 that follows them in the block.
  EXPECT_EQ(out,
            (Bytes{0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40, 0xde, 0x5d, 0xae, 0x22, 0x23,
                   0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17, 0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad}));
}

}  // namespace
