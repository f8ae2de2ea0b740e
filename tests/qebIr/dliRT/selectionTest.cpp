/*
 * Plays short scripts of synthetic frames to the frame selector and compares the selection it
 * holds after each frame with an expected string. A first frame, outside the cases, measures how
 * strong the ridges come out, and the thresholds are derived from it. All cases share one
 * environment, which is initialised anew before each.
 */
#include "qebIr/dliRT/frame/ifsFrameSelect.h"
#include "tests/support/hostTest.h"

namespace {

constexpr int kRows = 56;
constexpr int kColumns = 144;

// A letter is a frame: '.' is empty, and each of the others has stronger ridges than the letter before. Neighbouring
// letters make a finger that is settling; further apart, it is moving.
test::ByteVector frameOf(char letter) {
  // An 'a' swings by 20, a 'b' by 24 and a 'k' by 60.
  const int swing = letter == '.' ? 0 : 20 + 4 * (letter - 'a');
  test::ByteVector frame;
  for (int row = 0; row < kRows; ++row) {
    for (int column = 0; column < kColumns; ++column) frame.push_back(16 + ((row + column) / 3 % 2 != 0 ? swing : 0));
  }
  return frame;
}

using SelectionTest = test::HostTest;

TEST_F(SelectionTest, FollowsTheFinger) {
  const struct {
    const char* what;
    uint32_t flags;
    std::string_view frames;
    std::string_view selections;  // '!' where the selector gives up waiting
  } cases[] = {
      {"fast settle, hold and lift", 0, ".aaa.", "05134"},
      {"slow settle", 0, "abc", "551"},
      {"lift while settling", 0, "ab..", "5524"},
      {"fast touch, then again", 0, "a.aa", "5051"},
      {"two-frame average", FRAME_SEL_FLAG_TWO_FRAME_AVERAGE, "aa", "56"},
      {"never still", 0, "akakakakakak", "550505050501"},
      {"no finger", 0, "...........", "0000000000!"},
      {"endless patience", FRAME_SEL_FLAG_NO_GIVE_UP, "............", "000000000000"},
      {"there from the start", FRAME_SEL_FLAG_FORCE_FINGER_UP, "aa.", "334"},
  };
  uint32_t quality = 0;
  ifsFrameSelEnv_t env;
  IFSinitFrameSelectionEnv(&env, kRows, kColumns, 0, nullptr, 0);
  IFSselect2DBestFrame(&env, frameOf('a').data(), IFS_PURPOSE_MATCH, &quality);
  // The swing of 'a' is 5 times the 4 between letters, so a fifth of its average is one letter's
  // step. The thresholds of half a step and one and a half lie on either side of it.
  const auto step = static_cast<uint8_t>(env.prevRowStats.average / 5);
  const frameSelParam thresholds{220, 200, static_cast<uint8_t>(step / 2), static_cast<uint8_t>(step * 3 / 2)};

  for (const auto& [what, flags, frames, selections] : cases) {
    IFSinitFrameSelectionEnv(&env, kRows, kColumns, 0, &thresholds, flags);
    std::string verdicts;
    for (const char letter : frames) {
      const qebResult_t result = IFSselect2DBestFrame(&env, frameOf(letter).data(), IFS_PURPOSE_MATCH, &quality);
      verdicts += result == QEB_RESULT_OK ? static_cast<char>('0' + env.selection) : '!';
    }
    EXPECT_EQ(verdicts, selections) << what;
  }
}

}  // namespace
