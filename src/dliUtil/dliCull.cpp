// The thresholds here are correlation values (of QEB_NCC_ONE), spreads and departures, all tuned on recorded swipes.
#include "dliUtil/dliCull.h"

#include <algorithm>
#include <cstdlib>

#include "dliUtil/dliStats.h"

namespace {

constexpr uint32_t kAnyJump = QEB_CULL_JUMP | QEB_CULL_JUMP_STRICT | QEB_CULL_FINE_JUMP | QEB_CULL_FINE_JUMP_STRICT;

constexpr uint32_t kChangeMargin = 10;  // columns at each end that the changed-pixel test ignores
constexpr uint32_t kSideMargin = 16;    // from each end of the line to its side window
constexpr uint32_t kWideLine = 171;     // from this width on, the centre window stays at kWideLineCentre
constexpr uint32_t kWideLineCentre = 72;

constexpr uint8_t kStillRun = 3;  // so many still lines take the next one with them

// The spreads of a swipe are tracked once it is under way, and used once there is enough of it.
constexpr uint32_t kTrackAfterLines = 500;
constexpr uint32_t kFlatAfterLines = 1200;
constexpr uint32_t kRichSpread = 5017600;
constexpr uint32_t kFlatSpread = 2005865;
constexpr uint16_t kForgivenFlatLines = 4;

// One window against another.
struct Comparison {
  Comparison() = default;
  Comparison(const uint8_t* a, const uint8_t* b, const qebNCCStats_t* statsA = nullptr) {
    ncc = computeNCCForZeroLag(a, b, QEB_CULL_WINDOW, statsA, &stats, &departure);
  }

  uint32_t ncc = 0;
  uint32_t departure = 0;
  qebNCCStats_t stats{};  // of b
};

// The centre window against the last line kept; each side window against itself, one sample further in.
struct Measures {
  Comparison centre;
  Comparison left;
  Comparison right;

