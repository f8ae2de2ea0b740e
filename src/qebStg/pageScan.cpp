// A damaged page costs the rows on it and no others. Each table's tree is walked from its root as far as it reads, and
// a page is entered at most once, so that every walk ends; the row ids that an interior page gives bound those of the
// pages under it, so that a page reached by a damaged pointer is not taken for one of the table's own. The leaves that
// no walk reaches are read for what lies on them, but only for tables whose trees did not read whole: on a sound tree
// such a leaf can hold nothing but rows that were removed.
#include "qebStg/pageScan.h"

#include <algorithm>
#include <climits>
#include <string_view>

#include "qebStg/fileHeader.h"
#include "qebStg/storage.h"

namespace qebStg {

namespace {

using pages::Record;
using pages::Value;

constexpr uint8_t kNoTable = 0xFF;
constexpr uint8_t kAllTables = tableBit(kTableCount) - 1;
// Rows that other rows need are carried first.
constexpr uint8_t kOwners = tableBit(kInternalEidsIndex) | tableBit(kEnrollmentsIndex);

constexpr std::string_view kTableNames[kTableCount] = {"InternalEids", "Enrollments", "EnrollmentProperties",
                                                       "TemplateProperties", "CommonProperties"};

bool is(const Record& record, int column, Value::Kind kind) { return record.values[column].kind == kind; }
bool blobOrNull(const Record& record, int column) {
  return is(record, column, Value::Kind::kBlob) || is(record, column, Value::Kind::kNull);
}

// The tables whose rows have this record's shape. The two kinds of owned property look alike.
uint8_t tablesOfShape(const Record& record) {
  constexpr auto kBlob = Value::Kind::kBlob;
  constexpr auto kInteger = Value::Kind::kInteger;
  switch (record.columns) {
    case 1: return is(record, 0, kBlob) ? tableBit(kInternalEidsIndex) : 0;
    case 2: return is(record, 0, kInteger) && blobOrNull(record, 1) ? tableBit(kCommonPropertiesIndex) : 0;
    case 3:
      return is(record, 0, kBlob) && is(record, 1, kInteger) && blobOrNull(record, 2)
                 ? tableBit(kEnrollmentPropertiesIndex) | tableBit(kTemplatePropertiesIndex)
                 : 0;
    case 4:
      return is(record, 0, kBlob) && is(record, 1, kBlob) && blobOrNull(record, 2) && is(record, 3, kBlob)
                 ? tableBit(kEnrollmentsIndex)
                 : 0;
    default: return 0;
  }
}

std::string_view textOf(const Value& value) {
  return {reinterpret_cast<const char*>(value.bytes.data()), value.bytes.size()};
}

bool above(int64_t rowId, int64_t bound) { return bound == INT64_MIN || rowId > bound; }

}  // namespace

qebResult_t PageScan::prepare(pal::Log& log, const FileImage& image) {
  image_ = &image;
  geometry_ = pages::findGeometry(image);
  const pal::Bytes bytes = image.bytes();
  constexpr uint8_t kMagic[] = "SQLite format 3";
  hasHeader_ = bytes.size() >= 100 && image.readable(0, 100) && std::ranges::equal(bytes.first(sizeof kMagic), kMagic);
  const uint64_t slots = uint64_t{geometry_.count} + 2;
  if (uses_.allocate(slots) != QEB_RESULT_OK || leaves_.allocate(slots) != QEB_RESULT_OK ||
      stack_.allocate(slots) != QEB_RESULT_OK || marks_.allocate(geometry_.count) != QEB_RESULT_OK ||
      cellsRead_.allocate(geometry_.pageSize) != QEB_RESULT_OK) {
    return log.outOfMemory(kFailure);
  }
  counts_ = {};
  for (uint32_t page = 1; page <= geometry_.count; ++page) {
    if (!file().readable(page)) {
      uses_[page] = Use::kUnreadable;
      ++counts_.unreadablePages;
    }
  }
  markFreePages();

  uint32_t roots[kTableCount] = {};
  QEB_CHECK(readSchema(roots));
  for (uint8_t table = 0; table < kTableCount; ++table) {
    if (roots[table] == 0) {
      counts_.incomplete[table] = true;
    } else {
      walkTree(table, roots[table]);
    }
  }
  findOrphanLeaves();
  return QEB_RESULT_OK;
}

// The free pages as the header's list gives them: trunk pages, each with the next trunk and a list of leaves. Where
// the list does not read whole, any page of a trunk's shape is taken for one: a free leaf of a file written without
// secure deletion still holds the rows that were removed, and must not be read as one of the tables' own. Leaves and
// interior pages never have that shape, as their first byte puts the next trunk far outside any file.
void PageScan::markFreePages() {
  pal::ByteReader header{image_->bytes()};
  header.seek(fileHeader::kFirstFreeTrunk);
  uint32_t trunk = header.u32be();
  const uint32_t stated = header.u32be();
  uint32_t found = 0;
  while (hasHeader_ && file().inRange(trunk) && uses_[trunk] == Use::kUnknown && markTrunk(trunk, found)) {
    trunk = pal::ByteReader{file().page(trunk)}.u32be();
  }
  if (hasHeader_ && trunk == 0 && found == stated) return;
  for (uint32_t page = 2; page <= geometry_.count; ++page) {
    if (uses_[page] != Use::kUnknown) continue;
    pal::ByteReader in{file().page(page)};
    in.skip(4);
    if (in.u32be() != 0) markTrunk(page, found);
  }
}

// Marks a trunk and its leaves free, if it reads as one. `found` counts the pages marked.
bool PageScan::markTrunk(uint32_t trunk, uint32_t& found) {
  if (!file().inRange(trunk) || trunk == 1) return false;
  pal::ByteReader in{file().page(trunk)};
  const uint32_t next = in.u32be();
  const uint32_t count = in.u32be();
  if (count > geometry_.usable / 4 - 2 || (next != 0 && !file().inRange(next))) return false;
  pal::ByteReader list = in;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t leaf = list.u32be();
    if (!file().inRange(leaf) || leaf == 1) return false;
  }
  uses_[trunk] = Use::kFree;
  ++found;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t leaf = in.u32be();
    if (uses_[leaf] == Use::kUnknown) uses_[leaf] = Use::kFree;
    ++found;
  }
  return true;
}

