/*
 * Turns a raw 16-bit frame into a masked 8-bit image in the same buffer, and masks images that are
 * already 8-bit. The parameters arrive at the start of the work memory, which then serves as mask
 * and scratch, so they must be written again before each call. The 16-bit path cleans the frame,
 * finds the mask, sharpens, stretches the contrast, converts to grey and applies the mask last.
 * The size functions tell how much work memory a call needs.
 */
#include "qebIr/enhance/torvPipeline.h"

#include <array>
#include <cstring>

#include "qebIr/enhance/plane.h"
#include "qebIr/enhance/torvFilters.h"
#include "qebIr/enhance/torvMasks.h"
#include "qebIr/enhance/torvMorphology.h"
#include "qebIr/enhance/torvRegions.h"
#include "qebIr/enhance/torvSteps.h"

using namespace enhance;

namespace {

constexpr int32_t kProfilePoints = 13;
using Profile = std::array<int32_t, kProfilePoints>;

constexpr Profile kRowProfile{100, 100, 100, 95, 70, 40, 20, 5, 0, 0, 0, 0, 0};
constexpr Profile kFixedProfile{100, 100, 150, 210, 100, 40, 0, 0, 0, 0, 0, 0, 0};
constexpr Profile kMildProfile{0, 33, 63, 135, 233, 292, 325, 271, 215, 150, 85, 25, 12};
constexpr Profile kMediumProfile{0, 80, 100, 332, 762, 651, 512, 350, 249, 0, 0, 0, 0};
constexpr Profile kStrongProfile{0, 80, 200, 332, 762, 651, 450, 400, 300, 200, 0, 0, 0};
constexpr Profile kBroadProfile{0, 100, 100, 250, 400, 500, 500, 350, 200, 0, 0, 0, 0};

constexpr int32_t kFirstFamilyMax = 4096;  // of bandPassVariant
constexpr int32_t kSecondFamilyMediumLevel = 768;

constexpr int32_t kUnscored = 100;

// The fixed profile overrides everything else. Then the variant picks the family, and the level
// the profile within it: variant 5000 gives the medium profile at level 800 and the broad one at
// 700, while variants up to 4096 choose among mild, medium and strong.
const Profile& bandPassProfile(const torv_img_params16_t& params) {
  const int32_t level = params.bandPassLevel;
  if (params.profileOverride == TORV_IMG_FIXED_PROFILE) return kFixedProfile;
  if (params.bandPassVariant > kFirstFamilyMax)
    return level >= kSecondFamilyMediumLevel ? kMediumProfile : kBroadProfile;
  if (level <= TORV_IMG_MILD_LEVEL_MAX) return kMildProfile;
  return level <= TORV_IMG_MEDIUM_LEVEL_MAX ? kMediumProfile : kStrongProfile;
}

// A seam with no more energy than this is not the edge of anything.
int32_t seamEnergyLimit(const torv_img_params16_t& params) {
  // Looks only at variant and level, so choosing the fixed profile does not alter the limit.
  const bool mild = params.bandPassVariant <= kFirstFamilyMax && params.bandPassLevel <= TORV_IMG_MILD_LEVEL_MAX;
  return mild ? 2000000 : 1000000;
}

// Takes the full mean of each column, since no mask exists yet at this stage. There must be at
// least one row; the caller has already turned empty images away.
void removeColumnMeans(Plane<int16_t> image) {
  for (int32_t c = 0; c < image.cols; ++c) {
    int32_t sum = 0;
    for (int32_t r = 0; r < image.rows; ++r) sum += image(r, c);
    const int32_t mean = sum / image.rows;
    for (int32_t r = 0; r < image.rows; ++r) image(r, c) = wrap16(image(r, c) - mean);
  }
}

void clean(Plane<int16_t> image, const torv_img_params16_t& params, void* scratch) {
  const auto [pixels, rows, cols] = image;
  if (params.removeColumnMeans != 0) removeColumnMeans(image);
  if (params.removeColumnParity != 0) torv_img_removeColumnParity(pixels, rows, cols);
  if (params.rowSmoothing != 0) {
    torv_img_rowFilter16(pixels, rows, cols, params.rowSmoothingLimit, kRowProfile.data(), kProfilePoints, scratch);
  }
  if (params.normalize != 0) {
    constexpr int16_t kLevel = 1024;
    constexpr int32_t kTail = 5;  // percent
    // The tiles are as wide as the image and half as high, with 5 percent given as the tail at
    // either end.
    torv_img_tileNormalize16(pixels, rows, cols, cols, rows / 2, -kLevel, kLevel, kTail, kPercent - kTail, scratch);
  }
}

// Returns the energy of the seam for that method, else 0.
int32_t findFinger(Plane<const int16_t> image, const torv_img_params16_t& params, uint8_t* mask, void* scratch) {
  constexpr int32_t kSideTrimLevel = 1000;
  constexpr int32_t kNormalizedCurvatureCap = 260;
  constexpr int32_t kEdgeLevelUnit = 9;
  constexpr int32_t kGradientThreshold = 450;
  const auto [pixels, rows, cols] = image;
  switch (params.maskMethod) {
    case TORV_IMG_MASK_SEAM: return torv_img_seamMask(pixels, rows, cols, mask, scratch);
    case TORV_IMG_MASK_SIDE_TRIM: return torv_img_sideTrimMask(pixels, rows, cols, kSideTrimLevel, mask);
    case TORV_IMG_MASK_CURVATURE:
      // Frames normalized by clean() have a different scale, so they get the variant with an
      // explicit cap.
      if (params.normalize != 1) return torv_img_curvatureMaskHull(pixels, rows, cols, 1, mask, scratch);
      return torv_img_curvatureMask(pixels, rows, cols, 1, kNormalizedCurvatureCap, -INT16_MAX, mask, scratch);
    case TORV_IMG_MASK_BAND: {
      // The scale is in thousandths: a level of 900 with a scale of 1500 gives 150, against 100
      // for the plain limit below. The product is formed in 64 bits so that it cannot overflow.
      const int16_t level = wrap16(int64_t{params.edgeLevel} * params.edgeScale / (kEdgeLevelUnit * 1000));
      torv_img_bandEdgeMask(pixels, rows, cols, params.edgeLevel / kEdgeLevelUnit, mask);
      return torv_img_levelBandMask(pixels, rows, cols, level, mask, scratch);
    }
    case TORV_IMG_MASK_GRADIENT: return torv_img_gradientMask(pixels, rows, cols, mask, scratch, kGradientThreshold);
    // An unknown method marks every pixel, so the later steps treat the whole image as finger.
    default: return torv_img_fillMask255(mask, rows, cols);
  }
}

// `mask` is null when masking is off.
void sharpenRidges(Plane<int16_t> image, const torv_img_params16_t& params, const uint8_t* mask, void* scratch) {
  const auto [pixels, rows, cols] = image;
  // Each call removes half of the masked mean, before and after the filter. With the filter off, a
  // row mean of 80 drops to 40 and then to 20.
  if (mask != nullptr) torv_img_removeRowOffset(pixels, rows, cols, mask);
  if (params.bandPassLevel > 0) {
    // The two filters need different amounts of scratch, so this flag must match the one given to
    // torv_img_process16WorkSize().
    const auto bandPass = params.fullSpectrum != 0 ? torv_img_bandPass2dFull16 : torv_img_bandPass2dReal16;
    bandPass(pixels, rows, cols, bandPassProfile(params).data(), kProfilePoints, scratch);
  }
  if (mask != nullptr) torv_img_removeRowOffset(pixels, rows, cols, mask);
}

void stretchContrast(Plane<int16_t> image, const torv_img_params16_t& params, const uint8_t* mask, void* scratch) {
  const auto [pixels, rows, cols] = image;
  if (params.tileClip != 0) {
    constexpr int32_t kTile = 11;
    constexpr int16_t kLevel = 2500;
    constexpr int32_t kTail = 25;  // percent
    torv_img_tileNormalize16(pixels, rows, cols, kTile, kTile, -kLevel, kLevel, kTail, kPercent - kTail, scratch);
  }
  if (params.equalize == 0) return;
  // The scratch is free again once the tiles are done, so the histogram can take its place.
  auto* histogram = static_cast<int32_t*>(scratch);
  if (mask != nullptr) {
    torv_img_equalizeMasked(pixels, mask, rows, cols, kLevelMax, -kLevelMax, histogram, 1);
  } else {
    torv_img_equalize(pixels, rows, cols, kLevelMax, -kLevelMax, histogram, 1);
  }
}

template <class Params>
Params paramsAt(const void* work) {
  // Copied out, not referenced, because the mask and the scratch are about to overwrite the same
  // memory.
  Params params;
  std::memcpy(&params, work, sizeof params);
  return params;
}

}  // namespace

