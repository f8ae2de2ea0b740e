// Finding every row of the library's tables that still lies whole in a damaged file, page by page. A row is found
// through its table's own tree as far as that reads, and else on a leaf that no intact path reaches, where the shape
// of its record tells which table it can belong to. Free pages are never read as rows.
#pragma once

#include "qebStg/fileImage.h"
#include "qebStg/pageFormat.h"

namespace qebStg {

// The tables, owners before what they own.
enum TableIndex : uint8_t {
  kInternalEidsIndex,
  kEnrollmentsIndex,
  kEnrollmentPropertiesIndex,
  kTemplatePropertiesIndex,
  kCommonPropertiesIndex,
  kTableCount,
};

constexpr uint8_t tableBit(int table) { return static_cast<uint8_t>(1U << table); }

struct FoundRow {
  // The tables that the row may belong to: one, for a row reached through its table's tree ("certain"); for a row on a
  // leaf that no tree reaches, those that its shape fits among the tables whose trees did not read whole.
  uint8_t tables = 0;
  bool certain = false;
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
  bool incomplete[kTableCount] = {};  // the tree met damage, or its root is not known
  uint32_t unreadablePages = 0;       // pages that no read would give
  bool schemaRead = false;
};

class PageScan {
 public:
  // Learns the file's geometry, its free pages, its schema and which leaves belong to which table. Fails only for
  // memory.
  qebResult_t prepare(pal::Log& log, const FileImage& image);
  // Gives every row found: first those of each table's tree, in order, then those found by shape, owners first.
  qebResult_t deliver(RowSink& sink);

  const ScanCounts& counts() const { return counts_; }
  const pages::Geometry& geometry() const { return geometry_; }

 private:
  enum class Use : uint8_t { kUnknown, kFree, kInterior, kLeaf, kOrphanLeaf, kUnreadable };
  static constexpr uint8_t kSchemaIndex = kTableCount;  // the schema's own tree, walked like the others

  struct Leaf {
    uint32_t page;
    uint8_t table;
    int64_t above;  // row ids lie above this, unless it is the lowest
    int64_t upTo;   // and up to this
  };

  struct Frame {
    uint32_t page;
    int64_t above;
    int64_t upTo;
  };

  void markFreePages();
  bool markTrunk(uint32_t trunk, uint32_t& found);
  void walkTree(uint8_t table, uint32_t root);
  bool descend(uint8_t table, const Frame& frame, uint32_t& stacked);
  qebResult_t readSchema(uint32_t (&roots)[kTableCount]);
  void findOrphanLeaves();
  qebResult_t deliverLeaf(const Leaf& leaf, uint8_t open, bool countLost, RowSink& sink);
  qebResult_t readCell(uint32_t page, const pages::PageHeader& header, uint32_t index, pal::Bytes& payload,
                       int64_t& rowId, bool& whole);
  static bool mayOverflow(const void* context, uint32_t page);
  pages::PageFile file() const { return {*image_, geometry_}; }

  const FileImage* image_ = nullptr;
  pages::Geometry geometry_;
  pal::Buffer<Use> uses_;  // by page number
  pal::Buffer<Leaf> leaves_;
  uint32_t leafCount_ = 0;
  pal::Buffer<Frame> stack_;
  pages::ChainMarks marks_;
  pages::CellsRead cellsRead_;
  pal::Buffer<> scratch_;
  bool hasHeader_ = false;
  bool schemaIncomplete_ = false;
  ScanCounts counts_;
};

}  // namespace qebStg
