/*
 * Drives the area imager through its interface table, from opening it to fetching the finished
 * image, with frames built from a synthetic finger. A scene is named by one character: `scene`
 * draws it, `frameOf` wraps it in the sensor's line and frame layout, and `feed` sends a string of
 * such frames and returns what was reported as another string. The fixture's `description` ties
 * these together, since the imager and the frame builder both take their geometry from it. A test
 * must therefore call `open` before it feeds frames.
 */
#include "qebIr/ifsGubrin/ifsGubrin.h"

#include "dliUtil/dliFlexInfo.h"
#include "qebIr/ifsGubrin/ifsGubrinCtx.h"
#include "qebObjects/qebObjects.h"
#include "scs/device/scsDeviceValues.h"
#include "tests/support/hostTest.h"
#include "tests/support/rawFrame/rawFrame.h"

namespace {

// Odd header lengths and an odd line, so that pixels are unaligned and lines are padded.
scsFrameDimension_t dimensionOf(uint16_t rows, uint16_t columns) {
  return {16, 5, static_cast<uint16_t>(rows + 3), 2, rows, 3, static_cast<uint16_t>(columns + 5), 4, columns};
}

class AreaImager : public test::HostTest {
 protected:
  AreaImager() { EXPECT_OK(ifsGubrinStartup(&ir)); }

  qebResult_t open(const scsFrameDimension_t& dimension = dimensionOf(56, 144)) {
    // `info` points at `description`, so storing the dimension there hands it to the imager as
    // well as to the scenes drawn later.
    description.frameDimension = dimension;
    return ir.open(imager.out(), &info);
  }

  // A lower-case letter is a finger, each letter another. In upper case it is spoilt by dark row ends; '.' is blank,
  // '/' the finger 'a' on 30 % of the sensor, and '|' half 'c' and half 'd'.
  sim::GreyImage scene(char name) const {
    sim::GreyImage image = sceneOf(name);
    // The seed is fixed, so the same pattern lies under scene after scene, unlike the noise that
    // `frameOf` adds.
    return residue != 0 ? sim::withNoise(std::move(image), residue, 1) : image;
  }

  sim::GreyImage sceneOf(char name) const {
    if (name == '|') {
      sim::GreyImage mixed = sceneOf('c');
      // The first half of the pixels, the upper rows, comes from 'd', and the lower rows remain
      // 'c'.
      std::copy_n(sceneOf('d').pixels.begin(), mixed.pixels.size() / 2, mixed.pixels.begin());
      return mixed;
    }
    const int rows = description.frameDimension.activeLineCount;
    const int cols = description.frameDimension.activePixelCount;
    // The letter sets the placement: 'c' is moved by 74 across and about 24.7 down and turned by
    // 74 degrees. Upper case gives the same place as lower case, and '/' gets 0 like 'a'.
    const double offset = 37 * (std::isalpha(name) ? std::tolower(name) - 'a' : 0);
    sim::GreyImage image = finger.place({.x = offset, .y = offset / 3, .degrees = offset}).window(rows, cols);
    const int blankColumns = name == '.' ? cols : name == '/' ? cols * 7 / 10 : cols * bare / 100;
    for (int row = 0; row < rows; ++row) std::fill_n(&image.at(row, 0), blankColumns, 128);
    if (!faint) return image;
    // Halving the distance from the middle grey lowers the contrast and keeps the level: 200
    // becomes 164.
    for (uint8_t& grey : image.pixels) grey = static_cast<uint8_t>(128 + (grey - 128) * 5 / 10);
    return image;
  }

  test::ByteVector frameOf(char name) {
    const scsFrameDimension_t& size = description.frameDimension;
    // Lines are padded to a whole number of pixel pairs: 149 pixels take 75 * 4 = 300 bytes, and
    // the header of 3 makes the stride 303.
    const size_t stride = size.lineHeaderLength + (size.pixelsPerLine + 1) / 2 * 4;
    const test::RawFrame pixels = test::rawFrameOf(scene(name), {.noise = 10, .rowOffset = 5}, ++framesMade);
    // Headers, padding and pixels outside the window keep this filler. Read as a pixel it is
    // 32639, so an imager that misplaced the window would take in glaring values.
    test::ByteVector frame(size.frameHeaderLength + stride * size.lineCount, 0x7F);
    pal::ByteWriter out{frame};
    for (size_t at = 0; at < pixels.size(); ++at) {
      const size_t row = at / size.activePixelCount, column = at % size.activePixelCount;
      // For 56 by 144 the first pixel of the window lands at 5 + 2 * 303 + 3 + 2 * 4 = 622.
      out.seek(size.frameHeaderLength + (size.firstLine + row) * stride + size.lineHeaderLength +
               2 * (size.firstPixel + column));
      const bool end = column == 0 || column + 1 == size.activePixelCount;
      out.u16(std::isupper(name) && end ? -1500 : pixels[at]);
    }
    return frame;
  }

