// A damaged page costs the rows on it and no others. Each table's tree is walked from its root as far as it reads, and
// a page is entered at most once, so that every walk ends; the row ids that an interior page gives bound those of the
// pages under it, so that a page reached by a damaged pointer is not taken for one of the table's own. The trees, and
// the overflow chains of their rows, are walked before the free list is believed: a list that names one of their pages
// has lost the entry that the name took the place of, and is no witness; the page stays the tree's, and a leaf's rows
// are placed by their shape, as a damaged pointer may have led the tree to a free page. Every leaf that
// no walk reaches, and every row out of its place on a leaf that one does, is read for what its shape says, whether
// the trees read whole or not: a tree that lost a cell count's bit still reads whole, but no longer reaches all its
// leaves. Such a row may also be one that was removed, on a page that a file written without secure deletion left
// behind; it is given only where the indexes and the users' table, the witnesses that outlive a damaged tree, vouch
// for it.
#include "qebStg/pageScan.h"

#include <algorithm>
#include <climits>
#include <string_view>

#include "qebStg/rowShape.h"
#include "qebStg/storage.h"

namespace qebStg {

using namespace rowShape;

namespace {

constexpr uint8_t kAllTables = tableBit(kTableCount) - 1;
// Rows that other rows need are carried first.
constexpr uint8_t kOwners = tableBit(kInternalEidsIndex) | tableBit(kEnrollmentsIndex);
constexpr uint8_t kOwned = kAllTables & ~kOwners;

constexpr std::string_view kTableNames[kTableCount] = {"InternalEids", "Enrollments", "EnrollmentProperties",
                                                       "TemplateProperties", "CommonProperties"};
constexpr std::string_view kAutoindex = "sqlite_autoindex_";  // and the table's name, and "_1"

std::string_view textOf(const Value& value) {
  return {reinterpret_cast<const char*>(value.bytes.data()), value.bytes.size()};
}

bool isAutoindexOf(std::string_view index, std::string_view table) {
  return index.size() == kAutoindex.size() + table.size() + 2 && index.starts_with(kAutoindex) &&
         index.substr(kAutoindex.size(), table.size()) == table && index.ends_with("_1");
}

}  // namespace

qebResult_t PageScan::prepare(pal::Log& log, const FileImage& image) {
  image_ = &image;
  geometry_ = pages::findGeometry(image);
  const pal::Bytes bytes = image.bytes();
  constexpr uint8_t kMagic[] = "SQLite format 3";
  hasHeader_ = bytes.size() >= 100 && image.readable(0, 100) && std::ranges::equal(bytes.first(sizeof kMagic), kMagic);
  const uint64_t slots = uint64_t{geometry_.count} + 2;
  if (uses_.allocate(slots) != QEB_RESULT_OK || listed_.allocate(slots) != QEB_RESULT_OK ||
      leaves_.allocate(slots) != QEB_RESULT_OK || stack_.allocate(slots) != QEB_RESULT_OK ||
      marks_.allocate(geometry_.count) != QEB_RESULT_OK || cellsRead_.allocate(geometry_.pageSize) != QEB_RESULT_OK ||
      chainPages_.allocate(slots) != QEB_RESULT_OK || chainEnds_.allocate(slots) != QEB_RESULT_OK ||
      path_.allocate(slots) != QEB_RESULT_OK || owners_.allocate(slots) != QEB_RESULT_OK) {
    return log.outOfMemory();
  }
  counts_ = {};
  for (uint32_t page = 1; page <= geometry_.count; ++page) {
    if (!file().readable(page)) {
      uses_[page] = Use::kUnreadable;
      ++counts_.unreadablePages;
    }
  }
  // What a free list that reads whole names is noted first, and believed only once the trees have had their pages.
  freeListWhole_ = freeListReadsWhole();
  listContradicted_ = false;
  if (freeListWhole_) noteFreeList();

  Roots roots;
  if (readSchema(roots) != QEB_RESULT_OK) return log.outOfMemory();
  for (uint8_t table = 0; table < kTableCount; ++table) {
    if (roots.tables[table] == 0) {
      counts_.incomplete[table] = true;
    } else {
      walkTree(table, roots.tables[table]);
    }
  }
  markChains();
  if (readWitnesses(roots) != QEB_RESULT_OK) return log.outOfMemory();
  if (!freeListWhole_) {
    markFreeList(Use::kListedFree);
    markTrunksByShape();
  }
  if (findOrphanLeaves() != QEB_RESULT_OK || claimChains() != QEB_RESULT_OK) return log.outOfMemory();
  return QEB_RESULT_OK;
}

// --- The trees ---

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
  listContradicted_ = listContradicted_ || listed_[frame.page];
  if (header.type == pages::kTableLeaf) {
    uses_[frame.page] = Use::kLeaf;
    leaves_[leafCount_++] = {frame.page, table, listed_[frame.page], frame.above, frame.upTo};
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

// The overflow pages of the rows on the trees' leaves are theirs too. Each page is marked once, so that all chains
// together cost no more than the file.
void PageScan::markChains() {
  for (uint32_t i = 0; i < leafCount_; ++i) {
    const uint32_t page = leaves_[i].page;
    pages::PageHeader header;
    if (!file().header(page, header)) continue;
    cellsRead_.next();
    for (uint32_t cell = 0; cell < header.cells; ++cell) {
      const uint32_t offset = file().cellOffset(page, header, cell);
      pages::LeafCell found;
      if (offset == 0 || !cellsRead_.first(offset) ||
          !pages::readLeafCell(file().page(page), offset, geometry_.usable, found)) {
        continue;
      }
      markChain(found);
    }
  }
}

// A chain's pages as far as no other use has claimed them; it stops at one that reads as a tree's page, which no
// overflow page does, so that a damaged cell's link takes no leaf from the scan.
void PageScan::markChain(const pages::LeafCell& cell) {
  const uint32_t room = geometry_.usable - 4;
  uint64_t left = cell.payloadSize - cell.local.size();
  uint32_t page = cell.firstOverflow;
  pages::PageHeader header;
  while (left > 0 && file().readable(page) && uses_[page] == Use::kUnknown && !file().header(page, header)) {
    uses_[page] = Use::kOverflow;
    listContradicted_ = listContradicted_ || listed_[page];
    left -= std::min<uint64_t>(left, room);
    page = pal::ByteReader{file().page(page)}.u32be();
  }
}

// --- Chains that share pages ---

// A page that two chains claim has a second reference, as SQLite's own check says, and is the page of one cell at
// most. Each cell of a tree's leaf whose chain has as many pages as its payload needs claims that chain; chains that
// share a page end where they do, so the claims are grouped by that end. A chain that one cell claims is that cell's;
// one that more claim is the one cell's that its table's index names with its row id, and else none's, and the rows
// of those cells are lost. Each page is walked once to learn where its chain ends, and once more for the cell that it
// is given to, so that the time is that of the file's pages, however many cells lead into one chain.
qebResult_t PageScan::claimChains() {
  uint32_t claims = 0;
  for (uint32_t i = 0; i < leafCount_; ++i) {
    const Leaf& leaf = leaves_[i];
    pages::PageHeader header;
    if (!file().header(leaf.page, header)) continue;
    cellsRead_.next();
    for (uint32_t cell = 0; cell < header.cells; ++cell) {
      const uint32_t offset = file().cellOffset(leaf.page, header, cell);
      pages::LeafCell found;
      if (offset == 0 || !cellsRead_.first(offset) ||
          !pages::readLeafCell(file().page(leaf.page), offset, geometry_.usable, found) || found.firstOverflow == 0) {
        continue;
      }
      QEB_CHECK(noteClaim(leaf.table, cellKey(leaf.page, offset), found, claims));
    }
  }
  Claim* const first = claims_.begin();
  std::sort(first, first + claims, [](const Claim& a, const Claim& b) { return a.end < b.end; });
  for (uint32_t from = 0, to = 0; from < claims; from = to) {
    while (to < claims && first[to].end == first[from].end) ++to;
    settleClaims(first + from, first + to);
  }
  chainsClaimed_ = true;
  return QEB_RESULT_OK;
}

qebResult_t PageScan::noteClaim(uint8_t table, uint64_t key, const pages::LeafCell& cell, uint32_t& claims) {
  const uint64_t room = geometry_.usable - 4;
  const uint64_t spilled = cell.payloadSize - std::min<uint64_t>(cell.payloadSize, cell.local.size());
  uint32_t pages = 0;
  uint32_t end = 0;
  chainOf(cell.firstOverflow, pages, end);
  if (pages == 0 || pages != (spilled + room - 1) / room) return QEB_RESULT_OK;
  Record start;
  int whole = 0;
  const bool vouched = table < kTableCount && pages::readRecordStart(cell, start, whole) &&
                       whole >= kKeyColumns[table] && indexed_[table].contains(keyOf(table, start, cell.rowId));
  QEB_CHECK(roomForOne(claims_, claims));
  claims_[claims++] = {end, cell.firstOverflow, pages, key, vouched};
  return QEB_RESULT_OK;
}

// The pages from `first` to the end of its chain, and the page where it ends; no pages for a chain that leaves the
// file, meets a page that cannot overflow, or comes back to a page of its own.
void PageScan::chainOf(uint32_t first, uint32_t& pages, uint32_t& end) {
  constexpr uint32_t kWalking = UINT32_MAX;
  constexpr uint32_t kBroken = UINT32_MAX - 1;
  uint32_t length = kBroken;
  uint32_t last = 0;
  uint32_t walked = 0;
  for (uint32_t page = first;;) {
    pages::PageHeader header;
    if (!file().inRange(page) || !file().readable(page) || !mayOverflow(this, page) || file().header(page, header) ||
        chainPages_[page] == kWalking) {
      break;
    }
    if (chainPages_[page] != 0) {
      length = chainPages_[page];
      last = chainEnds_[page];
      break;
    }
    chainPages_[page] = kWalking;
    path_[walked++] = page;
    page = pal::ByteReader{file().page(page)}.u32be();
    if (page == 0) {
      length = 0;
      last = path_[walked - 1];
      break;
    }
  }
  for (uint32_t i = walked; i-- > 0;) {
    if (length != kBroken) ++length;
    chainPages_[path_[i]] = length;
    chainEnds_[path_[i]] = last;
  }
  pages = length == kBroken ? 0 : length;
  end = last;
}

void PageScan::settleClaims(const Claim* first, const Claim* last) {
  const Claim* owner = first;
  if (last - first > 1) {
    ++counts_.sharedChains;
    const auto vouched = [](const Claim& claim) { return claim.vouched; };
    if (std::count_if(first, last, vouched) != 1) return;
    owner = std::find_if(first, last, vouched);
  }
  uint32_t page = owner->first;
  for (uint32_t i = 0; i < owner->pages; ++i) {
    owners_[page] = owner->cell;
    page = pal::ByteReader{file().page(page)}.u32be();
  }
}

// The roots of the library's tables and of their indexes, from the schema's rows: type, name, table name, root page
// and SQL text.
qebResult_t PageScan::readSchema(Roots& roots) {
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
      if (!is(record, 0, Value::Kind::kText) || !is(record, 1, Value::Kind::kText)) continue;
      if (!is(record, 3, Value::Kind::kInteger) || !file().inRange(record.values[3].integer)) continue;
      const std::string_view type = textOf(record.values[0]);
      const auto root = static_cast<uint32_t>(record.values[3].integer);
      // A table by its name; an index by the table that it indexes, and the name that SQLite gives its first one.
      const bool isTable = type == "table";
      if (!isTable && (type != "index" || !is(record, 2, Value::Kind::kText))) continue;
      const auto* table = std::ranges::find(kTableNames, textOf(record.values[isTable ? 1 : 2]));
      if (table == std::end(kTableNames)) continue;
      const auto index = static_cast<size_t>(table - std::begin(kTableNames));
      if (isTable) {
        roots.tables[index] = root;
      } else if (isAutoindexOf(textOf(record.values[1]), *table)) {
        roots.indexes[index] = root;
      }
    }
  }
  return QEB_RESULT_OK;
}

