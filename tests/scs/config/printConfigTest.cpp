#include "configTest.h"
#include "dliUtil/scsTimeSlotTable.h"
#include "scs/config/scsConfigReply.h"
#include "scs/moduleData/scsModuleData.h"

namespace test {
namespace {

using Config = pal::Handle<scsPrintConfig_t*, [](scsPrintConfig_t* config) { scsPelloryFreePrintConfig(&config); }>;

class PrintConfig : public ConfigTest {
 protected:
  Config find(uint32_t flexId, uint32_t soClock = 24) {
    Config config;
    EXPECT_OK(scsSensorFindPrintConfiguration(&device_, flexId, soClock, 25, 8, config.out()));
    return config;
  }

  uint32_t item(const scsPrintConfig_t* config, uint32_t id) {
    uint32_t value = 0xDEAD;
    EXPECT_OK(scsSensorGetUint32DataFromPrintConfig(&sensor_, config, id, &value));
    return value;
  }
};

TEST_F(PrintConfig, TheClosestFirmwareWinsAndTheFirstAmongEquals) {
  struct Case {
    uint8_t major, minor;
    uint32_t flexId, soClock;
    int chosenMinor;
  };
  for (const Case c : {Case{6, 3, 367, 24, 3},
                       {6, 2, 367, 24, 5},
                       {6, 9, 0, 99, 0},
                       {6, 11, 0, 99, 11},
                       {6, 1, 226, 12, 1},
                       {6, 1, 226, 24, -1},
                       {7, 3, 367, 24, -1},
                       {6, 11, 280, 24, -1}}) {
    become(c.flexId, '0', c.minor, c.major);
    const Config config = find(c.flexId, c.soClock);
    EXPECT_EQ(config ? int(config->items[SCS_PRINT_CFG_FW_MINOR]) : -1, c.chosenMinor) << c.flexId << " " << +c.minor;
  }
}

TEST_F(PrintConfig, AWildcardRanksBetweenAMatchAndAMismatch) {
  const ByteVector first = record(1, {0xAA});
  const ByteVector second = record(2, {});
  const scsParamBlobRef_t blocks[] = {{5, first.data()}, {4, second.data()}, {}};
  constexpr uint32_t any = SCS_PRINT_CFG_ANY;
  const scsPrintConfigRow_t otherMinor{{6, 1, 100, 0, 7, 24, 25, 1}, blocks};
  const scsPrintConfigRow_t anyMinor{{6, any, 0, 9, any, any, any, 2}, blocks};
  const scsPrintConfigRow_t anyMajor{{any, 5, 100, 0, 7, 24, 25, 3}, blocks};
  const scsPrintConfigRow_t* const rows[] = {&anyMajor, &otherMinor, &anyMinor, nullptr};

  become(7, '0', 5);
  Config config;
  ASSERT_OK(scsPelloryFindPrintConfig(&device_, 7, 24, 25, rows, config.out()));
  EXPECT_EQ(config->items[SCS_PRINT_CFG_ITEM7], 2U);
  EXPECT_EQ(ByteVector(config->pParams, config->pParams + config->paramLength), first + second);
}

TEST_F(PrintConfig, TheDefaultIsChosenOnceAndWithoutOneTheDeviceAnswers) {
  become(226, '0', 1);
  set(pal::kKeySensor, "soClock", 24);
  ASSERT_OK(scsSensorSetDefaultPrintConfiguration(&sensor_));
  EXPECT_EQ(device_.pDefaultPrintConfig, nullptr);
  EXPECT_EQ(item(scs::noPrintConfig(), SCS_PRINT_CFG_SO_CLOCK), 24U);
  EXPECT_EQ(item(nullptr, SCS_PRINT_CFG_LINE_LENGTH), 140U);
  device_.lastGetPrintWord = 96;
  EXPECT_EQ(item(nullptr, SCS_PRINT_CFG_LINE_LENGTH), 96U);

  ASSERT_OK(palRemovePersistentDataValue(pal::kKeySensor, "soClock"));
  ASSERT_OK(scsSensorSetDefaultPrintConfiguration(&sensor_));
  scsPrintConfig_t* chosen = device_.pDefaultPrintConfig;
  EXPECT_EQ(item(chosen, SCS_PRINT_CFG_LINE_LENGTH), 68U);
  EXPECT_EQ(scsSensorSetUint32DataToPrintConfig(&sensor_, chosen, 13, 0), QEB_RESULT_GEN_BAD_PARAM);

  set(pal::kKeySensor, "swipeSpeed", 30);
  ASSERT_OK(scsSensorSetDefaultPrintConfiguration(&sensor_));
  EXPECT_EQ(device_.pDefaultPrintConfig, chosen);
  EXPECT_EQ(device_.swipeSpeed, 30U);
}

TEST_F(PrintConfig, RecordsCanBeReplacedByAPartOfThemselves) {
  become(289, '3', 20);
  const Config config = find(289);
  ASSERT_OK(scsSensorSetPrintParamBlobToPrintConfig(&sensor_, config.get(), config->pParams, 4));
  EXPECT_EQ(ByteVector(config->pParams, config->pParams + config->paramLength), record(35, {}));
  EXPECT_EQ(scsSensorSetPrintParamBlobToPrintConfig(&sensor_, config.get(), nullptr, 4), QEB_RESULT_GEN_BAD_PARAM);
  ASSERT_OK(scsSensorSetPrintParamBlobToPrintConfig(&sensor_, config.get(), nullptr, 0));
  EXPECT_EQ(config->pParams, nullptr);
}

TEST_F(PrintConfig, ConversionAppendsTheDepthAndShortensTheLine) {
  Config source;
  ASSERT_OK(scsPelloryMergeCalConfig(pelloryCalConfigList[1], source.out()));
  Config halved;
  ASSERT_OK(scsPelloryConvertPrintConfig(source.get(), 4, halved.out()));
  EXPECT_EQ(halved->items[SCS_PRINT_CFG_LINE_LENGTH], 80U);
  EXPECT_EQ(ByteVector(halved->pParams + source->paramLength, halved->pParams + halved->paramLength),
            record(5, fromHex("0000 0fffffff 00000000 40000000")));

  for (const auto& [from, depth] : {std::pair{source.get(), 12U}, {halved.get(), 8U}}) {
    Config same;
    ASSERT_OK(scsPelloryConvertPrintConfig(from, depth, same.out()));
    EXPECT_EQ(same->paramLength, from->paramLength);
    EXPECT_THAT(same->items, testing::ElementsAreArray(from->items));
  }
}

// Holds for a maker's data as well as for the stand-ins.
TEST_F(PrintConfig, EveryRowIsWellFormedAndAgreesWithItsFlexRow) {
  for (const scsPrintConfigRow_t* const* row = pelloryPrintConfigList; *row != nullptr; ++row) {
    const uint32_t* items = (*row)->items;
    SCOPED_TRACE(items[SCS_PRINT_CFG_FLEX_ID]);
    become(items[SCS_PRINT_CFG_FLEX_ID], '0', items[SCS_PRINT_CFG_FW_MINOR]);
    const Config config = find(device_.flexId, items[SCS_PRINT_CFG_SO_CLOCK]);
    ASSERT_TRUE(config);

    pal::Bytes list{config->pParams, config->paramLength};
    while (const qebFwParam_t* param = scs::takeFwParam(list)) {
      uint32_t offset = 0;
      if (param->id == QEBFW_PARAM_TSCONFIG) {
        EXPECT_OK(FindPelloryRegWriteOffset(param->data().data(), param->length, 0, 1, &offset));
      } else if (param->id == QEBFW_PARAM_2D) {
        EXPECT_EQ(pal::ByteReader{param->data()}.u32(), dliFindFlexInfo(device_.flexId)->rows);
      }
    }
    EXPECT_TRUE(list.empty());
  }
}

TEST_F(PrintConfig, AWalkStopsAtATruncatedRecord) {
  ByteVector list = record(47, {1, 2}) + record(52, {3, 4, 5});
  list.pop_back();
  const qebFwParam_t* param = nullptr;
  EXPECT_OK(scsSensorFindPrintParam(list.data(), list.size(), 47, &param));
  EXPECT_EQ(static_cast<const void*>(param), list.data());
  EXPECT_EQ(scsSensorFindPrintParam(list.data(), list.size(), 52, &param), QEB_RESULT_GEN_INVALID);
  EXPECT_EQ(param, nullptr);
  EXPECT_OK(scsSensorEnumPrintParams(
      list.data(), list.size(), [](const qebFwParam_t*, void*) { return 1U; }, nullptr));

  uint8_t* data = nullptr;
  uint32_t length = 0;
  uint32_t found = 0;
  ASSERT_OK(scsGetParamBlobFromCfgData(list.data(), list.size(), 47, &data, &length, &found));
  EXPECT_EQ(toHex(pal::Buffer<>::adopt(data, length)), toHex(fromHex("0102")));
  ASSERT_OK(scsGetParamBlobFromCfgData(list.data(), list.size(), 52, &data, &length, &found));
  EXPECT_EQ(found, 0U);
}

TEST_F(PrintConfig, AMalformedConfigurationReplyLeavesTheKeptOne) {
  const auto parse = [&](const char* hex) {
    const ByteVector reply = fromHex(hex);
    const qebBlobData_s blob = pal::blobOf(reply);
    return scsPelloryParseConfigReply(&device_, &blob);
  };
  ASSERT_OK(parse("88020030 00000000"));
  ASSERT_OK(parse("88020030 01000000 06000100 ffff"));
  for (const char* bad : {"88020031 00000000", "88020030 02000000 06000100", "880200"}) {
    EXPECT_EQ(parse(bad), QEB_RESULT_GEN_BAD_PARAM) << bad;
  }
  uint8_t* table = nullptr;
  uint32_t size = 0;
  ASSERT_OK(scsSensorGetTimeSlotTable(&sensor_, &table, &size));
  EXPECT_EQ(ByteVector(table, table + size), fromHex("06000100"));
}

}  // namespace
}  // namespace test
