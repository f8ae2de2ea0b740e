// A table leaf's cells read straight from a database file's bytes, on pages of 4,096 bytes, so that a test or a
// benchmark can damage a file where a cell lies, without going through the library's own reader of the format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace test {

// The varint that starts at `at`, which then stands after it.
uint64_t varintAt(const std::string& file, size_t& at);

// The bytes of a varint, for values under 2^56.
std::string varint(uint64_t value);

// A cell of a table's leaf in the file: where it starts and how long it is, its payload's size, its row id, and where
// the part of its payload that its page holds starts and how long that is.
struct Cell {
  size_t at = 0;
  size_t size = 0;
  uint64_t payload = 0;
  uint64_t rowId = 0;
  size_t local = 0;
  size_t localSize = 0;
};

// The cell of a table's leaf that holds the byte at `byte`. Throws std::runtime_error where no cell of its page does.
Cell cellHolding(const std::string& file, size_t byte);

}  // namespace test