  uint32_t strongSide() const { return std::max(left.ncc, right.ncc); }
  uint32_t weakSide() const { return std::min(left.ncc, right.ncc); }
  uint32_t weakSideDeparture() const { return left.ncc < right.ncc ? left.departure : right.departure; }
};

struct JumpLimits {
  uint32_t flags;       // either of these runs the test
  uint32_t strictFlag;  // this one adds the test for noise
  uint32_t noEdgeJump;
  uint32_t noEdgeNcc;
  uint32_t weakEdgeJump;
  uint32_t noiseJump;
};

constexpr JumpLimits kJumpTests[] = {
    {QEB_CULL_JUMP | QEB_CULL_JUMP_STRICT, QEB_CULL_JUMP_STRICT, 32, 6499, 48, 76},
    {QEB_CULL_FINE_JUMP | QEB_CULL_FINE_JUMP_STRICT, QEB_CULL_FINE_JUMP_STRICT, 16, 5499, 32, 48},
};

const uint8_t* centreWindow(const qebCullState_t& state, const uint8_t* line) {
  return line + (state.width < kWideLine ? state.firstColumn + (state.width - QEB_CULL_WINDOW) / 2 : kWideLineCentre);
}

uint32_t testsThatFit(const qebCullState_t& state, uint32_t flags) {
  if (state.width < QEB_CULL_JUMP_WINDOW) flags &= ~kAnyJump;
  if (state.endColumn <= kSideMargin + QEB_CULL_WINDOW) flags &= ~QEB_CULL_SIDE_TEXTURE;
  return flags;
}

bool changedEnough(const qebCullState_t& state, const uint8_t* line, uint8_t minChanged, uint32_t diffThresh) {
  const uint32_t end = std::min(state.endColumn - kChangeMargin, state.refLength);
  uint32_t changed = 0;
  for (uint32_t column = state.firstColumn + kChangeMargin; column < end && changed < minChanged; ++column) {
    if (static_cast<uint32_t>(std::abs(line[column] - state.refLine[column])) > diffThresh) ++changed;
  }
  return changed >= minChanged;
}

qebCullCode_t similarity(const Comparison& centre) {
  if (centre.ncc > 14500) return QEB_CULL_CODE_SAME;
  return centre.ncc > 9750 && centre.departure < 8000 ? QEB_CULL_CODE_SIMILAR : QEB_CULL_CODE_KEEP;
}

qebCullCode_t textureSimilarity(const Comparison& centre, uint32_t referenceSpread) {
  const uint32_t spread = std::min(referenceSpread, centre.stats.spread);
  const bool alike = centre.ncc > referenceSpread / 10000 + 12350;
  const bool textured = spread > 4500000 || (spread > 3000000 && centre.ncc > 13200);
  return alike && textured ? QEB_CULL_CODE_SAME_TEXTURE : QEB_CULL_CODE_KEEP;
}

// Whether one side of the line is more noise than ridges.
bool hasNoisySide(const Measures& measures) {
  const uint32_t weak = measures.weakSide();
  const uint32_t departure = measures.weakSideDeparture() * 28 / 16;
  if (departure > 80000 || measures.centre.ncc < 2000) return weak < 5800 && departure < 320000;
  if (departure > 70000) return weak < 4500;
  return weak < (departure > 60000 ? 4000U : 3800U);
}

bool isStill(const Measures& measures, uint32_t referenceSpread) {
  const uint32_t ncc = measures.centre.ncc;
  const uint32_t strong = measures.strongSide();
  const uint32_t weak = measures.weakSide();
  if (!hasNoisySide(measures) || strong >= 11500) return false;

  const bool likeReference = ncc > 5000 && ncc > weak + 5400;
  const bool faint = weak < 5000 && strong > 5150 && (strong < 6000 || ncc > 5000);
  const bool fingerOnOneSide =
      strong - weak >= 3500 && ncc >= 1250 && (weak >= 1500 || strong >= 8000) && referenceSpread >= 5000000;
  return (likeReference || faint) && !fingerOnOneSide;
}

qebCullCode_t sideTexture(qebCullState_t& state, const uint8_t* raw, Measures& measures) {
  const uint8_t* right = raw + state.endColumn - kSideMargin - QEB_CULL_WINDOW;
  measures.left = {raw + kSideMargin, raw + kSideMargin + 1};
  measures.right = {right, right - 1};
  if (isStill(measures, state.refStats->spread)) {
    state.stillCount = state.lastCode < QEB_CULL_CODE_STILL ? 1 : state.stillCount + 1;
    return QEB_CULL_CODE_STILL;
  }
  if (state.stillCount < kStillRun) return QEB_CULL_CODE_KEEP;
  state.stillCount = kStillRun - 1;
  return QEB_CULL_CODE_AFTER_STILL;
}

void trackSpreads(qebCullState_t& state, const Measures& measures) {
  if (state.keptCount <= kTrackAfterLines) return;
  state.maxWinSpread = std::max(state.maxWinSpread, measures.centre.stats.spread);
  state.maxLeftSpread = std::max(state.maxLeftSpread, measures.left.stats.spread);
  state.maxRightSpread = std::max(state.maxRightSpread, measures.right.stats.spread);
}

qebCullCode_t flatWindow(const qebCullState_t& state, const Measures& measures) {
  const auto wentFlat = [](uint32_t maxSpread, const Comparison& window) {
    return maxSpread > kRichSpread && window.stats.spread <= kFlatSpread;
  };
  if (wentFlat(state.maxWinSpread, measures.centre)) return QEB_CULL_CODE_FLAT_CENTRE;
  if (wentFlat(state.maxLeftSpread, measures.left)) return QEB_CULL_CODE_FLAT_LEFT;
  return wentFlat(state.maxRightSpread, measures.right) ? QEB_CULL_CODE_FLAT_RIGHT : QEB_CULL_CODE_KEEP;
}

qebCullCode_t flatTexture(qebCullState_t& state, const Measures& measures) {
  const uint32_t ncc = measures.centre.ncc;
  const bool doubtful = measures.strongSide() < 13500 || (ncc > 1500 && ncc < 3500);
  const bool uneven = std::max(measures.left.departure, measures.right.departure) > 5000;
  if (state.keptCount <= kFlatAfterLines || !doubtful || !uneven) return QEB_CULL_CODE_KEEP;

  const qebCullCode_t code = flatWindow(state, measures);
  if (code == QEB_CULL_CODE_KEEP || state.flatCount >= kForgivenFlatLines) return code;
  ++state.flatCount;
  return QEB_CULL_CODE_KEEP;
}

// A line without ridges has neither steep edges nor a texture at its sides.
qebCullCode_t edges(const qebCullState_t& state, const uint8_t* line, const Measures& measures, uint32_t flags) {
  if ((flags & kAnyJump) == 0 || measures.strongSide() >= 5000) return QEB_CULL_CODE_KEEP;
  const uint32_t jump = qebCullMaxJump(line + state.firstColumn + (state.width - QEB_CULL_JUMP_WINDOW) / 2);
  for (const JumpLimits& test : kJumpTests) {
    if ((flags & test.flags) == 0) continue;
    if (jump <= test.noEdgeJump && measures.centre.ncc <= test.noEdgeNcc) return QEB_CULL_CODE_NO_EDGES;
    if (jump <= test.weakEdgeJump) return QEB_CULL_CODE_WEAK_EDGES;
    const bool strict = (flags & test.strictFlag) != 0;
    if (strict && jump <= test.noiseJump && measures.strongSide() < 2000) return QEB_CULL_CODE_NOISE;
  }
  return QEB_CULL_CODE_KEEP;
}

// The tests that need correlations, cheapest first; the first to object has its way.
qebCullCode_t judge(qebCullState_t& state, const uint8_t* line, const uint8_t* raw, uint32_t flags) {
  Measures measures{.centre = {state.refWindow, centreWindow(state, line), state.refStats}};
  state.lastNcc = static_cast<uint16_t>(measures.centre.ncc);

  qebCullCode_t code = QEB_CULL_CODE_KEEP;
  const auto due = [&](uint32_t tests) { return code == QEB_CULL_CODE_KEEP && (flags & tests) == tests; };
  if (due(QEB_CULL_SIMILARITY)) code = similarity(measures.centre);
  if (due(QEB_CULL_TEXTURE_SIMILARITY)) code = textureSimilarity(measures.centre, state.refStats->spread);
  if (due(QEB_CULL_SIDE_TEXTURE)) code = sideTexture(state, raw, measures);
  if (due(QEB_CULL_TRACK_SPREAD)) trackSpreads(state, measures);
  if (due(QEB_CULL_SIDE_TEXTURE | QEB_CULL_TRACK_SPREAD)) code = flatTexture(state, measures);
  return code == QEB_CULL_CODE_KEEP ? edges(state, line, measures, flags) : code;
}

void makeReference(qebCullState_t& state, const uint8_t* line, const uint8_t* raw, uint32_t flags) {
  std::copy_n((flags & QEB_CULL_REFERENCE_FROM_ALT) != 0 ? raw : line, state.refLength, state.refLine);
  std::copy_n(centreWindow(state, line), QEB_CULL_WINDOW, state.refWindow);
  qebComputeNCCStats(state.refStats, state.refWindow, QEB_CULL_WINDOW);
}

}  // namespace

