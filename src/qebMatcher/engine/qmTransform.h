#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "qebMatcher/engine/qmMath.h"

struct qmPoint_t {
  int32_t x;
  int32_t y;
};

// A rotation followed by a translation, all 16.16.
struct qmTransform_t {
  int32_t cos;
  int32_t sin;
  int32_t tx;
  int32_t ty;

  bool operator==(const qmTransform_t&) const = default;
};

namespace qm {

inline constexpr qmTransform_t qmIdentity{kOne, 0, 0, 0};

// The identity doubles as "not known".
constexpr bool qmIsTransformSet(const qmTransform_t& transform) { return transform != qmIdentity; }

constexpr int32_t squaredDistance(qmPoint_t a, qmPoint_t b) { return square(a.x - b.x) + square(a.y - b.y); }

}  // namespace qm

// Whole pixels in and out.
QM_INLINE_API qmPoint_t qmApplyTransform(const qmTransform_t* transform, qmPoint_t point) {
  return {qm::roundToPixel(transform->cos * point.x - transform->sin * point.y + transform->tx),
          qm::roundToPixel(transform->sin * point.x + transform->cos * point.y + transform->ty)};
}

// `out` applies `second`, then `first`. It may be either of them.
QM_API void qmComposeTransform(qmTransform_t* out, const qmTransform_t* first, const qmTransform_t* second);
QM_API void qmInvertTransform(qmTransform_t* out, const qmTransform_t* transform);

// Brings (cos, sin) to unit length.
QM_API void qmNormalizeRotation(int32_t* cos, int32_t* sin);

// The motion that turns the line through two view points onto that through two probe points, midpoint on midpoint.
// False when either pair is a single point.
QM_API bool qmRigidFromPairs(qmTransform_t* out, qmPoint_t viewA, qmPoint_t viewB, qmPoint_t probeA, qmPoint_t probeB);

// The least-squares motion from `view` to `probe`; false when the points fix no rotation.
QM_API bool qmRigidFit(qmTransform_t* out, const qmPoint_t* view, const qmPoint_t* probe, int32_t count);

// A measure of the turn between two orientations; it is only ever compared with that of another pair.
QM_INLINE_API int32_t qmOrientDelta(int32_t view, int32_t probe) {
  constexpr int32_t kTurn = qm::kOrientationsPerTurn;
  return std::min((probe - view - kTurn / 2) % kTurn, (probe - view) % kTurn);
}

// The angle from 0 to 90 (units of 2 degrees) between `a`, turned by `offset`, and `b`.
QM_INLINE_API uint8_t qmAngleDiff(int32_t a, int32_t b, int32_t offset) {
  const int32_t difference = std::abs((a + offset) % qm::kOrientationsPerTurn - b);
  return static_cast<uint8_t>(std::min(qm::kOrientationsPerTurn - difference, difference));
}