// A leaf that no walk reached, nor the free list, is read by shape; each of its cells waits with its row id.
qebResult_t PageScan::findOrphanLeaves() {
  for (uint32_t page = 2; page <= geometry_.count; ++page) {
    pages::PageHeader header;
    if (uses_[page] != Use::kUnknown || !file().header(page, header) || header.type != pages::kTableLeaf) continue;
    uses_[page] = Use::kOrphanLeaf;
    cellsRead_.next();
    for (uint32_t cell = 0; cell < header.cells; ++cell) {
      const uint32_t offset = file().cellOffset(page, header, cell);
      if (offset != 0 && !cellsRead_.first(offset)) continue;  // a second pointer to a cell is no row of its own
      pages::LeafCell found;
      if (offset == 0 || !pages::readLeafCell(file().page(page), offset, geometry_.usable, found)) {
        ++counts_.lost[kTableCount];
        continue;
      }
      QEB_CHECK(addStray(page, cell, found.rowId));
    }
  }
  return QEB_RESULT_OK;
}

qebResult_t PageScan::addStray(uint32_t page, uint32_t cell, int64_t rowId, uint8_t shapes) {
  QEB_CHECK(roomForOne(strays_, strayCount_));
  strays_[strayCount_++] = {rowId, page, static_cast<uint16_t>(cell), false, shapes};
  return QEB_RESULT_OK;
}

