/*
 * A container of calibration results is filled through setters, blobs, the compact form, the old
 * word format and stored settings, then exported so that whole byte images can be compared.
 * Comparing everything also shows what a call should have left alone. Each block keeps chosen
 * values beside defaults, and the exports differ in which of them they give. The last test needs
 * no container: it applies an override file to plain arrays.
 */
#include "scs/calibration/calResults.h"

#include <numeric>

#include "pal/os/palOwners.h"
#include "pal/os/palSettings.h"
#include "tests/support/hostTest.h"

namespace test {
namespace {

using Container = pal::Handle<calResults_t*, calResultsContainerUnInit>;

class CalResults : public HostTest {
 protected:
  static Container create(const calDefaults_t* defaults = nullptr) {
    // These two numbers return in the names of the settings, as in SO24_SS25_CF2, which the tests
    // store before they create the container.
    const calResultsConfig_t config{.soClock = 24, .swipeSpeed = 25};
    Container results;
    EXPECT_OK(calResultsContainerInit(1, &config, defaults, results.out()));
    return results;
  }

  // The getters differ in the type of their length, 16 or 32 bits, hence the template. The first
  // call, without a buffer, only asks for the length.
  template <typename Length>
  static ByteVector exported(const Container& results, qebResult_t (*get)(calResults_t*, Length*, uint8_t*)) {
    Length length = 0;
    EXPECT_OK(get(results.get(), &length, nullptr));
    ByteVector bytes(length);
    EXPECT_OK(get(results.get(), &length, bytes.data()));
    return bytes;
  }

