// Judging stretches of stored lines: the noise at either end of a swipe, and a finger that sticks and jumps.
// The thresholds are empirical.

#include <cstdlib>

#include "qebIr/dliRT/engine/qebIRlagProfile.h"

using namespace dliRT;

namespace {

// Shares are percentages of the stretch.
struct LagPattern {
  int lines;
  int highest = 0;
  int lowest = 50;
  int mean = 0;
  int slow = 0;       // lags above 17
  int verySlow = 0;   // lags above 20
  int confident = 2;  // the regions at both ends count
  int jumps = 0;
  int landings = 0;  // jumps after which the lag stays
  int slides = 0;    // steps down by one, as when the finger stands still
};

LagPattern patternOf(const Profile& profile, int start, int end, const uint8_t* lag) {
  LagPattern pattern{.lines = end - start};
  for (int line = start + 1; line < end; ++line) {
    ++lag;
    const bool jump = std::abs(lag[0] - lag[-1]) > 5;
    pattern.highest = std::max<int>(pattern.highest, *lag);
    pattern.lowest = std::min<int>(pattern.lowest, *lag);
    pattern.mean += *lag;
    pattern.slow += *lag > 17;
    pattern.verySlow += *lag > 20;
    pattern.confident += profile.confidence(line) > 70;
    pattern.jumps += jump;
    pattern.landings += jump && line < end - 1 && std::abs(lag[0] - lag[1]) <= 4;
    pattern.slides += lag[-1] - lag[0] == 1;
  }
  pattern.mean /= pattern.lines + 1;
  for (int* share :
       {&pattern.slow, &pattern.verySlow, &pattern.confident, &pattern.jumps, &pattern.landings, &pattern.slides}) {
    *share = 100 * *share / (pattern.lines + 1);
  }
  return pattern;
}

bool looksStuck(const LagPattern& pattern) {
  const auto [lines, highest, lowest, mean, slow, verySlow, confident, jumps, landings, slides] = pattern;
  const int range = highest - lowest;
  const bool slowSawtooth = slow > 30 && (verySlow > 15 || (slow > 58 && verySlow > 6)) && range > 14 && highest > 21 &&
                            (confident <= 44 || (confident <= 87 && (slow > 45 || verySlow > 22))) && landings > 8 &&
                            slides > 24;
  const bool fullSawtooth = verySlow > 5 && slow > 12 && highest > 21 && range > 17 && lowest <= 4 &&
                            (confident > 20 || verySlow > 7) && (slides > 24 || landings > 14) &&
                            (slides > 32 || landings > 8) && confident <= 87 && landings > 6;
  const bool longSlides = slow > 8 && range > 16 && highest > 17 && slides > 35 && landings > 5 && confident <= 54;
  const bool standstill = slow > 40 && verySlow > 30 && highest > 19 && slides > 15 && mean > 20 &&
                          (confident > 68 || (slow > 70 && confident > 50));
  const bool erratic = (slow > 8 || confident <= 11) && highest > 19 && range > 17 && slides <= 11 && confident <= 19 &&
                       (landings > 14 || jumps > 35 || confident <= 3);
  const bool blindJumps = slow > 15 && verySlow > 4 && range > 17 && highest > 19 && confident <= 9 && lowest <= 4 &&
                          (landings > 8 || (landings > 5 && slides > 20));
  return slowSawtooth || fullSawtooth || longSlides || standstill || erratic || blindJumps;
}

}  // namespace

int32_t detectNoiseAfterTip(qebIrState_t* state, uint32_t direction, int32_t from, int32_t to, int32_t lagLimit,
                            int32_t* pStat, int32_t* pFirstGood) {
  constexpr int kMargin = 5;
  const Profile lags{*state, direction, Profile::kLags};
  const int end = to - 2;
  *pFirstGood = from;
  if (end <= from) return from;

  const int half = (end - from) / 2;
  int sums[2] = {};
  for (int line = end - 1; line >= from; --line) {
    const bool firstHalf = line < from + half;
    sums[firstHalf ? 0 : 1] += lags.confidence(line);
    if (firstHalf && lags.confidence(line) > 64) *pFirstGood = line;
  }
  const int firstMean = half != 0 ? sums[0] / half : 0;
  const int secondMean = half != 0 ? sums[1] / half : 0;
  const int better = std::max(firstMean, secondMean);
  const int threshold = firstMean != secondMean && better > 68 ? std::min(better - 5, 75) : 58;

  *pStat = 0;
  int noisy = 0;
  for (int line = from; line < end && lags.has(line); ++line) {
    if (lags.confidence(line) <= threshold || line < kMargin || lags[line] >= lagLimit) {
      ++noisy;
    } else if (std::min(lags.confidence(line + 1), lags.confidence(line + 2)) > threshold + 3) {
      *pStat = lags.confidence(line + 1);
      break;
    }
  }
  return from + noisy + kMargin;
}

int32_t detectNoiseBeforeBase(qebIrState_t* state, uint32_t direction, int32_t end, int32_t from) {
  constexpr int kMargin = 10;
  constexpr int kLongestSearch = 164;
  int boundary = end - 9;
  if (end < 100) return boundary;

  const Profile lags{*state, direction, Profile::kLags};
  const int threshold = std::min(lags.meanConfidence(end / 4 + 1, 3 * end / 4 + 1) * 3 / 4 + 2, 80);
  state->tipConfThreshold = static_cast<uint8_t>(threshold);
  const auto weak = [&](int line) { return lags.confidence(line) < threshold; };

  bool found = false;
  for (int line = from; line >= 2 && from - line <= kLongestSearch && lags.has(line); --line) {
    if (weak(line) && weak(line - 2)) {
      boundary = line;
      found = true;
    } else if (found && !weak(line) && !weak(line - 1) && !weak(line - 2)) {
      return boundary > kMargin ? boundary - kMargin : boundary;
    }
  }
  return boundary;
}

uint32_t detectStictionZone(qebIrState_t* state, uint32_t direction, int32_t windowStart, int32_t start, int32_t end,
                            const uint8_t* rawLags) {
  constexpr int kShortestZone = 40;
  if (end - start < kShortestZone) return IR_STICTION_NONE;
  const LagPattern pattern =
      patternOf({*state, direction, Profile::kLags}, start, end, rawLags + (start - windowStart));
  if (pattern.confident > 70) return IR_STICTION_TRUSTED;

  const bool sliding = pattern.slides > 20 || (pattern.slow > 35 && pattern.slides > 15 && pattern.verySlow > 20);
  const bool smooth = pattern.landings <= 4 && pattern.highest >= 16 && pattern.highest <= 22;
  const bool fromFast = pattern.lowest <= 5 && pattern.slow <= 35;
  if (sliding && smooth && !fromFast && pattern.lines < 75) return IR_STICTION_TRUSTED;

  const bool longAndBlind =
      pattern.slow > 55 && pattern.verySlow > 35 && pattern.lines >= 100 && pattern.confident <= 9;
  if (looksStuck(pattern) || longAndBlind) return IR_STICTION_ZONE;
  return pattern.verySlow > 40 && pattern.slow > 50 ? IR_STICTION_VERY_SLOW : IR_STICTION_NONE;
}
