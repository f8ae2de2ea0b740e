// The imager on streams of our own making.

#include <cmath>
#include <numbers>
#include <numeric>
#include <span>
#include <sstream>

#include "likeness.h"
#include "pal/os/palSettings.h"
#include "qebIr/dliRT/engine/qebIRscanline.h"
#include "qebIr/dliRT/frame/frameLevels.h"
#include "sim/finger/seededRandom.h"
#include "tests/support/hostTest.h"
#include "tests/support/replay/replay.h"

using test::Replay;
using test::Stream;

namespace {

constexpr uint32_t kFrameFlexId = 289;
constexpr uint32_t kFrameLineLength = 160;
// An empty swipe has both bits set, while one that is only too short has just the first, as the
// cases of ASwipeOfNoUseIsMarked tell apart.
constexpr uint32_t kEmptySwipe = QEB_IMAGE_QUALITY_PROCESS_FAILED | QEB_IMAGE_QUALITY_EMPTY_TOUCH;

// The front is taken by value, so a loop that passes it with std::move appends to the same buffer
// instead of copying all that was gathered so far.
Stream operator+(Stream front, const Stream& back) {
  front.insert(front.end(), back.begin(), back.end());
  return front;
}

// FNV-1a in 32 bits, where the unsigned product wraps. Only the pixels enter the hash, not the
// rows and columns, and an empty image gives the starting value 2166136261.
uint32_t hashOf(const sim::GreyImage& image) {
  uint32_t hash = 2166136261;
  for (const uint8_t pixel : image.pixels) hash = (hash ^ pixel) * 16777619;
  return hash;
}

struct ImagerTest : test::HostTest {
  // Opens the replay anew each time, so one Replay can serve several streams and takes up settings
  // changed in between. The checks are EXPECT because ASSERT cannot be used in a function that
  // returns a value. Without an image the result is an empty one, which makes the caller's
  // comparison fail rather than crash.
  static sim::GreyImage imageOf(Replay& replay, const Stream& stream, size_t blockSize = 4800) {
    EXPECT_OK(replay.open());
    EXPECT_OK(replay.feed(stream, blockSize));
    const qebObjects::Image image = replay.finish();
    return image ? test::greyOf(*image) : sim::GreyImage{};
  }

  // All the frames hold the same pixels and differ only in their number, which counts from 1.
  // Tests may therefore compare images built from different frames of the stream.
  Stream frames(int count, int repeat = 1) const {
    Stream stream;
    for (int number = 1; number <= count; ++number) {
      stream = stream + test::frameStream(touch_.window(56, 144), kFrameLineLength, number, repeat);
    }
    return stream;
  }

