// What a unit keeps over a power cut, and the file in which the simulator keeps it.
#pragma once

#include <optional>
#include <string>

#include "sim/core/bytes.h"

namespace sim {

enum SecurityState : uint8_t {
  kUnowned = 2,
  kOwnedWithPsk = 3,
  kOwnedWithRsa = 5,
  kOwnedWithEccOlder = 6,
  kOwnedWithEcc = 7,
  kOwnedWithPskNewer = 8,
};

inline constexpr uint32_t kFlashSectorSize = 4096;
inline constexpr uint32_t kFlashSize = 128 * kFlashSectorSize;
inline constexpr uint8_t kErased = 0xFF;
inline constexpr uint8_t kHostPartition = 1;
inline constexpr uint8_t kExtensionPartition = 2;

struct Partition {
  uint8_t id = 0;
  uint8_t type = 0;
  uint16_t access = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
  Bytes written{};  // from its start; the rest is erased

  // The 12-byte entry by which host and sensor describe a partition.
  static Partition readEntry(Reader& in);
  void writeEntry(Writer& out) const;

  [[nodiscard]] bool holds(uint32_t start, uint32_t count) const { return start <= size && count <= size - start; }
  [[nodiscard]] Bytes read(uint32_t start, uint32_t count) const;
  void write(uint32_t start, View data);
};

// The layout that a unit gives its flash when the host sends none.
std::vector<Partition> defaultPartitions();

struct Memory {
  uint8_t securityState = kUnowned;
  Bytes psk;
  Bytes hostCertificate;
  std::vector<Partition> partitions;
  bool extensionVerified = false;
  bool startsInBootLoader = false;
  uint32_t firmwareBuild = 0;
  Bytes configurationVersion;
  bool hasAreaBaseline = false;
  uint32_t touchNumber = 0;  // not the unit's, but it must go on counting, or every run would repeat the same touches

  Partition* partition(uint8_t id);
};

// Nothing when there is no such file; throws for a damaged one. Removes the drafts that killed saves left.
std::optional<Memory> loadMemory(const std::string& path);

// Replaces the file in one step, so that a kill leaves the old state or the new. Only its owner may read it.
void saveMemory(const Memory& memory, const std::string& path);

}  // namespace sim
