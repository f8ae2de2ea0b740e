#include "fuzz/support/edits.h"

#include <algorithm>
#include <random>

#include "sim/simulator.h"

// Only libFuzzer has it, and only libFuzzer calls the mutator below.
extern "C" [[gnu::weak]] size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace fuzz {
namespace {

constexpr uint32_t kDataStream = 0x100;  // the sorts below it are command ids

std::vector<Edit> decode(pal::Bytes records) {
  std::vector<Edit> edits(records.size() / sizeof(Edit));
  pal::copyBytes({reinterpret_cast<uint8_t*>(edits.data()), edits.size() * sizeof(Edit)}, records);
  return edits;
}

void fill(pal::MutableBytes bytes, uint32_t pattern) {
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(pattern >> i % sizeof pattern * 8);
}

// The slow targets get through few inputs, so each should be a sensible one.
class Mutator {
 public:
  explicit Mutator(uint32_t seed) : random_{seed} {}

  void mutate(uint8_t& scenario, std::vector<Edit>& edits) {
    if (oneIn(12)) scenario = static_cast<uint8_t>(random_());
    if (edits.empty() || oneIn(2)) return edits.push_back(fresh(edits));
    const auto chosen = edits.begin() + below(edits.size());
    switch (below(5)) {
      case 0: edits.erase(chosen); break;
      case 1: chosen->value = value(); break;
      case 2: chosen->offset = mostlySmall(); break;
      // libFuzzer knows the values that the library has compared.
      case 3: LLVMFuzzerMutate(reinterpret_cast<uint8_t*>(&chosen->value), sizeof(uint32_t), sizeof(uint32_t)); break;
      default: LLVMFuzzerMutate(reinterpret_cast<uint8_t*>(&*chosen), sizeof(Edit), sizeof(Edit));
    }
  }

 private:
  uint32_t below(size_t limit) { return random_() % limit; }
  bool oneIn(uint32_t chances) { return below(chances) == 0; }

  // Headers come first, and most counts are short.
  uint16_t mostlySmall() { return static_cast<uint16_t>(below(size_t{4} << below(oneIn(3) ? 15 : 6))); }

  uint32_t value() {
    if (oneIn(3)) return static_cast<uint32_t>(random_());
    if (oneIn(2)) return mostlySmall();
    return static_cast<uint32_t>((uint64_t{1} << below(33)) + below(4) - 2);
  }

  // Fields that belong together lie in one place.
  Edit fresh(const std::vector<Edit>& others) {
    const bool together = !others.empty() && oneIn(2);
    return {.place = together ? others[below(others.size())].place : static_cast<uint16_t>(random_()),
            .kind = static_cast<uint8_t>(below(oneIn(3) ? Edit::kFill : Edit::kKinds)),
            .lasting = oneIn(4),
            .offset = mostlySmall(),
            .count = oneIn(8) ? uint16_t{UINT16_MAX} : mostlySmall(),
            .value = value()};
  }

  std::mt19937 random_;
};

}  // namespace

void Edit::apply(ByteVector& bytes) const {
  const size_t start = offset % (bytes.size() + 1);
  const auto at = bytes.begin() + static_cast<ptrdiff_t>(start);
  const auto upTo = [&](size_t size) { return std::span{bytes}.subspan(start, std::min(size, bytes.size() - start)); };

  switch (kind % kKinds) {
    case kSet8: return fill(upTo(1), value);
    case kSet16: return fill(upTo(2), value);
    case kSet32: return fill(upTo(4), value);
    case kAdd:
      for (uint8_t& byte : upTo(1)) byte = static_cast<uint8_t>(byte + value);
      return;
    case kFill: return fill(upTo(count), value);
    case kNoise: {
      std::minstd_rand noise{value};
      for (uint8_t& byte : upTo(count)) byte = static_cast<uint8_t>(noise() >> 8);
      return;
    }
    case kRepeat: {
      const ByteVector run{at, at + std::ssize(upTo(count))};
      bytes.insert(at, run.begin(), run.end());
      return;
    }
    case kInsert: bytes.insert(at, count, 0); return fill(upTo(count), value);
    case kErase: bytes.erase(at, at + std::ssize(upTo(count))); return;
    default: return bytes.resize(start);
  }
}

Edits::Edits(pal::Bytes records, uint32_t places) {
  for (Edit edit : decode(records)) {
    edit.place = static_cast<uint16_t>(edit.place % places);
    edits_.push_back({edit});
  }
}

bool Edits::apply(ByteVector& bytes, std::optional<uint32_t> sort) {
  const uint32_t place = placesSeen_++;
  bool edited = false;
  for (Pending& pending : edits_) {
    const bool again = sort && pending.sort == sort;
    if (pending.edit.place != place && !again) continue;
    if (pending.edit.lasting % 2 == 1) pending.sort = sort;
    pending.edit.apply(bytes);
    edited = true;
  }
  // No spare capacity may hide a read past the end.
  if (edited) bytes.shrink_to_fit();
  return edited;
}

void Edits::applyInPlace(pal::MutableBytes bytes, std::optional<uint32_t> sort) {
  ByteVector copy{bytes.begin(), bytes.end()};
  if (apply(copy, sort)) pal::copyBytes(bytes, copy);
}

void Edits::applyBehindMac(ByteVector& wrapped) {
  if (ByteVector plain = unwrap(wrapped); apply(plain)) wrapped = wrap(plain);
  apply(wrapped);
}

void Edits::tapSensor() {
  sim::editReplies([this](pal::Bytes request, ByteVector& reply) { apply(reply, request.front()); });
  sim::editData([this](pal::MutableBytes data) { applyInPlace(data, kDataStream); });
}

}  // namespace fuzz

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned seed) {
  pal::ByteReader in{{data, size}};
  uint8_t scenario = size != 0 ? in.u8() : static_cast<uint8_t>(seed);
  std::vector<fuzz::Edit> edits = fuzz::decode(in.rest());
  fuzz::Mutator{seed}.mutate(scenario, edits);

  pal::ByteWriter out{{data, maxSize}};
  out.u8(scenario);
  for (const fuzz::Edit& edit : edits) {
    if (out.remaining() >= sizeof edit) out.bytes({reinterpret_cast<const uint8_t*>(&edit), sizeof edit});
  }
  return out.position();
}
