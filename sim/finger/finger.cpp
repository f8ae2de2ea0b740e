#include "sim/finger/finger.h"

#include <iterator>
#include <stdexcept>
#include <utility>

#include "sim/finger/seededRandom.h"
#include "sim/finger/skin.h"

namespace sim {
namespace {

constexpr int32_t kHalfPixel = 0x8000;

struct Stop {
  double x;
  double y;
  double degrees;
};

// The centre, five stops 56 pixels out and six 112 pixels (7.8 mm) out between them, turned to alternate sides, so
// that each stop is a small sensor's width, or a turn, away from the others.
constexpr Stop kTour[] = {{0, 0, 0},    {56, 0, -12},  {17, 53, 12},  {-45, 33, -12},  {-45, -33, 12}, {17, -53, -12},
                          {97, 56, 12}, {0, 112, -12}, {-97, 56, 12}, {-97, -56, -12}, {0, -112, 12},  {97, -56, -12}};

int32_t toFixed(double value) { return static_cast<int32_t>(value * 0x10000 + (value < 0 ? -0.5 : 0.5)); }

class RecordedSkin final : public Skin {
 public:
  explicit RecordedSkin(GreyImage impression) : impression_{std::move(impression)} {}

  [[nodiscard]] uint8_t greyAt(int32_t x, int32_t y) const override {
    x += (impression_.cols - 1) * kHalfPixel;
    y += (impression_.rows - 1) * kHalfPixel;
    const int col = x >> 16;
    const int row = y >> 16;
    const int right = (x >> 8) & 0xFF;
    const int down = (y >> 8) & 0xFF;
    const int upper = pixel(row, col) * (256 - right) + pixel(row, col + 1) * right;
    const int lower = pixel(row + 1, col) * (256 - right) + pixel(row + 1, col + 1) * right;
    return static_cast<uint8_t>((upper * (256 - down) + lower * down + 0x8000) >> 16);
  }

 private:
  [[nodiscard]] int pixel(int row, int col) const {
    const bool inside = row >= 0 && row < impression_.rows && col >= 0 && col < impression_.cols;
    return inside ? impression_.at(row, col) : 255;
  }

  GreyImage impression_;
};

}  // namespace

Touch::Touch(std::shared_ptr<const Skin> skin, const Placement& placement)
    : skin_{std::move(skin)},
      x_{toFixed(placement.x)},
      y_{toFixed(placement.y)},
      cos_{toFixed(cosineOfTurns(placement.degrees / 360))},
      sin_{toFixed(sineOfTurns(placement.degrees / 360))} {}

uint8_t Touch::sample(double x, double y) const {
  const int64_t across = toFixed(x);
  const int64_t down = toFixed(y);
  return skin_->greyAt(x_ + static_cast<int32_t>((across * cos_ - down * sin_) >> 16),
                       y_ + static_cast<int32_t>((across * sin_ + down * cos_) >> 16));
}

GreyImage Touch::window(int rows, int cols) const {
  GreyImage image = GreyImage::filled(rows, cols, 0);
  for (int row = 0; row < rows; ++row) {
    // Pixel centres in half pixels, so that the loop needs no floating point.
    const int down = 2 * row - (rows - 1);
    for (int col = 0; col < cols; ++col) {
      const int across = 2 * col - (cols - 1);
      image.at(row, col) =
          skin_->greyAt(x_ + ((across * cos_ - down * sin_) >> 1), y_ + ((across * sin_ + down * cos_) >> 1));
    }
  }
  return image;
}

Finger::Finger(std::vector<std::shared_ptr<const Skin>> skins, uint64_t seed, bool recorded)
    : skins_{std::move(skins)}, seed_{seed}, recorded_{recorded} {}

Finger Finger::synthetic(uint64_t seed) { return {{makeSyntheticSkin(seed)}, seed, false}; }

Finger Finger::fromImpressions(std::vector<GreyImage> impressions) {
  if (impressions.empty()) throw std::invalid_argument{"a finger needs an impression"};
  std::vector<std::shared_ptr<const Skin>> skins;
  skins.reserve(impressions.size());
  for (GreyImage& impression : impressions) skins.push_back(std::make_shared<RecordedSkin>(std::move(impression)));
  return {std::move(skins), 0, true};
}

std::optional<Finger> Finger::fromPgm(const std::vector<std::string>& paths) {
  std::vector<GreyImage> impressions;
  for (const std::string& path : paths) {
    std::optional<GreyImage> impression = readPgm(path);
    if (!impression) return std::nullopt;
    impressions.push_back(std::move(*impression));
  }
  if (impressions.empty()) return std::nullopt;
  return fromImpressions(std::move(impressions));
}

Touch Finger::place(const Placement& placement) const {
  return {skins_[placement.impression % skins_.size()], placement};
}

Placement Finger::placement(uint32_t number, const Spread& spread) const {
  SeededRandom random{seed_, uint64_t{number} + 1};
  // An impression shows no more of the finger than a touch near its centre, so a tour would leave the print.
  const bool tours = spread.tour && !recorded_;
  const Stop aim = tours ? kTour[number % std::size(kTour)] : Stop{0, 0, 0};
  const double care = tours ? 0.5 : 1;
  const double offset = spread.offset * care;
  const double degrees = spread.degrees * care;
  return {.x = aim.x + random.between(-offset, offset),
          .y = aim.y + random.between(-offset, offset),
          .degrees = aim.degrees + random.between(-degrees, degrees),
          .impression = number % skins_.size()};
}

}  // namespace sim