// --- Giving the rows ---

// Owners before what they own, whether their trees or their shapes find them, so that no property waits for an owner
// that comes later; and each tree's rows before those found by shape, which a tree's own copy outranks. The users come
// before the enrollments, so that a user's row that only its shape found, where the witnesses vouch for it, vouches for
// the enrollments that name it as the users' tree would; the last phase takes any owner that only a leaf of an owned
// table's tree held.
qebResult_t PageScan::deliver(RowSink& sink) {
  constexpr uint8_t kUsers = tableBit(kInternalEidsIndex);
  for (const uint8_t phase : {kUsers, tableBit(kEnrollmentsIndex), kOwned}) {
    for (uint8_t table = 0; table < kTableCount; ++table) {
      if ((phase & tableBit(table)) == 0) continue;
      for (uint32_t i = 0; i < leafCount_; ++i) {
        if (leaves_[i].table == table) QEB_CHECK(deliverLeaf(leaves_[i], sink));
      }
    }
    QEB_CHECK(deliverStrays(phase == kOwned ? kAllTables : phase, sink));
    if (phase == kUsers) usersByShape_.seal();
  }
  return QEB_RESULT_OK;
}

// The rows of one leaf of a table's tree, in order and within the bounds that the tree gave. A row that is not, or that
// has another table's shape, is left for its shape to place.
qebResult_t PageScan::deliverLeaf(const Leaf& leaf, RowSink& sink) {
  pages::PageHeader header;
  file().header(leaf.page, header);
  cellsRead_.next();
  bool first = true;
  int64_t previous = leaf.above;
  for (uint32_t cell = 0; cell < header.cells; ++cell) {
    // A second pointer to a cell is no row of its own; the pointer that it took the place of may have been one.
    if (const uint32_t offset = file().cellOffset(leaf.page, header, cell); offset != 0 && !cellsRead_.first(offset)) {
      counts_.incomplete[leaf.table] = true;
      continue;
    }
    pal::Bytes payload;
    int64_t rowId = 0;
    bool whole = false;
    QEB_CHECK(readCell(leaf.page, header, cell, payload, rowId, whole));
    if (whole && payload.empty()) continue;  // no record is empty: the page is no leaf, whatever its type says
    Record record;
    if (!whole || !pages::readRecord(payload, record)) {
      ++counts_.lost[leaf.table];
      counts_.incomplete[leaf.table] = true;
      continue;
    }
    const bool inOrder = (first ? above(rowId, previous) : rowId > previous) && rowId <= leaf.upTo;
    const uint8_t shapes = tablesOfShape(record);
    if (leaf.listedFree || !inOrder || (shapes & tableBit(leaf.table)) == 0) {
      counts_.incomplete[leaf.table] = true;
      QEB_CHECK(addStray(leaf.page, cell, rowId, shapes != 0 ? shapes : kUnread));
      continue;
    }
    first = false;
    previous = rowId;
    // An enrollment whose user the file does not know has ids that damage changed, unless its seal says otherwise.
    const bool ownerKnown = leaf.table != kEnrollmentsIndex || userHeld(record.values[1]);
    QEB_CHECK(sink.take({.tables = tableBit(leaf.table),
                         .certain = true,
                         .ownerKnown = ownerKnown,
                         .rowId = rowId,
                         .record = &record}));
  }
  return QEB_RESULT_OK;
}

