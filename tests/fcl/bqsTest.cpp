#include <sys/stat.h>

#include <filesystem>
#include <numeric>

#include "fcl/fclBqs.h"
#include "files.h"

namespace fclTest {
namespace {

constexpr const char* kPath = "/data/quillmar/capture.bqs";
constexpr qebResult_t kOk = QEB_RESULT_OK;

using Bqs = test::HostTest;

Bytes section(uint32_t fileId, const Bytes& payload, uint32_t version = 1) {
  return join({words({static_cast<uint32_t>(payload.size()) + 12, fileId, version}), payload});
}

Bytes description() {
  const std::string text = "BQS File from Quillmar Sensors, Inc.";
  return section(2, {text.c_str(), text.c_str() + text.size() + 1});
}

// The bytes that a memory writer holds after `write`.
template <typename Write>
Bytes written(Write write) {
  fclBqsFile_t* writer = nullptr;
  EXPECT_EQ(fclBqsCreateA(&writer, nullptr), kOk);
  write(writer);
  qebBlobData_s image{};
  EXPECT_EQ(fclBqsFileDataGet(writer, &image), QEB_RESULT_GEN_INVALID);
  Bytes bytes(image.pData, image.pData + image.length);
  fclBqsClose(writer);
  return bytes;
}

// What remains of a file when it is copied record by record.
Bytes copied(const Bytes& file) {
  store(kPath, file);
  return written([](fclBqsFile_t* writer) {
    fclBqsIterator_t* iterator = nullptr;
    ASSERT_EQ(fclBqsIteratorGetFirstW(&iterator, wide(kPath).data()), kOk);
    while (fclBqsIteratorMoveToNext(iterator) == kOk) {
    }
    qebResult_t result = fclBqsIteratorMoveToFirst(iterator);
    for (; result == kOk; result = fclBqsIteratorMoveToNext(iterator)) {
      EXPECT_EQ(fclBqsWriteSectionByIterator(writer, iterator), kOk);
    }
    EXPECT_EQ(result, QEB_RESULT_GEN_NO_MORE_ENTRIES);
    fclBqsIteratorClose(iterator);
  });
}

struct Sample {
  uint32_t id;
  fclBqsPayload_u payload;
  Bytes bytes;
};

// One record of every kind with the bytes it must become.
std::vector<Sample> samples() {
  static uint8_t data[] = {1, 2, 3, 4, 5, 6};
  static const uint32_t table[] = {0x04030201, 9};
  static const fclBqsClibrationEntry_t entries[] = {{{1, 2}}, {{3, 4}}};
  const Bytes six(data, data + 6);

  fclBqsHeader_t header{1, {2, 3, 4, 5}, {}};
  std::iota(std::begin(header.firmwareVersion), std::end(header.firmwareVersion), 1);
  const Bytes version(std::begin(header.firmwareVersion), std::end(header.firmwareVersion));

  std::vector<Sample> all = {
      {1,
       {.header = header},
       join({section(7, join({words({1, 2, 3, 4, 5}), slice(version, 0, 24)})),
             section(29, join({{25, 26, 27}, Bytes(13)}))})},
      {4, {.wordTable = {2, table}}, section(9, words({0x04030201, 9}))},
      {6, {.wordTable = {1, table}}, section(11, {1, 2, 3, 4})},
      {7, {.getPrintConfig = {1, 2, 3}}, section(12, join({words({1, 2}), {3, 0}}))},
      {8, {.value = 2}, section(20, words({2}))},
      {9, {.bitReduction = {{3, 4}}}, section(28, words({3, 4}))},
      {10,
       {.clibrationResultsOld = {5, 8, 1, {1, 2, 3, 4, 5, 6, 7}}},
       section(21, join({{1}, words({1, 2, 3, 4, 5, 6, 7, 8})}))},
      {11,
       {.clibrationResults = {7, 8, 2, entries}},
       join({section(26, words({7, 8, 0, 0})), section(27, words({1, 2, 3, 4}), 2)})},
      {18,
       {.baselineImage = {3, 2, 70, data}},
       join({section(22, join({{2, 0, 3, 0}, six})), section(23, words({70}))})},
      {19, {.baselineImage = {1, 2, 71, data}}, join({section(24, {2, 0, 1, 0, 1, 2}), section(25, words({71}))})},
      {20, {.baselineData = {1, 1, data}}, section(19, {1, 0, 1, 0, 1})},
      {21, {.rawFpData = {3, 9, 6, data}}, section(8, join({{0, 0, 0, 0, 2, 0, 3, 0, 9, 0}, six}))},
      {30, {.rawFpData = {2, 9, 6, data}}, section(37, join({{0, 0, 0, 0, 3, 0, 2, 0, 9, 0}, six}))},
      {22,
       {.fingerOnOffArea = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, {11}, {12}, 6, data}},
       section(30, join({{1, 2, 0, 3, 0, 4, 5, 0, 6, 0, 7, 8, 0, 9, 0, 10, 0, 11},
                         Bytes(99),
                         {12},
                         Bytes(49),
                         words({6, 0}),
                         six}))},
      {23,
       {.rawDataTrim = {{1, 2, 3, 4}, {5}, {6}, 6, data}},
       section(31, join({{1, 0, 2, 0, 3, 0, 4, 0, 5}, Bytes(99), {6}, Bytes(49), words({6, 0}), six}))},
      {24, {.diffLineLenLines = {{1, 2}}}, section(32, {1, 0, 2, 0})},
      {25, {.userInfo = {1, 2, 3}}, section(50, {1, 0, 0, 0, 2, 0, 3, 0, 0, 0})},
      {27, {.value = 77}, section(34, words({77}))},
      {28, {.value = 78}, section(35, words({78}))},
      {29, {.fpEncoderInfo = {2, 8, 0x0190}}, section(36, {2, 8, 0x90, 1})},
      {31,
       {.frameDimension = {{1, 2, 3, 4, 5, 6, 7, 8, 9}}},
       section(38, {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9, 0})},
  };
  for (const auto& [id, fileId] : {std::pair{2U, 2U}, {3, 3}, {5, 10}, {26, 33}}) {
    all.push_back({id, {.blob = {6, data}}, section(fileId, six)});
  }
  for (uint32_t id = 12; id <= 17; ++id) {
    all.push_back({id, {.baselineData = {3, 2, data}}, section(id + 1, join({{2, 0, 3, 0}, six}))});
  }
  return all;
}

qebResult_t write(fclBqsFile_t* writer, uint32_t id, const fclBqsPayload_u& payload) {
  const fclBqsSection_t record{static_cast<fclBqsSectionId_t>(id), payload};
  return fclBqsWriteSection(writer, &record);
}

TEST_F(Bqs, EveryKindHasKnownBytesAndReadsBack) {
  fclBqsFile_t* writer = nullptr;
  ASSERT_EQ(fclBqsCreateW(&writer, wide("/data/quillmar/capture").data()), kOk);
  Bytes expected;
  for (const Sample& sample : samples()) {
    EXPECT_EQ(write(writer, sample.id, sample.payload), kOk) << sample.id;
    expected = join({expected, sample.bytes});
  }
  ASSERT_EQ(fclBqsClose(writer), kOk);
  ASSERT_EQ(load(kPath), expected);

  fclBqsFile_t* reader = nullptr;
  ASSERT_EQ(fclBqsOpenA(&reader, kPath), kOk);
  ASSERT_EQ(fclBqsCreateA(&writer, "/data/quillmar/copy"), kOk);
  for (const Sample& sample : samples()) {
    fclBqsSection_t record{static_cast<fclBqsSectionId_t>(sample.id), {}};
    EXPECT_EQ(fclBqsReadSection(reader, &record), kOk) << sample.id;
    EXPECT_EQ(fclBqsWriteSection(writer, &record), kOk) << sample.id;
  }
  EXPECT_EQ(fclBqsClose(writer), kOk);
  EXPECT_EQ(load("/data/quillmar/copy.bqs"), expected);

  // The caller's buffer gets the payload as the file holds it, whatever the width of a pointer.
  const auto payloadOf = [all = samples()](uint32_t id) {
    return slice(std::ranges::find(all, id, &Sample::id)->bytes, 12);
  };
  const Bytes area = payloadOf(FCL_BQS_SECTION_ID_FINGER_ON_OFF_AREA);
  const Bytes trim = payloadOf(FCL_BQS_SECTION_ID_RAW_DATA_TRIM);
  Bytes read(sizeof(fclBqsFingerOnOffArea_t) + 6, 0xEE);
  EXPECT_EQ(fclBqsReadSectionFingerOnOffArea(reader, reinterpret_cast<fclBqsFingerOnOffArea_t*>(read.data())), kOk);
  EXPECT_EQ(slice(read, 0, area.size()), area);
  read.assign(read.size(), 0xEE);
  EXPECT_EQ(fclBqsReadSectionRawDataTrim(reader, reinterpret_cast<fclBqsRawDataTrim_t*>(read.data())), kOk);
  EXPECT_EQ(slice(read, 0, trim.size()), trim);
  EXPECT_EQ(fclBqsClose(reader), kOk);
}

TEST_F(Bqs, ANewFileIsTheOwnersAlone) {
  umask(022);  // what a phone's services run with
  fclBqsFile_t* writer = nullptr;
  ASSERT_EQ(fclBqsCreateA(&writer, "/data/quillmar/capture"), kOk);
  ASSERT_EQ(fclBqsClose(writer), kOk);
  EXPECT_EQ(std::filesystem::status(pal::NativePath{kPath}.c_str()).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(Bqs, TheReaderKeepsTheLastOfAKindAndKnowsWhatIsAbsent) {
  store(kPath, join({section(3, {1}), section(45, {9}), section(3, {2, 3})}));
  fclBqsFile_t* reader = nullptr;
  ASSERT_EQ(fclBqsOpenW(&reader, wide(kPath).data()), kOk);

  qebBlobData_s blob{};
  ASSERT_EQ(fclBqsReadSectionBlobData(reader, &blob, FCL_BQS_SECTION_ID_BLOB_DATA), kOk);
  EXPECT_EQ(Bytes(blob.pData, blob.pData + blob.length), (Bytes{2, 3}));
  EXPECT_EQ(fclBqsReadSectionBlobData(reader, &blob, FCL_BQS_SECTION_ID_DESCRIPTION),
            QEB_RESULT_GEN_OBJECT_DOESNT_EXIST);
  EXPECT_EQ(fclBqsReadSectionBlobData(reader, &blob, FCL_BQS_SECTION_ID_REGISTERS32), QEB_RESULT_GEN_BAD_PARAM);
  EXPECT_EQ(write(reader, 8, {}), QEB_RESULT_SYS_FILE_WRITE_FAILED);
  EXPECT_EQ(fclBqsClose(reader), kOk);
}

TEST_F(Bqs, PairsAreJoinedWhereverTheyStand) {
  const Bytes head = section(7, Bytes(44, 7));
  const Bytes tail = section(29, join({{1, 2, 3}, Bytes(13)}));
  const Bytes image = section(22, {1, 0, 1, 0, 5});
  const Bytes value = section(23, words({6}));
  const Bytes results = section(26, words({1, 2, 0, 0}));
  const Bytes entries = section(27, words({3, 4}));
  const Bytes unknown = section(45, {1, 2, 3}, 9);
  const Bytes oldResults = section(21, Bytes(29, 1));

  EXPECT_EQ(copied(join({entries, value, unknown, tail, oldResults, head, image, results})),
            join({results, entries, image, value, unknown, head, tail, oldResults}));
  EXPECT_EQ(copied(join({head, image})), join({head, section(29, Bytes(16)), image, section(23, words({1}))}));

  // Repeated pairs must not crowd a later one out of the pending list.
  const Bytes repeated = join({head, tail, head, tail, image, value, image, value, results, entries});
  EXPECT_EQ(copied(repeated), repeated);

  // Two pairs that overlap are each joined once, in the order in which they begin.
  const Bytes otherHead = section(7, Bytes(44, 8));
  const Bytes otherTail = section(29, join({{4, 5, 6}, Bytes(13)}));
  const Bytes twoHeaders = join({head, tail, otherHead, otherTail});
  EXPECT_EQ(copied(join({tail, head, otherHead, otherTail})), twoHeaders);
  EXPECT_EQ(copied(join({head, otherHead, tail, otherTail})), twoHeaders);
  const Bytes otherImage = section(22, {1, 0, 1, 0, 9});
  const Bytes otherValue = section(23, words({7}));
  EXPECT_EQ(copied(join({value, otherValue, image, otherImage})), join({image, value, otherImage, otherValue}));
}

TEST_F(Bqs, DamagedFilesAreRefused) {
  constexpr qebResult_t kFormat = QEB_RESULT_GEN_UNEXPECTED_FORMAT;
  const Bytes results = section(26, Bytes(16));
  std::vector<std::pair<Bytes, qebResult_t>> cases = {
      {{}, QEB_RESULT_GEN_NO_MORE_ENTRIES},
      {Bytes(11), kFormat},
      {words({11, 3, 1}), kFormat},
      {words({0xFFFFFFF0, 3, 1, 0}), QEB_RESULT_SYS_FILE_READ_FAILED},
      {join({section(3, {1}), words({17, 3, 1, 0})}), QEB_RESULT_SYS_FILE_READ_FAILED},
      {section(9, Bytes(10)), kFormat},
      {section(21, Bytes(30)), kFormat},
      {section(13, {2, 0, 2, 0, 1, 2, 3}), kFormat},
      {section(29, Bytes(16)), kFormat},
      {section(23, Bytes(4)), kFormat},
      {results, kFormat},
      {section(27, Bytes(8)), kFormat},
      {join({section(29, Bytes(16)), section(7, Bytes(43))}), kFormat},
      {join({section(7, Bytes(44)), section(29, Bytes(15))}), kFormat},
      {join({section(22, Bytes(4)), section(23, Bytes(3))}), kFormat},
      {join({results, section(27, Bytes(8), 0x20000001)}), kFormat},
      {section(30, join({Bytes(167), words({0xFFFFFFF0, 0})})), kFormat},
      {section(31, join({Bytes(158), words({2, 0}), {1}})), kFormat},
  };
  const std::pair<uint32_t, size_t> minimumPayloads[] = {{8, 10},   {12, 10}, {13, 4}, {20, 4},  {28, 8}, {30, 175},
                                                         {31, 166}, {32, 4},  {36, 4}, {38, 18}, {50, 10}};
  for (const auto& [fileId, size] : minimumPayloads) cases.emplace_back(section(fileId, Bytes(size - 1)), kFormat);

  for (size_t i = 0; i < cases.size(); ++i) {
    store(kPath, cases[i].first);
    fclBqsFile_t* reader = nullptr;
    EXPECT_EQ(fclBqsOpenA(&reader, kPath), cases[i].second) << i;
    EXPECT_EQ(reader, nullptr);
  }
}

TEST_F(Bqs, TheIteratorGoesOnAfterARecordItCannotBuild) {
  store(kPath, join({section(3, {1}), section(9, Bytes(100 * 4 + 1)), section(20, words({2}))}));
  fclBqsIterator_t* iterator = nullptr;
  ASSERT_EQ(fclBqsIteratorGetFirstA(&iterator, kPath), kOk);
  fclBqsSection_t record{};
  EXPECT_EQ(fclBqsIteratorMoveToNext(iterator), QEB_RESULT_GEN_UNEXPECTED_FORMAT);
  EXPECT_EQ(fclBqsIteratorGetData(iterator, &record), kOk);
  EXPECT_EQ(record.id, FCL_BQS_SECTION_ID_UNRECOGNIZED);  // not the blob, whose buffer is gone

  EXPECT_EQ(fclBqsIteratorMoveToNext(iterator), kOk);
  EXPECT_EQ(fclBqsIteratorGetData(iterator, &record), kOk);
  EXPECT_EQ(record.id, FCL_BQS_SECTION_ID_SWIPE_DIRECTION);
  EXPECT_EQ(record.payload.value, 2U);
  fclBqsIteratorClose(iterator);
}

TEST_F(Bqs, RawDataGrowInPlace) {
  const uint8_t data[] = {1, 2, 3, 4, 5};
  fclBqsFile_t* writer = nullptr;
  ASSERT_EQ(fclBqsCreateA(&writer, kPath), kOk);
  ASSERT_EQ(write(writer, 28, {.value = 0}), kOk);
  EXPECT_EQ(fclBqsAppendRawData(writer, data, 1, 1), QEB_RESULT_GEN_BAD_PARAM);
  ASSERT_EQ(write(writer, 21, {.rawFpData = {4, 9, 0, nullptr}}), kOk);
  EXPECT_EQ(fclBqsAppendRawData(writer, data, 5, 0), kOk);
  ASSERT_EQ(write(writer, 8, {.value = 2}), kOk);
  EXPECT_EQ(fclBqsInsertRawData(writer, data + 3, 2, 1), kOk);
  EXPECT_EQ(fclBqsAppendRawData(writer, data, 2, 1), kOk);
  EXPECT_EQ(fclBqsAppendRawData(writer, data, 3, 0), kOk);
  EXPECT_EQ(fclBqsInsertRawData(writer, data, 1, 13), QEB_RESULT_GEN_BAD_PARAM);
  ASSERT_EQ(fclBqsClose(writer), kOk);

  EXPECT_EQ(load(kPath), join({section(35, words({2})),
                               section(8, {0, 0, 0, 0, 2, 0, 4, 0, 9, 0, 1, 4, 5, 2, 3, 4, 5, 1, 2, 1, 2, 3}),
                               section(20, words({2})), description()}));
}

TEST_F(Bqs, InvalidRecordsWriteNothing) {
  static uint8_t data[1];
  const std::pair<uint32_t, fclBqsPayload_u> cases[] = {
      {0, {}},
      {32, {}},
      {3, {.blob = {0, data}}},
      {3, {.blob = {0xFFFFFFF8, data}}},
      {4, {.wordTable = {1, nullptr}}},
      {11, {.clibrationResults = {0, 0, 0, nullptr}}},
      {12, {.baselineData = {2, 2, nullptr}}},
      {21, {.rawFpData = {0, 0, 1, data}}},
      {21, {.rawFpData = {4, 0, 8, nullptr}}},
      {28, {}},  // needs a file
  };
  const Bytes bytes = written([&](fclBqsFile_t* writer) {
    for (const auto& [id, payload] : cases) EXPECT_EQ(write(writer, id, payload), QEB_RESULT_GEN_BAD_PARAM) << id;
    fclBqsSection_t record{FCL_BQS_SECTION_ID_HEADER, {}};
    EXPECT_EQ(fclBqsReadSection(writer, &record), QEB_RESULT_SYS_FILE_READ_FAILED);
  });
  EXPECT_EQ(bytes, Bytes{});
}

TEST_F(Bqs, AMemoryWriterKeepsOneByteFreeAndIsSealedByTheHandOut) {
  Bytes data(32768 - 12);
  for (const auto& [size, expected] : {std::pair{32755U, kOk}, {32756U, QEB_RESULT_SYS_OUT_OF_MEMORY}}) {
    fclBqsFile_t* writer = nullptr;
    ASSERT_EQ(fclBqsCreateA(&writer, nullptr), kOk);
    EXPECT_EQ(write(writer, 3, {.blob = {size, data.data()}}), expected);
    qebBlobData_s image{};
    fclBqsFileDataGet(writer, &image);
    EXPECT_EQ(write(writer, 8, {}), QEB_RESULT_SYS_OUT_OF_MEMORY);
    EXPECT_EQ(fclBqsClose(writer), expected);  // without a blob, the description no longer fits
  }
}

TEST_F(Bqs, ClosingReportsAFullDisk) {
  std::filesystem::create_symlink("/dev/full", pal::NativePath{"/data/quillmar/full.bqs"}.c_str());
  fclBqsFile_t* writer = nullptr;
  ASSERT_EQ(fclBqsCreateA(&writer, "/data/quillmar/full"), kOk);
  EXPECT_EQ(fclBqsClose(writer), QEB_RESULT_SYS_FILE_WRITE_FAILED);
}

}  // namespace
}  // namespace fclTest
