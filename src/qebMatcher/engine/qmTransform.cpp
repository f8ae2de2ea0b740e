// Products are 64 bits wide: on the larger sensors and on swipes, points lie far enough apart to overflow 32.
#include "qebMatcher/engine/qmTransform.h"

using namespace qm;

namespace {

int32_t narrow(int64_t value) { return static_cast<int32_t>(value); }

int32_t length(int64_t x, int64_t y) { return isqrt(x * x + y * y); }

// The rotation in the direction of (dot, cross), nearly of unit length.
bool setRotation(qmTransform_t& out, int64_t dot, int64_t cross) {
  // Dividing by the length turns the two products into a cosine and a sine: (3, 4) has norm 5 and
  // gives 39321 and 52428. Both quotients are cut toward zero, hence only nearly unit length.
  // Without a direction, `out` stays as it was.
  const int32_t norm = length(dot, cross);
  if (norm == 0) return false;
  out.cos = narrow(dot * kOne / norm);
  out.sin = narrow(cross * kOne / norm);
  return true;
}

struct Shift {
  int64_t x;
  int64_t y;
};

// What is left between two sums of points once the first is rotated.
Shift shiftBetween(const qmTransform_t& rotation, qmPoint_t view, qmPoint_t probe) {
  const int64_t cos = rotation.cos;
  const int64_t sin = rotation.sin;
  // Pixels times kOne and pixels times a 16.16 cosine share one scale, so the result is 16.16,
  // still multiplied by the number of points in the sums. The callers divide that out.
  return {int64_t{probe.x} * kOne - (cos * view.x - sin * view.y),
          int64_t{probe.y} * kOne - (sin * view.x + cos * view.y)};
}

qmPoint_t operator+(qmPoint_t a, qmPoint_t b) { return {a.x + b.x, a.y + b.y}; }
qmPoint_t operator-(qmPoint_t a, qmPoint_t b) { return {a.x - b.x, a.y - b.y}; }
qmPoint_t operator/(qmPoint_t point, int32_t divisor) { return {point.x / divisor, point.y / divisor}; }
int32_t dot(qmPoint_t a, qmPoint_t b) { return a.x * b.x + a.y * b.y; }
int32_t cross(qmPoint_t a, qmPoint_t b) { return a.x * b.y - a.y * b.x; }

}  // namespace

void qmNormalizeRotation(int32_t* cos, int32_t* sin) {
  // A unit rotation gives 16384 here, which is kOne / 4, and comes back unchanged; (65000, 0)
  // gives 16250 and is stretched to (65536, 0).
  const int32_t quarterNorm = length(*cos >> 1, *sin >> 1) >> 1;
  if (quarterNorm == 0) return;
  *cos = narrow(int64_t{*cos} * (kOne / 4) / quarterNorm);
  *sin = narrow(int64_t{*sin} * (kOne / 4) / quarterNorm);
}

void qmComposeTransform(qmTransform_t* out, const qmTransform_t* first, const qmTransform_t* second) {
  // Half a unit of the rotation's result: 15 fraction bits times 15 make 30, of which 14 are
  // dropped. For the translation, 14 bits times 8 make 22, less 6. The result is complete before
  // it is stored, so `out` may alias an input.
  constexpr int64_t kRound = 0x2000;
  const int64_t cos = first->cos >> 1;
  const int64_t sin = first->sin >> 1;
  const int64_t x = second->tx >> 8;
  const int64_t y = second->ty >> 8;
  *out = {.cos = narrow((cos * (second->cos >> 1) - sin * (second->sin >> 1) + kRound) >> 14),
          .sin = narrow((cos * (second->sin >> 1) + sin * (second->cos >> 1) + kRound) >> 14),
          .tx = narrow(first->tx + (((cos >> 1) * x - (sin >> 1) * y) >> 6)),
          .ty = narrow(first->ty + (((sin >> 1) * x + (cos >> 1) * y) >> 6))};
  // Keeps rounding errors in the length from building up along a chain of transforms.
  qmNormalizeRotation(&out->cos, &out->sin);
}

void qmInvertTransform(qmTransform_t* out, const qmTransform_t* transform) {
  // The inverse moves by the negated translation, turned back. 15 fraction bits times 7 make 22,
  // less 6: a plain shift of 10 pixels, 655360, is 1280 here and ends as -655360.
  const int64_t cos = transform->cos >> 1;
  const int64_t sin = -transform->sin >> 1;
  const int64_t x = transform->tx >> 9;
  const int64_t y = transform->ty >> 9;
  *out = {.cos = transform->cos,
          .sin = -transform->sin,
          .tx = narrow(-((cos * x - sin * y) >> 6)),
          .ty = narrow(-((sin * x + cos * y) >> 6))};
}

bool qmRigidFromPairs(qmTransform_t* out, qmPoint_t viewA, qmPoint_t viewB, qmPoint_t probeA, qmPoint_t probeB) {
  const qmPoint_t view = viewB - viewA;
  const qmPoint_t probe = probeB - probeA;
  if (!setRotation(*out, dot(view, probe), cross(view, probe))) return false;
  // The sums are twice the midpoints, so no half pixel is lost before the halving below.
  const Shift twice = shiftBetween(*out, viewA + viewB, probeA + probeB);
  out->tx = narrow(twice.x >> 1);
  out->ty = narrow(twice.y >> 1);
  return true;
}

bool qmRigidFit(qmTransform_t* out, const qmPoint_t* view, const qmPoint_t* probe, int32_t count) {
  if (count <= 0) return false;
  qmPoint_t viewSum{};
  qmPoint_t probeSum{};
  for (int32_t i = 0; i < count; ++i) {
    viewSum = viewSum + view[i];
    probeSum = probeSum + probe[i];
  }

  // Cut to whole pixels, which touches only the rotation; the translation below comes from the
  // full sums.
  const qmPoint_t viewCentre = viewSum / count;
  const qmPoint_t probeCentre = probeSum / count;
  int32_t dots = 0;
  int32_t crosses = 0;
  for (int32_t i = 0; i < count; ++i) {
    dots += dot(view[i] - viewCentre, probe[i] - probeCentre);
    crosses += cross(view[i] - viewCentre, probe[i] - probeCentre);
  }
  // The common divisor keeps the direction. A single point, or points that all coincide, leave two
  // zeros and fail here.
  if (!setRotation(*out, dots / count, crosses / count)) return false;
  // Must precede the shift, which depends on the final rotation.
  qmNormalizeRotation(&out->cos, &out->sin);

  const Shift total = shiftBetween(*out, viewSum, probeSum);
  out->tx = narrow(total.x / count);
  out->ty = narrow(total.y / count);
  return true;
}
