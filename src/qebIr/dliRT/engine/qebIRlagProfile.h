// Turning the noisy lags and shifts of the stored lines into the profile of a finger's motion.
//
// Lines are numbered by age, the newest 0. Here the base is the end of the noise after the finger's tip: the lines up
// to it are what the sensor saw once the finger had left. The tip is the finger's base, its oldest usable line; the
// older lines are the noise before the finger came. Functions rewrite the stored headers of one direction in place.
#pragma once

#include "qebIr/dliRT/engine/qebIRstate.h"

constexpr uint32_t IR_MAX_LAG_REGIONS = 32;

// A run of lines at a steady lag or shift.
struct IRlagRegion_t {
  int16_t first;
  int16_t last;
  uint8_t startYlag;
  uint8_t endYlag;
  uint8_t meanYlag;
  uint8_t seedYlag;
  int8_t startXlag;
  int8_t endXlag;
  int8_t meanXlag;
  int8_t seedXlag;
  uint8_t headConfidence;
  uint8_t reserved;

  int length() const { return last - first; }
};
static_assert(sizeof(IRlagRegion_t) == 14);

struct IRlineStepper_t {
  int32_t width;
  int32_t height;
  int32_t stepX;
  int32_t stepY;
  int32_t steps;
  int32_t x;
  int32_t y;
  int32_t errorX;
  int32_t errorY;
};

enum IRstiction_t : uint32_t {
  IR_STICTION_NONE = 0,
  IR_STICTION_ZONE = 1,     // the finger stuck and jumped
  IR_STICTION_TRUSTED = 2,  // uneven motion, but well measured
  IR_STICTION_VERY_SLOW = 3,
};

// Both answer QEB_RESULT_GEN_CANCELED when there are too few lines. `regions` has IR_MAX_LAG_REGIONS entries.
JOX_API qebResult_t IRfinalizeYlagEstimates(qebIrState_t* state, uint32_t direction, uint32_t notRead,
                                            IRlagRegion_t* regions, int32_t* pCount, int32_t* pBase, int32_t* pEnd,
                                            int32_t* pTip);
JOX_API qebResult_t IRfinalizeXlagEstimates(qebIrState_t* state, uint32_t direction, uint32_t notRead, int32_t base,
                                            int32_t notReadEither);

// The rounded means of lines first..last - 1.
JOX_API int32_t getRegionYlagAvg(qebIrState_t* state, uint32_t direction, int32_t first, int32_t last);
JOX_API int32_t getRegionXlagAvg(qebIrState_t* state, uint32_t direction, int32_t first, int32_t last);

// Draw a straight line through the profile. Mode 0 spares more of the lines that were measured well.
JOX_API void interpolateYlags(qebIrState_t* state, uint32_t direction, int32_t line0, int32_t lag0, int32_t line1,
                              int32_t lag1, uint32_t mode);
JOX_API void interpolateXlags(qebIrState_t* state, uint32_t direction, int32_t line0, int32_t x0, int32_t line1,
                              int32_t x1, uint32_t mode);

// Moves the stepper to the next point after (x0, y0); `init` starts it. Returns 1, without a move, once it is at the
// end.
JOX_API uint32_t IRstepLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, IRlineStepper_t* stepper, uint32_t init);

// The first line after the noise at `from`. *pFirstGood is the first line of good confidence, if any.
JOX_API int32_t detectNoiseAfterTip(qebIrState_t* state, uint32_t direction, int32_t from, int32_t to, int32_t lagLimit,
                                    int32_t* pStat, int32_t* pFirstGood);
// The last line before the noise at `end`, searching back from `from`.
JOX_API int32_t detectNoiseBeforeBase(qebIrState_t* state, uint32_t direction, int32_t end, int32_t from);
// Judges the lines between two regions, as an IRstiction_t. `rawLags` begins with line `windowStart`.
JOX_API uint32_t detectStictionZone(qebIrState_t* state, uint32_t direction, int32_t windowStart, int32_t start,
                                    int32_t end, const uint8_t* rawLags);

namespace dliRT {

constexpr int kGoodConfidence = 40;
constexpr int kFewestProfileLines = 11;
constexpr int kRegionSearchOffset = 12;
constexpr int kRegionEndLines = 8;  // the ends of a region run into its neighbours by about so much
constexpr uint32_t kSparing = 0;
constexpr uint32_t kForced = 1;

// The lags or the shifts of the stored lines. A line that does not exist reads as 0 and takes no value.
class Profile {
 public:
  enum Axis : uint32_t { kLags = kLagByte, kShifts = kShiftByte };

  // How far a line may depart and still belong to a region.
  struct Tolerance {
    int fromSeed;
    int fromNeighbour;
    int spread;
  };

  struct Seed {
    int line;
    int confidence;  // the mean of the lines that follow it
  };

  Profile(qebIrState_t& state, uint32_t direction, Axis axis) : state_{state}, direction_{direction}, axis_{axis} {}

  bool has(int line) const { return line >= 0 && line < state_.storedLines(); }
  int confidence(int line) const { return byte(line, kConfidenceByte); }
  int operator[](int line) const { return axis_ == kLags ? byte(line, axis_) : static_cast<int8_t>(byte(line, axis_)); }
  void set(int line, int value) const {
    if (has(line)) state_.storedLine(line)[axis_ + direction_] = static_cast<uint8_t>(value);
  }

  // Of lines first..end - 1.
  int sum(int first, int end) const;
  int mean(int first, int end) const;
  int meanConfidence(int first, int end) const;

  void draw(int line0, int value0, int line1, int value1, uint32_t mode) const;

  // Redraws the runs of unreliable lines between their neighbours; one that reaches `end` heads for `lastValue`.
  void bridge(int start, int end, int lastValue) const;
  void medianFilter(int start, int end) const;

  // The first line from `start` on that a flat run follows; its line is `end` or more if there is none.
  Seed findSeed(int start, int end, int tolerance) const;
  // The furthest line of the seed's region, going by `step` as far as `limit`.
  int grow(int seed, int step, int limit, Tolerance tolerance) const;

 private:
  uint8_t byte(int line, uint32_t which) const { return has(line) ? state_.storedLine(line)[which + direction_] : 0; }
  bool unreliable(int line) const;

  qebIrState_t& state_;
  uint32_t direction_;
  Axis axis_;
};

}  // namespace dliRT
