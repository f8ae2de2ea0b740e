// The keys that one witness of a damaged file lists: the entries of an index with their row ids, or the ids that a
// table holds. A key is a 64-bit digest of its values, so that a witness costs memory by its entries and not by their
// bytes; two different keys share a digest once in about 2^64 pairs.
#pragma once

#include <span>

#include "pal/os/palOwners.h"
#include "qebStg/pageFormat.h"

namespace qebStg {

// The digest of the values of a key, and of a row id unless it is kNoRowId. Text and a blob of the same bytes are one
// value.
inline constexpr int64_t kNoRowId = INT64_MIN;
uint64_t digestOf(std::span<const pages::Value> values, int64_t rowId);

class KeySet {
 public:
  // Fails only for memory.
  qebResult_t add(uint64_t key);
  // Makes the keys added so far searchable; called once, after the last add.
  void seal();
  bool contains(uint64_t key) const;
  bool empty() const { return count_ == 0; }
  // The keys that differ, once sealed.
  uint32_t distinct() const;
  // The keys added, in order once sealed.
  uint32_t size() const { return count_; }
  uint64_t at(uint32_t index) const { return keys_[index]; }

 private:
  pal::Buffer<uint64_t> keys_;
  uint32_t count_ = 0;
};

}  // namespace qebStg