void PageScan::walkTree(uint8_t table, uint32_t root) {
  bool& incomplete = table == kSchemaIndex ? schemaIncomplete_ : counts_.incomplete[table];
  uint32_t stacked = 0;
  stack_[stacked++] = {root, INT64_MIN, INT64_MAX};
  while (stacked > 0) {
    const Frame frame = stack_[--stacked];
    if (!descend(table, frame, stacked)) incomplete = true;
  }
}

// Takes one page of a tree: a leaf is noted with the row ids it may hold, an interior page stacks its children, the
// last first, so that the leaves come in the order of their row ids. False for a page that is not the tree's.
bool PageScan::descend(uint8_t table, const Frame& frame, uint32_t& stacked) {
  const pages::PageFile pages = file();
  pages::PageHeader header;
  if (!pages.inRange(frame.page) || uses_[frame.page] != Use::kUnknown || !pages.header(frame.page, header)) {
    return false;
  }
  if (header.type == pages::kTableLeaf) {
    uses_[frame.page] = Use::kLeaf;
    leaves_[leafCount_++] = {frame.page, table, frame.above, frame.upTo};
    return true;
  }
  if (header.type != pages::kTableInterior) return false;
  uses_[frame.page] = Use::kInterior;

  // Every key must read, in order and within the page's own bounds, before any child is trusted.
  int64_t previous = frame.above;
  for (uint32_t cell = 0; cell < header.cells; ++cell) {
    uint32_t child = 0;
    int64_t key = 0;
    const uint32_t offset = pages.cellOffset(frame.page, header, cell);
    if (offset == 0 || !pages::readInteriorCell(pages.page(frame.page), offset, child, key)) return false;
    if ((cell == 0 ? !above(key, previous) : key <= previous) || key > frame.upTo) return false;
    previous = key;
  }
  if (stacked + header.cells + 1 > stack_.size()) return false;
  stack_[stacked++] = {header.rightChild, previous, frame.upTo};
  for (uint32_t cell = header.cells; cell-- > 0;) {
    uint32_t child = 0;
    int64_t key = 0;
    int64_t lower = frame.above;
    pages::readInteriorCell(pages.page(frame.page), pages.cellOffset(frame.page, header, cell), child, key);
    if (cell > 0) {
      uint32_t left = 0;
      pages::readInteriorCell(pages.page(frame.page), pages.cellOffset(frame.page, header, cell - 1), left, lower);
    }
    stack_[stacked++] = {child, lower, key};
  }
  return true;
}

// The roots of the library's tables, from the schema's rows: type, name, table name, root page and SQL text.
qebResult_t PageScan::readSchema(uint32_t (&roots)[kTableCount]) {
  pages::PageHeader header;
  counts_.schemaRead = file().header(1, header);
  if (!counts_.schemaRead) return QEB_RESULT_OK;
  walkTree(kSchemaIndex, 1);
  for (uint32_t i = 0; i < leafCount_; ++i) {
    const Leaf leaf = leaves_[i];
    if (leaf.table != kSchemaIndex || !file().header(leaf.page, header)) continue;
    for (uint32_t cell = 0; cell < header.cells; ++cell) {
      pal::Bytes payload;
      int64_t rowId = 0;
      bool whole = false;
      QEB_CHECK(readCell(leaf.page, header, cell, payload, rowId, whole));
      Record record;
      if (!whole || !pages::readRecord(payload, record) || record.columns != 5) continue;
      if (!is(record, 0, Value::Kind::kText) || textOf(record.values[0]) != "table") continue;
      if (!is(record, 3, Value::Kind::kInteger) || !file().inRange(record.values[3].integer)) continue;
      const auto* name = std::ranges::find(kTableNames, textOf(record.values[1]));
      if (name != std::end(kTableNames)) {
        roots[name - std::begin(kTableNames)] = static_cast<uint32_t>(record.values[3].integer);
      }
    }
  }
  return QEB_RESULT_OK;
}

