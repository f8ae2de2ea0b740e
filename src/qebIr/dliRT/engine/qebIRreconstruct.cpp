// The image is built in the buffer that also stores the newest lines, so lines are permuted in place.

#include "qebIr/dliRT/engine/qebIRreconstruct.h"

#include <cstdlib>
#include <cstring>
#include <utility>

using namespace dliRT;

namespace {

constexpr int kFewestRows = 50;
constexpr uint8_t kRowShiftBits = 0xF8;

struct RowPlace {
  uint16_t line;  // the age of the line that belongs here
  bool hasLine : 1;
  bool pending : 1;   // that line has yet to be moved here
  bool occupied : 1;  // another line lies here that has yet to be moved
};

class ImageBuilder {
 public:
  ImageBuilder(qebIrState_t& state, RowPlace* places, uint8_t* spare)
      : state_{state}, places_{places}, spare_{spare}, stride_{state.lines.entrySize} {}

  // Gives the lines their rows and the state its statistics. Returns whether there is any row.
  bool assignRows(int maxRows) {
    constexpr int kEdgeLines = 20;
    const int count = state_.storedLines();
    Sums sums;
    int previous = -1;
    for (int age = 0; age < count && rows_ < maxRows; ++age) {
      uint8_t* line = state_.storedLine(age);
      const int schedule = scheduleOf(state_, line);
      if (schedule < 0) {
        ++sums.skipped;
        continue;
      }
      if (previous < 0) {
        previous = age;
        state_.firstLineUsed = static_cast<uint16_t>(age);
        state_.newestCounter = counterOf(line);
      }
      // The time that the finger took to get going is no part of the swipe's duration.
      if (age < previous + kEdgeLines && age < count - kEdgeLines) state_.oldestCounter = counterOf(line);
      previous = age;
      state_.lastLineUsed = static_cast<uint16_t>(age);
      places_[rows_] = {.line = static_cast<uint16_t>(age), .hasLine = true, .pending = true};
      rows_ = std::min(rows_ + 1 + schedule, maxRows);
      sums.add(line, state_.direction, schedule);
    }
    if (rows_ != 0) storeStatistics(sums);
    return rows_ != 0;
  }

  void moveLines() {
    for (int row = 0; row < rows_; ++row) {
      if (const int slot = places_[row].hasLine ? slotOfLineFor(row) : -1; slot >= 0) places_[slot].occupied = true;
    }
    for (int row = 0; row < rows_; ++row) {
      if (!places_[row].occupied) pullChain(row);
    }
    // What is left are cycles, each of which the spare row breaks.
    for (int row = 0; row < rows_; ++row) {
      if (!places_[row].pending) continue;
      const int slot = slotOfLineFor(row);
      std::memcpy(spare_, rowAt(slot), width());
      places_[row].pending = false;
      pullChain(slot);
      std::memcpy(rowAt(row), spare_, width());
    }
  }

  void fillInsertedRows(uint8_t* rowInfo) const {
    const uint32_t header = state_.sensorDesc->headerLength;
    const bool packed = state_.has(QEB_IR_STORE_4BIT);
    int previous = 0;
    for (int row = 1; row < rows_ - 1; ++row) {
      if (places_[row].hasLine) {
        previous = row;
        rowInfo[row] = static_cast<uint8_t>(static_cast<int8_t>(rowAt(row)[kShiftByte + state_.direction]) * 8);
        continue;
      }
      int next = row + 1;
      while (next < rows_ && !places_[next].hasLine) ++next;
      rowInfo[row] = static_cast<uint8_t>((rowInfo[previous] & kRowShiftBits) | (next - row));
      // Without interpolation the row repeats the line before it; left blank, it would cut every ridge.
      const uint8_t* towards = state_.has(QEB_IR_INTERPOLATE) && next < rows_ ? rowAt(next) + header : nullptr;
      IRinterpolateLine(rowAt(row) + header, rowAt(previous) + header, towards, row - previous, next - previous,
                        state_.sensorDesc->imageColumns / (packed ? 2 : 1), 0, packed);
    }
    if (rows_ < 2) return;
    rowInfo[0] |= rowInfo[1] & kRowShiftBits;
    rowInfo[rows_ - 1] |= rowInfo[rows_ - 2] & kRowShiftBits;
  }

  // Leaves rows of pixels only. The last row may lack a line, and is left out.
  void pack() const {
    const uint32_t pixels = state_.sensorDesc->imageColumns;
    const bool fromNibbles = state_.has(QEB_IR_STORE_4BIT);
    const bool toNibbles = state_.has(QEB_IR_IMAGE_4BIT);
    const uint32_t columns = toNibbles ? (pixels + 1) / 2 : pixels;
    const int rows = std::max(rows_ - 1, 1);
    const uint8_t* source = spare_ + state_.sensorDesc->headerLength;
    for (int i = 0; i < rows; ++i) {
      const int row = columns > stride_ ? rows - 1 - i : i;  // rows that grow are moved from the far end
      uint8_t* destination = state_.reconBuffer + static_cast<size_t>(row) * columns;
      std::memcpy(spare_, rowAt(row), width());
      if (fromNibbles == toNibbles) {
        std::memcpy(destination, source, columns);
      } else if (toNibbles) {
        pack4bitRow(source, destination, columns, DLI_NIBBLES_HIGH);
      } else {
        unpack4bitRow(source, destination, columns, DLI_NIBBLES_HIGH);
      }
    }
    state_.rows = static_cast<uint16_t>(rows);
    state_.columns = static_cast<uint16_t>(columns);
  }