  // The hashes in TheImageDependsOnTheLinesAlone were taken from this touch and from uneven_; a
  // change to either calls for new ones.
  const sim::Touch touch_ = sim::Finger::synthetic(3).touch(0);
  const sim::Swipe uneven_{.rows = 200, .startSpeed = 0.5, .endSpeed = 1, .drift = 8};
};

TEST_F(ImagerTest, AWholeLagGivesTheFingerRowForRow) {
  for (const bool reversed : {false, true}) {
    // The motion strip lies 8 rows from the image row, so skin moving 1 row a scan needs 8 scans
    // between them, and at half a row it needs 16. The expected speed goes with the inverse of the
    // lag: 2792 / 8 = 349, and 2792 / 16 = 174.5.
    for (const uint32_t lag : {8, 16}) {
      SCOPED_TRACE(lag + reversed);
      Replay replay;
      // With culling the lag would count only the lines that are kept and no longer follow from
      // the speed alone.
      replay.info.engineFlags = QEB_IR_NO_CULLING;
      ASSERT_OK(replay.open());
      replay.feed(test::swipeStream(
          touch_, {.rows = 200, .startSpeed = 8.0 / lag, .endSpeed = 8.0 / lag, .reversed = reversed}));
      const qebObjects::Image image = replay.finish();
      ASSERT_TRUE(image);
      EXPECT_EQ(replay.handle().directionMode, reversed ? QEB_IR_DOWN : QEB_IR_UP);
      // The newest 16 lines are dropped, and the oldest have nothing to be correlated with.
      EXPECT_NEAR(image->swipeSpeed, 2792.0 / lag, lag == 8 ? 0 : 12);
      EXPECT_NEAR(image->rows, 200, 16);

      // The first image row is the skin that passed last. In an upward swipe that is the end of
      // the touch, so the source has to be turned over; in a reversed one it is the start.
      const sim::GreyImage source = reversed ? touch_.window(200, 144) : test::upsideDown(touch_.window(200, 144));
      double best = 0;
      // As up to 16 lines are missing at the newest end, the image may begin that far into the
      // source. The last row compared is 169 + 16 = 185, still inside the 200 rows; beyond them
      // correlation would return 0.
      for (int down = 0; down <= 16; ++down)
        best = std::max(best, test::correlation(test::greyOf(*image), source, 0, 170, down));
      EXPECT_GT(best, lag == 8 ? 0.95 : 0.9);  // at lag 16 the rows may lie half a row off
    }
  }
}

// Culling takes lines out of a moving finger too, so a lag counts stored lines, not scans: it is right if the skin
// that the motion strip sees now passed the image row that many stored lines before.
TEST_F(ImagerTest, EachStoredLineHasTheLagOfTheTrueMotion) {
  constexpr double kStripDistance = 8;
  std::vector<double> travelled{0, 0};  // before each scan, numbered from 1 as the stream numbers them
  // Repeats the motion of the simulated swipe, whose speed grows with the distance covered: at row
  // 100 of 200 a scan adds 0.5 + 0.5 * 100 / 200 = 0.75 rows. If swipeStream moved in another way,
  // the true lags below would be wrong.
  while (travelled.back() < uneven_.rows) {
    const double at = travelled.back();
    travelled.push_back(at + uneven_.startSpeed + (uneven_.endSpeed - uneven_.startSpeed) * at / uneven_.rows);
  }
  Replay replay;
  ASSERT_OK(replay.open());
  ASSERT_OK(replay.feed(test::swipeStream(touch_, uneven_)));
  qebIrState_t& engine = replay.handle().engine();
  // The lags are read from the engine's own store of lines, so the lines are processed here
  // directly and the replay is not finished.
  ASSERT_OK(IRprocessAllScanlines(&engine));

  std::vector<double> skin;  // of the stored lines, oldest first
  // Age 0 is the newest line, so counting down gives the oldest first. The counter in a line is
  // its scan number and finds the distance travelled, whichever lines were culled between.
  for (int age = engine.storedLines() - 1; age >= 0; --age) {
    skin.push_back(travelled.at(dliRT::counterOf(engine.storedLine(age))));
  }
  // Unless more than a tenth of the scans was culled, stored lines and scans would be nearly the
  // same and the test would show little.
  ASSERT_LT(skin.size(), travelled.size() * 9 / 10);
  double errors = 0;
  int lines = 0;
  for (size_t line = 1; line < skin.size(); ++line) {
    // How far the finger had moved when the skin now at the strip lay on the image row. In the
    // first 8 rows of travel there was no such moment, so those lines are left out.
    const double passed = skin[line] - kStripDistance;
    if (passed < 0) continue;
    size_t older = line - 1;
    while (older > 0 && skin[older] > passed) --older;
    // The moment mostly falls between two stored lines, so the lag is interpolated. If the older
    // line is 9 back at 11.5 rows, the next at 12.5 and the skin passed at 12, the lag is 9 - 0.5
    // = 8.5. The divisor is above zero because each scan moves the finger on.
    const double lag = static_cast<double>(line - older) - (passed - skin[older]) / (skin[older + 1] - skin[older]);
    const int age = static_cast<int>(skin.size() - 1 - line);
    errors += std::abs(engine.storedLine(age)[dliRT::kLagByte] - lag);  // the upward lag
    ++lines;
  }
  // A stored lag is a whole number, so rounding alone costs up to half a line. If no line had been
  // compared, 0.0 / 0 would be NaN and the check would fail too.
  EXPECT_LT(errors / lines, 0.5) << lines;
}

// The hashes hold on every word size.
TEST_F(ImagerTest, TheImageDependsOnTheLinesAlone) {
  const struct {
    uint32_t flexId;
    size_t lineLength;
    Stream clean;
    uint32_t hash;
  } cases[] = {{test::kSwipeFlexId, test::kSwipeLineLength, test::swipeStream(touch_, uneven_), 3902264262},
               {kFrameFlexId, kFrameLineLength, frames(2), 3198101249}};
  // A line starts with the bytes 01 FE. None of these holds that pair, but some hold one half of
  // it or a 01 followed by something else, and one is longer than a whole line.
  const Stream garbage[] = {{}, {0x7F}, {0x01, 0x7F, 0xFE}, Stream(700, 0xFE), {0x01, 0x00, 0x01, 0xFF}};
  for (const auto& [flexId, lineLength, clean, hash] : cases) {
    Stream damaged;
    Stream padded;
    // The garbage goes in front of each line, taking its five kinds in turn, while the padding
    // goes behind it, as zeros up to the longest line allowed.
    for (size_t line = 0; line < clean.size() / lineLength; ++line) {
      const Stream bytes{clean.begin() + line * lineLength, clean.begin() + (line + 1) * lineLength};
      damaged = std::move(damaged) + garbage[line % std::size(garbage)] + bytes;
      padded = std::move(padded) + bytes + Stream(IR_DLI_MAX_LINE_LENGTH - lineLength);
    }
    Replay replay{flexId};
    EXPECT_EQ(hashOf(imageOf(replay, clean)), hash);
    // Blocks of 1 byte split every tag and header, and those of 217, one more than a swipe line of
    // 8 + 144 + 64 bytes, cut the lines at ever new places. What is left of a line has to be
    // carried over to the next block.
    for (const size_t blockSize : {1, 100, 217, 4800})
      EXPECT_EQ(hashOf(imageOf(replay, damaged, blockSize)), hash) << blockSize;
    // The configured length has to include the padding. It is changed after the other runs, and
    // the Replay is gone before the next case, so none of them sees it.
    replay.configuration.getPrint.lineLength = IR_DLI_MAX_LINE_LENGTH;
    EXPECT_EQ(hashOf(imageOf(replay, padded, 333)), hash);
  }
}

// A sensor that sends a bad tag in every other byte must not flood the log with a line for each.
TEST_F(ImagerTest, BadTagsAreLoggedAFewToABlock) {
  Stream badTags;
  // A 01 may begin a tag and the 7F breaks it off, 4800 times over. The 9600 bytes fill two blocks
  // of 4800.
  for (int pair = 0; pair < 4800; ++pair) badTags = badTags + Stream{0x01, 0x7F};
  qebIrInterface_t imager;
  ASSERT_OK(irDliRTStartup(&imager));  // which opens the imager's log
  Replay replay{kFrameFlexId};
  ASSERT_OK(replay.open());
  ASSERT_OK(replay.feed(badTags));
  const std::string text = log();
  // The text must match the log letter for letter, its spelling included.
  EXPECT_NE(text.find("2.Invalide line tag: 01 7f"), std::string::npos) << "the first are logged";
  EXPECT_NE(text.find("more invalid line tags in the block"), std::string::npos) << "and the rest counted";
  size_t logged = 0;
  std::istringstream lines{text};
  // Only warnings that name a bad tag are counted. The limit of 20 for two blocks allows ten a
  // block, where logging each tag would give 2400.
  for (std::string line; std::getline(lines, line);) {
    logged += line.starts_with("W/") && line.find("Invalide line tag") != std::string::npos;
  }
  EXPECT_LE(logged, 20U) << "for " << badTags.size() / 2 << " bad tags in two blocks";
}

// With little room to spill into, the lines lie where the image is built.
TEST_F(ImagerTest, LinesAreRearrangedInPlace) {
  // Below 1 row a scan there are more lines than image rows and some must go; at 2.0 the 270 rows
  // come in about 135 scans, and rows must be added between them to get past 230.
  for (const double speed : {0.4, 0.5, 0.7, 2.0}) {
    const Stream stream = test::swipeStream(touch_, {.rows = 270, .startSpeed = speed, .endSpeed = speed});
    Replay replay;
    replay.info.engineFlags = QEB_IR_NO_CULLING | QEB_IR_INTERPOLATE;
    // Has to be set again for each speed, since the round before left it at 1.
    ASSERT_OK(palSetPersistentDataLongValue(pal::kKeyIr, "persistentMemSize", 0x30000));
    const sim::GreyImage roomy = imageOf(replay, stream);
    ASSERT_OK(palSetPersistentDataLongValue(pal::kKeyIr, "persistentMemSize", 1));
    EXPECT_GT(roomy.rows, 230);
    EXPECT_TRUE(imageOf(replay, stream) == roomy) << speed;
  }
}

TEST_F(ImagerTest, ASwipeEndsWhenTheFingerLeavesOrRests) {
  Replay replay;
  const Stream moving = test::swipeStream(touch_, uneven_);
  const Stream lifted = test::swipeStream(touch_, uneven_, 1500);
  ASSERT_OK(replay.open());
  replay.feed(lifted);
  EXPECT_TRUE(replay.seen.complete);
  // The stream goes on for longer than this, so the lines after the end of the swipe are no longer
  // counted.
  EXPECT_NEAR(replay.handle().engine().linesReceived, moving.size() / test::kSwipeLineLength + 1350, 2);

  Stream resting = moving;
  // Repeats the last line of the swipe under ever new counters: the skin stands still while the
  // scans go on, up to number 2999. The lines are copied from moving, because a vector cannot
  // insert a range of its own.
  for (uint32_t counter = moving.size() / test::kSwipeLineLength + 1; counter < 3000; ++counter) {
    resting.insert(resting.end(), moving.end() - test::kSwipeLineLength, moving.end());
    // The counter stands in bytes 2 and 3, behind the tag. The span is taken afresh in each round,
    // as the insertion may have moved the buffer.
    pal::ByteWriter{std::span{resting}.last(test::kSwipeLineLength - 2)}.u16(counter);
  }
  ASSERT_OK(replay.open());
  replay.feed(resting);
  EXPECT_FALSE(replay.seen.complete);

  ASSERT_OK(palSetPersistentDataLongValue(pal::kKeyCapture, "swipeDirection", QEB_IR_MODE_UP_DOWN_LEFT_RIGHT));
  // Both settings have to be in place before the replay is opened again. The same stream that did
  // not complete the swipe above now ends it before its last line.
  replay.info.printMode = IR_DLI_PRINT_REST_DETECTION;
  ASSERT_OK(replay.open());
  replay.feed(resting);
  EXPECT_EQ(replay.handle().engine().linesReceived, 2501U) << "500 ms";
  EXPECT_NE(replay.finish()->quality & QEB_IR_QUALITY_REST, 0U);
}

TEST_F(ImagerTest, ASwipeOfNoUseIsMarked) {
  // No finger at all, a finger of too few rows, and one so fast that the lag is only 8 / 2.6,
  // about 3 lines.
  const struct {
    sim::Swipe swipe;
    uint32_t quality;
  } cases[] = {{{.rows = 0}, kEmptySwipe},
               {{.rows = 70}, QEB_IMAGE_QUALITY_PROCESS_FAILED},
               {{.rows = 300, .startSpeed = 2.6, .endSpeed = 2.6}, QEB_IMAGE_QUALITY_TOO_FAST}};
  for (const auto& [swipe, quality] : cases) {
    Replay replay;
    ASSERT_OK(replay.open());
    // The 1400 lines behind the swipe are more than the 1350 or so after which a lifted finger
    // ends it.
    replay.feed(test::swipeStream(touch_, swipe, 1400));
    // Only these three bits are compared, so other quality bits may be set, but a swipe that is
    // too fast must not count as failed or empty as well.
    EXPECT_EQ(replay.finish()->quality & (kEmptySwipe | QEB_IMAGE_QUALITY_TOO_FAST), quality) << swipe.rows;
  }
}

// A sensor that correlates by itself is believed, here that the finger is half as fast as it is.
TEST_F(ImagerTest, TheSensorsOwnLagsAreUsed) {
  const Stream lines = test::swipeStream(touch_, {.rows = 240, .startSpeed = 1, .endSpeed = 1});
  // Follows each line as a sensor's own result. At 1 row a scan the true lag is 8, and the 16 in
  // byte 11 claims twice that.
  Stream trailer(52);
  trailer[10] = 200;
  trailer[11] = 16;
  Stream stream;
  for (auto line = lines.begin(); line != lines.end(); line += test::kSwipeLineLength) {
    stream = std::move(stream) + Stream{line, line + test::kSwipeLineLength} + trailer;
  }
  // The image must have the same height whether or not QEB_IR_DEFERRED is cleared.
  for (const uint32_t flags : {0x118B3D5B, 0x118B3D5B & ~int{QEB_IR_DEFERRED}}) {
    Replay replay;
    replay.info.engineFlags = 0x80000000 | flags;
    replay.addParam(QEBFW_PARAM_CEM_CONTROL, Stream{0, IR_DLI_CEM_WITH_STRIP << 1} + Stream(26));
    // The trailer counts as part of the line; with the old length it would be taken for bytes
    // between lines.
    replay.configuration.getPrint.lineLength += trailer.size();
    EXPECT_NEAR(imageOf(replay, stream).rows, (240 - 16) / 2.0, 1);
  }
}

TEST_F(ImagerTest, MotionAlongTheRowIsReportedAsAGesture) {
  constexpr int kScansPerStep = 10;
  constexpr int kStep = 3;
  ASSERT_OK(palSetPersistentDataLongValue(pal::kKeyCapture, "swipeDirection", QEB_IR_MODE_UP_DOWN_LEFT_RIGHT));
  for (const int sign : {1, -1}) {
    Stream stream;
    for (int scan = 0; scan < 60 * kScansPerStep; ++scan) {
      // The finger rests for 10 scans and then jumps 3 columns, from -90 to 87 over the 600 scans,
      // and backwards for the other sign. The 72 is half a row of 144 pixels and puts the middle
      // of the row at that place.
      const int x = sign * (scan / kScansPerStep * kStep - 90) - 72;
      stream = std::move(stream) + Stream{1, 0xFE, uint8_t(scan + 1), uint8_t((scan + 1) >> 8), 0, 0, 0, 0};
      // The image row and the 64 pixels of the strip stay at rows -40 and 40 of the touch
      // throughout, so all the motion is along the row.
      for (int column = 0; column < 144; ++column) stream.push_back(touch_.sample(-40, x + column));
      for (int column = 40; column < 104; ++column) stream.push_back(touch_.sample(40, x + column));
    }
    Replay replay;
    imageOf(replay, stream);
    EXPECT_EQ(replay.handle().directionMode, sign > 0 ? QEB_IR_RIGHT : QEB_IR_LEFT);
  }
  Replay replay;
  imageOf(replay, test::swipeStream(touch_, uneven_));
  EXPECT_EQ(replay.handle().directionMode, QEB_IR_UP) << "drift is no gesture";
}

TEST_F(ImagerTest, PrependedLinesAreOlderThanAllOthers) {
  constexpr size_t kPrependedLength = 144;
  Replay replay;
  replay.info.engineFlags = QEB_IR_NO_CULLING;
  ASSERT_OK(replay.open());
  // Two rows at 1 row a scan are two lines, with the counters 1 and 2.
  replay.feed(test::swipeStream(touch_, {.rows = 2, .startSpeed = 1, .endSpeed = 1}));
  // The 112 zeros in front hold no tag and must be skipped before the first line is found.
  Stream earlier(112);
  for (const uint8_t counter : {7, 8, 9}) {
    earlier = std::move(earlier) + Stream{1, 0xFE, counter, 0, 0, 0, 4, 0} + Stream(kPrependedLength - 8);
  }
  // Of the 112 + 3 * 144 = 544 bytes only 500 are handed over, so the line with counter 9 has 100
  // of its 144 bytes and must not be stored.
  qebIrDataBlock_t block{.pData = earlier.data(), .length = static_cast<uint32_t>(earlier.size() - 44)};
  ASSERT_OK(irDliPrependData(replay.hIr, &block));

  const qebIrState_t& engine = replay.handle().engine();
  std::vector<int> counters;
  for (int age = 0; age < engine.storedLines(); ++age) counters.push_back(dliRT::counterOf(engine.storedLine(age)));
  // Newest first: the prepended lines come behind those fed before them, although they arrived
  // later and have higher counters.
  EXPECT_THAT(counters, testing::ElementsAre(2, 1, 8, 7));
}

TEST_F(ImagerTest, AReplayDumpsTheLinesOfABlock) {
  // The info keeps a plain pointer to this text, so the string is declared before the replay and
  // outlives it.
  std::string folder = root() + "/";
  const Stream stream = frames(1);
  ASSERT_OK(palSetPersistentDataLongValue(pal::kKeyIr, "replayRawBmp", 1));
  Replay replay{kFrameFlexId};
  replay.info.pDiagFolder = folder.data();
  ASSERT_OK(replay.open());
  // The huge block size hands the whole stream over in one piece. The stray byte in front belongs
  // to no line and must be missing from the file, which holds the bare lines despite its name.
  ASSERT_OK(replay.feed(Stream{0x7F} + stream, SIZE_MAX / 2));
  EXPECT_TRUE(test::readFile(folder + "raw.bmp") == std::string(stream.begin(), stream.end()));
}

TEST_F(ImagerTest, NoiseIsSurvivedWhateverTheOptions) {
  sim::SeededRandom random{1};
  const Stream finger = test::swipeStream(touch_, {.rows = 600, .startSpeed = 0.3, .endSpeed = 0.6});
  // The options follow the round number with periods of 2 to 10. All but the 7 divide 60, so their
  // combinations are gone through exactly once, and the seeded numbers make each run the same.
  for (uint32_t round = 0; round < 60; ++round) {
    const uint32_t flexId = std::array{test::kSwipeFlexId, 221U, 5179U}[round % 3];
    Replay replay{flexId};
    replay.info.engineFlags =
        0x80000000 | QEB_IR_STORE_4BIT | (static_cast<uint32_t>(random.next()) & ~QEB_IR_FRAME_MODE);
    // A reference, so a random length of 1 to 250 applies both to the imager and to the lines
    // built below.
    uint32_t& lineLength = replay.configuration.getPrint.lineLength;
    if (round % 5 == 4) lineLength = 1 + random.next() % 250;
    if (round % 4 == 3) replay.addParam(QEBFW_PARAM_CEM_CONTROL, Stream{0, 2} + Stream(26));
    if (round % 7 == 6) replay.addParam(QEBFW_PARAM_DATA_ENCODER, {1, 60, 0xFF, 0xFF, 0, 0, 0, 0});
    if (round % 4 == 1) replay.configuration.getPrint.bitDepth = 4;

    // Every tenth round plays the whole swipe and the others 400 lines. The swipe has to be at
    // least that long, or the range would run past its end.
    Stream stream{finger.begin(), finger.begin() + (round % 10 == 0 ? finger.size() : 400 * lineLength)};
    // The 4 spare bytes leave room for the header, which is longer than the line itself if the
    // length is below 4 and then runs into the lines after it.
    for (size_t line = 0; (line + 1) * lineLength + 4 < stream.size(); ++line) {
      uint8_t* bytes = &stream[line * lineLength];
      // Odd rounds are pure noise behind valid headers; even ones keep the bytes of the finger.
      if (round % 2 != 0) std::generate_n(bytes, lineLength, [&] { return static_cast<uint8_t>(random.next()); });
      const size_t rows = dliFindFlexInfo(flexId)->rows;
      pal::ByteWriter{{bytes, 4}}.u16(0xFE01).u16(rows == 1 ? line : line % rows + 1 + (line / rows + 1) * 256);
    }
    ASSERT_OK(replay.open());
    qebIrDataBlock_t earlier{.pData = stream.data(), .length = 300};
    // May fail, as 300 bytes of such a stream need not be acceptable, so the result is not
    // checked.
    if (round % 6 < 3) irDliPrependData(replay.hIr, &earlier);
    EXPECT_OK(replay.feed(stream, 1000));
    const qebObjects::Image image = replay.finish();
    ASSERT_TRUE(image) << round;
    EXPECT_LE(image->dataSize, image->allocSize);
  }
}

TEST_F(ImagerTest, BadParametersFailTheOpen) {
  // All but one have the wrong size, such as 24 bytes where other tests pass 28. The second has
  // the right size but a value that is refused.
  const std::pair<uint16_t, Stream> params[] = {{QEBFW_PARAM_CEM_CONTROL, Stream(24)},
                                                {QEBFW_PARAM_CEM_CONTROL, Stream{0, 4} + Stream(26)},
                                                {QEBFW_PARAM_2D, Stream(2)},
                                                {QEBFW_PARAM_DATA_ENCODER, Stream(4)},
                                                {QEBFW_PARAM_IMAGE_RECON, Stream(4)}};
  for (const auto& [id, data] : params) {
    Replay replay;
    replay.addParam(id, data);
    EXPECT_EQ(replay.open(), QEB_RESULT_GEN_INVALID) << id;
    EXPECT_EQ(replay.hIr, nullptr);
  }
}

TEST_F(ImagerTest, AnOpenWithoutMemoryLeavesNothing) {
  for (const uint32_t flexId : {test::kSwipeFlexId, kFrameFlexId}) {
    // Makes the nth allocation fail, for n = 1, 2 and so on, until an open gets by with fewer than
    // n and the failure never strikes.
    for (uint32_t n = 1;; ++n) {
      Replay replay{flexId};
      replay.addParam(QEBFW_PARAM_2D, {112, 0, 0, 0});
      // Set up after the replay and its parameter, so that only allocations from here on are
      // counted.
      const test::FailingAllocation failing{n};
      const qebResult_t result = replay.open();
      EXPECT_EQ(result == QEB_RESULT_OK, replay.hIr != nullptr);
      if (!failing.struck()) break;
    }
  }
}

TEST_F(ImagerTest, NothingIsAllocatedForALine) {
  Replay replay;
  ASSERT_OK(replay.open());
  // This counts calls rather than bytes in use, so memory taken and given back within the feed
  // would show up as well.
  const uint32_t before = pal::memoryStatistics().calls;
  replay.feed(test::swipeStream(touch_, uneven_));
  EXPECT_EQ(pal::memoryStatistics().calls, before);
}

TEST_F(ImagerTest, OperationsOutOfOrderReturnAtOnce) {
  Replay replay;
  ASSERT_OK(replay.open());
  qebObjects::Image image;
  // Nothing has been fed yet, so even the largest value must not make the service wait.
  EXPECT_EQ(irDliService(replay.hIr, UINT32_MAX), QEB_RESULT_OK);
  EXPECT_EQ(irDliGetImage(replay.hIr, image.out()), QEB_RESULT_GEN_INVALID);
  // Finishing works without a single line. The steps below depend on it: once the image is handed
  // out its quality can no longer be asked for, and no more data is accepted.
  EXPECT_TRUE(replay.finish());
  uint32_t quality = 0;
  EXPECT_EQ(irDliGetInfo(replay.hIr, QEB_IR_INFO_QUALITY, &quality), QEB_RESULT_GEN_NULL_POINTER);
  EXPECT_EQ(replay.feed(Stream(1)), QEB_RESULT_GEN_INVALID);
}

TEST_F(ImagerTest, ACallersImageGetsItsMetricsBeforeItIsHandedBack) {
  Replay replay;
  ASSERT_OK(qebImageCreate(&replay.info.pImage, nullptr, 0x15000, 0, 0, 0, 0, 0));
  // The raw pointer is hung on the image and stays usable for the checks below only as long as
  // that image lives.
  auto* metrics = pal::make<qebIrMetrics_t>().release();
  replay.info.pImage->pIrMetrics = metrics;
  // Both start at 7 to show which one the imager clears: the client's field must keep its value,
  // while the other is reset.
  metrics->client224 = metrics->falseStartLines = 7;
  ASSERT_OK(replay.open());
  replay.feed(test::swipeStream(touch_, uneven_));
  const qebObjects::Image image = replay.finish();  // destroyed before the imager is closed
  ASSERT_EQ(image.get(), replay.info.pImage);
  EXPECT_EQ(metrics->rows, image->rows);
  EXPECT_EQ(metrics->client224, 7U);
  EXPECT_EQ(metrics->falseStartLines, 0U);
}

TEST_F(ImagerTest, AFrameNeverOverrunsItsImage) {
  Replay replay{kFrameFlexId};
  qebObjects::Image tooSmall;
  // One byte less than the 8064 pixels of a frame.
  ASSERT_OK(qebImageCreate(tooSmall.out(), nullptr, 56 * 144 - 1, 0, 0, 0, 0, 0));
  replay.info.pImage = tooSmall.get();
  replay.info.openFlags = QEB_IR_OPEN_DIRECT_IMAGE;
  ASSERT_OK(replay.open());
  // A direct block is 12 bytes of header and then the pixels. One byte more or a block shorter
  // than the header is refused, and the right length is still accepted afterwards.
  const Stream block = Stream(12) + touch_.window(56, 144).pixels;
  EXPECT_EQ(replay.feed(block + Stream(1), SIZE_MAX / 2), QEB_RESULT_GEN_BAD_PARAM);
  EXPECT_EQ(replay.feed(Stream(11)), QEB_RESULT_GEN_BAD_PARAM);
  EXPECT_OK(replay.feed(block, block.size()));
  EXPECT_EQ(irDliService(replay.hIr, 0), QEB_RESULT_IMGPROC_COMPLETE);
  EXPECT_EQ(replay.handle().pImage->rows, 56U);
  // The frame went into another image, and the one that was too small is left untouched.
  EXPECT_EQ(tooSmall->rows, 0U);
}

TEST_F(ImagerTest, RepeatedRowsAreAveragedAndBrokenFramesPassedOver) {
  Replay plain{kFrameFlexId};
  const sim::GreyImage expected = imageOf(plain, frames(2));
  Replay replay{kFrameFlexId};
  replay.addParam(QEBFW_PARAM_2D, {56, 0, 0, 0});
  replay.addParam(QEBFW_PARAM_LINEUPD_INTERLEAVE, {5, 0, 0, 0});  // 336 lines: the row index wraps
  // Each of the four frames has 56 * 6 = 336 lines, and the averaged rows must equal those of
  // frames sent once.
  Stream stream = frames(4, 6);
  stream.erase(stream.begin() + 400 * kFrameLineLength, stream.begin() + 401 * kFrameLineLength);
  stream.erase(stream.begin(), stream.begin() + 20 * kFrameLineLength);
  EXPECT_TRUE(imageOf(replay, stream) == expected);
  EXPECT_EQ(replay.handle().frameSelection.frameCount, 2);
}

TEST_F(ImagerTest, ABaselineThatDoesNotCoverTheFrameIsNotUsed) {
  Replay replay{kFrameFlexId};
  const sim::GreyImage expected = imageOf(replay, frames(2));
  // One row short of the 56 of the frame. Its even value of 60 would change the image if it were
  // used for the rows it does cover.
  Stream data(kFrameLineLength * 55, 60);
  scsBaselineInfo_t baseline{};
  baseline.slots[SCS_BASELINE_SLOT_PROCESSED] = {scsBaselineStatusValid, kFrameLineLength, 55, data.data()};
  replay.info.pBaselineInfo = &baseline;
  EXPECT_TRUE(imageOf(replay, frames(2)) == expected);
}

// A frame still has the contrast that the sensor gave it when it is levelled and its texture judged. Faint ridges are a
// finger, whether they cross the rows 6 pixels apart or run so nearly along the columns that no column stands out;
// noise of the same contrast still looks poor.
TEST_F(ImagerTest, FaintRidgesAreAFingerAndFaintNoiseLooksPoor) {
  constexpr uint32_t kPoor = QEB_IR_QUALITY_POOR_IMAGE;
  constexpr uint32_t kTextureBits = kPoor | QEB_IMAGE_QUALITY_EMPTY_TOUCH;
  const struct {
    double acrossRow;  // pixels from one ridge to the next; 0 for noise
    double acrossColumn;
  } cases[] = {{6, 12}, {10, 40}, {0, 0}};
  sim::SeededRandom random{5};
  for (const auto& [acrossRow, acrossColumn] : cases) {
    SCOPED_TRACE(acrossColumn);
    const bool ridges = acrossRow != 0;
    sim::GreyImage frame = sim::GreyImage::filled(56, 144, 0);
    for (int row = 0; row < frame.rows; ++row) {
      for (int column = 0; column < frame.cols; ++column) {
        const double phase = ridges ? 2 * std::numbers::pi * (column / acrossRow + row / acrossColumn) : 0;
        // The ridges reach from 101 to 155 and the noise from 98 to 158, so contrast alone cannot
        // tell them apart.
        const double level = ridges ? 25 * std::sin(phase) + random.between(-2, 2) : random.between(-30, 30);
        frame.at(row, column) = static_cast<uint8_t>(std::lround(128 + level));
      }
    }
    Replay replay{kFrameFlexId};
    ASSERT_OK(replay.open());
    replay.feed(test::frameStream(frame, kFrameLineLength, 1) + test::frameStream(frame, kFrameLineLength, 2));
    const qebObjects::Image image = replay.finish();
    ASSERT_TRUE(image);
    // Ridges must leave both bits clear. Noise must look poor, but whether it also counts as an
    // empty touch is left open.
    EXPECT_EQ(image->quality & (ridges ? kTextureBits : kPoor), ridges ? 0 : kPoor);
  }
}

// A finger on half of the sensor whose ridges lie darker in some rows than in others. Levelling the frame must not
// hand those row levels on to the bare half beside it as streaks: from one row to the next its mean varies far less
// than its pixels do within a row.
TEST_F(ImagerTest, LevellingKeepsBareSensorBesideANarrowFingerFreeOfStreaks) {
  constexpr uint32_t kRows = 56;
  constexpr uint32_t kColumns = 144;
  constexpr uint16_t kFingerColumns = 80;
  sim::SeededRandom random{7};
  std::vector<uint8_t> frame(kRows * kColumns);
  for (uint32_t row = 0; row < kRows; ++row) {
    for (uint32_t column = 0; column < kColumns; ++column) {
      // The 80 finger columns hold 2 2/3 ridges of 30 pixels. The part that is left over does not
      // average out and changes with the row, which gives each row its own level.
      const double ridges = 60 * std::sin(2 * std::numbers::pi * (column / 30.0 + row / 12.0));
      const double level = column < kFingerColumns ? ridges : random.between(-8, 8);
      frame[row * kColumns + column] = static_cast<uint8_t>(std::lround(128 + level));
    }
  }
  const irDliSpan_t finger{0, kFingerColumns};
  const irDliSpan_t allRows{0, kRows};
  // Works in place, and is told that the finger covers columns 0 to 79 of all the rows.
  irDliRTNormalizeFrame(frame.data(), kColumns, kRows, &finger, &allRows);

  std::vector<double> rowMeans;
  double withinRow = 0;
  for (uint32_t row = 0; row < kRows; ++row) {
    const std::span bare{frame.data() + row * kColumns + kFingerColumns, kColumns - kFingerColumns};
    const double mean = std::accumulate(bare.begin(), bare.end(), 0.0) / static_cast<double>(bare.size());
    double squares = 0;
    for (const uint8_t pixel : bare) squares += (pixel - mean) * (pixel - mean);
    // The standard deviation within a row, averaged over the rows.
    withinRow += std::sqrt(squares / static_cast<double>(bare.size())) / kRows;
    rowMeans.push_back(mean);
  }
  const double average = std::accumulate(rowMeans.begin(), rowMeans.end(), 0.0) / kRows;
  double spread = 0;
  for (const double mean : rowMeans) spread += (mean - average) * (mean - average) / kRows;
  // The mean of 64 independent pixels varies by 1/8 of what the pixels do, so a quarter leaves
  // twice the spread of plain noise, and streaks go beyond it.
  EXPECT_LT(std::sqrt(spread), withinRow / 4) << "within a row " << withinRow;
}

// Each frame of a transposing sensor has to start from the untransposed size.
TEST_F(ImagerTest, AClientCanHaveEveryFrame) {
  Replay replay{221};
  std::vector<Stream> received;
  replay.info.engineFlags = QEB_IR_EVERY_FRAME;
  replay.info.callbackContext = &received;
  // The lambda captures nothing and finds the list through the context. It copies the pixels out
  // during the call instead of keeping the pointer to the image.
  replay.info.eventCallback = [](qebIrClientEvent_t* event, int32_t*) {
    if (event->id == QEB_IR_CLIENT_BASELINE) {
      static_cast<std::vector<Stream>*>(event->context)
          ->push_back(test::greyOf(*static_cast<qebImage_t*>(event->data)).pixels);
    }
    return QEB_RESULT_OK;
  };
  ASSERT_OK(replay.open());
  // Both frames have the same pixels under different numbers. Had the second started from the
  // transposed size, its image would differ from the first.
  for (const uint8_t number : {1, 2}) replay.feed(test::frameStream(touch_.window(140, 57), 68, number));
  ASSERT_EQ(received.size(), 2U);
  EXPECT_TRUE(received[0] == received[1]);
}

}  // namespace
