/*
 * Checks what a session leaves in its diagnostic folder: the sections of a recorded BQS file, and
 * the names and places of saved bitmaps. For BQS, recordCapture() turns saving on, captures one
 * touch and walks the file back into a list of Section, whose ids and sizes the tests compare. For
 * bitmaps, the tests enroll and identify, then compare savedFiles() with the expected paths. Paths
 * given to the library are the phone's own, while those given to std::filesystem need root()
 * before them.
 */
#include <filesystem>

#include "fcl/fclBqs.h"
#include "pal/os/palOwners.h"
#include "pal/os/palSettings.h"
#include "tests/support/session/sessionTest.h"

namespace {

using testing::ElementsAre;
using testing::MatchesRegex;

constexpr char kFolder[] = "/data/quillmar/captures";
constexpr uint64_t kFinger = 7;

struct Section {
  fclBqsSectionId_t id;
  uint32_t lineLength = 0;  // these two for raw data
  uint32_t dataSize = 0;
};

class Diagnostics : public test::SessionTest {
 protected:
  void SetUp() override { std::filesystem::create_directories(root() + kFolder); }

  // The diagnostic files anywhere on the phone, by their paths from the folder.
  std::vector<std::string> savedFiles() const {
    std::vector<std::string> paths;
    // The walk starts at root() and not at the folder, so a file that landed elsewhere shows up
    // too: one beside the folder would be listed as "../a.bmp".
    for (const auto& entry : std::filesystem::recursive_directory_iterator{root()}) {
      const std::filesystem::path& path = entry.path();
      if (path.extension() == ".bmp" || path.extension() == ".bqs")
        paths.push_back(path.lexically_relative(root() + kFolder));
    }
    // Directory iteration has no set order, and ElementsAre compares by position.
    std::ranges::sort(paths);
    return paths;
  }

  // Needs an open session.
  std::vector<Section> recordCapture() {
    EXPECT_OK(joxExBqsSaveConfigure(session, kFolder, JOXEX_SAVE_ENABLED));
    EXPECT_OK(joxExBqsSaveFileNameSet(session, "touch"));
    touchWith(kFinger);
    joxExCaptureResult_t capture{};
    EXPECT_OK(joxExCaptureImage(session, nullptr, nullptr, &capture, 0));
    joxExBufferFree(joxExCaptureResultImage(&capture));

    std::vector<Section> sections;
    pal::Handle<fclBqsIterator_t*, fclBqsIteratorClose> iterator;
    qebResult_t result = fclBqsIteratorGetFirstA(iterator.out(), "/data/quillmar/captures/touch.bqs");
    // Any result but OK ends the walk, so a section that cannot be reached shows up as an id
    // missing from the list.
    for (; result == QEB_RESULT_OK; result = fclBqsIteratorMoveToNext(iterator.get())) {
      fclBqsSection_t section{};
      EXPECT_OK(fclBqsIteratorGetData(iterator.get(), &section));
      // The two sizes are copied without a look at the id, so a test must first pick a section of
      // raw data before it relies on them.
      sections.push_back({section.id, section.payload.rawFpData.lineLength, section.payload.rawFpData.dataSize});
    }
    return sections;
  }