void qebCullScanLineInit(qebCullState_t* pState, const qebCullGeometry_t* pGeometry, uint8_t* refLineBuffer,
                         qebNCCStats_t* pRefStats) {
  const uint32_t endColumn = pGeometry->firstColumn + pGeometry->width;
  *pState = {.firstColumn = pGeometry->firstColumn,
             .endColumn = endColumn,
             .extraEnd = endColumn + pGeometry->extra,
             .refLength = pGeometry->width + pGeometry->extra,
             .refLine = refLineBuffer,
             .refStats = pRefStats,
             .width = static_cast<uint16_t>(pGeometry->width)};
}

uint32_t qebCullScanLine(qebCullState_t* pState, const uint8_t* line, const uint8_t* altLine, uint32_t presetCode,
                         uint32_t minChanged, uint32_t diffThresh, uint32_t flags) {
  qebCullState_t& state = *pState;
  const bool first = ++state.lineCount == 1;
  const bool measurable = state.width >= QEB_CULL_WINDOW;
  if (first && measurable) makeReference(state, line, altLine, flags);
  if (first || flags == 0 || !measurable) {
    ++state.keptCount;
    return QEB_CULL_CODE_KEEP;
  }

  uint32_t code = (flags & QEB_CULL_PRESET) != 0 ? presetCode : uint32_t{QEB_CULL_CODE_KEEP};
  if (code == QEB_CULL_CODE_KEEP && (flags & QEB_CULL_CHANGED_PIXELS) != 0) {
    const bool culledAtOnce = presetCode == QEB_CULL_CODE_BY_SENSOR && state.lineCount == 2;
    if (culledAtOnce || !changedEnough(state, line, static_cast<uint8_t>(minChanged), diffThresh)) {
      code = QEB_CULL_CODE_UNCHANGED;
    }
  }
  if (code == QEB_CULL_CODE_KEEP) code = judge(state, line, altLine, testsThatFit(state, flags));
  if (code == QEB_CULL_CODE_KEEP) {
    makeReference(state, line, altLine, flags);
    ++state.keptCount;
  }
  state.lastCode = static_cast<uint8_t>(code);
  if (code < QEB_CULL_CODES) ++state.codeCounts[code];
  return code;
}

void qebCullPrefilterScanline(const qebCullState_t* pState, const uint8_t* line, uint8_t* out) {
  for (uint32_t column = pState->firstColumn + 1; column + 1 < pState->endColumn; ++column) {
    uint8_t neighbours[] = {line[column - 1], line[column], line[column + 1]};
    out[column] = opt_med3(neighbours);
  }
}

uint32_t qebCullMaxJump(const uint8_t* window) {
  int jump = 0;
  for (uint32_t i = 1; i < QEB_CULL_JUMP_WINDOW; ++i) jump = std::max(jump, std::abs(window[i] - window[i - 1]));
  return static_cast<uint32_t>(jump);
}
