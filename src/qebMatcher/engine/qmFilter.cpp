#include "qebMatcher/engine/qmFilter.h"

#include "qebMatcher/engine/qmMath.h"

using namespace qm;

namespace {

constexpr int32_t kHeadroom = 6;  // bits a 16.16 map gives up while it is multiplied by taps
constexpr int32_t kScharrShift = 10;
constexpr int32_t kGaussianShift = 12;

// Ends in zeros, so larger arguments can use the last entry.
constexpr auto kExponential =
    tabulate<int32_t, 64>([](int32_t step) consteval { return nearest(kOne * exponential(-step / 5.12)); });

void scharrKernel(int32_t* kernel, int32_t order, int32_t size) {
  const int32_t last = 2 * size;
  std::fill_n(kernel, last + 1, 0);
  if (order != 0) {
    kernel[0] = 1 << kScharrShift;
    kernel[last] = -kernel[0];
    return;
  }
  const int32_t outer = (1 << 20) / (size * 10922);
  kernel[0] = outer;
  kernel[size] = size == 1 ? 320 : (outer * 3413) >> 10;
  kernel[last] = outer;
}

template <typename Filter>
bool withHeadroom(int32_t* source, int32_t* destination, int32_t count, Filter filter) {
  const auto restore = [count](int32_t* map) {
    std::transform(map, map + count, map, [](int32_t value) { return value << kHeadroom; });
  };
  std::transform(source, source + count, source, [](int32_t value) { return value >> kHeadroom; });
  const bool filtered = filter();
  restore(source);
  if (filtered && destination != nullptr && destination != source) restore(destination);
  return filtered;
}

int32_t gaussianLength(int32_t sigma) { return (((((sigma - 819) * 218453) >> 16) * 2 + 3071) >> 10) | 1; }

}  // namespace

void qmScharrKernels(int32_t* kernelX, int32_t* kernelY, int32_t orderX, int32_t orderY, int32_t size) {
  scharrKernel(kernelX, orderX, size);
  scharrKernel(kernelY, orderY, size);
}

bool qmScharrDerivative(int32_t* source, int32_t* destination, int32_t orderX, int32_t orderY, int32_t scale,
                        int32_t width, int32_t height, qmArena_t arena) {
  const int32_t length = 2 * scale + 1;
  auto* kernelX = take<int32_t>(arena, length);
  auto* kernelY = take<int32_t>(arena, length);
  if (kernelX == nullptr || kernelY == nullptr) return false;
  qmScharrKernels(kernelX, kernelY, orderX, orderY, scale);
  return withHeadroom(source, destination, width * height, [&] {
    return qmSeparableConvolve(source, destination, width, height, kernelX, length, kernelY, length, arena,
                               kScharrShift);
  });
}

int32_t qmExpLookup(int32_t factor, int32_t offset) {
  const int64_t exponent = (((int64_t{offset} * factor) >> 2) * offset) >> 8;
  return kExponential[static_cast<size_t>(std::clamp<int64_t>(-((exponent / 25) >> 13), 0, kExponential.size() - 1))];
}

void qmGaussianKernel(int32_t* kernel, int32_t length, int32_t sigma) {
  if (sigma == 0) sigma = ((length - 3) * 157184 + 838861) >> 10;
  const int32_t factor = -(1 << 29) / square(sigma);
  int32_t sum = 0;
  for (int32_t tap = 0; tap < length; ++tap) {
    kernel[tap] = qmExpLookup(factor, (1 - length) * 512 + tap * 1024) >> 4;
    sum += kernel[tap];
  }
  const int32_t scale = (1 << 30) / std::max(sum, 1);
  for (int32_t tap = 0; tap < length; ++tap) kernel[tap] = ((scale >> 3) * kernel[tap]) >> 15;
}

bool qmGaussianBlur(int32_t* map, int32_t* destination, int32_t sigma, int32_t lengthX, int32_t lengthY, int32_t width,
                    int32_t height, qmArena_t arena) {
  auto* kernelX = take<int32_t>(arena, lengthX);
  auto* kernelY = take<int32_t>(arena, lengthY);
  if (kernelX == nullptr || kernelY == nullptr) return false;
  qmGaussianKernel(kernelX, lengthX, sigma);
  qmGaussianKernel(kernelY, lengthY, sigma);
  return qmSeparableConvolve(map, destination, width, height, kernelX, lengthX, kernelY, lengthY, arena,
                             kGaussianShift);
}

bool qmGaussianSmooth(int32_t* map, int32_t* destination, int32_t kernelWidth, int32_t kernelHeight, int32_t sigma,
                      int32_t width, int32_t height, qmArena_t arena) {
  const int32_t given = std::min(kernelWidth, kernelHeight);
  const int32_t length = given == 0 || given < (sigma >> 10) ? gaussianLength(sigma) : 1;
  return withHeadroom(map, destination, width * height,
                      [&] { return qmGaussianBlur(map, destination, sigma, length, length, width, height, arena); });
}

bool qmSeparableConvolve(int32_t* source, int32_t* destination, int32_t width, int32_t height, const int32_t* kernelX,
                         int32_t lengthX, const int32_t* kernelY, int32_t lengthY, qmArena_t arena, int32_t shift) {
  return convolveSeparably<int32_t>(source, destination, width, height, {kernelX, lengthX}, {kernelY, lengthY}, arena,
                                    [shift](int32_t tap, int32_t value) { return (tap * value) >> shift; });
}
