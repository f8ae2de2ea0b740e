/*
 * Degrades a touch at the pixel level: a window of it is altered for the contact, overlaid with
 * noise if asked, and made into a new one-impression finger.
 */
#include "tools/trainer/accuracy/contact.h"

#include <cmath>

#include "sim/finger/skin.h"

namespace accuracy {
namespace {

// Room for every sensor and for a swipe.
constexpr int kRows = 256;
constexpr int kCols = 176;

constexpr int kUntouched = 128;  // the grey that moves no pixel of the simulated sensor
constexpr uint64_t kResidueSeed = 1;

void fade(sim::GreyImage& skin, double contrast) {
  // At contrast 0.5 a grey of 228 becomes 178; from 0 to 1 the result stays within a byte.
  for (uint8_t& grey : skin.pixels)
    grey = static_cast<uint8_t>(std::lround(kUntouched + (grey - kUntouched) * contrast));
}

void liftOneSide(sim::GreyImage& skin, sim::SeededRandom& random) {
  const double turns = random.between(0, 1);
  const double across = sim::cosineOfTurns(turns);
  const double down = sim::sineOfTurns(turns);
  const double edge = random.between(-20, 20);
  for (int row = 0; row < kRows; ++row) {
    for (int col = 0; col < kCols; ++col) {
      // At turns 0 and edge 10, the columns from 99 on are blanked.
      if ((col - kCols / 2.0) * across + (row - kRows / 2.0) * down > edge) skin.at(row, col) = kUntouched;
    }
  }
}

}  // namespace

sim::Touch spoil(const sim::Touch& firm, Contact contact, double residue, sim::SeededRandom& random) {
  if (contact == Contact::kFirm && residue == 0) return firm;
  sim::GreyImage skin = firm.window(kRows, kCols);
  switch (contact) {
    case Contact::kFirm: break;
    case Contact::kFaint: fade(skin, random.between(0.05, 0.5)); break;
    case Contact::kPartial: liftOneSide(skin, random); break;
    case Contact::kBlank: fade(skin, 0); break;
  }
  // Laid on after the contact, so that even a blank touch carries the pattern, undimmed.
  if (residue != 0) skin = sim::withNoise(std::move(skin), residue, kResidueSeed);
  return sim::Finger::fromImpressions({std::move(skin)}).place({});
}

}  // namespace accuracy
