#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// Eight-bit pixels, row by row.
struct GreyImage {
  int rows = 0;
  int cols = 0;
  std::vector<uint8_t> pixels;

  static GreyImage filled(int rows, int cols, uint8_t grey) {
    return {rows, cols, std::vector<uint8_t>(static_cast<size_t>(rows) * static_cast<size_t>(cols), grey)};
  }

  uint8_t& at(int row, int col) { return pixels[indexOf(row, col)]; }
  [[nodiscard]] uint8_t at(int row, int col) const { return pixels[indexOf(row, col)]; }
  bool operator==(const GreyImage&) const = default;

 private:
  [[nodiscard]] size_t indexOf(int row, int col) const {
    return static_cast<size_t>(row) * static_cast<size_t>(cols) + static_cast<size_t>(col);
  }
};

// Reads a binary PGM file with a maximum of 255; nothing when the file is anything else.
std::optional<GreyImage> readPgm(const std::string& path);
bool writePgm(const std::string& path, const GreyImage& image);

// The image with seeded, roughly normal noise of `deviation` grey levels.
GreyImage withNoise(GreyImage image, double deviation, uint64_t seed);

}  // namespace sim
