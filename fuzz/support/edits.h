// Inputs that say how to damage genuine data, for targets whose data no fuzzer could guess.
//
// Such a target runs a scenario and shows Edits each piece of outside data on its way in: a reply, an entry, a chunk.
// These are the scenario's places, numbered as they come. It puts digests and MACs right afterwards, so the damage
// reaches the parsers behind them. An input is one byte that picks the scenario, and any number of Edit records.
#pragma once

#include <optional>

#include "fuzz/support/target.h"

namespace fuzz {

// Twelve bytes, little-endian. Every value is valid: place, kind and offset wrap around.
struct Edit {
  enum Kind : uint8_t { kSet8, kSet16, kSet32, kAdd, kFill, kNoise, kRepeat, kInsert, kErase, kCut, kKinds };

  uint16_t place;
  uint8_t kind;
  uint8_t lasting;  // odd: also every later place of the same sort, as from a sensor that never learns
  uint16_t offset;
  uint16_t count;
  uint32_t value;

  void apply(ByteVector& bytes) const;
};
static_assert(sizeof(Edit) == 12);

class Edits {
 public:
  Edits() = default;
  Edits(pal::Bytes records, uint32_t places);

  // The next place. Returns whether it was edited.
  bool apply(ByteVector& bytes, std::optional<uint32_t> sort = {});
  // The same for data whose size is fixed.
  void applyInPlace(pal::MutableBytes bytes, std::optional<uint32_t> sort = {});
  // Two places: what is wrapped under the phone's keys, and the wrapped form.
  void applyBehindMac(ByteVector& wrapped);

  // From now on the simulated sensor's replies, before the session protects them, and its data stream are places.
  void tapSensor();

  bool none() const { return edits_.empty(); }
  uint32_t placesSeen() const { return placesSeen_; }

 private:
  struct Pending {
    Edit edit;
    std::optional<uint32_t> sort;  // known once its place has come
  };

  std::vector<Pending> edits_;
  uint32_t placesSeen_ = 0;
};

// Plays an input on a Target, which has scenarios() and `bool play(uint32_t scenario, Edits&)`. Each scenario is first
// played unedited, to count its places. It must then get to its end, or the target would be fuzzing a closed door.
template <typename Target>
void playEdited(pal::Bytes input) {
  pal::ByteReader in{input};
  static std::vector<uint32_t> places(Target::scenarios());
  const uint32_t scenario = in.u8() % places.size();
  if (places[scenario] == 0) {
    Edits none;
    EXPECT_TRUE(Target{}.play(scenario, none)) << "scenario " << scenario << " fails unedited";
    places[scenario] = none.placesSeen();
  }
  Edits edits{in.rest(), places[scenario]};
  if (!edits.none()) Target{}.play(scenario, edits);
}

}  // namespace fuzz