  // Tells what each frame brought: D detected, S settled, L lifted, else '.'; then '!' once the capture is complete.
  std::string feed(std::string_view frames, bool lastEndsData = false) {
    std::string events;
    // The loop variable must be a reference: the last frame is recognised by its address in the
    // string, which a copy would not share.
    for (const char& name : frames) {
      test::ByteVector frame = frameOf(name);
      qebIrDataBlock_t block{frame.data(), static_cast<uint32_t>(frame.size()),
                             lastEndsData && &name == &frames.back()};
      EXPECT_OK(ir.sensorData(imager.get(), &block));
      // The first flag that is set picks the letter, so a settled frame reads S whatever the flags
      // after it say.
      events += block.fingerDetected ? 'D' : block.fingerSettled ? 'S' : block.fingerOnSensor ? 'L' : '.';
      if (block.complete) events += '!';
      // The service call has to report completion for exactly those frames whose block was marked
      // complete.
      EXPECT_EQ(ir.service(imager.get(), 0), block.complete ? QEB_RESULT_IMGPROC_COMPLETE : QEB_RESULT_OK);
    }
    return events;
  }

  uint32_t quality() {
    // Starting from 1 exposes a call that succeeds without writing, because 0 is a result that the
    // tests expect.
    uint32_t value = 1;
    EXPECT_OK(ir.getInfo(imager.get(), QEB_IR_INFO_QUALITY, &value));
    return value;
  }

  qebObjects::Image image() {
    qebObjects::Image result;
    // The call succeeds even when nothing was selected; the handle is then empty, which the tests
    // check themselves.
    EXPECT_OK(ir.getImage(imager.get(), result.out()));
    return result;
  }

  int bare = 0;        // the percentage of columns that a lower-case finger leaves on the left
  bool faint = false;  // at half the contrast
  double residue = 0;  // grey levels of a pattern that the sensor leaves under every scene, as a deviation