// The rows that only their shape places, of the tables in `tables`, the highest row id first. A row that does not read
// whole, or has no table's shape, is counted lost once; one of another table's shape waits, read only for it, and is
// read again in its turn.
qebResult_t PageScan::deliverStrays(uint8_t tables, RowSink& sink) {
  std::sort(strays_.begin(), strays_.begin() + strayCount_, [](const Stray& a, const Stray& b) {
    return a.rowId != b.rowId ? a.rowId > b.rowId : a.page != b.page ? a.page < b.page : a.cell < b.cell;
  });
  for (uint32_t i = 0; i < strayCount_; ++i) {
    Stray& stray = strays_[i];
    if (stray.delivered || (stray.shapes != kUnread && (stray.shapes & tables) == 0) || judgedUnread(stray, tables)) {
      continue;
    }
    pages::PageHeader header;
    file().header(stray.page, header);
    pal::Bytes payload;
    int64_t rowId = 0;
    bool whole = false;
    QEB_CHECK(readCell(stray.page, header, stray.cell, payload, rowId, whole));
    if (whole && payload.empty()) {
      stray.delivered = true;
      continue;
    }
    Record record;
    const uint8_t shapes = whole && pages::readRecord(payload, record) ? tablesOfShape(record) : 0;
    if (shapes == 0) {
      ++counts_.lost[kTableCount];
      stray.delivered = true;
      continue;
    }
    stray.shapes = shapes;
    if ((shapes & tables) == 0) continue;  // its turn comes with its tables
    stray.delivered = true;
    const uint8_t vouched = vouchedTables(shapes, record, rowId);
    if (vouched == 0) {
      ++counts_.unvouched[__builtin_ctz(shapes)];
      continue;
    }
    // A user's row that the witnesses vouch for vouches for its enrollments, which come next.
    if (tables == tableBit(kInternalEidsIndex)) QEB_CHECK(usersByShape_.add(digestOf({record.values, 1}, kNoRowId)));
    QEB_CHECK(sink.take({.tables = vouched, .certain = false, .rowId = rowId, .record = &record}));
  }
  return QEB_RESULT_OK;
}

