// The witnesses of a row's standing in a damaged file, besides its table's tree: the free list, which holds the pages
// of rows that were removed, the indexes, which list each row's key with its row id, and the users' table, which holds
// the user of every enrollment. A row that only its shape places is given only where they allow it. A witness may lie:
// a free list that names a tree's page, or lists nothing where pages lie that no tree reaches, vouches for nothing.
#include <algorithm>

#include "qebStg/fileHeader.h"
#include "qebStg/pageScan.h"
#include "qebStg/rowShape.h"

namespace qebStg {

using namespace rowShape;

namespace {

constexpr uint32_t kFreeTrunkHeader = 2;  // words before a trunk's list: the next trunk and the count

}  // namespace

// Whether the header's list of free pages reads whole: trunk pages, each with the next trunk and a list of leaves,
// all in the file, and as many pages as the header counts.
bool PageScan::freeListReadsWhole() const {
  if (!hasHeader_) return false;
  pal::ByteReader header{image_->bytes()};
  header.seek(fileHeader::kFirstFreeTrunk);
  uint32_t trunk = header.u32be();
  const uint32_t stated = header.u32be();
  uint64_t found = 0;
  for (uint32_t trunks = 0; trunk != 0; ++trunks) {
    if (trunks == geometry_.count || trunk == 1 || !file().readable(trunk)) return false;
    pal::ByteReader in{file().page(trunk)};
    const uint32_t next = in.u32be();
    const uint32_t count = in.u32be();
    if (count > geometry_.usable / 4 - kFreeTrunkHeader) return false;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t leaf = in.u32be();
      if (!file().inRange(leaf) || leaf == 1) return false;
    }
    found += 1 + count;
    trunk = next;
  }
  return found == stated;
}

// The pages that a list that reads whole names, trunks and leaves, before any tree is walked: a tree that reaches one
// of them shows that the list lies.
void PageScan::noteFreeList() {
  uint32_t trunk = fileHeader::u32At(image_->bytes(), fileHeader::kFirstFreeTrunk);
  for (uint32_t trunks = 0; trunk != 0 && trunks < geometry_.count && file().readable(trunk) && !listed_[trunk];
       ++trunks) {
    listed_[trunk] = true;
    pal::ByteReader in{file().page(trunk)};
    const uint32_t next = in.u32be();
    const uint32_t count = in.u32be();
    for (uint32_t i = 0; i < count && i < geometry_.usable / 4 - kFreeTrunkHeader; ++i) {
      if (const uint32_t leaf = in.u32be(); file().inRange(leaf)) listed_[leaf] = true;
    }
    trunk = next;
  }
}

// A list that lists nothing, in a file that holds a page that neither a tree nor an overflow chain of its rows
// reaches, may be a header whose fields were zeroed: it vouches for nothing. One that lists pages accounts for them.
bool PageScan::freeListAccountsForTheFile() const {
  if (fileHeader::u32At(image_->bytes(), fileHeader::kFirstFreeTrunk) != 0) return true;
  for (uint32_t page = 1; page <= geometry_.count; ++page) {
    if (uses_[page] == Use::kUnknown) return false;
  }
  return true;
}

// The trunks that the header's list reaches, and the pages that they list, as far as the list reads.
void PageScan::markFreeList(Use use) {
  if (!hasHeader_) return;
  uint32_t trunk = fileHeader::u32At(image_->bytes(), fileHeader::kFirstFreeTrunk);
  while (trunk != 1 && file().readable(trunk) && uses_[trunk] == Use::kUnknown) {
    markTrunk(trunk, use);
    trunk = pal::ByteReader{file().page(trunk)}.u32be();
  }
}

// Where the list does not read whole, a page of a trunk's shape that no tree holds is taken for one, if most of what
// it lists lies in the file. A free leaf of a file written without secure deletion still holds the rows that were
// removed, and must not be read as one of the tables' own. Leaves and interior pages never have a trunk's shape, as
// their first byte puts the next trunk far outside any file.
void PageScan::markTrunksByShape() {
  for (uint32_t page = 2; page <= geometry_.count; ++page) {
    if (uses_[page] != Use::kUnknown) continue;
    pal::ByteReader in{file().page(page)};
    const uint32_t next = in.u32be();
    const uint32_t count = in.u32be();
    if (count == 0 || count > geometry_.usable / 4 - kFreeTrunkHeader || (next != 0 && !file().inRange(next))) {
      continue;
    }
    uint32_t inFile = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t leaf = in.u32be();
      inFile += file().inRange(leaf) && leaf != 1 ? 1 : 0;
    }
    if (2 * inFile > count) markTrunk(page, Use::kListedFree);
  }
}

