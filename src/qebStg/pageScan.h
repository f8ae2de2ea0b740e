// Finding every row of the library's tables that still lies whole in a damaged file, page by page. A row is found
// through its table's own tree as far as that reads, and else on a leaf that no intact path reaches, where the shape
// of its record tells which table it can belong to. A row found by its shape alone is given only where the file's
// other witnesses allow it: the table's index, which names each row's key with its row id, and the users' table for
// the user that an enrollment names. Free pages are never read as rows, but a page that a tree reaches is the tree's,
// whatever the free list says.
#pragma once

#include <algorithm>

#include "qebStg/fileImage.h"
#include "qebStg/keySet.h"
#include "qebStg/pageFormat.h"
#include "qebStg/tables.h"

namespace qebStg {

struct FoundRow {
  // The tables that the row may belong to: one, for a row reached through its table's tree ("certain"); for a row
  // found by its shape, those that its shape fits and whose witnesses allow it.
  uint8_t tables = 0;
  bool certain = false;
  bool ownerKnown = true;  // false for an enrollment whose user the file does not hold: only its seal can vouch for it
  int64_t rowId = 0;
  const pages::Record* record = nullptr;  // of the shape that the tables share
};

class RowSink {
 public:
  // Fails only when the carrying cannot go on at all.
  virtual qebResult_t take(const FoundRow& row) = 0;

 protected:
  ~RowSink() = default;
};

struct ScanCounts {
  int lost[kTableCount + 1] = {};     // rows that did not read whole; the last for rows of no known table
  int unvouched[kTableCount] = {};    // rows that read whole but that the file's witnesses do not vouch for
  bool incomplete[kTableCount] = {};  // the tree met damage, or its root is not known
  uint32_t unreadablePages = 0;       // pages that no read would give
  uint32_t sharedChains = 0;          // overflow chains that more than one cell of the trees claims
  bool schemaRead = false;
};

// Makes room for one more element, doubling what is there.
template <typename T>
qebResult_t roomForOne(pal::Buffer<T>& buffer, uint64_t used) {
  if (used < buffer.size()) return QEB_RESULT_OK;
  pal::Buffer<T> larger;
  QEB_CHECK(larger.allocate(std::max<uint64_t>(64, used * 2)));
  std::ranges::copy(buffer.span(), larger.begin());
  buffer = std::move(larger);
  return QEB_RESULT_OK;
}

class PageScan {
 public:
  // Learns the file's geometry, its free pages, its schema, which leaves belong to which table and what the indexes
  // and the users' table list. Fails only for memory.
  qebResult_t prepare(pal::Log& log, const FileImage& image);
  // Gives every row found, owners first: the users, those of their tree in order, then those found by shape; then the
  // same for the enrollments, and then for the tables that they own. Rows found by shape come by falling row id, so
  // that of two copies of a row the newer comes first.
  qebResult_t deliver(RowSink& sink);

  // The template ids that the index of template ids lists with this row id, each in turn, until `visit` says stop.
  template <typename Visit>
  qebResult_t visitIndexedTemplateIds(int64_t rowId, Visit&& visit) const {
    const IndexedId* first = templateIds_.begin();
    const IndexedId* end = first + templateIdCount_;
    const IndexedId* id =
        std::lower_bound(first, end, rowId, [](const IndexedId& a, int64_t b) { return a.rowId < b; });
    bool stop = false;
    for (; id != end && id->rowId == rowId && !stop; ++id) {
      QEB_CHECK(visit(pal::Bytes{templateIdBytes_.begin() + id->at, id->size}, stop));
    }
    return QEB_RESULT_OK;
  }

  const ScanCounts& counts() const { return counts_; }
  const pages::Geometry& geometry() const { return geometry_; }

 private:
  enum class Use : uint8_t {
    kUnknown,
    kFree,
    kListedFree,
    kInterior,
    kLeaf,
    kIndex,
    kOverflow,  // of a row that a table's tree or an index reaches
    kOrphanLeaf,
    kUnreadable,
  };
  static constexpr uint8_t kSchemaIndex = kTableCount;  // the schema's own tree, walked like the others

  struct Leaf {
    uint32_t page;
    uint8_t table;
    bool listedFree;  // by a free list that reads whole: its rows are placed by their shape, as the others' on it
    int64_t above;    // row ids lie above this, unless it is the lowest
    int64_t upTo;     // and up to this
  };

  struct Frame {
    uint32_t page;
    int64_t above;
    int64_t upTo;
  };

  // A cell whose row only its shape can place: on a leaf that no tree reaches, or out of place on a tree's leaf.
  struct Stray {
    int64_t rowId;
    uint32_t page;
    uint16_t cell;
    bool delivered;
    uint8_t shapes;  // the tables that its record's shape fits, once read; kUnread before
  };
  static constexpr uint8_t kUnread = 0xFF;

