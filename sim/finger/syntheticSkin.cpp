// Synthetic skin is a function of position, so a finger costs next to nothing to make and is exact between pixels.
//
// Ridges are plane waves, one per node of a coarse grid, that follow the flow of a loop or a whorl. Neighbouring waves
// are blended; where they are out of step a ridge ends or forks, so minutiae gather along the lines between nodes.
// Each finger's grid is shifted and turned by a stream of its own: on a grid shared by all fingers, two whose cores lie
// alike on it share those lines, and once an enhancement has smoothed the rest away a matcher takes one for the other.
// On top lies a fine texture, standing for pores and uneven ridge edges, which is where the matcher finds most of its
// keypoints.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "sim/finger/seededRandom.h"
#include "sim/finger/skin.h"

namespace sim {
namespace {

constexpr int kNodeSpacing = 24;  // pixels; gives about as many minutiae as a real finger has
constexpr int kNodesPerSide = 32;
constexpr int kMidGrey = 128;
constexpr int kRidgeAmplitude = 72;
constexpr int kTextureAmplitude = 44;  // of each of the two layers
constexpr int32_t kOne = 0x10000;
constexpr uint64_t kGridStream = uint64_t{1} << 32 | 1;  // past those of a finger's touches

// One turn in 256 steps, scaled to 1024.
constexpr std::array<int16_t, 256> kSine = [] {
  std::array<int16_t, 256> table{};
  for (size_t step = 0; step < table.size(); ++step) {
    table[step] = static_cast<int16_t>(1024 * sineOfTurns(static_cast<double>(step) / 256));
  }
  return table;
}();

// A unit complex number. Only the four basic operations and the square root touch it: those are exact everywhere.
struct Direction {
  double x;
  double y;

  static Direction of(double x, double y) {
    const double length = std::sqrt(x * x + y * y);
    return length > 0 ? Direction{x / length, y / length} : Direction{1, 0};
  }
  static Direction ofTurns(double turns) { return {cosineOfTurns(turns), sineOfTurns(turns)}; }

  [[nodiscard]] Direction plus(Direction other) const { return {x * other.x - y * other.y, x * other.y + y * other.x}; }
  [[nodiscard]] Direction minus(Direction other) const { return plus({other.x, -other.y}); }
  [[nodiscard]] Direction halved() const { return x > 0 ? of(1 + x, y) : of(y, 1 - x); }
};

// Ridges turn half a circle around a core, and half a circle the other way around a delta.
class RidgeFlow {
 public:
  explicit RidgeFlow(SeededRandom& random) : tilt_{Direction::ofTurns(random.between(-0.12, 0.12))} {
    const double side = random.chance(0.5) ? 1 : -1;
    loops_[0] = {random.between(-30, 30), random.between(-50, 20), side * random.between(30, 100),
                 random.between(70, 140)};
    loops_[1] = {random.between(-30, 30), random.between(10, 60), -side * random.between(60, 110),
                 random.between(70, 140)};
    loopCount_ = random.chance(0.35) ? 2 : 1;
  }

  [[nodiscard]] Direction acrossRidges(double x, double y) const {
    Direction doubled = tilt_;
    for (size_t i = 0; i < loopCount_; ++i) {
      const Loop& loop = loops_[i];
      doubled = doubled.plus(Direction::of(x - loop.coreX, y - loop.coreY))
                    .minus(Direction::of(x - loop.deltaX, y - loop.deltaY));
    }
    return doubled.halved().plus({0, 1});
  }

 private:
  struct Loop {
    double coreX, coreY, deltaX, deltaY;
  };

  Direction tilt_;
  std::array<Loop, 2> loops_{};
  size_t loopCount_;
};

// The weight, of 256, of the farther of two nodes at a 16-bit fraction of the way; level at both ends.
int32_t ease(int32_t fraction) {
  const int32_t way = fraction >> 8;
  return (way * way * (3 * 256 - 2 * way)) >> 16;
}

int32_t scaled(int32_t position, int32_t factor) { return static_cast<int32_t>((int64_t{position} * factor) >> 16); }

// Calls `visit(column, row, x from the node, y from the node, weight of 256)` for the four nodes around a position
// given in 16.16 grid cells.
template <typename Visit>
void forNodesAround(int32_t x, int32_t y, Visit visit) {
  const int32_t insideX = x & (kOne - 1);
  const int32_t insideY = y & (kOne - 1);
  const int32_t right = ease(insideX);
  const int32_t down = ease(insideY);
  visit(x >> 16, y >> 16, insideX, insideY, ((256 - right) * (256 - down)) >> 8);
  visit((x >> 16) + 1, y >> 16, insideX - kOne, insideY, (right * (256 - down)) >> 8);
  visit(x >> 16, (y >> 16) + 1, insideX, insideY - kOne, ((256 - right) * down) >> 8);
  visit((x >> 16) + 1, (y >> 16) + 1, insideX - kOne, insideY - kOne, (right * down) >> 8);
}

// Random heights on a turned grid, smoothly joined.
class TextureLayer {
 public:
  TextureLayer(SeededRandom& random, double spacing) : key_{random.next()} {
    const Direction axis = Direction::ofTurns(random.between(0, 1));
    cos_ = static_cast<int32_t>(kOne * axis.x / spacing);
    sin_ = static_cast<int32_t>(kOne * axis.y / spacing);
  }