void PageScan::findOrphanLeaves() {
  for (uint32_t page = 2; page <= geometry_.count; ++page) {
    pages::PageHeader header;
    if (uses_[page] == Use::kUnknown && file().header(page, header) && header.type == pages::kTableLeaf) {
      uses_[page] = Use::kOrphanLeaf;
    }
  }
}

// Owners before what they own, whether their trees or their shapes find them, so that no property waits for an owner
// that comes later.
qebResult_t PageScan::deliver(RowSink& sink) {
  uint8_t open = 0;
  for (uint8_t table = 0; table < kTableCount; ++table) open |= counts_.incomplete[table] ? tableBit(table) : 0;
  for (const uint8_t phase : {kOwners, static_cast<uint8_t>(kAllTables & ~kOwners)}) {
    for (uint8_t table = 0; table < kTableCount; ++table) {
      if ((phase & tableBit(table)) == 0) continue;
      for (uint32_t i = 0; i < leafCount_; ++i) {
        if (leaves_[i].table == table) QEB_CHECK(deliverLeaf(leaves_[i], kAllTables, true, sink));
      }
    }
    // A row of no table that does not read is counted lost in the first pass only.
    const bool first = phase == kOwners;
    if (!first && (open & phase) == 0) continue;
    for (uint32_t page = 2; open != 0 && page <= geometry_.count; ++page) {
      if (uses_[page] != Use::kOrphanLeaf) continue;
      QEB_CHECK(deliverLeaf({page, kNoTable, INT64_MIN, INT64_MAX}, open & phase, first, sink));
    }
  }
  return QEB_RESULT_OK;
}

// The rows of one leaf: of its tree's table, in order and within the bounds that the tree gave; or, for a leaf of no
// table, of those tables in `open` that their shape fits.
qebResult_t PageScan::deliverLeaf(const Leaf& leaf, uint8_t open, bool countLost, RowSink& sink) {
  const bool certain = leaf.table != kNoTable;
  int& lost = counts_.lost[certain ? leaf.table : int{kTableCount}];
  pages::PageHeader header;
  file().header(leaf.page, header);
  cellsRead_.next();
  bool first = true;
  int64_t previous = leaf.above;
  for (uint32_t cell = 0; cell < header.cells; ++cell) {
    // A second pointer to a cell is no row of its own; the pointer that it took the place of may have been one.
    if (const uint32_t offset = file().cellOffset(leaf.page, header, cell); offset != 0 && !cellsRead_.first(offset)) {
      if (certain) counts_.incomplete[leaf.table] = true;
      continue;
    }
    pal::Bytes payload;
    int64_t rowId = 0;
    bool whole = false;
    QEB_CHECK(readCell(leaf.page, header, cell, payload, rowId, whole));
    const bool inOrder = !certain || ((first ? above(rowId, previous) : rowId > previous) && rowId <= leaf.upTo);
    Record record;
    if (!whole || !inOrder || !pages::readRecord(payload, record)) {
      if (countLost) ++lost;
      if (certain) counts_.incomplete[leaf.table] = true;
      continue;
    }
    first = false;
    previous = rowId;
    const uint8_t shapes = tablesOfShape(record);
    if (certain && (shapes & tableBit(leaf.table)) == 0) {
      ++lost;
      continue;
    }
    const uint8_t tables = certain ? tableBit(leaf.table) : shapes & open;
    if (tables != 0) QEB_CHECK(sink.take({.tables = tables, .certain = certain, .rowId = rowId, .record = &record}));
  }
  return QEB_RESULT_OK;
}

qebResult_t PageScan::readCell(uint32_t page, const pages::PageHeader& header, uint32_t index, pal::Bytes& payload,
                               int64_t& rowId, bool& whole) {
  pages::LeafCell cell;
  whole = false;
  const uint32_t offset = file().cellOffset(page, header, index);
  if (offset == 0 || !pages::readLeafCell(file().page(page), offset, geometry_.usable, cell)) return QEB_RESULT_OK;
  rowId = cell.rowId;
  if (pages::gatherPayload(file(), cell, marks_, mayOverflow, this, scratch_, payload, whole) != QEB_RESULT_OK) {
    return kFailure;
  }
  return QEB_RESULT_OK;
}

// An overflow page is none that the scan has found a use for: not free, not a tree's, not a leaf.
bool PageScan::mayOverflow(const void* context, uint32_t page) {
  return static_cast<const PageScan*>(context)->uses_[page] == Use::kUnknown;
}

}  // namespace qebStg
