/*
 * Checks the byte cursors, the checksums and the tagged-value container against exact bytes and
 * sums. The container tests turn the whole container into hex after each group of changes, so
 * order, lengths and leftovers are all compared at once. Refused calls are followed by a look at
 * the data, to show what they left in place.
 */
#include "pal/os/palChecksum.h"
#include "pal/os/palTagVal.h"
#include "tests/support/hostTest.h"

using test::ByteVector;
using test::fromHex;
using test::toHex;

namespace {

TEST(Bytes, AreWrittenAndReadInBothOrders) {
  uint8_t bytes[12];
  pal::ByteWriter out{bytes};
  // The plain calls put the low byte first and the "be" ones the high byte: 0x0102 becomes 02 01,
  // while 0x070809 stays 07 08 09. The sizes 1 + 2 + 4 + 3 + 2 fill the 12 bytes exactly.
  out.u8(-2).u16(0x0102).u32(0x03040506).u24be(0x070809).u16be(0x0A0B);
  EXPECT_EQ(toHex(out.written()), "fe0201060504030708090a0b");

  pal::ByteReader in{bytes};
  EXPECT_EQ(in.i8(), -2);
  EXPECT_EQ(in.u16(), 0x0102);
  EXPECT_EQ(in.u32(), 0x03040506U);
  EXPECT_EQ(in.u24be(), 0x070809U);
  EXPECT_EQ(in.u16be(), 0x0A0B);
  EXPECT_TRUE(in.ok() && out.ok());
}

TEST(Bytes, AStepPastTheEndFailsTheCursorForGood) {
  uint8_t bytes[3] = {1, 2, 3};
  pal::ByteReader in{bytes};
  // Cut to 32 bits this length would be 1 and fit. Seeking back to the start does not clear the
  // failure, so the read after it gives 0 and not the first byte.
  EXPECT_TRUE(in.bytes(0x100000001).empty());
  in.seek(0);
  EXPECT_EQ(in.u8(), 0);
  EXPECT_FALSE(in.ok());

  // Four bytes do not fit in three, and the single byte after them, which would fit, is not
  // written either.
  EXPECT_FALSE(pal::ByteWriter{bytes}.u32(0).u8(0).ok());
  EXPECT_EQ(toHex(bytes), "010203");
}

TEST(Checksums, AgreeWithThePublishedValuesAndChain) {
  const uint8_t* digits = pal::bytesOf("123456789").data();
  uint32_t sum = 0;
  EXPECT_OK(palCRC32(0, &sum, digits, 4, PAL_CRC_REFLECTED));
  // The first part's sum is the seed of the second, and the result equals that of all nine digits
  // in one call.
  EXPECT_OK(palCRC32(sum, &sum, digits + 4, 5, PAL_CRC_REFLECTED));
  EXPECT_EQ(sum, 0xCBF43926);
  EXPECT_OK(palCRC32(0xFFFFFFFF, &sum, digits, 9, PAL_CRC_MSB_FIRST));
  EXPECT_EQ(sum, 0xFC891918);
  EXPECT_EQ(palCRC32(5, &sum, digits, 9, 2), QEB_RESULT_GEN_BAD_PARAM);
  EXPECT_OK(palAdler32(1, &sum, digits, 9));
  EXPECT_EQ(sum, 0x091E01DEU);

  // Bytes of 0xFF make both running sums grow fastest; unreduced, the second would pass 32 bits
  // well within this length.
  const ByteVector worstCase(100'000, 0xFF);
  EXPECT_OK(palAdler32(1, &sum, worstCase.data(), worstCase.size()));
  EXPECT_EQ(sum, 0x149A302CU);
}

class TagVal : public test::HostTest {
 protected:
  TagVal() { EXPECT_OK(palTagValContainerInit(container.out())); }

  std::string flat() {
    uint32_t length = 0;
    // The call without a buffer only reports the size, which the second call then fills.
    EXPECT_OK(palTagValGetContainerDataAsBlob(container.get(), &length, nullptr));
    ByteVector blob(length);
    EXPECT_OK(palTagValGetContainerDataAsBlob(container.get(), &length, blob.data()));
    return toHex(blob);
  }

  pal::TagValContainer container;
};

TEST_F(TagVal, KeepsItemsInOrderAndActsOnTheOldest) {
  ASSERT_OK(palTagValSetWordProperty(container.get(), 5, 0x1234));
  ASSERT_OK(palTagValSetByteProperty(container.get(), 5, 9));
  ASSERT_OK(palTagValSetBlobDataProperty(container.get(), 0xFFEF, 0, 0, nullptr));
  EXPECT_EQ(palTagValSetByteProperty(container.get(), 0xFFF0, 0), QEB_RESULT_GEN_BAD_PARAM);
  // A record is a two-byte tag, a four-byte length and the data, with low bytes first.
  EXPECT_EQ(flat(),
            "0500020000003412"
            "05000100000009"
            "efff00000000");

  uint32_t word = 0;
  uint8_t byte = 0;
  EXPECT_OK(palTagValGetDwordProperty(container.get(), 5, &word));
  EXPECT_EQ(word, 0x1234U);
  // The lookup stops at the oldest item with tag 5, which has two bytes, though a later one would
  // fit. Deleting tag 5 below likewise removes just that first item.
  EXPECT_EQ(palTagValGetByteProperty(container.get(), 5, &byte), QEB_RESULT_GEN_BAD_PARAM);
  EXPECT_OK(palTagValDeleteProperty(container.get(), 5));
  EXPECT_OK(palTagValDeleteProperty(container.get(), 0xFFEF));
  EXPECT_OK(palTagValSetByteProperty(container.get(), 6, 1));
  EXPECT_EQ(flat(),
            "05000100000009"
            "06000100000001");
}

TEST_F(TagVal, ADamagedBlobKeepsOnlyItsWholeRecords) {
  // In turn: a header cut short, a length of 2 with one byte left, a length that wraps to 2 in 32
  // bits once the 6 header bytes are added, and a tag past the highest accepted.
  for (const char* tail : {"020000", "0200 02000000 01", "0200 fcffffff 01", "f0ff 00000000"}) {
    ASSERT_OK(palTagValContainerInit(container.out()));
    const ByteVector blob = fromHex(std::string{"0100 01000000 aa"} + tail);
    EXPECT_EQ(palTagValSetBlobAsContainerDataByRef(container.get(), blob.size(), blob.data()),
              QEB_RESULT_GEN_BAD_PARAM);
    EXPECT_EQ(flat(), "010001000000aa") << tail;
  }
}

}  // namespace