// Judges a row whose payload spills by the start of its record in its own page, where that holds its key: one that
// waits for its tables' turn, or that no witness vouches for, costs no reading of its overflow chain, which may lead
// through the pages of other rows, however many such cells there are. True for a row so judged.
bool PageScan::judgedUnread(Stray& stray, uint8_t tables) {
  pages::PageHeader header;
  pages::LeafCell cell;
  Record start;
  int whole = 0;
  const uint32_t offset = file().header(stray.page, header) ? file().cellOffset(stray.page, header, stray.cell) : 0;
  if (offset == 0 || !pages::readLeafCell(file().page(stray.page), offset, geometry_.usable, cell) ||
      cell.firstOverflow == 0 || !pages::readRecordStart(cell, start, whole) || whole < std::min(start.columns, 2)) {
    return false;
  }
  const uint8_t shapes = tablesOfShape(start);
  if (shapes == 0) return false;
  stray.shapes = shapes;
  if ((shapes & tables) == 0) return true;
  if (vouchedTables(shapes, start, cell.rowId) != 0) return false;
  stray.delivered = true;
  ++counts_.unvouched[__builtin_ctz(shapes)];
  return true;
}

qebResult_t PageScan::readCell(uint32_t page, const pages::PageHeader& header, uint32_t index, pal::Bytes& payload,
                               int64_t& rowId, bool& whole) {
  pages::LeafCell cell;
  whole = false;
  const uint32_t offset = file().cellOffset(page, header, index);
  if (offset == 0 || !pages::readLeafCell(file().page(page), offset, geometry_.usable, cell)) return QEB_RESULT_OK;
  rowId = cell.rowId;
  gatheringFor_ = uses_[page] == Use::kLeaf ? cellKey(page, offset) : 0;
  return gather(cell, payload, whole);
}

qebResult_t PageScan::gather(const pages::LeafCell& cell, pal::Bytes& payload, bool& whole) {
  if (pages::gatherPayload(file(), cell, marks_, mayOverflow, this, scratch_, payload, whole) != QEB_RESULT_OK) {
    return kFailure;
  }
  return QEB_RESULT_OK;
}

// An overflow page is none that the scan has found another use for: not a tree's page, not a leaf, not free but where
// only a list that does not read whole says so. Once the chains are claimed, it is a page of the chain of the cell
// being read, or, for a cell on a leaf that no tree reaches, of no cell's chain.
bool PageScan::mayOverflow(const void* context, uint32_t page) {
  const auto& scan = *static_cast<const PageScan*>(context);
  const Use use = scan.uses_[page];
  if (use != Use::kUnknown && use != Use::kListedFree && use != Use::kOverflow) return false;
  return !scan.chainsClaimed_ || scan.owners_[page] == scan.gatheringFor_;
}

}  // namespace qebStg
