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
// A record's serial types from this one on hold (type - 12) / 2 bytes, a blob where even and a text where odd; 10 and
// 11 are reserved.
constexpr uint64_t kFirstSizedType = 12;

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

// How much of a payload stays in its page: all of it up to the most, else as much as leaves the overflow pages full,
// or else the least. A table's leaf keeps more than the cells of an index.
uint64_t localSize(uint64_t payload, uint32_t usable, bool tableLeaf) {
  const uint64_t most = tableLeaf ? usable - 35 : (uint64_t{usable} - 12) * 64 / 255 - 23;
  const uint64_t least = (uint64_t{usable} - 12) * 32 / 255 - 23;
  if (payload <= most) return payload;
  const uint64_t spill = least + (payload - least) % (usable - 4);
  return spill <= most ? spill : least;
}

// The whole file in pages of this size, none of it reserved.
PageFile pagesOf(const FileImage& image, uint32_t size) {
  return {image, {size, size, static_cast<uint32_t>(image.bytes().size() / size)}};
}

// A b-tree page whose cell pointers all lead into it.
bool readsAsTreePage(const PageFile& file, uint32_t page) {
  PageHeader header;
  if (!file.header(page, header)) return false;
  for (uint32_t cell = 0; cell < header.cells; ++cell) {
    if (file.cellOffset(page, header, cell) == 0) return false;
  }
  return true;
}

// Pages of this size, other than the first, that read as b-tree pages with every cell inside them.
uint32_t treePagesAt(const FileImage& image, uint32_t size) {
  const PageFile file = pagesOf(image, size);
  uint32_t found = 0;
  for (uint32_t page = 2; page <= file.geometry().count; ++page) found += readsAsTreePage(file, page) ? 1 : 0;
  return found;
}

// The size at which most pages read as b-tree pages; SQLite's own default where no size does better.
uint32_t votedPageSize(const FileImage& image) {
  constexpr uint32_t kUsualPage = 4096;
  uint32_t best = kUsualPage;
  uint32_t bestFound = treePagesAt(image, best);
  for (uint32_t size = kSmallestPage; size <= fileHeader::kLargestPage; size *= 2) {
    if (const uint32_t found = treePagesAt(image, size); found > bestFound) {
      best = size;
      bestFound = found;
    }
  }
  return best;
}

// A page that a cell of page 1 names: a root from a row of the schema, or a child of an interior page. 0 for none.
uint32_t pageNamed(const PageFile& file, const PageHeader& header, uint32_t index) {
  const uint32_t offset = file.cellOffset(1, header, index);
  if (header.type == kTableInterior) {
    uint32_t child = 0;
    int64_t key = 0;
    return offset != 0 && readInteriorCell(file.page(1), offset, child, key) && file.inRange(child) ? child : 0;
  }
  constexpr int kRootColumn = 3;  // of type, name, table name, root page and SQL text
  LeafCell cell;
  Record record;
  if (offset == 0 || !readLeafCell(file.page(1), offset, file.geometry().usable, cell) || cell.firstOverflow != 0 ||
      !readRecord(cell.local, record) || record.columns <= kRootColumn) {
    return 0;
  }
  const Value& root = record.values[kRootColumn];
  return root.kind == Value::Kind::kInteger && file.inRange(root.integer) ? static_cast<uint32_t>(root.integer) : 0;
}

// Where a cell of a page of this type ends when `usable` bytes of each page are the file's. It may lie past the page.
uint64_t cellEnd(pal::Bytes page, uint8_t type, uint32_t offset, uint32_t usable) {
  pal::ByteReader in{page.subspan(offset)};
  uint64_t payload = 0;
  uint64_t rowId = 0;
  if (type == kTableInterior || type == kIndexInterior) in.skip(4);  // the child
  if (type == kTableInterior) return varint(in, rowId) ? offset + in.position() : UINT64_MAX;
  if (!varint(in, payload) || (type == kTableLeaf && !varint(in, rowId))) return UINT64_MAX;
  const uint64_t local = localSize(payload, usable, type == kTableLeaf);
  return offset + in.position() + local + (local < payload ? 4 : 0);  // and the first overflow page
}

// The furthest byte of a tree page that its cells and free blocks take, or 0 for a page that is none.
uint64_t reachOf(const PageFile& file, uint32_t page, uint32_t usable) {
  PageHeader header;
  if (!file.header(page, header)) return 0;
  const pal::Bytes bytes = file.page(page);
  uint64_t reach = 0;
  for (uint32_t cell = 0; cell < header.cells; ++cell) {
    const uint32_t offset = file.cellOffset(page, header, cell);
    reach = std::max(reach, offset == 0 ? UINT64_MAX : cellEnd(bytes, header.type, offset, usable));
  }
  // Free blocks lie in order of their offsets, each with the next one's offset and its own size.
  for (uint32_t block = header.freeblock; block != 0 && block + 4 <= bytes.size();) {
    pal::ByteReader in{bytes.subspan(block)};
    const uint32_t next = in.u16be();
    reach = std::max<uint64_t>(reach, block + in.u16be());
    block = next > block ? next : 0;
  }
  return reach;
}

