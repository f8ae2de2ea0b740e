#include "sim/finger/greyImage.h"

#include <fcntl.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>

#include "sim/files/ownFile.h"
#include "sim/finger/seededRandom.h"

namespace sim {
namespace {

constexpr int kWhite = 255;
constexpr int kLargestSide = 8192;

// The next number of a PGM header, or 0. Comments may stand between the numbers.
int headerNumber(std::istream& in) {
  while ((in >> std::ws).peek() == '#') in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  int number = 0;
  in >> number;
  return number;
}

// The header and the pixels of the largest image, with room for comments.
constexpr size_t kLargestPgm = size_t{kLargestSide} * kLargestSide + 64 * 1024;

}  // namespace

// The user names the file, maybe by a symlink, but nothing at the name is waited on or read without end.
std::optional<GreyImage> readPgm(const std::string& path) {
  const OwnFile file{path.c_str(), O_RDONLY, OwnFile::Privacy::kAsItIs, OwnFile::Follow::kLink};
  const std::optional<std::string> text = file.read(kLargestPgm);
  if (!text) return std::nullopt;
  std::istringstream in{*text};
  if (in.get() != 'P' || in.get() != '5') return std::nullopt;
  const int cols = headerNumber(in);
  const int rows = headerNumber(in);
  if (headerNumber(in) != kWhite || std::min(rows, cols) < 1 || std::max(rows, cols) > kLargestSide) {
    return std::nullopt;
  }
  in.ignore();

  GreyImage image = GreyImage::filled(rows, cols, 0);
  if (!in.read(reinterpret_cast<char*>(image.pixels.data()), std::ssize(image.pixels))) return std::nullopt;
  return image;
}

bool writePgm(const std::string& path, const GreyImage& image) {
  std::ofstream out{path, std::ios::binary};
  out << "P5\n" << image.cols << ' ' << image.rows << '\n' << kWhite << '\n';
  out.write(reinterpret_cast<const char*>(image.pixels.data()), std::ssize(image.pixels));
  return out.flush().good();
}

GreyImage withNoise(GreyImage image, double deviation, uint64_t seed) {
  SeededRandom random{seed};
  for (uint8_t& pixel : image.pixels) {
    pixel = static_cast<uint8_t>(std::clamp(pixel + 0.5 + deviation * random.normal(), 0.0, double{kWhite}));
  }
  return image;
}

}  // namespace sim
