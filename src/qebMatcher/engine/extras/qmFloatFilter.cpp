#include "qebMatcher/engine/extras/qmFloatFilter.h"

#include <algorithm>
#include <cmath>

#include "qebMatcher/engine/qmFilter.h"

using namespace qm;

namespace {

constexpr float kOuterTap = 3;
constexpr float kMiddleTap = 10;
constexpr float kScharrGain = 32;

void scharrKernel(float* kernel, int32_t order, int32_t size, float smoothingScale) {
  std::fill_n(kernel, 2 * size + 1, 0.0F);
  kernel[0] = order == 0 ? kOuterTap * smoothingScale : 1;
  kernel[size] = order == 0 ? kMiddleTap * smoothingScale : 0;
  kernel[2 * size] = order == 0 ? kernel[0] : -1;
}

int32_t reflect(int32_t at, int32_t count) {
  const int32_t period = std::max(2 * (count - 1), 1);
  at = std::abs(at) % period;
  return at < count ? at : period - at;
}

// A position between two source pixels.
struct Between {
  int32_t first;
  int32_t second;
  int64_t fraction;  // 16 bits

  Between(int32_t at, int32_t newCount, int32_t count) {
    const int64_t position = int64_t{at} * (count - 1) * kOne / std::max(newCount - 1, 1);
    first = static_cast<int32_t>(position >> 16);
    second = std::min(first + 1, count - 1);
    fraction = position & (kOne - 1);
  }

  [[nodiscard]] int64_t blend(int64_t a, int64_t b) const { return a * (kOne - fraction) + b * fraction; }
};

}  // namespace

void qmScharrKernelsFloat(float* kernelX, float* kernelY, int32_t orderX, int32_t orderY, bool normalise) {
  const float scale = normalise ? 1 / kScharrGain : 1;
  scharrKernel(kernelX, orderX, 1, scale);
  scharrKernel(kernelY, orderY, 1, scale);
}

void qmScharrKernelsScaledFloat(float* kernelX, float* kernelY, int32_t orderX, int32_t orderY, int32_t size) {
  const float scale = 1 / (kScharrGain * static_cast<float>(size));
  scharrKernel(kernelX, orderX, size, scale);
  scharrKernel(kernelY, orderY, size, scale);
}

bool qmSeparableConvolveFloat(float* source, float* destination, int32_t width, int32_t height, const float* kernelX,
                              int32_t lengthX, const float* kernelY, int32_t lengthY, qmArena_t arena) {
  return convolveSeparably<float>(source, destination, width, height, {kernelX, lengthX}, {kernelY, lengthY}, arena,
                                  [](float tap, float value) { return tap * value; });
}

bool qmSeparableConvolveFloatPair(float* source, float* destination, int32_t width, int32_t height,
                                  const float* kernelX, const float* kernelY, int32_t length, qmArena_t arena) {
  return qmSeparableConvolveFloat(source, destination, width, height, kernelX, length, kernelY, length, arena);
}

bool qmScharrFloat(float* source, float* destination, int32_t orderX, int32_t orderY, int32_t width, int32_t height,
                   qmArena_t arena) {
  float kernelX[3];
  float kernelY[3];
  qmScharrKernelsFloat(kernelX, kernelY, orderX, orderY, false);
  return qmSeparableConvolveFloatPair(source, destination, width, height, kernelX, kernelY, 3, arena);
}

bool qmScharrFloatUnit(float* source, float* destination, int32_t orderX, int32_t orderY, int32_t width, int32_t height,
                       qmArena_t arena) {
  return qmDerivativeFloat(source, destination, orderX, orderY, 1, width, height, arena);
}