 private:
  struct Sums {
    int kept = 0;
    int skipped = 0;
    int duplicated = 0;
    int lag = 0;
    int shift = 0;
    int absShift = 0;
    int confidence = 0;

    void add(const uint8_t* line, uint32_t direction, int schedule) {
      const auto lineShift = static_cast<int8_t>(line[kShiftByte + direction]);
      ++kept;
      duplicated += schedule > 0 ? 1 : 0;
      lag += line[kLagByte + direction];
      shift += lineShift;
      absShift += std::abs(lineShift);
      confidence += line[kConfidenceByte + direction];
    }
  };

  void storeStatistics(const Sums& sums) const {
    int firstHalfLag = 0;
    for (int age = state_.firstLineUsed; age < state_.firstLineUsed + sums.kept / 2; ++age) {
      uint8_t* line = state_.storedLine(age);
      if (scheduleOf(state_, line) >= 0) firstHalfLag += line[kLagByte + state_.direction];
    }
    state_.shiftSum = static_cast<int16_t>(sums.shift);
    state_.absShiftSum = static_cast<uint16_t>(sums.absShift);
    state_.duplicatedRows = static_cast<uint16_t>(sums.duplicated);
    state_.skippedRows = static_cast<uint16_t>(sums.skipped);
    state_.meanLag = static_cast<uint8_t>((sums.lag + sums.kept / 2) / (sums.kept + 1));
    state_.meanLagFirstHalf = static_cast<uint8_t>((firstHalfLag + sums.kept / 4) / (sums.kept / 2 + 1));
    state_.meanShift16 = static_cast<int16_t>(sums.shift * 16 / rows_);
    const bool enough = sums.kept >= kFewestRows && rows_ > kFewestRows;
    state_.score = static_cast<int8_t>(enough ? std::min(sums.confidence / (sums.kept + 1), +INT8_MAX) : -1);
  }

  uint8_t* rowAt(int row) const { return state_.reconBuffer + static_cast<size_t>(row) * stride_; }

  // Header and image columns fit the spare row; the motion strip has served its purpose.
  uint32_t width() const { return std::min(stride_, kMaxRowBytes); }

  // The row of the image in which that line lies now, or -1.
  int slotOfLineFor(int row) const {
    const uintptr_t offset = reinterpret_cast<uintptr_t>(state_.storedLine(places_[row].line)) -
                             reinterpret_cast<uintptr_t>(state_.reconBuffer);
    return offset / stride_ < static_cast<uintptr_t>(rows_) ? static_cast<int>(offset / stride_) : -1;
  }

  // Fills a free row, then the row that this has freed, and so on.
  void pullChain(int row) {
    while (row >= 0 && places_[row].pending) {
      std::memcpy(rowAt(row), state_.storedLine(places_[row].line), width());
      places_[row].pending = false;
      row = slotOfLineFor(row);
    }
  }

  qebIrState_t& state_;
  RowPlace* places_;
  uint8_t* spare_;
  uint32_t stride_;
  int rows_ = 0;
};

void limitStoredLines(qebIrState_t& state, int tipEnd) {
  if (state.storedLines() <= kMaxUsedLines) return;
  for (int age = 0; age <= tipEnd; ++age) qebRemoveLastFromCompoundCircBuffer(&state.lines);
  const int excess = state.storedLines() - (kMaxUsedLines - 1);
  if (excess > 0) qebRemoveFirstNFromCompoundCircBuffer(&state.lines, static_cast<uint32_t>(excess));
}

}  // namespace

qebResult_t IRreconstructImage(qebIrState_t* state, uint8_t* rowInfo) {
  constexpr int kDegreesAtEqualLags = 45;
  int32_t tipEnd = 0;
  QEB_CHECK(scheduleLines(*state, tipEnd));

  state->rows = 0;
  state->columns = state->motionStart;
  const Scratch<uint8_t> spare{*state, kMaxRowBytes};
  const Scratch<RowPlace> places{*state, kMaxImageRows};
  if (rowInfo == nullptr || spare.data() == nullptr || places.data() == nullptr) return QEB_RESULT_GEN_BUFFER_TOO_SMALL;
  // The rows have to fit both as they are stored and as they end up.
  const uint32_t maxRows = state->reconBufferSize / std::max<uint32_t>(state->motionStart, state->lines.entrySize);
  if (maxRows < kFewestRows) return QEB_RESULT_OK;
  limitStoredLines(*state, tipEnd);
  std::fill_n(rowInfo, kMaxImageRows, 0);

  ImageBuilder builder{*state, places.data(), spare.data()};
  if (!builder.assignRows(static_cast<int>(std::min(maxRows, kMaxImageRows)))) return QEB_RESULT_OK;
  builder.moveLines();
  builder.fillInsertedRows(rowInfo);
  builder.pack();

  state->event->skew = static_cast<int8_t>(static_cast<int8_t>(state->meanXlag * kDegreesAtEqualLags) / kNominalLag);
  state->send(QEB_IR_EVENT_SKEW);
  return QEB_RESULT_OK;
}

void IRinterpolateLine(uint8_t* destination, const uint8_t* previous, const uint8_t* next, uint32_t k, uint32_t n,
                       uint32_t width, uint32_t mirrored, uint32_t fourBit) {
  for (uint32_t i = 0; i < width; ++i) {
    const auto blend = [&](uint32_t bits) {
      return (k * (next[i] & bits) + (n - k) * (previous[i] & bits)) / n & bits;
    };
    uint32_t value = previous[i];
    if (next != nullptr && n != 0) value = fourBit != 0 ? blend(0xF0) | blend(0x0F) : blend(0xFF);
    destination[mirrored != 0 ? width - 1 - i : i] = static_cast<uint8_t>(value);
  }
}
