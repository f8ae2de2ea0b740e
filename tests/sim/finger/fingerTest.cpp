#include "sim/finger/finger.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <utility>

#include "tests/support/hostTest.h"

namespace {

using FingerTest = test::HostTest;

TEST_F(FingerTest, AWindowIsWhatSamplingGivesAndTurnsWithThePlacement) {
  const sim::Finger finger = sim::Finger::synthetic(3);
  const sim::Touch touch = finger.place({.x = 5, .y = -300});
  const sim::GreyImage upright = touch.window(20, 31);
  const sim::GreyImage turned = finger.place({.x = 5, .y = -300, .degrees = 90}).window(31, 20);
  for (int row = 0; row < upright.rows; ++row) {
    for (int col = 0; col < upright.cols; ++col) {
      ASSERT_EQ(upright.at(row, col), touch.sample(col - 15, row - 9.5));
      ASSERT_EQ(upright.at(row, col), turned.at(30 - col, row));
    }
  }
}

TEST_F(FingerTest, TouchesRepeatButDifferFromOneAnother) {
  const auto image = [](uint64_t seed, uint32_t touch) {
    return sim::Finger::synthetic(seed).touch(touch).window(16, 16);
  };
  EXPECT_EQ(image(1, 0), image(1, 0));
  EXPECT_NE(image(1, 0), image(1, 1));
  EXPECT_NE(image(1, 0), image(2, 0));
}

// The share of a sensor's pixels under one placement that lie under the other too.
double sharedSkin(const sim::Placement& one, const sim::Placement& other, int rows, int cols) {
  const double oneTurn = one.degrees * std::numbers::pi / 180;
  const double otherTurn = other.degrees * std::numbers::pi / 180;
  int shared = 0;
  for (int row = 0; row < rows; ++row) {
    for (int col = 0; col < cols; ++col) {
      const double across = col - (cols - 1) / 2.0;
      const double down = row - (rows - 1) / 2.0;
      // From the one sensor onto the skin, and from there onto the other.
      const double x = one.x + across * std::cos(oneTurn) - down * std::sin(oneTurn) - other.x;
      const double y = one.y + across * std::sin(oneTurn) + down * std::cos(oneTurn) - other.y;
      const double otherAcross = x * std::cos(otherTurn) + y * std::sin(otherTurn);
      const double otherDown = -x * std::sin(otherTurn) + y * std::cos(otherTurn);
      if (std::abs(otherAcross) <= cols / 2.0 && std::abs(otherDown) <= rows / 2.0) ++shared;
    }
  }
  return static_cast<double>(shared) / (rows * cols);
}

// The least and the most that any two of twelve touches in a row share on the smallest sensor, either way round.
std::pair<double, double> sharedByTwelveTouches(const sim::Finger& finger, uint32_t first, const sim::Spread& spread) {
  std::pair<double, double> range{1, 0};
  for (uint32_t one = first; one < first + 12; ++one) {
    for (uint32_t other = first; other < one; ++other) {
      for (const auto& [rows, cols] : {std::pair{56, 144}, std::pair{144, 56}}) {
        const double share = sharedSkin(finger.placement(one, spread), finger.placement(other, spread), rows, cols);
        range = {std::min(range.first, share), std::max(range.second, share)};
      }
    }
  }
  return range;
}

// An enrollment takes a touch that shares about two thirds of its skin with an earlier one for a repeat. Asked for
// another part of the finger each time, a person gives any twelve touches in a row less than that in common; left to
// themselves, they keep their touches overlapping well.
TEST_F(FingerTest, ATouringPersonShowsAnotherPartAtEachOfTwelveTouches) {
  const sim::Finger finger = sim::Finger::synthetic(7);
  for (const uint32_t first : {0U, 5U}) {
    EXPECT_LT(sharedByTwelveTouches(finger, first, {.tour = true}).second, 0.6) << "from touch " << first;
    EXPECT_GT(sharedByTwelveTouches(finger, first, {}).first, 0.6) << "from touch " << first;
  }
}

// Ridges end and fork along the lines between the nodes of a synthetic finger's grid, where their spacing is most
// uneven, and there the skin is steepest. Folded onto one grid step over many fingers, the steepness shows those lines
// if the fingers share them, and two fingers whose cores lie alike on a shared grid are taken for each other.
TEST_F(FingerTest, SeedsDoNotEndTheirRidgesAlongCommonLines) {
  constexpr int kStep = 24;  // pixels between nodes
  constexpr int kSide = 16 * kStep;
  std::array<double, kStep> folded{};
  for (uint64_t seed = 0; seed < 20; ++seed) {
    // Centred on the finger, so a column's place on the grid is its distance from the finger's centre.
    const sim::GreyImage skin = sim::Finger::synthetic(seed).place({}).window(kSide + 1, kSide + 1);
    for (int row = 0; row < kSide; ++row) {
      for (int col = 0; col < kSide; ++col) {
        const int across = skin.at(row, col + 1) - skin.at(row, col);
        const int down = skin.at(row + 1, col) - skin.at(row, col);
        folded[static_cast<size_t>(col % kStep)] += across * across + down * down;
        folded[static_cast<size_t>(row % kStep)] += across * across + down * down;
      }
    }
  }
  const auto [least, most] = std::ranges::minmax(folded);
  EXPECT_LT(most / least, 1.04);
}

TEST_F(FingerTest, RecordedImpressionsAreCentredInterpolatedAndTakenInTurn) {
  const sim::GreyImage first{2, 3, {0, 100, 200, 10, 110, 210}};
  ASSERT_TRUE(sim::writePgm(root() + "/1.pgm", first));
  test::writeFile(root() + "/2.pgm", "P5\n# a comment\n1 1\n255\n ");
  const auto finger = sim::Finger::fromPgm({root() + "/1.pgm", root() + "/2.pgm"});
  ASSERT_TRUE(finger);

  EXPECT_EQ(finger->place({}).window(2, 3), first);
  EXPECT_EQ(finger->place({}).sample(0.25, 0), 130);
  EXPECT_EQ(finger->place({}).sample(0, 9), 255);
  EXPECT_EQ(finger->touch(3, {.offset = 0}).sample(0, 0), ' ');
  EXPECT_EQ(finger->touch(3, {.offset = 0, .tour = true}).sample(0, 0), ' ');  // no tour would stay on the print
}

TEST_F(FingerTest, RefusesFilesThatAreNoEightBitPgm) {
  for (const char* contents : {"", "P2\n1 1\n255\n7", "P5\n1 1\n65535\nab", "P5\n2 2\n255\nabc", "P5\n-1 1\n255\na"}) {
    test::writeFile(root() + "/bad.pgm", contents);
    EXPECT_FALSE(sim::Finger::fromPgm({root() + "/bad.pgm"})) << contents;
  }
}

}  // namespace