// Whether the pages bear out the size that the header states: page 1 reads as the schema's tree page at that size,
// its cells fill it to its end, less the bytes that a header may reserve, and most of the pages that it names read as
// tree pages too. Pages further in may be made to look like tree pages of any size, and so outvote the header, but
// none of them can be page 1, nor put the schema's pages where page 1 says they are.
bool pageOneBearsOut(const FileImage& image, uint32_t size) {
  constexpr uint32_t kMostReserved = 255 + 3;  // and the fragments that a full page may end with
  const PageFile file = pagesOf(image, size);
  PageHeader header;
  if (!readsAsTreePage(file, 1) || !file.header(1, header)) return false;
  if (header.type != kTableLeaf && header.type != kTableInterior) return false;
  if (const uint64_t reach = reachOf(file, 1, size); reach > size || reach + kMostReserved < size) return false;
  uint32_t named = 0;
  uint32_t trees = 0;
  const auto weigh = [&](uint32_t page) {
    named += page != 0 ? 1 : 0;
    trees += page != 0 && readsAsTreePage(file, page) ? 1 : 0;
  };
  for (uint32_t cell = 0; cell < header.cells; ++cell) weigh(pageNamed(file, header, cell));
  if (header.type == kTableInterior) weigh(file.inRange(header.rightChild) ? header.rightChild : 0);
  return named > 0 && 2 * trees > named;
}

// The usable size that the header's reserved bytes give, where the pages bear it out: SQLite fills a page's cells from
// its usable end, so that most tree pages reach it exactly, and none beyond. A count that more pages overrun than
// reach is not followed, and the page is taken whole, as this library writes it.
uint32_t usableSize(const FileImage& image, uint32_t size, uint32_t reserved) {
  if (reserved == 0 || size - reserved < kSmallestUsable) return size;
  const uint32_t usable = size - reserved;
  const PageFile file = pagesOf(image, size);
  uint32_t reaching = 0;
  uint32_t overrunning = 0;
  for (uint32_t page = 1; page <= file.geometry().count; ++page) {
    const uint64_t reach = reachOf(file, page, usable);
    reaching += reach == usable ? 1 : 0;
    overrunning += reach > usable ? 1 : 0;
  }
  return overrunning > reaching ? size : usable;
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
  if (type < kFirstSizedType) return false;  // reserved
  value.kind = type % 2 == 0 ? Value::Kind::kBlob : Value::Kind::kText;
  value.bytes = body.bytes((type - kFirstSizedType) / 2);
  return body.ok();
}

}  // namespace

Geometry findGeometry(const FileImage& image) {
  const pal::Bytes bytes = image.bytes();
  const bool hasHeader = bytes.size() >= fileHeader::kSize && image.readable(0, fileHeader::kSize) &&
                         std::ranges::equal(bytes.first(sizeof kMagic), kMagic);
  const uint32_t stated = fileHeader::statedPageSize(bytes);
  const bool plausible = stated >= kSmallestPage && (stated & (stated - 1)) == 0;
  // Where page 1 does not bear the header out, the header still wins a tie with the pages' vote.
  bool useStated = plausible && pageOneBearsOut(image, stated);
  uint32_t voted = 0;
  if (!useStated) {
    voted = votedPageSize(image);
    useStated = plausible && treePagesAt(image, stated) >= treePagesAt(image, voted);
  }
  Geometry geometry;
  geometry.pageSize = useStated ? stated : voted;
  const uint32_t reserved = hasHeader && useStated ? bytes[fileHeader::kReservedBytes] : 0;
  geometry.usable = usableSize(image, geometry.pageSize, reserved);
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
  header.freeblock = in.u16be();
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
         (header.freeblock == 0 || (header.freeblock >= end && header.freeblock + 4 <= usable));
}

uint32_t PageFile::cellOffset(uint32_t page, const PageHeader& header, uint32_t index) const {
  pal::ByteReader in{this->page(page)};
  in.seek(header.pointers + 2 * index);
  const uint32_t offset = in.u16be();
  const uint32_t end = header.pointers + 2 * uint32_t{header.cells};
  return in.ok() && offset >= end && offset < geometry_.usable ? offset : 0;
}