  static qebResult_t import(const Container& results, qebResult_t (*set)(calResults_t*, uint32_t, const uint8_t*),
                            const std::string& hex) {
    const ByteVector bytes = fromHex(hex);
    return set(results.get(), bytes.size(), bytes.data());
  }
};

TEST_F(CalResults, DefaultsOverridesAndFlagsLandInTheirBlocks) {
  // Wider than the 16-bit field on purpose: only 0x1234 arrives, as the bytes 34 12 in the
  // defaults.
  ASSERT_OK(palSetPersistentDataLongValue(pal::kKeyCal, "SO24_SS25_CF2", 0x11234));
  ASSERT_OK(palSetPersistentDataLongValue(pal::kKeyCal, "SO24_SS25_PGA_GAIN_Z1", 0x77));
  ASSERT_OK(palSetPersistentDataLongValue(pal::kKeyCal, "commdetLNA1B", 0x45));
  ByteVector values(16);
  std::iota(values.begin(), values.end(), 0xD0);
  const calDefaults_t defaults{{values.data(), nullptr, nullptr, values.data()}};
  const Container results = create(&defaults);

  ASSERT_OK(calResultsSetByte(results.get(), CAL_BLOCK_COMMDET, CAL_BYTE_LNA1B_PRI, 0x40));
  ASSERT_OK(calResultsSetByte(results.get(), CAL_BLOCK_COMMDET, CAL_BYTE_VGAA_PRI, 0x41));
  ASSERT_OK(calResultsSetByte(results.get(), CAL_BLOCK_COMMDET, CAL_BYTE_GAIN_TABLE_INDEX_SEC, 0x42));
  // This word lands in the first block of the export, as the bytes 02 01 near its end.
  ASSERT_OK(calResultsSetWord(results.get(), 2, CAL_WORD_ALGORITHM, 0x0102));
  ASSERT_OK(calResultsSetFlag(results.get(), CAL_BLOCK_COMMDET, CAL_FLAG_CF2_HALF_STEP));
  ASSERT_OK(calResultsSetByte(results.get(), CAL_BLOCK_PGA_GAIN, CAL_BYTE_PGA_GAIN_PRI, 9));
  ASSERT_OK(calResultsSetFlag(results.get(), CAL_BLOCK_PGA_GAIN, CAL_FLAG_IS_OVERRIDDEN));

  const std::string chosen = "00000000 00004000 00000000 41000000";
  const std::string byDefault = "d0d13412 d4d5d6d7 d8d9dadb dcdddedf";
  // The length in each block counts what follows it: 0x3e is 62 = 8 + 3 x 16 + 6, and 0x0e is 14 =
  // 8 + 3 x 2. The three groups are the chosen values, the defaults, and the chosen ones with
  // overrides applied: 0x45 replaces both LNA1B bytes there, while the chosen 0x41 is carried
  // over.
  EXPECT_EQ(exported(results, calResultsGetAsBlob),
            fromHex("0100 3e000000 0000000000000000" + chosen + byDefault + "00000000 00004545 00000000 41000000" +
                    "0800 0201 00 42" + "0200 0e000000 0000000002000000 0900 d077 0909"));
  EXPECT_EQ(exported(results, calResultsGetCalibrationDataBlob), fromHex(chosen + byDefault + "00000000"));
  // The low bits of a lead byte give the number of bytes after it: 10 stands before sixteen, 62
  // before two.
  EXPECT_EQ(exported(results, calResultsGetCompactResults), fromHex("10" + chosen + "62 0909"));

  ASSERT_OK(calResultsDeleteBlock(results.get(), CAL_BLOCK_PGA_GAIN));
  // The import makes the deleted block anew, with its defaults d0 77 back in place. The compact
  // form then gives those and not the imported 01 02.
  ASSERT_OK(import(results, calResultsSetFromCompactResults, "62 0102"));
  ASSERT_OK(calResultsSetFlag(results.get(), CAL_BLOCK_COMMDET, CAL_FLAG_IS_DEFAULT));
  EXPECT_EQ(exported(results, calResultsGetCompactResults), fromHex("10" + byDefault + "62 d077"));
}

TEST_F(CalResults, BadIdsAndShortBlocksChangeNothing) {
  const Container results = create();
  // The first block ends after eight bytes and so has none of its values, the second is whole, and
  // the third is of a kind that the other tests do not use. All three must come out again
  // unchanged.
  const std::string blob =
      "0100 08000000 0000000000000000 0200 0e000000 0000000000000000 010203040506 0700 02000000 0000";
  ASSERT_OK(import(results, calResultsSetFromBlob, blob));
  calResults_t* handle = results.get();
  uint32_t number = 0;
  uint16_t length = 0;
  // The whole list is evaluated before the first check, so the calls run one after another on the
  // same container.
  for (const qebResult_t result :
       {calResultsSetByte(handle, CAL_BLOCK_COMMDET, 0, 1),
        calResultsSetWord(handle, CAL_BLOCK_PGA_GAIN, CAL_WORD_ALGORITHM, 1),
        calResultsSetFlag(handle, CAL_BLOCK_COMMDET, CAL_FLAG_INVERT_IMAGE),
        calResultsSetFlag(handle, CAL_BLOCK_PGA_GAIN, 3), calResultsSetFlag(handle, CAL_BLOCK_COMMDET, 7),
        calResultsSetByte(handle, CAL_BLOCK_PGA_GAIN, 0, 1), calResultsSetWord(handle, CAL_BLOCK_PGA_GAIN, 3, 1),
        calResultsSetGetPrintStatus(handle, 1), calResultsGetGetPrintStatus(handle, &number),
        calResultsGetCompactResults(handle, &number, nullptr),
        calResultsGetCalibrationDataBlob(handle, &length, nullptr),
        import(results, calResultsSetFromCompactResults, "67 ffffffffffffff"),
        import(results, calResultsSetFromCompactResults, "62 ff"),
        import(results, calResultsSetFromCompactResults, "21 ff")}) {
    EXPECT_EQ(result, QEB_RESULT_GEN_BAD_PARAM);
  }
  EXPECT_EQ(calResultsSetWord(handle, 3, CAL_WORD_STATUS, 1), QEB_RESULT_GEN_NULL_POINTER);
  EXPECT_EQ(exported(results, calResultsGetAsBlob), fromHex(blob));
}

TEST_F(CalResults, TheOldFormatKeepsAllButTheCoefficients) {
  const Container results = create();
  calResultsOldFormat_t old{};
  EXPECT_EQ(calResultsGetResultsInOldFormat(results.get(), &old), QEB_RESULT_GEN_OBJECT_DOESNT_EXIST);

  uint32_t words[] = {0x2ABC'D633, 0x0007'7105, 0};
  old = {0, 99, words, 3};
  // The call reports a failure, yet what it has read stays in force, as the exports below show.
  EXPECT_EQ(calResultsSetResultsFromOldFormat(results.get(), &old), QEB_RESULT_GEN_BAD_PARAM);
  EXPECT_EQ(exported(results, calResultsGetCompactResults), fromHex("10 0a000b00 000000000000000000000000 62 0000"));
  ASSERT_OK(calResultsGetResultsInOldFormat(results.get(), &old));
  // The digits A and B of the first word, which the compact form shows as 0a and 0b, come back as
  // zeros, and the zero word is gone. The buffer takes over the array that the getter put in place
  // of the local one.
  EXPECT_THAT(pal::Buffer<uint32_t>::adopt(old.pResults, old.numResults).span(),
              testing::ElementsAre(0x200C'D633, 0x7'7105));
  EXPECT_EQ(std::tuple(old.isDefault, old.getPrintStatus), std::tuple(1U, 99U));
}

TEST_F(CalResults, AreSavedAsNamedValuesThatThisPlatformCannotLoad) {
  const Container results = create();
  ASSERT_OK(import(results, calResultsSetFromCompactResults, "06 3412 0000 0007 62 0809"));
  ASSERT_OK(calResultsSetFlag(results.get(), CAL_BLOCK_COMMDET, CAL_FLAG_CF_ADJUSTED));
  ASSERT_OK(calResultsSaveCalDataToPersistentStorage(results.get(), "Root"));
  const auto stored = [](const std::string& key, const char* name) {
    // The fallback 0xDEAD keeps a missing value from passing as a stored zero.
    return pal::Setting{("Root\\LastCal\\" + key).c_str(), name, 0xDEAD}.read();
  };
  EXPECT_EQ(stored("CommDet\\Chosen", "CF1"), 0x1234U);
  EXPECT_EQ(stored("CommDet\\Chosen", "Lna1aSec"), 7U);
  EXPECT_EQ(stored("CommDet", "CFAdgusted"), 1U);
  EXPECT_EQ(stored("PgaGain\\Chosen", "GainSec"), 9U);
  EXPECT_EQ(stored("PgaGain\\Default", "GainSec"), 0U);

  const Container fresh = create();
  // Loading succeeds but brings nothing back, so the container stays empty.
  ASSERT_OK(calResultsLoadLastCalDataFromPersistentStorage(fresh.get(), "Root"));
  EXPECT_EQ(exported(fresh, calResultsGetCompactResults), ByteVector{});
}

TEST_F(CalResults, TheOverrideFileReplacesValuesByReceiverAndSkipsNonsense) {
  std::string manyColumns;
  for (int i = 0; i < 400; ++i) manyColumns += ",[3]";
  writeFile("/data/quillmar/Overrides.txt",
            "[lna],[1]\n[rxmap],[7],[8],[114],[9],[10],[11]\r\n[other],[1],[1]\n"
            "[lna],[20],[255],[21],[" +
                std::string(120, '1') + "]'[0x16],[x]" + manyColumns + "\n");
  ByteVector receivers{7, 8, 200, 9, 10, 11, 7};
  receivers.resize(SCS_OVERRIDE_RECEIVERS);
  ByteVector values(SCS_OVERRIDE_RECEIVERS, 128);
  // Receiver 7 gets 20 in both of its places and receiver 10 gets 0x16, although a quote instead
  // of a comma precedes it. The rest keep 128: 255, the overlong number and x are not taken, 200
  // is not in the map, and the columns beyond the map have no receiver. The lna row ahead of the
  // map has no effect either.
  ByteVector expected{20, 128, 128, 128, 0x16, 128, 20};
  expected.resize(SCS_OVERRIDE_RECEIVERS, 128);
  scsPelloryReadOverrideBlobValues("lna", values.data(), receivers.data());
  EXPECT_EQ(values, expected);
}

}  // namespace
}  // namespace test