int32_t torv_img_process16Core(int16_t* image, int32_t rows, int32_t cols, void* work) {
  const Plane pixels{image, rows, cols};
  if (pixels.empty()) return 0;
  const auto params = paramsAt<torv_img_params16_t>(work);
  Scratch memory{work};
  uint8_t* mask = params.maskEnable != 0 ? memory.plane<uint8_t>(pixels).data : nullptr;
  void* scratch = memory.rest();

  clean(pixels, params, scratch);
  // Found on the cleaned frame, before the band-pass, because sharpenRidges() already needs the
  // mask for its row offsets.
  const int32_t seamEnergy = mask != nullptr ? findFinger(pixels, params, mask, scratch) : 0;
  sharpenRidges(pixels, params, mask, scratch);
  stretchContrast(pixels, params, mask, scratch);
  // From here on the buffer holds one byte a pixel, packed at its front, which is why it is cast
  // below.
  torv_img_toGray8(image, rows, cols);
  if (mask == nullptr) return kUnscored;

  const bool bySeam = params.maskMethod == TORV_IMG_MASK_SEAM;
  // A seam mask is applied only if its energy exceeds the limit; otherwise the image stays whole.
  // Masks of the other methods are applied regardless.
  if (!bySeam || seamEnergy > seamEnergyLimit(params)) {
    torv_img_applyMask8(reinterpret_cast<uint8_t*>(image), rows, cols, mask);
  }
  return bySeam ? kUnscored : torv_img_maskScore(mask, rows, cols);
}