  [[nodiscard]] int32_t greyAt(int32_t x, int32_t y) const {
    int32_t sum = 0;
    forNodesAround(scaled(x, cos_) - scaled(y, sin_), scaled(x, sin_) + scaled(y, cos_),
                   [&](int32_t col, int32_t row, int32_t, int32_t, int32_t weight) {
                     sum += weight * static_cast<int8_t>(scramble(key_ + static_cast<uint32_t>(row * kOne + col)));
                   });
    return (sum * kTextureAmplitude) >> 15;
  }

 private:
  uint64_t key_;
  int32_t cos_;
  int32_t sin_;
};

class SyntheticSkin final : public Skin {
 public:
  SyntheticSkin(SeededRandom random, SeededRandom gridRandom) : fine_{random, 3.4}, coarse_{random, 4.6} {
    const RidgeFlow flow{random};
    const double cyclesPerCell = kNodeSpacing / random.between(6.2, 7.0);
    const Direction axis = Direction::ofTurns(gridRandom.between(0, 1));
    const double shiftX = gridRandom.between(0, 1);
    const double shiftY = gridRandom.between(0, 1);
    cos_ = static_cast<int32_t>(kOne * axis.x / kNodeSpacing);
    sin_ = static_cast<int32_t>(kOne * axis.y / kNodeSpacing);
    shiftX_ = static_cast<int32_t>(kOne * shiftX);
    shiftY_ = static_cast<int32_t>(kOne * shiftY);
    for (int row = -kNodesPerSide / 2; row < kNodesPerSide / 2; ++row) {
      for (int col = -kNodesPerSide / 2; col < kNodesPerSide / 2; ++col) {
        // The node's place on the skin, and the wave there measured along the grid's axes.
        const double alongX = (col - shiftX) * kNodeSpacing;
        const double alongY = (row - shiftY) * kNodeSpacing;
        const double x = alongX * axis.x + alongY * axis.y;
        const double y = alongY * axis.x - alongX * axis.y;
        const Direction across = flow.acrossRidges(x, y).plus(axis);
        waves_[nodeIndex(col, row)] = {static_cast<int16_t>(256 * cyclesPerCell * across.x),
                                       static_cast<int16_t>(256 * cyclesPerCell * across.y),
                                       static_cast<uint8_t>(random.next())};
      }
    }
  }

  [[nodiscard]] uint8_t greyAt(int32_t x, int32_t y) const override {
    const int32_t grey = kMidGrey + ridgesAt(x, y) + fine_.greyAt(x, y) + coarse_.greyAt(x, y);
    return static_cast<uint8_t>(std::clamp(grey, 0, 255));
  }

 private:
  // All in 256ths of a cycle.
  struct Wave {
    int16_t perCellX;
    int16_t perCellY;
    uint8_t phase;
  };

  static size_t nodeIndex(int col, int row) {
    return static_cast<size_t>(row) % kNodesPerSide * kNodesPerSide + static_cast<size_t>(col) % kNodesPerSide;
  }

  // Only the phase of the blend is kept, so ridges stay at full contrast right up to a minutia.
  [[nodiscard]] int32_t ridgesAt(int32_t x, int32_t y) const {
    int32_t sine = 0;
    int32_t cosine = 0;
    forNodesAround(scaled(x, cos_) - scaled(y, sin_) + shiftX_, scaled(x, sin_) + scaled(y, cos_) + shiftY_,
                   [&](int32_t col, int32_t row, int32_t fromX, int32_t fromY, int32_t weight) {
                     const Wave& wave = waves_[nodeIndex(col, row)];
                     const int32_t phase = wave.phase + ((wave.perCellX * fromX + wave.perCellY * fromY) >> 16);
                     sine += weight * kSine[static_cast<uint8_t>(phase)];
                     cosine += weight * kSine[static_cast<uint8_t>(phase + 64)];
                   });
    const int32_t larger = std::max(std::abs(sine), std::abs(cosine));
    const int32_t smaller = std::min(std::abs(sine), std::abs(cosine));
    const int32_t length = std::max(larger, larger * 7 / 8 + smaller / 2);  // within 3 %
    return kRidgeAmplitude * sine / (length + 1);
  }

  TextureLayer fine_;
  TextureLayer coarse_;
  int32_t cos_;  // these four take a position on the skin to 16.16 grid cells
  int32_t sin_;
  int32_t shiftX_;
  int32_t shiftY_;
  std::array<Wave, size_t{kNodesPerSide} * kNodesPerSide> waves_{};
};

}  // namespace

std::shared_ptr<const Skin> makeSyntheticSkin(uint64_t seed) {
  return std::make_shared<SyntheticSkin>(SeededRandom{seed}, SeededRandom{seed, kGridStream});
}

}  // namespace sim
