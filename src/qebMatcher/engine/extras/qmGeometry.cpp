#include "qebMatcher/engine/extras/qmGeometry.h"

#include <algorithm>
#include <array>

using namespace qm;

namespace {

using Matrix = std::array<float, 9>;

// By qmEdgeKind_t.
constexpr qmPoint_t kSteps[] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {0, 0}};

float determinant(const Matrix& m) {
  return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

bool isInside(qmPoint_t at, int32_t cols, int32_t rows) { return at.x >= 0 && at.x < cols && at.y >= 0 && at.y < rows; }

template <typename Visit>
int32_t forOverlap(const qmMask_t& from, const qmMask_t& onto, const qmTransform_t& transform, Visit visit) {
  int32_t count = 0;
  for (int32_t y = 0; y < from.rows; ++y) {
    for (int32_t x = 0; x < from.cols; ++x) {
      const qmPoint_t at = qmApplyTransform(&transform, {x, y});
      uint8_t& pixel = from.pixels[y * from.cols + x];
      if (pixel == 0 || !isInside(at, onto.cols, onto.rows) || onto.pixels[at.y * onto.cols + at.x] == 0) continue;
      visit(qmPoint_t{x, y}, pixel);
      ++count;
    }
  }
  return count;
}

}  // namespace

void qmRotateAbout(qmTransform_t* out, const qmTransform_t* rotation, qmPoint_t centre) {
  const int32_t cos = rotation->cos;
  const int32_t sin = rotation->sin;
  *out = {cos, sin, (kOne - cos) * centre.x + sin * centre.y, (kOne - cos) * centre.y - sin * centre.x};
}

void qmRotateAboutInverse(qmTransform_t* out, const qmTransform_t* rotation, qmPoint_t centre) {
  const qmTransform_t back{rotation->cos, -rotation->sin, 0, 0};
  qmRotateAbout(out, &back, centre);
}

void qmIdentities(qmTransform_t* transforms, int32_t count) { std::fill_n(transforms, count, qmIdentity); }

void qmMeanTranslation(int32_t* tx, int32_t* ty, const qmPoint_t* a, const qmPoint_t* b, int32_t count) {
  int64_t x = 0;
  int64_t y = 0;
  for (int32_t i = 0; i < count; ++i) {
    x += b[i].x - a[i].x;
    y += b[i].y - a[i].y;
  }
  *tx = static_cast<int32_t>(x * kOne / std::max(count, 1));
  *ty = static_cast<int32_t>(y * kOne / std::max(count, 1));
}

bool qmSolve3x3(const float* matrix, const float* right, float* solution) {
  Matrix whole;
  std::copy_n(matrix, whole.size(), whole.begin());
  const float divisor = determinant(whole);
  if (std::abs(divisor) < 0x1p-23F) return false;
  for (size_t col = 0; col < 3; ++col) {
    Matrix replaced = whole;
    for (size_t row = 0; row < 3; ++row) replaced[3 * row + col] = right[row];
    solution[col] = determinant(replaced) / divisor;
  }
  return true;
}

bool qmAffineFit(qmAffine_t* out, const qmPoint_t* a, const qmPoint_t* b, int32_t count) {
  Matrix normal{};
  float towardsX[3] = {};
  float towardsY[3] = {};
  for (int32_t i = 0; i < count; ++i) {
    const float terms[3] = {static_cast<float>(a[i].x), static_cast<float>(a[i].y), 1};
    for (size_t row = 0; row < 3; ++row) {
      for (size_t col = 0; col < 3; ++col) normal[3 * row + col] += terms[row] * terms[col];
      towardsX[row] += terms[row] * static_cast<float>(b[i].x);
      towardsY[row] += terms[row] * static_cast<float>(b[i].y);
    }
  }
  float x[3];
  float y[3];
  if (!qmSolve3x3(normal.data(), towardsX, x) || !qmSolve3x3(normal.data(), towardsY, y)) return false;
  *out = {x[0], x[1], x[2], y[0], y[1], y[2]};
  return true;
}

int32_t qmOverlapCount(const qmMask_t* from, const qmMask_t* onto, const qmTransform_t* transform) {
  return forOverlap(*from, *onto, *transform, [](qmPoint_t, uint8_t&) {});
}

int32_t qmOverlapClear(const qmMask_t* from, const qmMask_t* onto, const qmTransform_t* transform) {
  return forOverlap(*from, *onto, *transform, [](qmPoint_t, uint8_t& pixel) { pixel = 0; });
}

int32_t qmOverlapCentroid(const qmMask_t* from, const qmMask_t* onto, const qmTransform_t* transform,
                          qmPoint_t* centroid) {
  qmPoint_t sum{};
  const int32_t count = forOverlap(*from, *onto, *transform, [&sum](qmPoint_t at, uint8_t&) {
    sum = {sum.x + at.x, sum.y + at.y};
  });
  *centroid = count == 0 ? sum : qmPoint_t{sum.x / count, sum.y / count};
  return count;
}

int32_t qmTileNeighbour(int32_t tile, qmEdgeKind_t direction, int32_t cols, int32_t rows) {
  const qmPoint_t at{tile % cols + kSteps[direction].x, tile / cols + kSteps[direction].y};
  return isInside(at, cols, rows) ? at.y * cols + at.x : -1;
}

qmEdgeKind_t qmTileEdgeKind(int32_t tile, int32_t cols, int32_t rows) {
  const auto side = [](int32_t at, int32_t count) { return at == 0 ? -1 : static_cast<int32_t>(at == count - 1); };
  const qmPoint_t outward{side(tile % cols, cols), side(tile / cols, rows)};
  const auto* step = std::ranges::find_if(kSteps, [&](qmPoint_t each) { return squaredDistance(each, outward) == 0; });
  return static_cast<qmEdgeKind_t>(step - kSteps);
}

qmEdgeKind_t qmEdgeKindNext(qmEdgeKind_t kind) {
  return kind == QM_EDGE_NONE ? kind : static_cast<qmEdgeKind_t>((kind + 1) % QM_EDGE_NONE);
}
