// The pages of an SQLite database file, read without SQLite: the file's geometry, the header of a b-tree page, the
// cells of a table's tree and the records in them. Every reading is bounded by the page and fails rather than guess.
#pragma once

#include "pal/os/palBytes.h"
#include "pal/os/palOwners.h"
#include "qebStg/fileImage.h"

namespace qebStg::pages {

inline constexpr uint8_t kIndexInterior = 2;
inline constexpr uint8_t kTableInterior = 5;
inline constexpr uint8_t kIndexLeaf = 10;
inline constexpr uint8_t kTableLeaf = 13;

struct Geometry {
  uint32_t pageSize = 0;
  uint32_t usable = 0;  // the page less the bytes that the file reserves at its end
  uint32_t count = 0;   // whole pages in the file, whatever its header says
};

// The page size from the header where page 1 bears it out, else the size at which most pages read as b-tree pages; and
// the bytes that the header reserves at the end of each page, unless the pages reach into them.
Geometry findGeometry(const FileImage& image);

struct PageHeader {
  uint8_t type = 0;
  uint32_t freeblock = 0;  // offset of the first free block, 0 for none
  uint16_t cells = 0;
  uint32_t rightChild = 0;  // interior pages only
  uint32_t pointers = 0;    // offset of the cell pointer array in the page
};

// The file seen as numbered pages, from 1.
class PageFile {
 public:
  PageFile(const FileImage& image, const Geometry& geometry) : image_{image}, geometry_{geometry} {}

  const Geometry& geometry() const { return geometry_; }
  bool inRange(uint64_t page) const { return page >= 1 && page <= geometry_.count; }
  bool readable(uint32_t page) const;
  // The usable bytes of a page in range.
  pal::Bytes page(uint32_t page) const;
  // False unless the page reads as a b-tree page whose cell pointers all lie within it.
  bool header(uint32_t page, PageHeader& header) const;
  // The offset of a cell in its page, or 0 if its pointer leads out of the page.
  uint32_t cellOffset(uint32_t page, const PageHeader& header, uint32_t index) const;

 private:
  const FileImage& image_;
  Geometry geometry_;
};

// A cell of a table's leaf: its row id, and its payload as far as it lies in the page.
struct LeafCell {
  int64_t rowId = 0;
  uint64_t payloadSize = 0;
  pal::Bytes local;
  uint32_t firstOverflow = 0;  // 0 when the payload lies whole in the page
};

bool readLeafCell(pal::Bytes page, uint32_t offset, uint32_t usable, LeafCell& cell);
// An interior cell: the child that holds the row ids up to and including the key.
bool readInteriorCell(pal::Bytes page, uint32_t offset, uint32_t& child, int64_t& key);
// A cell of an index: its key record as far as it lies in the page (the row id left 0), and on an interior page the
// child that holds the smaller keys.
bool readIndexCell(pal::Bytes page, uint32_t offset, uint32_t usable, bool interior, uint32_t& child, LeafCell& cell);

// Marks the pages of each overflow chain as it is read, so that a chain that comes back to a page of its own is seen,
// in time that grows with the chain and not with the file. A chain reads only its own pages, and no more of them than
// its payload needs: what other chains read before, over the same pages or not, spends nothing of its share, so that no
// number of damaged cells that lead into a row's chain can cost that row. What bounds the reading of them all: a chain
// is read only for a cell whose record's header accounts for its payload (and, of a row that only its shape places,
// whose key in its own page a witness vouches for), each cell at most three times (a cell that two pointers name,
// once), and each time no further than its own chain, which ends at the first page that it would read twice. Damaged
// cells cost their own chains at most. Of the cells of the trees, a chain is read only for the one that it is given
// to, so that those cost the file's pages; cells made to look like rows on leaves that no tree reaches, which a
// witness vouches for, still cost the cells times their chains.
class ChainMarks {
 public:
  qebResult_t allocate(uint32_t pages) {
    chain_ = 0;
    return marks_.allocate(uint64_t{pages} + 1);
  }
  // Starts a new chain.
  void next() { ++chain_; }
  // False if the page is in the current chain already.
  bool claim(uint32_t page) {
    if (marks_[page] == chain_) return false;
    marks_[page] = chain_;
    return true;
  }

 private:
  pal::Buffer<uint32_t> marks_;  // the last chain that read each page, 0 for none
  uint32_t chain_ = 0;
};

// The cells of one page that have been read, by their offsets: a damaged array of cell pointers may give one cell many
// times, and it is read once.
class CellsRead {
 public:
  qebResult_t allocate(uint32_t pageSize) { return marks_.allocate(pageSize); }
  // Starts a new page.
  void next() { ++page_; }
  // False if the cell at this offset in the page has been read already.
  bool first(uint32_t offset) {
    if (marks_[offset] == page_) return false;
    marks_[offset] = page_;
    return true;
  }

 private:
  pal::Buffer<uint32_t> marks_;  // the last page that read a cell at each offset, 0 for none
  uint32_t page_ = 0;
};

// Whether a page may carry a part of a payload; the caller knows which pages are spoken for.
using OverflowAllowed = bool (*)(const void* context, uint32_t page);

// Gives a cell's whole payload, gathered into `scratch` if it spills. Not `whole` when the chain leaves the file, meets
// a page that may not be one of its own, comes back to a page of its own, cannot be read, or does not end where the
// payload does, and without reading it where the record's header in the page does not account for the payload. Fails
// only for memory.
qebResult_t gatherPayload(const PageFile& file, const LeafCell& cell, ChainMarks& marks, OverflowAllowed allowed,
                          const void* context, pal::Buffer<>& scratch, pal::Bytes& payload, bool& whole);

struct Value {
  enum class Kind : uint8_t { kNull, kInteger, kReal, kText, kBlob };
  Kind kind = Kind::kNull;
  int64_t integer = 0;
  pal::Bytes bytes;  // text and blobs; a blob of no bytes still points into the payload
};

inline constexpr int kMaxColumns = 5;

struct Record {
  int columns = 0;
  Value values[kMaxColumns];
};

// False for a payload that is no record of at most kMaxColumns columns, or has bytes that no column accounts for.
bool readRecord(pal::Bytes payload, Record& record);

// The start of a cell's record as its own page holds it, without its overflow chain: the kind of every column, and the
// values of the leading `whole` columns that lie in the page. False unless the record's header lies in the page and
// accounts for the payload.
bool readRecordStart(const LeafCell& cell, Record& record, int& whole);

}  // namespace qebStg::pages