int32_t torv_img_process8Core(uint8_t* image, int32_t rows, int32_t cols, void* work) {
  constexpr int32_t kCurvatureGain = 5;
  constexpr int32_t kGradientThreshold = 6;
  const Plane grey{image, rows, cols};
  if (grey.empty()) return 0;
  const auto params = paramsAt<torv_img_params8_t>(work);
  const bool byCurvature = params.maskMethod == TORV_IMG_MASK_CURVATURE;
  // Only the curvature and gradient methods work on 8-bit images; with any other the image is
  // returned unchanged.
  if (params.maskEnable == 0 || (!byCurvature && params.maskMethod != TORV_IMG_MASK_GRADIENT)) return kUnscored;

  Scratch memory{work};
  const auto pixels = memory.plane<int16_t>(grey);
  const auto mask = memory.plane<uint8_t>(grey);
  const int32_t gain = byCurvature ? kCurvatureGain : 1;
  // The gain spreads the levels to 0..1275 for the curvature method, well within 16 bits.
  std::ranges::transform(grey, pixels.begin(), [gain](uint8_t level) { return wrap16(gain * level); });
  if (byCurvature) {
    torv_img_boxMask(pixels.data, rows, cols, 1, mask.data, memory.rest());
  } else {
    torv_img_gradientMagnitudeMask(pixels.data, rows, cols, mask.data, memory.rest(), kGradientThreshold);
  }
  return torv_img_applyMask8(image, rows, cols, mask.data);
}

// The largest need among the region statistics, the band-pass, and the equalisation, whose share also covers the masks
// and the tiles of a small image.
uint32_t torv_img_process16WorkSize(int32_t rows, int32_t cols, int32_t fullSpectrum) {
  const uint32_t pixels = pixelCount(rows, cols);
  const uint32_t maskAndProfile = pixels + sizeof(Profile);
  const auto filterSize = fullSpectrum != 0 ? torv_img_fullSpectrumWorkSize : torv_img_realSpectrumWorkSize;
  const uint32_t equalization = sizeof(int32_t) * (pixels + kLevelRange + 1);
  // The filter and the equalisation use the scratch one after the other, so the larger need covers
  // both, while the mask lives through both and is added.
  return std::max(torv_img_regionStatsWorkSize(rows, cols),
                  maskAndProfile + std::max(filterSize(rows, cols), equalization));
}

uint32_t torv_img_process8WorkSize(int32_t rows, int32_t cols) {
  // Three bytes a pixel: two for the 16-bit copy and one for the mask.
  const uint32_t planes = 3 * pixelCount(rows, cols) + torv_img_curvatureMaskWorkSize(rows, cols);
  // Even for a tiny or empty image, the work memory must hold the parameters that the caller puts
  // there.
  return std::max<uint32_t>(planes + sizeof(Profile), sizeof(torv_img_params8_t));
}