  // A cell of a tree's leaf whose overflow chain has as many pages as its payload needs, by the page where the chain
  // ends: every chain that shares a page with another ends where it does.
  struct Claim {
    uint32_t end;
    uint32_t first;
    uint32_t pages;
    uint64_t cell;  // the cell's place, as cellKey gives it
    bool vouched;   // by its table's index
  };
  static uint64_t cellKey(uint32_t page, uint32_t offset) { return uint64_t{page} << 16 | offset; }

  // A template id as the index of template ids lists it, in templateIdBytes_.
  struct IndexedId {
    int64_t rowId;
    uint64_t at;
    uint32_t size;
  };

  struct Roots {
    uint32_t tables[kTableCount] = {};
    uint32_t indexes[kTableCount] = {};
  };

  bool freeListReadsWhole() const;
  void noteFreeList();
  bool freeListAccountsForTheFile() const;
  void markFreeList(Use use);
  void markTrunksByShape();
  void markTrunk(uint32_t trunk, Use use);
  void walkTree(uint8_t table, uint32_t root);
  bool descend(uint8_t table, const Frame& frame, uint32_t& stacked);
  void markChains();
  void markChain(const pages::LeafCell& cell);
  qebResult_t claimChains();
  qebResult_t noteClaim(uint8_t table, uint64_t key, const pages::LeafCell& cell, uint32_t& claims);
  void chainOf(uint32_t first, uint32_t& pages, uint32_t& end);
  void settleClaims(const Claim* first, const Claim* last);
  qebResult_t readSchema(Roots& roots);
  qebResult_t readWitnesses(const Roots& roots);
  qebResult_t readIndex(uint8_t table, uint32_t root);
  qebResult_t readIndexPagesByShape();
  qebResult_t readIndexEntry(uint8_t table, uint32_t page, const pages::PageHeader& header, uint32_t index,
                             uint32_t& child, bool& read);
  qebResult_t keepTemplateId(pal::Bytes id, int64_t rowId);
  qebResult_t readHeldUsers();
  qebResult_t findOrphanLeaves();
  qebResult_t addStray(uint32_t page, uint32_t cell, int64_t rowId, uint8_t shapes = kUnread);
  qebResult_t deliverLeaf(const Leaf& leaf, RowSink& sink);
  qebResult_t deliverStrays(uint8_t tables, RowSink& sink);
  bool judgedUnread(Stray& stray, uint8_t tables);
  uint8_t vouchedTables(uint8_t tables, const pages::Record& record, int64_t rowId) const;
  bool userHeld(const pages::Value& eid) const;
  bool templateIdIndexed(const pages::Value& tuid) const;
  qebResult_t readCell(uint32_t page, const pages::PageHeader& header, uint32_t index, pal::Bytes& payload,
                       int64_t& rowId, bool& whole);
  qebResult_t gather(const pages::LeafCell& cell, pal::Bytes& payload, bool& whole);
  static bool mayOverflow(const void* context, uint32_t page);
  pages::PageFile file() const { return {*image_, geometry_}; }

  const FileImage* image_ = nullptr;
  pages::Geometry geometry_;
  pal::Buffer<Use> uses_;          // by page number
  pal::Buffer<bool> listed_;       // the pages that a free list that reads whole names, by page number
  bool listContradicted_ = false;  // it names a page that a tree reaches
  pal::Buffer<Leaf> leaves_;
  uint32_t leafCount_ = 0;
  pal::Buffer<Stray> strays_;
  uint32_t strayCount_ = 0;
  pal::Buffer<Frame> stack_;
  pages::ChainMarks marks_;
  // Of each page that may overflow: the pages from it to the end of its chain, and that end, once known; and the cell
  // whose chain it is, once the claims are settled. A cell reads only the pages of its own chain, so that a page that
  // two chains claim is read for neither but the one that its index names, and no number of cells that lead into a
  // chain cost more than the chain.
  pal::Buffer<uint32_t> chainPages_;
  pal::Buffer<uint32_t> chainEnds_;
  pal::Buffer<uint32_t> path_;
  pal::Buffer<uint64_t> owners_;
  pal::Buffer<Claim> claims_;
  bool chainsClaimed_ = false;
  uint64_t gatheringFor_ = 0;  // the cell whose chain is being read, or 0 for one on a leaf that no tree reaches
  pages::CellsRead cellsRead_;
  pal::Buffer<> scratch_;
  bool hasHeader_ = false;
  bool schemaIncomplete_ = false;
  bool freeListWhole_ = false;
  // The witnesses: each index's keys with their row ids, and the users that the users' table or its index holds.
  KeySet indexed_[kTableCount];
  bool indexWhole_[kTableCount] = {};
  KeySet indexedByShape_;               // of indexes that the schema does not place
  pal::Buffer<IndexedId> templateIds_;  // by row id, once the indexes are read
  uint32_t templateIdCount_ = 0;
  pal::Buffer<> templateIdBytes_;
  uint64_t templateIdBytesUsed_ = 0;
  KeySet users_;
  bool usersWhole_ = false;
  KeySet usersByShape_;  // the users whose rows found by shape the witnesses vouch for
  ScanCounts counts_;
};

}  // namespace qebStg
