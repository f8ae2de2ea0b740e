// SQLite's file format, as far as reading a table's rows needs it. The layout is SQLite's, public and stable: a
// 100-byte file header on page 1, b-tree pages with a header, an array of cell pointers and cells that grow from the
// end, payloads that spill into chains of overflow pages, and records of a header of serial types and a body.
#include "qebStg/pageFormat.h"

#include <algorithm>

#include "qebStg/fileHeader.h"
#include "qebStg/storage.h"

namespace qebStg::pages {

namespace {

constexpr uint8_t kMagic[] = "SQLite format 3";  // with its terminator, the first 16 bytes
constexpr uint32_t kSmallestPage = 512;
constexpr uint32_t kSmallestUsable = 480;
constexpr uint32_t kMostFragments = 60;  // SQLite defragments a page before it would have more

bool varint(pal::ByteReader& in, uint64_t& value) {
  value = 0;
  for (int i = 0; i < 8; ++i) {
    const uint8_t byte = in.u8();
    if (!in.ok()) return false;
    value = value << 7 | (byte & 0x7F);
    if ((byte & 0x80) == 0) return true;
  }
  value = value << 8 | in.u8();  // the ninth byte gives all its bits
  return in.ok();
}

// Pages of this size, other than the first, that read as b-tree pages with every cell inside them.
uint32_t treePagesAt(const FileImage& image, uint32_t size) {
  const PageFile file{image, {size, size, static_cast<uint32_t>(image.bytes().size() / size)}};
  uint32_t found = 0;
  for (uint32_t page = 2; page <= file.geometry().count; ++page) {
    PageHeader header;
    if (!file.header(page, header)) continue;
    bool inside = true;
    for (uint32_t cell = 0; inside && cell < header.cells; ++cell) inside = file.cellOffset(page, header, cell) != 0;
    found += inside ? 1 : 0;
  }
  return found;
}

bool readValue(uint64_t type, pal::ByteReader& body, Value& value) {
  constexpr uint8_t kWidths[] = {0, 1, 2, 3, 4, 6, 8};
  value = {};
  if (type == 0) return true;
  if (type <= 6) {
    const pal::Bytes field = body.bytes(kWidths[type]);
    uint64_t bits = field.empty() || (field[0] & 0x80) == 0 ? 0 : ~uint64_t{0};  // the sign, extended
    for (const uint8_t byte : field) bits = bits << 8 | byte;
    value = {.kind = Value::Kind::kInteger, .integer = static_cast<int64_t>(bits)};
    return body.ok();
  }
  if (type == 7) {
    body.skip(8);
    value.kind = Value::Kind::kReal;
    return body.ok();
  }
  if (type == 8 || type == 9) {
    value = {.kind = Value::Kind::kInteger, .integer = type == 9 ? 1 : 0};
    return true;
  }
  if (type < 12) return false;  // reserved
  value.kind = type % 2 == 0 ? Value::Kind::kBlob : Value::Kind::kText;
  value.bytes = body.bytes((type - 12) / 2);
  return body.ok();
}

}  // namespace

Geometry findGeometry(const FileImage& image) {
  const pal::Bytes bytes = image.bytes();
  const bool hasHeader = bytes.size() >= fileHeader::kSize && image.readable(0, fileHeader::kSize) &&
                         std::ranges::equal(bytes.first(sizeof kMagic), kMagic);
  const uint32_t stated = fileHeader::statedPageSize(bytes);
  const bool plausible = stated >= kSmallestPage && (stated & (stated - 1)) == 0;

  constexpr uint32_t kUsualPage = 4096;  // SQLite's own default, the first guess
  uint32_t best = kUsualPage;
  uint32_t bestFound = treePagesAt(image, best);
  for (uint32_t size = kSmallestPage; size <= fileHeader::kLargestPage; size *= 2) {
    if (const uint32_t found = treePagesAt(image, size); found > bestFound) {
      best = size;
      bestFound = found;
    }
  }
  const bool useStated = plausible && treePagesAt(image, stated) >= bestFound;
  Geometry geometry;
  geometry.pageSize = useStated ? stated : best;
  const uint32_t reserved = hasHeader && useStated ? bytes[fileHeader::kReservedBytes] : 0;
  geometry.usable = geometry.pageSize - reserved >= kSmallestUsable ? geometry.pageSize - reserved : geometry.pageSize;
  geometry.count = static_cast<uint32_t>(bytes.size() / geometry.pageSize);
  return geometry;
}

bool PageFile::readable(uint32_t page) const {
  return inRange(page) && image_.readable(uint64_t{page - 1} * geometry_.pageSize, geometry_.pageSize);
}

pal::Bytes PageFile::page(uint32_t page) const {
  return image_.bytes().subspan(uint64_t{page - 1} * geometry_.pageSize, geometry_.usable);
}

bool PageFile::header(uint32_t number, PageHeader& header) const {
  if (!readable(number)) return false;
  const uint32_t start = number == 1 ? fileHeader::kSize : 0;
  pal::ByteReader in{page(number).subspan(start)};
  header = {};
  header.type = in.u8();
  const uint32_t freeblock = in.u16be();
  header.cells = in.u16be();
  uint32_t content = in.u16be();
  const uint32_t fragments = in.u8();
  const bool interior = header.type == kTableInterior || header.type == kIndexInterior;
  if (!interior && header.type != kTableLeaf && header.type != kIndexLeaf) return false;
  if (interior) header.rightChild = in.u32be();
  header.pointers = in.position() + start;
  const uint32_t end = header.pointers + 2 * uint32_t{header.cells};
  if (content == 0) content = fileHeader::kLargestPage;
  const uint32_t usable = geometry_.usable;
  return in.ok() && end <= usable && content >= end && content <= usable && fragments <= kMostFragments &&
         (freeblock == 0 || (freeblock >= end && freeblock + 4 <= usable));
}

uint32_t PageFile::cellOffset(uint32_t page, const PageHeader& header, uint32_t index) const {
  pal::ByteReader in{this->page(page)};
  in.seek(header.pointers + 2 * index);
  const uint32_t offset = in.u16be();
  const uint32_t end = header.pointers + 2 * uint32_t{header.cells};
  return in.ok() && offset >= end && offset < geometry_.usable ? offset : 0;
}

namespace {

// The local part of a payload, as SQLite decides it: all of it up to `most`, else what the overflow pages leave over,
// but never less than `least`; then the first overflow page.
bool readLocalPayload(pal::ByteReader& in, uint64_t most, uint32_t usable, LeafCell& cell) {
  const uint64_t least = (uint64_t{usable} - 12) * 32 / 255 - 23;
  uint64_t local = cell.payloadSize;
  if (local > most) {
    const uint64_t spill = least + (cell.payloadSize - least) % (usable - 4);
    local = spill <= most ? spill : least;
  }
  cell.local = in.bytes(local);
  if (local < cell.payloadSize) cell.firstOverflow = in.u32be();
  return in.ok() && (local == cell.payloadSize || cell.firstOverflow != 0);
}

}  // namespace

bool readLeafCell(pal::Bytes page, uint32_t offset, uint32_t usable, LeafCell& cell) {
  pal::ByteReader in{page.subspan(std::min<size_t>(offset, page.size()))};
  uint64_t rowId = 0;
  cell = {};
  if (!varint(in, cell.payloadSize) || !varint(in, rowId)) return false;
  cell.rowId = static_cast<int64_t>(rowId);
  return readLocalPayload(in, usable - 35, usable, cell);
}

bool readIndexCell(pal::Bytes page, uint32_t offset, uint32_t usable, bool interior, uint32_t& child, LeafCell& cell) {
  pal::ByteReader in{page.subspan(std::min<size_t>(offset, page.size()))};
  cell = {};
  child = interior ? in.u32be() : 0;
  if (!varint(in, cell.payloadSize)) return false;
  return readLocalPayload(in, (uint64_t{usable} - 12) * 64 / 255 - 23, usable, cell);
}

bool readInteriorCell(pal::Bytes page, uint32_t offset, uint32_t& child, int64_t& key) {
  pal::ByteReader in{page.subspan(std::min<size_t>(offset, page.size()))};
  child = in.u32be();
  uint64_t bits = 0;
  const bool read = varint(in, bits);
  key = static_cast<int64_t>(bits);
  return read;
}

qebResult_t gatherPayload(const PageFile& file, const LeafCell& cell, ChainMarks& marks, OverflowAllowed allowed,
                          const void* context, pal::Buffer<>& scratch, pal::Bytes& payload, bool& whole) {
  whole = false;
  if (cell.firstOverflow == 0) {
    payload = cell.local;
    whole = true;
    return QEB_RESULT_OK;
  }
  const uint32_t room = file.geometry().usable - 4;  // behind each overflow page's link to the next
  if (cell.payloadSize > cell.local.size() + uint64_t{file.geometry().count} * room) return QEB_RESULT_OK;
  QEB_CHECK(scratch.allocate(cell.payloadSize));
  pal::ByteWriter out{scratch.span()};
  out.bytes(cell.local);
  marks.next();
  for (uint32_t page = cell.firstOverflow; out.remaining() > 0;) {
    if (!file.readable(page) || !allowed(context, page) || !marks.claim(page)) return QEB_RESULT_OK;
    pal::ByteReader in{file.page(page)};
    page = in.u32be();
    out.bytes(in.bytes(std::min(room, out.remaining())));
  }
  payload = scratch.span();
  whole = true;
  return QEB_RESULT_OK;
}

bool readRecord(pal::Bytes payload, Record& record) {
  pal::ByteReader in{payload};
  uint64_t headerSize = 0;
  if (!varint(in, headerSize) || headerSize > payload.size() || headerSize < in.position()) return false;
  pal::ByteReader types{payload.subspan(in.position(), headerSize - in.position())};
  pal::ByteReader body{payload.subspan(headerSize)};
  record.columns = 0;
  while (types.remaining() > 0) {
    uint64_t type = 0;
    if (record.columns == kMaxColumns || !varint(types, type)) return false;
    if (!readValue(type, body, record.values[record.columns++])) return false;
  }
  return body.remaining() == 0;
}

}  // namespace qebStg::pages