namespace {

// The local part of a payload, as SQLite decides it, then the first overflow page.
bool readLocalPayload(pal::ByteReader& in, uint32_t usable, bool tableLeaf, LeafCell& cell) {
  const uint64_t local = localSize(cell.payloadSize, usable, tableLeaf);
  cell.local = in.bytes(local);
  if (local < cell.payloadSize) cell.firstOverflow = in.u32be();
  return in.ok() && (local == cell.payloadSize || cell.firstOverflow != 0);
}

// The bytes of a value of a serial type, or UINT64_MAX for a reserved type.
uint64_t valueSize(uint64_t type) {
  constexpr uint8_t kWidths[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0};
  if (type < std::size(kWidths)) return kWidths[type];
  return type < kFirstSizedType ? UINT64_MAX : (type - kFirstSizedType) / 2;
}

// The kind of value of a serial type that is not reserved.
Value::Kind kindOf(uint64_t type) {
  if (type == 0) return Value::Kind::kNull;
  if (type == 7) return Value::Kind::kReal;
  if (type < kFirstSizedType) return Value::Kind::kInteger;
  return type % 2 == 0 ? Value::Kind::kBlob : Value::Kind::kText;
}

// Whether a record's header, where it lies whole in the cell's page, accounts for exactly the payload's size with at
// most kMaxColumns columns: a cell whose header does not holds no record, and its chain is never read.
bool headerAccountsFor(const LeafCell& cell) {
  pal::ByteReader in{cell.local};
  uint64_t headerSize = 0;
  if (!varint(in, headerSize)) return true;
  if (headerSize > cell.local.size()) return true;  // the header spills too: only the chain can tell
  if (headerSize < in.position() || headerSize > cell.payloadSize) return false;
  pal::ByteReader types{cell.local.subspan(in.position(), headerSize - in.position())};
  uint64_t size = headerSize;
  for (int columns = 0; types.remaining() > 0; ++columns) {
    uint64_t type = 0;
    if (columns == kMaxColumns || !varint(types, type) || valueSize(type) > cell.payloadSize) return false;
    size += valueSize(type);
  }
  return size == cell.payloadSize;
}

}  // namespace

bool readLeafCell(pal::Bytes page, uint32_t offset, uint32_t usable, LeafCell& cell) {
  pal::ByteReader in{page.subspan(std::min<size_t>(offset, page.size()))};
  uint64_t rowId = 0;
  cell = {};
  if (!varint(in, cell.payloadSize) || !varint(in, rowId)) return false;
  cell.rowId = static_cast<int64_t>(rowId);
  return readLocalPayload(in, usable, true, cell);
}

bool readIndexCell(pal::Bytes page, uint32_t offset, uint32_t usable, bool interior, uint32_t& child, LeafCell& cell) {
  pal::ByteReader in{page.subspan(std::min<size_t>(offset, page.size()))};
  cell = {};
  child = interior ? in.u32be() : 0;
  if (!varint(in, cell.payloadSize)) return false;
  return readLocalPayload(in, usable, false, cell);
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
  if (!headerAccountsFor(cell)) return QEB_RESULT_OK;
  // The buffer grows by doubling, so that many cells that claim long payloads cost no more than one.
  if (scratch.size() < cell.payloadSize) {
    const uint64_t most = uint64_t{file.geometry().count} * file.geometry().usable;
    QEB_CHECK(scratch.allocate(std::max(cell.payloadSize, std::min(most, 2 * uint64_t{scratch.size()}))));
  }
  pal::ByteWriter out{scratch.span().first(cell.payloadSize)};
  out.bytes(cell.local);
  marks.next();
  uint32_t page = cell.firstOverflow;
  while (out.remaining() > 0) {
    if (!file.readable(page) || !allowed(context, page) || !marks.claim(page)) return QEB_RESULT_OK;
    pal::ByteReader in{file.page(page)};
    page = in.u32be();
    out.bytes(in.bytes(std::min(room, out.remaining())));
  }
  // SQLite ends each chain with a link of 0: a cell whose chain runs on leads into the middle of another's.
  if (page != 0) return QEB_RESULT_OK;
  payload = scratch.span().first(cell.payloadSize);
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

bool readRecordStart(const LeafCell& cell, Record& record, int& whole) {
  pal::ByteReader in{cell.local};
  uint64_t headerSize = 0;
  if (!varint(in, headerSize) || headerSize > cell.local.size() || !headerAccountsFor(cell)) return false;
  pal::ByteReader types{cell.local.subspan(in.position(), headerSize - in.position())};
  pal::ByteReader body{cell.local.subspan(headerSize)};
  record.columns = 0;
  whole = 0;
  while (types.remaining() > 0) {
    uint64_t type = 0;
    varint(types, type);
    Value& value = record.values[record.columns++];
    if (whole + 1 == record.columns && valueSize(type) <= body.remaining() && readValue(type, body, value)) {
      ++whole;
      continue;
    }
    value = {.kind = kindOf(type)};  // of a value that lies beyond the page only its kind is known
  }
  return true;
}

}  // namespace qebStg::pages