  static std::vector<uint32_t> idsOf(const std::vector<Section>& sections) {
    std::vector<uint32_t> ids;
    for (const Section& section : sections) ids.push_back(section.id);
    return ids;
  }
};

TEST_F(Diagnostics, EncodedRawDataAreRecordedAsReadAndDecoded) {
  ASSERT_OK(palSetPersistentDataLongValue(pal::kKeyCapture, "mode", 3));
  open("frame");
  const std::vector<Section> sections = recordCapture();
  // This sensor has neither a container of calibration results (26) nor a frame dimension (31).
  ASSERT_THAT(idsOf(sections), ElementsAre(1, 8, 27, 9, 4, 5, 6, 7, 12, 29, 30, 21));
  // The order asserted above makes this the section with id 30, just before the last one.
  const Section& encoded = sections[sections.size() - 2];
  EXPECT_GE(encoded.dataSize, 56U * 144);
  // Only whole lines count: with lines of 100 bytes, 8250 encoded bytes would give 82 * 100 =
  // 8200.
  EXPECT_EQ(sections.back().dataSize, encoded.dataSize / encoded.lineLength * encoded.lineLength);
}

TEST_F(Diagnostics, AnAreaSensorsFramesTakeTheirGeometryFromTheFrameDimension) {
  ASSERT_OK(palSetPersistentDataLongValue(pal::kKeyCapture, "mode", 3));
  open("area");
  const std::vector<Section> sections = recordCapture();
  // Order and further sections are left open here; what matters is that 31, which the other sensor
  // lacks, is present.
  EXPECT_THAT(idsOf(sections), testing::IsSupersetOf({1, 8, 27, 9, 31, 21}));
  const auto raw = std::ranges::find(sections, FCL_BQS_SECTION_ID_RAW_FP_DATA, &Section::id);
  ASSERT_NE(raw, sections.end());
  EXPECT_GT(raw->lineLength, 56U);
  // At least 144 lines: with 60 bytes in a line, no less than 8640 bytes.
  EXPECT_GE(raw->dataSize, 144 * raw->lineLength);
}

TEST_F(Diagnostics, FilesAreNamedAfterTheOperationAndThenAfterTheUser) {
  ASSERT_OK(palSetPersistentDataLongValue(pal::kKeyDbg, "imageSave", 1));
  // sizeof counts the terminating null as well.
  ASSERT_OK(palSetPersistentDataStringValue(pal::kKeyDbg, "imagePath", kFolder, sizeof kFolder));
  open();
  enroll("ann", 2, kFinger);
  ASSERT_OK(joxExImgSaveConfigure(session, kFolder, JOXEX_SAVE_ENABLED | JOXEX_SAVE_MOVE_TO_USER));
  EXPECT_EQ(identify(kFinger), "ann");
  // This finger is nobody's, so its bitmap has no user to move to and stays in the folder under
  // the operation's name alone.
  EXPECT_EQ(identify(kFinger + 1), "107");

  const std::string stamp = "_[0-9-]{10}_[0-9-]{8}_[0-9]{1,3}_00\\.bmp";
  // '/' sorts before '_', so the file moved into ann's folder comes before the enrollment's, which
  // was saved before moving was turned on.
  EXPECT_THAT(savedFiles(), ElementsAre(MatchesRegex("ann/2_identify" + stamp), MatchesRegex("ann_2_enroll" + stamp),
                                        MatchesRegex("identify" + stamp)));
}

TEST_F(Diagnostics, HostileNamesAndUserIdsStayInsideTheFolder) {
  open();
  EXPECT_EQ(joxExImgSaveFileNameSet(session, "../template.db"), QEB_RESULT_GEN_BAD_PARAM);
  EXPECT_EQ(joxExBqsSaveFileNameSet(session, std::string(260, 'x').c_str()), QEB_RESULT_GEN_BAD_PARAM);

  // This sensor writes no BQS file, so that name stays empty, and its old path would be the folder itself.
  constexpr uint32_t kMove = JOXEX_SAVE_ENABLED | JOXEX_SAVE_MOVE_TO_USER;
  ASSERT_OK(joxExBqsSaveConfigure(session, kFolder, kMove));
  ASSERT_OK(joxExImgSaveConfigure(session, kFolder, kMove));
  // Slashes and control characters in a user id turn into underscores, ".." gets no folder of its
  // own, and the name of 254 characters leaves no file. The third id needs its length of 4, or it
  // would end at the null.
  const std::pair<std::string, std::string> usersAndNames[] = {{"../../x", "a.bmp"},
                                                               {"..", "b.bmp"},
                                                               {std::string{"c\0\nd", 4}, "c.bmp"},
                                                               {"cut", std::string(250, 'n') + ".bmp"}};
  for (const auto& [user, name] : usersAndNames) {
    ASSERT_OK(joxExImgSaveFileNameSet(session, name.c_str()));
    enroll(user, 1, kFinger);
  }
  EXPECT_THAT(savedFiles(), ElementsAre(".._.._x/1_a.bmp", "b.bmp", "c__d/1_c.bmp"));
  // savedFiles() cannot see an empty folder, so the entries are counted: two user folders and
  // b.bmp. A folder for "cut" would be a fourth.
  EXPECT_EQ(std::ranges::distance(std::filesystem::directory_iterator{root() + kFolder}), 3);
}

}  // namespace
