// Whether enrollment data are a wrapped blob that this device's keys made, by its MAC, and made for their row. The keys
// are only read: a recovery must never make new ones, which would cost every enrollment wrapped under the old.
#pragma once

#include "pal/crypto/palSecureContext.h"
#include "pal/debug/palTrace.h"
#include "pal/os/palBytes.h"
#include "pal/os/palOwners.h"
#include "qebStg/boundIds.h"

namespace qebStg {

// Wrapped data of `size` bytes, of which the first head.size() and the last tail.size() are at hand. Whole data lie
// all in `head`.
struct SealedBytes {
  uint64_t size = 0;
  pal::Bytes head;
  pal::Bytes tail;

  static SealedBytes whole(pal::Bytes data) { return {data.size(), data, {}}; }
  bool isWhole() const { return head.size() == size; }
  // The bytes [from, to) of the data, if they lie whole in the head or in the tail.
  bool range(uint64_t from, uint64_t to, pal::Bytes& bytes) const {
    if (to <= head.size()) {
      bytes = head.subspan(from, to - from);
    } else if (from >= size - tail.size()) {
      bytes = tail.subspan(from - (size - tail.size()), to - from);
    } else {
      return false;
    }
    return true;
  }
};

class SealCheck {
 public:
  // Reads the device's keys. A device that has none stored has nothing to check against. Keys whose header alone is
  // damaged are taken as they are, since every row is checked against them, and only what opens under them is carried;
  // keys that are stored but do not read fail, so that the recovery waits for a start that can read them.
  qebResult_t load(pal::Log& log);
  // Checks against these keys instead, which are being tried.
  void useKeys(pal::Bytes encryption, pal::Bytes mac);
  bool hasKeys() const { return hasKeys_; }

  // Unwraps the data into `plain`, if they open under the keys. Fails only when that cannot be told (memory, the
  // cipher), which is no answer: a caller then acts on nothing.
  qebResult_t open(pal::Log& log, pal::Bytes data, pal::SecretBuffer& plain, bool& opened) const;
  // The bound data that the data hold, if they open under the keys and read as enrollment data: what the ids that they
  // were sealed for digest to. Fails like open().
  qebResult_t boundData(pal::Log& log, pal::Bytes data, pal::DigestOut bound, bool& found) const;
  // Whether the data are enrollment data that the keys sealed for a row of these ids. Fails like open().
  qebResult_t verify(pal::Log& log, pal::Bytes data, const RowIds& ids, bool& sound) const;
  // Whether the data open under the keys and are bound to other ids than these, which proves the row's ids damaged.
  // Data bound to these ids prove nothing against the row whether they open or not, so only a difference costs the
  // MAC of the whole and its decryption. Fails like open().
  // Of data only partly at hand, not `told` where the answer needs bytes that are not.
  qebResult_t boundToOtherIds(pal::Log& log, pal::Bytes data, const RowIds& ids, bool& other) const;
  qebResult_t boundToOtherIds(pal::Log& log, const SealedBytes& data, const RowIds& ids, bool& other, bool& told) const;

 private:
  // The bound data as the data would give them once opened, decrypted from the few cipher blocks that hold them and
  // those that tell where they lie, with nothing authenticated: a candidate, which only a verified MAC makes a proof.
  qebResult_t unverifiedBoundData(pal::Log& log, const SealedBytes& data, pal::DigestOut bound, bool& found,
                                  bool& told) const;

  pal::Secret<PAL_SECURE_KEY_SIZE> encryption_;
  pal::Secret<PAL_SECURE_KEY_SIZE> mac_;
  bool hasKeys_ = false;
  mutable pal::AesCbcDecryption decryption_;  // under encryption_, once a seal needs it
};

}  // namespace qebStg