  const sim::Finger finger = sim::Finger::synthetic(2);
  // Members are destroyed in reverse order, so `imager`, declared further down, is closed while
  // `description`, `info` and this table still exist.
  qebIrInterface_t ir{};
  scsPrintConfigurationData_t description{};
  qebIrOpenInfo_t info{.flexId = DLI_FLEX_ID_GENERIC, .pReplay = &description, .captureMode = 3};
  pal::Handle<void*, ifsGubrinClose> imager;
  uint64_t framesMade = 0;
};

TEST_F(AreaImager, SelectsTheRightFrameOfEachSequence) {
  enum Variant { kPlain, kEndOfData, kWaitForLift, kSingleFrame };
  // `events` has one letter a frame plus the marks of completion. In "..abb" the third frame
  // brings a finger, the fourth shows it elsewhere, and the fifth repeats the fourth and settles.
  // `selected` names the scene that the image must resemble, with 0 for none.
  const struct {
    const char* frames;
    const char* events;
    char selected;
    Variant variant = kPlain;
  } cases[] = {
      {"..abb", "..D.S!", 'b'},
      {"......", "......!", 0},
      {"//////", "......!", 0},
      {"a.bb", "DLDS!", 'b'},                // a tap, then a proper touch
      {"ab.", "D.L!", 'b'},                  // lifted before it settled
      {"a/.", "D.L!", 'a'},                  // and was already leaving
      {"aB.", "D.L!", 'a'},                  // and was already poor
      {"abC", "D.S!", 'b'},                  // quality drops
      {"abc|e", "D...S!", '|'},              // was settling, then moved again
      {"abcdefghijk", "D.........S!", 'k'},  // never settles
      {"ab", "DS!", 'b', kEndOfData},
      {"a/", "DS!", 'a', kEndOfData},
      {"aabc.a", "DS..L!.!", 'a', kWaitForLift},
      {"ab", "S!.!", 'a', kSingleFrame},
      {".a", ".!.!", 0, kSingleFrame},
  };
  for (const auto& [frames, events, selected, variant] : cases) {
    SCOPED_TRACE(frames);
    info.captureFlags = variant == kWaitForLift ? QEB_IR_CAPTURE_WAIT_FOR_FINGER_UP : 0;
    info.captureMode = variant == kSingleFrame ? QEB_IR_CAPTURE_MODE_SINGLE_FRAME : 3;
    ASSERT_OK(open());
    EXPECT_EQ(feed(frames, variant == kEndOfData), events);
    // A selection leaves the quality at 0; without one it holds flags, and there is no image to
    // compare.
    EXPECT_EQ(quality(), selected != 0 ? 0 : 0x80200000);
    const qebObjects::Image result = image();
    ASSERT_EQ(bool{result}, selected != 0);
    if (!result) continue;
    EXPECT_GT(test::correlationOf(qebObjects::pixels(*result), scene(selected).pixels), 0.8);
  }
}

TEST_F(AreaImager, DropsASelectionThatCoversTooLittle) {
  ASSERT_OK(open());
  EXPECT_EQ(feed("a//aa"), "D..!.!.!");
  // Just the bits of this mask are required; others may be set as well.
  EXPECT_EQ(quality() & 0x88200000, 0x88200000);
  EXPECT_FALSE(image());
}

// Every finger shares what the sensor leaves where none lies: enhanced into ridges, it would match any two fingers.
// Faint skin, though, is no bare sensor.
TEST_F(AreaImager, LeavesTheSensorsOwnPatternOutOfTheImage) {
  info.captureMode = QEB_IR_CAPTURE_MODE_SINGLE_FRAME;
  for (const char name : {'a', 'b'}) {
    SCOPED_TRACE(name);
    bare = 60;
    residue = 8;
    ASSERT_OK(open());
    EXPECT_EQ(feed({&name, 1}), "S!");
    qebObjects::Image result = image();
    ASSERT_TRUE(result);
    const auto pixels = qebObjects::pixels(*result);
    // At 144 columns this is 86 - 8 = 78, so the strip next to the finger, where its mask may
    // reach over, is not judged.
    const uint32_t bareColumns = result->columns * bare / 100 - 8;  // away from the finger's edge
    for (uint32_t at = 0; at < pixels.size(); ++at) {
      if (at % result->columns >= bareColumns) continue;
      ASSERT_EQ(pixels[at], 128) << "at " << at;
    }

    // The second half of the round needs the whole finger without residue, and `faint` is reset at
    // its end so that the next name starts at full contrast.
    bare = 0;
    residue = 0;
    faint = true;
    ASSERT_OK(open());
    EXPECT_EQ(feed({&name, 1}), "S!");
    result = image();
    ASSERT_TRUE(result);
    EXPECT_GT(test::correlationOf(qebObjects::pixels(*result), scene(name).pixels), 0.8);
    faint = false;
  }
}

TEST_F(AreaImager, TransposesATallFrameAndAllocatesNothingMeanwhile) {
  ASSERT_OK(open(dimensionOf(128, 96)));
  // Taken after opening, so the memory acquired there is not counted; fetching the image comes
  // after the comparison and may allocate.
  const uint32_t allocations = pal::memoryStatistics().calls;
  EXPECT_EQ(feed("aa"), "DS!");
  EXPECT_EQ(pal::memoryStatistics().calls, allocations);

  const qebObjects::Image result = image();
  ASSERT_TRUE(result);
  EXPECT_EQ(std::tuple(result->rows, result->columns, result->xResolution, result->pixelDepth),
            std::tuple(96U, 128U, 333U, 8));
  const sim::GreyImage truth = scene('a');
  test::ByteVector transposed;
  // The expected image has 128 columns, so place `at` shows row at % 128 and column at / 128 of
  // the scene: place 130, in row 1, column 2, comes from row 2, column 1.
  for (int at = 0; at < 96 * 128; ++at) transposed.push_back(truth.at(at % 128, at / 128));
  EXPECT_GT(test::correlationOf(qebObjects::pixels(*result), transposed), 0.8);
}

TEST_F(AreaImager, IgnoresAFrameThatIsOneByteShort) {
  info.captureMode = QEB_IR_CAPTURE_MODE_SINGLE_FRAME;
  ASSERT_OK(open());
  test::ByteVector frame = frameOf('a');
  qebIrDataBlock_t block{frame.data(), static_cast<uint32_t>(frame.size() - 1), 1};
  EXPECT_OK(ir.sensorData(imager.get(), &block));
  // The short frame is accepted without an error but must not count, so the complete frame after
  // it is still the first and gets selected.
  EXPECT_EQ(block.complete + block.fingerSettled, 0U);
  EXPECT_EQ(feed("a"), "S!");
}

TEST_F(AreaImager, RefusesWindowsThatDoNotFit) {
  using Dimension = scsFrameDimension_t;
  const std::pair<uint16_t Dimension::*, uint16_t> faults[] = {
      {&Dimension::lineCount, 0},  {&Dimension::pixelsPerLine, 0}, {&Dimension::firstLine, 4},
      {&Dimension::firstPixel, 6}, {&Dimension::bitsPerPixel, 8},  {&Dimension::firstLine, 0xFFFF},
  };
  // The sizes lie one beyond the limits: 18 to 1024 rows and 14 to 1024 columns are accepted.
  std::vector bad{dimensionOf(17, 14), dimensionOf(18, 13), dimensionOf(1025, 14), dimensionOf(18, 1025)};
  for (const auto& [field, value] : faults) bad.emplace_back(dimensionOf(56, 144)).*field = value;
  for (const Dimension& dimension : bad) {
    EXPECT_EQ(open(dimension), QEB_RESULT_GEN_INVALID);
    EXPECT_FALSE(imager);
  }

  for (const Dimension& dimension : {dimensionOf(18, 14), dimensionOf(1024, 14)}) {
    ASSERT_OK(open(dimension));
    EXPECT_THAT(feed("aa"), testing::EndsWith("!"));
  }

  // In 32 bits, the size of this frame would wrap to nothing.
  ASSERT_OK(open({1024, 0, 32768, 0, 56, 0, 1024, 0, 144}));
  uint8_t byte = 0;
  // A line has 1024 * 1024 bits, or 131072 bytes, and 32768 of them make exactly 2^32. Had the
  // size wrapped to 0, this single byte would pass for a whole frame.
  qebIrDataBlock_t block{&byte, 1};
  EXPECT_OK(ir.sensorData(imager.get(), &block));
}

TEST_F(AreaImager, FillsTheCallersImageOrDestroysOneTooSmall) {
  ASSERT_OK(open());
  feed("aa");
  for (const uint32_t size : {56 * 144, 56 * 144 - 1}) {
    qebImage_t* offered = nullptr;
    ASSERT_OK(qebImageCreate(&offered, nullptr, size, 0, 0, 0, 0, 0));
    qebImage_t* result = offered;
    const bool fits = size == 56 * 144;
    // The pointer goes in and out: an image that is large enough comes back as the same object,
    // while one that is a byte too small is refused and the pointer is cleared.
    EXPECT_EQ(ir.getImage(imager.get(), &result), fits ? QEB_RESULT_OK : QEB_RESULT_GEN_INVALID);
    EXPECT_EQ(qebObjects::Image{result}.get(), fits ? offered : nullptr);
  }
}

TEST_F(AreaImager, OpenSurvivesEveryFailedAllocation) {
  // Lets the first allocation fail, then the second, and so on, until `open` finishes before the
  // failure is due. An error must come with an empty handle, a success with a filled one.
  for (uint32_t n = 1;; ++n) {
    const test::FailingAllocation failure{n};
    const qebResult_t result = open();
    ASSERT_EQ(result != QEB_RESULT_OK, failure.struck());
    ASSERT_EQ(!imager, failure.struck());
    if (!failure.struck()) break;
  }
}

TEST_F(AreaImager, AnswersItsSmallOperations) {
  uint32_t value = 0;
  info.callbackContext = &value;
  // The event number travels back through the context pointer into `value`, and the unusual return
  // code makes it visible that `close` passes the callback's answer on.
  info.eventCallback = [](qebIrClientEvent_t* event, int32_t*) {
    *static_cast<uint32_t*>(event->context) = event->id;
    return QEB_RESULT_GEN_CANCELED;
  };
  ASSERT_OK(open());
  qebIrDataBlock_t block{};
  EXPECT_OK(ir.getInfo(nullptr, QEB_IR_INFO_VERSION, &value));
  EXPECT_EQ(value, 2U);
  EXPECT_EQ(ir.getInfo(imager.get(), 2, &value), QEB_RESULT_GEN_BAD_PARAM);
  EXPECT_OK(ir.setInfo(imager.get(), QEB_IR_INFO_PRINT_MODE, &value));
  EXPECT_EQ(ir.setInfo(imager.get(), 3, &value), QEB_RESULT_GEN_NULL_POINTER);
  EXPECT_EQ(ir.prependData(imager.get(), &block), QEB_RESULT_GEN_NOT_IMPLEMENTED);
  EXPECT_EQ(ir.sensorData(nullptr, &block), QEB_RESULT_GEN_BAD_PARAM);
  // Releasing the handle leaves the fixture nothing to close, so the imager is not closed twice.
  EXPECT_EQ(ir.close(imager.release()), QEB_RESULT_GEN_CANCELED);
  EXPECT_EQ(value, QEB_IR_CLIENT_CLOSING);

  info.flexId = 2;
  EXPECT_EQ(open(), QEB_RESULT_GEN_NULL_POINTER);
}

}  // namespace
