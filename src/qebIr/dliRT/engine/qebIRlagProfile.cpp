// What the lag profile and the shift profile have in common.

#include "qebIr/dliRT/engine/qebIRlagProfile.h"

#include <cstdlib>

#include "dliUtil/dliStats.h"

using namespace dliRT;

namespace {

constexpr int signOf(int value) { return (value > 0 ? 1 : 0) - (value < 0 ? 1 : 0); }

// Sets the first two points of a straight line, and each further one if replaces(line, value) says so.
void drawLine(const Profile& profile, int line0, int value0, int line1, int value1, auto replaces) {
  profile.set(line0, value0);
  IRlineStepper_t stepper;
  if (IRstepLine(line0, value0, line1, value1, &stepper, 1) != 0) return;
  profile.set(stepper.x, stepper.y);
  while (IRstepLine(line0, value0, line1, value1, &stepper, 0) == 0) {
    if (profile.has(stepper.x) && replaces(stepper.x, stepper.y)) profile.set(stepper.x, stepper.y);
  }
}

}  // namespace

uint32_t IRstepLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, IRlineStepper_t* stepper, uint32_t init) {
  IRlineStepper_t& walk = *stepper;
  if (init == 1) walk = {std::abs(x1 - x0), std::abs(y1 - y0), signOf(x1 - x0), signOf(y1 - y0), 0, x0, y0, 0, 0};
  const int32_t length = std::max(walk.width, walk.height);
  if (walk.steps >= length) return 1;
  // The longer side's error is full on every step.
  const auto advance = [length](int32_t& position, int32_t& error, int32_t extent, int32_t step) {
    error += extent;
    if (error < length) return;
    error -= length;
    position += step;
  };
  advance(walk.x, walk.errorX, walk.width, walk.stepX);
  advance(walk.y, walk.errorY, walk.height, walk.stepY);
  ++walk.steps;
  return 0;
}

void interpolateYlags(qebIrState_t* state, uint32_t direction, int32_t line0, int32_t lag0, int32_t line1, int32_t lag1,
                      uint32_t mode) {
  constexpr int kLongestFluentLag = 17;
  constexpr int kShortSpan = 38;
  const Profile lags{*state, direction, Profile::kLags};
  drawLine(lags, line0, lag0, line1, lag1, [&](int line, int lag) {
    const int measured = lags[line];
    const bool slowdown = measured > kLongestFluentLag || measured - lag > 5;
    if (slowdown && mode != kForced && line1 - line0 > kShortSpan) return false;
    return mode != kSparing || lag <= kLongestFluentLag ||
           (lags.confidence(line) < kGoodConfidence && measured < lag - 6);
  });
}

void interpolateXlags(qebIrState_t* state, uint32_t direction, int32_t line0, int32_t x0, int32_t line1, int32_t x1,
                      uint32_t mode) {
  constexpr int kSureConfidence = 100;
  const Profile shifts{*state, direction, Profile::kShifts};
  const bool shortSpan = line1 - line0 + 1 < (mode == kSparing ? 50 : 60);
  int previous = x0;
  drawLine(shifts, line0, x0, line1, x1, [&](int line, int shift) {
    const int measured = shifts[line];
    const bool replaced = shortSpan || shifts.confidence(line) < kSureConfidence || std::abs(shift - measured) > 10 ||
                          std::abs(previous - measured) > 4;
    previous = replaced ? shift : measured;
    return replaced;
  });
}

int32_t getRegionYlagAvg(qebIrState_t* state, uint32_t direction, int32_t first, int32_t last) {
  return Profile{*state, direction, Profile::kLags}.mean(first, last);
}

int32_t getRegionXlagAvg(qebIrState_t* state, uint32_t direction, int32_t first, int32_t last) {
  return Profile{*state, direction, Profile::kShifts}.mean(first, last);
}

int Profile::sum(int first, int end) const {
  int total = 0;
  for (int line = first; line < end && has(line); ++line) total += (*this)[line];
  return total;
}

int Profile::mean(int first, int end) const {
  const int count = end - first;
  return count > 0 ? (sum(first, end) + count / 2) / count : 0;
}

int Profile::meanConfidence(int first, int end) const {
  int total = 0;
  for (int line = first; line < end; ++line) total += confidence(line);
  return end > first ? total / (end - first) : 0;
}

void Profile::draw(int line0, int value0, int line1, int value1, uint32_t mode) const {
  (axis_ == kLags ? interpolateYlags : interpolateXlags)(&state_, direction_, line0, value0, line1, value1, mode);
}

bool Profile::unreliable(int line) const {
  return confidence(line) < kGoodConfidence || (axis_ == kShifts && (*this)[line] > kMaxShift);
}

void Profile::bridge(int start, int end, int lastValue) const {
  int anchor = -1;
  for (int line = start + 1; line < end; ++line) {
    if (!unreliable(line)) {
      anchor = line;
      continue;
    }
    // The line that ends a run is passed over: one good line between two runs is no anchor.
    while (line < end && unreliable(line)) ++line;
    const int target = line < end ? (*this)[line] : lastValue;
    draw(anchor, anchor >= 0 ? (*this)[anchor] : target, line - 1, target, kForced);
  }
}

void Profile::medianFilter(int start, int end) const {
  const int bias = axis_ == kShifts ? kMidGrey : 0;
  for (int centre = start + 2; centre + 2 < end; ++centre) {
    uint8_t window[5];
    for (int i = 0; i < 5; ++i) window[i] = static_cast<uint8_t>((*this)[centre - 2 + i] + bias);
    set(centre, opt_med5(window) - bias);
  }
}

Profile::Seed Profile::findSeed(int start, int end, int tolerance) const {
  constexpr int kFlatLines = 9;
  constexpr int kNoConfidence = 10;
  constexpr int kMostBlindLines = 4;
  while (start < end) {
    int flat = 0;
    int blind = 0;
    for (int line = start + 1; line < end && confidence(start) >= kGoodConfidence; ++line) {
      if (confidence(line) < kNoConfidence) ++blind;
      if (blind > kMostBlindLines || std::abs((*this)[line] - (*this)[start]) > tolerance) break;
      if (++flat == kFlatLines) return {start, meanConfidence(start + 1, line + 1)};
    }
    start += flat + 1;
  }
  return {start, 0};
}

int Profile::grow(int seed, int step, int limit, Tolerance tolerance) const {
  constexpr int kMostDoubtfulLines = 3;
  const int seedValue = (*this)[seed];
  int lowest = seedValue;
  int highest = seedValue;
  int doubtful = 0;
  int reached = seed;
  for (; (limit - reached) * step > 0; reached += step) {
    const int value = (*this)[reached + step];
    lowest = std::min(lowest, value);
    highest = std::max(highest, value);
    if (confidence(reached + step) < kGoodConfidence) ++doubtful;
    if (std::abs(value - seedValue) > tolerance.fromSeed || highest - lowest > tolerance.spread ||
        std::abs(value - (*this)[reached]) > tolerance.fromNeighbour || doubtful > kMostDoubtfulLines) {
      break;
    }
  }
  return reached;
}