// Marks a trunk, and each page that it lists in the file, that no other use has claimed. A damaged entry costs only
// itself; a count that no trunk could hold lists nothing.
void PageScan::markTrunk(uint32_t trunk, Use use) {
  pal::ByteReader in{file().page(trunk)};
  in.skip(4);
  const uint32_t count = in.u32be();
  uses_[trunk] = use;
  if (count > geometry_.usable / 4 - kFreeTrunkHeader) return;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t leaf = in.u32be();
    if (file().inRange(leaf) && leaf != 1 && uses_[leaf] == Use::kUnknown) uses_[leaf] = use;
  }
}

// What the indexes list, and which users the users' table holds; and whether the free list is believed, once the trees
// and the indexes have their pages. Fails only for memory.
qebResult_t PageScan::readWitnesses(const Roots& roots) {
  bool indexesKnown = true;
  for (uint8_t table = 0; table < kTableCount; ++table) {
    indexesKnown = indexesKnown && roots.indexes[table] != 0;
    if (roots.indexes[table] != 0) QEB_CHECK(readIndex(table, roots.indexes[table]));
  }
  if (freeListWhole_ && (listContradicted_ || !freeListAccountsForTheFile())) freeListWhole_ = false;
  if (freeListWhole_) markFreeList(Use::kFree);
  if (!indexesKnown) QEB_CHECK(readIndexPagesByShape());
  QEB_CHECK(readHeldUsers());
  std::sort(templateIds_.begin(), templateIds_.begin() + templateIdCount_,
            [](const IndexedId& a, const IndexedId& b) { return a.rowId < b.rowId; });
  for (KeySet& keys : indexed_) keys.seal();
  indexedByShape_.seal();
  users_.seal();
  return QEB_RESULT_OK;
}

// The entries of a table's index: each row's key with its row id. Its pages are walked once, in any order, and an
// index that reads whole lists every row that the table held.
qebResult_t PageScan::readIndex(uint8_t table, uint32_t root) {
  bool whole = true;
  uint32_t stacked = 0;
  stack_[stacked++] = {root, 0, 0};
  while (stacked > 0) {
    const uint32_t page = stack_[--stacked].page;
    pages::PageHeader header;
    if (!file().inRange(page) || uses_[page] != Use::kUnknown || !file().header(page, header) ||
        (header.type != pages::kIndexLeaf && header.type != pages::kIndexInterior)) {
      whole = false;
      continue;
    }
    uses_[page] = Use::kIndex;
    listContradicted_ = listContradicted_ || listed_[page];
    const bool interior = header.type == pages::kIndexInterior;
    if (interior && stacked + header.cells + 1 > stack_.size()) {
      whole = false;
      continue;
    }
    if (interior) stack_[stacked++] = {header.rightChild, 0, 0};
    for (uint32_t cell = 0; cell < header.cells; ++cell) {
      uint32_t child = 0;
      bool read = false;
      QEB_CHECK(readIndexEntry(table, page, header, cell, child, read));
      whole = whole && read;
      if (child != 0) stack_[stacked++] = {child, 0, 0};
    }
  }
  indexWhole_[table] = whole;
  return QEB_RESULT_OK;
}

// Where the schema does not say where an index lies, the index pages that no walk reached still vouch for the rows
// that they name, whichever index they are of: an entry's digest covers its key's values and its row id, which the
// row's own must all match.
qebResult_t PageScan::readIndexPagesByShape() {
  for (uint32_t page = 2; page <= geometry_.count; ++page) {
    pages::PageHeader header;
    if (uses_[page] != Use::kUnknown || !file().header(page, header) ||
        (header.type != pages::kIndexLeaf && header.type != pages::kIndexInterior)) {
      continue;
    }
    uses_[page] = Use::kIndex;
    for (uint32_t cell = 0; cell < header.cells; ++cell) {
      uint32_t child = 0;
      bool read = false;
      QEB_CHECK(readIndexEntry(kNoTable, page, header, cell, child, read));
    }
  }
  return QEB_RESULT_OK;
}

// One entry: the key's columns and the row id, for the index of `table`, or of kNoTable for one of any table. `child`
// is the page of smaller keys of an interior cell, or 0.
qebResult_t PageScan::readIndexEntry(uint8_t table, uint32_t page, const pages::PageHeader& header, uint32_t index,
                                     uint32_t& child, bool& read) {
  read = false;
  child = 0;
  const bool interior = header.type == pages::kIndexInterior;
  const uint32_t offset = file().cellOffset(page, header, index);
  pages::LeafCell cell;
  if (offset == 0 || !pages::readIndexCell(file().page(page), offset, geometry_.usable, interior, child, cell)) {
    return QEB_RESULT_OK;
  }
  pal::Bytes payload;
  bool whole = false;
  QEB_CHECK(gather(cell, payload, whole));
  if (whole && table != kNoTable) markChain(cell);
  Record record;
  if (!whole || !pages::readRecord(payload, record) || record.columns < 2) return QEB_RESULT_OK;
  const int columns = record.columns;
  if ((table != kNoTable && columns != kKeyColumns[table] + 1) || !is(record, columns - 1, Value::Kind::kInteger)) {
    return QEB_RESULT_OK;
  }
  const uint64_t key = digestOf({record.values, static_cast<size_t>(columns - 1)}, record.values[columns - 1].integer);
  QEB_CHECK((table == kNoTable ? indexedByShape_ : indexed_[table]).add(key));
  if (table == kInternalEidsIndex) QEB_CHECK(users_.add(digestOf({record.values, 1}, kNoRowId)));
  if (table == kEnrollmentsIndex && bytesAt(record, 0)) {
    QEB_CHECK(keepTemplateId(record.values[0].bytes, record.values[1].integer));
  }
  read = true;
  return QEB_RESULT_OK;
}

