#include "sim/core/memory.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace sim {
namespace {

constexpr std::string_view kMagic = "QSIM1";

void writeCounted(Writer& out, View bytes) { out.u32(bytes.size()).bytes(bytes); }
Bytes readCounted(Reader& in) { return copyOf(in.bytes(in.u32())); }

}  // namespace

Partition Partition::readEntry(Reader& in) {
  return {.id = in.u8(), .type = in.u8(), .access = in.u16(), .offset = in.u32(), .size = in.u32()};
}

void Partition::writeEntry(Writer& out) const { out.u8(id).u8(type).u16(access).u32(offset).u32(size); }

Bytes Partition::read(uint32_t start, uint32_t count) const {
  const View from = View{written}.subspan(std::min<size_t>(start, written.size()));
  return Writer{}.bytes(from.first(std::min<size_t>(count, from.size()))).padTo(count, kErased).take();
}

void Partition::write(uint32_t start, View data) {
  written.resize(std::max(written.size(), start + data.size()), kErased);
  std::ranges::copy(data, written.data() + start);
}

std::vector<Partition> defaultPartitions() {
  return {{kHostPartition, 4, 7, 0x1000, 0x1000},
          {kExtensionPartition, 1, 2, 0x2000, 0x3E000},
          {5, 5, 3, 0x40000, 0x8000},
          {6, 6, 3, 0x48000, 0x8000},
          {4, 3, 5, 0x50000, 0x30000}};
}

Partition* Memory::partition(uint8_t id) {
  const auto found = std::ranges::find(partitions, id, &Partition::id);
  return found == partitions.end() ? nullptr : &*found;
}

std::optional<std::string> readFile(const std::string& path) {
  const std::ifstream file{path, std::ios::binary};
  if (!file) return std::nullopt;
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

std::optional<Memory> loadMemory(const std::string& path) {
  const auto content = readFile(path);
  if (!content) return std::nullopt;

  Reader in{viewOf(*content)};
  const bool ours = in.accept(kMagic);
  Memory memory;
  memory.securityState = in.u8();
  memory.extensionVerified = in.u8() != 0;
  memory.startsInBootLoader = in.u8() != 0;
  memory.hasAreaBaseline = in.u8() != 0;
  memory.firmwareBuild = in.u32();
  memory.touchNumber = in.u32();
  memory.psk = readCounted(in);
  memory.hostCertificate = readCounted(in);
  memory.configurationVersion = readCounted(in);
  memory.partitions.resize(in.u8());
  for (Partition& partition : memory.partitions) {
    partition = Partition::readEntry(in);
    partition.written = readCounted(in);
  }
  if (!ours || !in.done()) throw std::runtime_error{path + " is damaged"};
  return memory;
}

void saveMemory(const Memory& memory, const std::string& path) {
  Writer out;
  out.text(kMagic).u8(memory.securityState).u8(memory.extensionVerified).u8(memory.startsInBootLoader);
  out.u8(memory.hasAreaBaseline).u32(memory.firmwareBuild).u32(memory.touchNumber);
  writeCounted(out, memory.psk);
  writeCounted(out, memory.hostCertificate);
  writeCounted(out, memory.configurationVersion);
  out.u8(memory.partitions.size());
  for (const Partition& partition : memory.partitions) {
    partition.writeEntry(out);
    writeCounted(out, partition.written);
  }

  // Another run on the same root may save at the same moment, so each draft has a name of its own; the rename replaces
  // the file in one step, and the last one wins.
  static std::atomic<uint32_t> drafts = 0;
  const std::string draft = path + "." + std::to_string(getpid()) + "." + std::to_string(++drafts) + ".new";
  std::ofstream file{draft, std::ios::binary};
  file.write(reinterpret_cast<const char*>(out.view().data()), static_cast<std::streamsize>(out.size()));
  file.close();
  if (!file || std::rename(draft.c_str(), path.c_str()) != 0) {
    std::remove(draft.c_str());
    throw std::runtime_error{"cannot write " + path};
  }
}

}  // namespace sim