bool qmDerivativeFloat(float* source, float* destination, int32_t orderX, int32_t orderY, int32_t scale, int32_t width,
                       int32_t height, qmArena_t arena) {
  const int32_t length = 2 * scale + 1;
  auto* kernelX = take<float>(arena, length);
  auto* kernelY = take<float>(arena, length);
  if (kernelX == nullptr || kernelY == nullptr) return false;
  qmScharrKernelsScaledFloat(kernelX, kernelY, orderX, orderY, scale);
  return qmSeparableConvolveFloatPair(source, destination, width, height, kernelX, kernelY, length, arena);
}

void qmConductance(const float* alongX, const float* alongY, float* conductance, int32_t count, float contrast) {
  std::transform(alongX, alongX + count, alongY, conductance,
                 [contrast](float x, float y) { return 1 / (1 + (x * x + y * y) / (contrast * contrast)); });
}

bool qmDiffusionStep(float* map, const float* conductance, int32_t width, int32_t height, float step, qmArena_t arena) {
  auto* before = take<float>(arena, width * height);
  if (before == nullptr) return false;
  std::copy_n(map, width * height, before);
  const auto exchange = [&](int32_t a, int32_t b) {
    const float flow = step * (conductance[a] + conductance[b]) / 2 * (before[b] - before[a]);
    map[a] += flow;
    map[b] -= flow;
  };
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const int32_t at = y * width + x;
      if (x + 1 < width) exchange(at, at + 1);
      if (y + 1 < height) exchange(at, at + width);
    }
  }
  return true;
}

void qmDownsample2(const float* source, float* destination, int32_t width, int32_t height) {
  for (int32_t y = 0; y + 1 < height; y += 2) {
    for (int32_t x = 0; x + 1 < width; x += 2) {
      const float* block = source + y * width + x;
      *destination++ = (block[0] + block[1] + block[width] + block[width + 1]) / 4;
    }
  }
}

bool qmWindowExtremum(const float* map, int32_t width, int32_t height, qmPoint_t centre, int32_t radius, float value) {
  qmPoint_t first{centre.x - radius, centre.y - radius};
  qmPoint_t last{centre.x + radius, centre.y + radius};
  qmClampPoint(&first, width, height);
  qmClampPoint(&last, width, height);
  for (int32_t y = first.y; y <= last.y; ++y) {
    if (*std::max_element(map + y * width + first.x, map + y * width + last.x + 1) > value) return false;
  }
  return true;
}

void qmMirrorPad(const int32_t* source, int32_t* destination, int32_t width, int32_t height, int32_t border) {
  for (int32_t y = -border; y < height + border; ++y) {
    const int32_t* row = source + reflect(y, height) * width;
    for (int32_t x = -border; x < width + border; ++x) *destination++ = row[reflect(x, width)];
  }
}

void qmResizeBilinear(const uint8_t* source, int32_t width, int32_t height, uint8_t* destination, int32_t newWidth,
                      int32_t newHeight) {
  for (int32_t y = 0; y < newHeight; ++y) {
    const Between down{y, newHeight, height};
    const uint8_t* upper = source + down.first * width;
    const uint8_t* lower = source + down.second * width;
    for (int32_t x = 0; x < newWidth; ++x) {
      const Between across{x, newWidth, width};
      const int64_t grey = down.blend(across.blend(upper[across.first], upper[across.second]),
                                      across.blend(lower[across.first], lower[across.second]));
      *destination++ = static_cast<uint8_t>(roundToPixel(static_cast<int32_t>(grey >> 16)));
    }
  }
}

float qmSqrtFloat(float value) { return std::sqrt(value); }

void qmClampPoint(qmPoint_t* point, int32_t width, int32_t height) {
  *point = {std::clamp(point->x, 0, width - 1), std::clamp(point->y, 0, height - 1)};
}

int32_t qmRoundFloat(float value) {
  const float raised = value + 0.5F;
  return static_cast<int32_t>(raised);
}

int32_t qmIntPower(int32_t base, int32_t exponent) {
  int32_t power = 1;
  for (; exponent > 0; exponent >>= 1, base *= base) {
    if ((exponent & 1) != 0) power *= base;
  }
  return power;
}