// A template id of the index, which stands in for the row's own where a bit of that changed.
qebResult_t PageScan::keepTemplateId(pal::Bytes id, int64_t rowId) {
  QEB_CHECK(roomForOne(templateIds_, templateIdCount_));
  QEB_CHECK(roomForOne(templateIdBytes_, templateIdBytesUsed_ + id.size()));
  std::ranges::copy(id, templateIdBytes_.begin() + templateIdBytesUsed_);
  templateIds_[templateIdCount_++] = {rowId, templateIdBytesUsed_, static_cast<uint32_t>(id.size())};
  templateIdBytesUsed_ += id.size();
  return QEB_RESULT_OK;
}

// The users that the users' table holds through its tree. With its index, it knows every user while either reads
// whole.
qebResult_t PageScan::readHeldUsers() {
  bool whole = !counts_.incomplete[kInternalEidsIndex];
  for (uint32_t i = 0; i < leafCount_; ++i) {
    const Leaf& leaf = leaves_[i];
    pages::PageHeader header;
    if (leaf.table != kInternalEidsIndex || !file().header(leaf.page, header)) continue;
    int64_t previous = leaf.above;
    for (uint32_t cell = 0; cell < header.cells; ++cell) {
      pal::Bytes payload;
      int64_t rowId = 0;
      bool read = false;
      QEB_CHECK(readCell(leaf.page, header, cell, payload, rowId, read));
      Record record;
      const bool inOrder = (cell == 0 ? above(rowId, previous) : rowId > previous) && rowId <= leaf.upTo;
      if (!read || !inOrder || !pages::readRecord(payload, record) ||
          (tablesOfShape(record) & tableBit(kInternalEidsIndex)) == 0) {
        whole = false;
        continue;
      }
      previous = rowId;
      QEB_CHECK(users_.add(digestOf({record.values, 1}, kNoRowId)));
    }
  }
  usersWhole_ = whole || indexWhole_[kInternalEidsIndex];
  return QEB_RESULT_OK;
}

// Of the tables that a row's shape fits, those whose witnesses allow it: some witness vouches for it, and none that
// reads whole leaves it out. The table's index vouches by listing its key with its row id; the users' table for an
// enrollment's user; a property's owner vouches as the property is carried, since it goes in only beside its owner;
// and a free list that reads whole, for a row on a page that it does not hold, as no removed row lies anywhere else. A
// user's row that only its shape found vouches for its enrollments as the users' tree does, where the witnesses vouch
// for it, so that a removed user's row left on a free page vouches for nobody.
uint8_t PageScan::vouchedTables(uint8_t tables, const Record& record, int64_t rowId) const {
  uint8_t allowed = 0;
  for (uint8_t table = 0; table < kTableCount; ++table) {
    if ((tables & tableBit(table)) == 0) continue;
    const uint64_t key = keyOf(table, record, rowId);
    // An enrollment whose row id lost a bit is still the one that the index names by its template id, which is unique.
    const bool listed =
        indexed_[table].contains(key) || (table == kEnrollmentsIndex && templateIdIndexed(record.values[0]));
    bool vouched = listed || indexedByShape_.contains(key) || freeListWhole_;
    bool denied = indexWhole_[table] && !listed;
    if (table == kEnrollmentsIndex) {
      const uint64_t user = digestOf({&record.values[1], 1}, kNoRowId);
      const bool held = users_.contains(user);
      vouched = vouched || held || usersByShape_.contains(user);
      denied = denied || (usersWhole_ && !held);
    }
    if (table == kEnrollmentPropertiesIndex || table == kTemplatePropertiesIndex) vouched = true;
    if (vouched && !denied) allowed |= tableBit(table);
  }
  return allowed;
}

bool PageScan::templateIdIndexed(const Value& tuid) const {
  if (tuid.kind != Value::Kind::kBlob && tuid.kind != Value::Kind::kText) return false;
  for (uint32_t n = 0; n < templateIdCount_; ++n) {
    const IndexedId& id = templateIds_[n];
    if (std::ranges::equal(pal::Bytes{templateIdBytes_.begin() + id.at, id.size}, tuid.bytes)) return true;
  }
  return false;
}

bool PageScan::userHeld(const Value& eid) const {
  return !usersWhole_ || users_.contains(digestOf({&eid, 1}, kNoRowId));
}

}  // namespace qebStg
