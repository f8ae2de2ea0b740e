/*
 * Finds the cell around a given byte by parsing SQLite's table leaf pages directly: cellHolding()
 * follows the page's cell pointers and decodes each header with varintAt(), whose inverse is
 * varint().
 */
#include "tests/support/leafCells/leafCells.h"

#include <stdexcept>

namespace test {

namespace {

constexpr size_t kPage = 4096;

uint32_t u16At(const std::string& file, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(file[at]) << 8 | static_cast<uint8_t>(file[at + 1]));
}

}  // namespace

// The first eight bytes give 7 bits each and a ninth gives all 8, 64 in total; 0x82 0x2C is 2 *
// 128 + 44 = 300.
uint64_t varintAt(const std::string& file, size_t& at) {
  uint64_t value = 0;
  for (int i = 0; i < 9; ++i) {
    const auto byte = static_cast<uint8_t>(file[at++]);
    if (i == 8) return value << 8 | byte;
    value = value << 7 | (byte & 0x7F);
    if ((byte & 0x80) == 0) break;
  }
  return value;
}

std::string varint(uint64_t value) {
  std::string bytes(1, static_cast<char>(value & 0x7F));
  for (value >>= 7; value != 0; value >>= 7) bytes.insert(bytes.begin(), static_cast<char>(0x80 | (value & 0x7F)));
  return bytes;
}

Cell cellHolding(const std::string& file, size_t byte) {
  constexpr size_t kMaxLocal = kPage - 35;
  constexpr size_t kMinLocal = (kPage - 12) * 32 / 255 - 23;
  if (byte >= file.size()) throw std::runtime_error{"byte " + std::to_string(byte) + " lies beyond the file"};
  const size_t page = byte / kPage * kPage;
  for (uint32_t i = 0; i < u16At(file, page + 3); ++i) {
    Cell cell;
    cell.at = page + u16At(file, page + 8 + 2 * i);
    size_t at = cell.at;
    cell.payload = varintAt(file, at);
    cell.rowId = varintAt(file, at);
    cell.local = at;
    // A payload of 5000 exceeds 4061, so 489 + 4511 % 4092 = 908 bytes stay here and 4092 fill an
    // overflow page. Below 489 the subtraction wraps, but the result is then unused.
    const size_t surplus = kMinLocal + (cell.payload - kMinLocal) % (kPage - 4);
    cell.localSize = cell.payload <= kMaxLocal ? cell.payload : surplus <= kMaxLocal ? surplus : kMinLocal;
    // The 4 bytes are the number of the first overflow page.
    cell.size = at - cell.at + cell.localSize + (cell.payload > kMaxLocal ? 4 : 0);
    if (byte >= cell.at && byte < cell.at + cell.size) return cell;
  }
  throw std::runtime_error{"no cell holds byte " + std::to_string(byte)};
}

}  // namespace test
