#include "qebStg/sealedRows.h"

#include <algorithm>

#include "qebStg/boundIds.h"
#include "qebStg/pageFormat.h"
#include "qebStg/qebStg.h"
#include "qebStg/storage.h"

namespace qebStg {

namespace {

// The largest payload that is put together: an enrollment's data at their largest, and room for its ids. A larger row
// is left to the reading of its own, which checks its data's length before it reads them.
constexpr uint64_t kMostPayload = uint64_t{QEB_STG_MAX_ENROLLMENT_DATA_SIZE} + 65536;

// A row of the enrollments' table: template id, user id, sub id, data.
constexpr int kColumns = 4;

// Of a row that runs on over pages, what is kept: the start, which holds the record's header, the ids and the start of
// the data, and the end, which holds the bound ids, the padding and the MAC. The middle is the template, which the
// check needs only for the rare row whose bound ids are not its own: that row is left to its own reading.
constexpr uint64_t kKeptStart = 4096;
constexpr uint64_t kKeptEnd = 1024;

bool isBytes(const pages::Value& value) {
  return value.kind == pages::Value::Kind::kBlob || value.kind == pages::Value::Kind::kText ||
         value.kind == pages::Value::Kind::kNull;
}

}  // namespace

SealedRows::SealedRows(const SealCheck& seal, uint32_t root, uint32_t pageSize, uint32_t reserved, uint64_t pages)
    : seal_{seal},
      root_{root},
      pageSize_{pageSize},
      usable_{pageSize > reserved ? pageSize - reserved : 0},
      pages_{pages} {}

qebResult_t SealedRows::prepare(pal::Log& log) {
  if (root_ < 2 || root_ > pages_ || usable_ < 480)
    return log.warn(kFailure, "The enrollments' tree is out of reach.\n");
  if (inTree_.allocate(pages_ + 1) != QEB_RESULT_OK) return log.outOfMemory();
  inTree_[root_] = 1;
  return QEB_RESULT_OK;
}

void SealedRows::page(uint32_t number, pal::Bytes bytes) {
  if (failure_ != QEB_RESULT_OK || bytes.size() != pageSize_ || number == 0 || number > pages_) return;
  bytes = bytes.first(usable_);
  if (gathering_.nextPage == number) {
    overflowPage(bytes);
  } else if (inTree_[number] != 0) {
    treePage(number, bytes);
  }
}

// An interior page names the children that lie in the tree; a leaf holds the rows.
void SealedRows::treePage(uint32_t number, pal::Bytes bytes) {
  pal::ByteReader in{bytes};
  const uint8_t type = in.u8();
  in.u16be();  // the first free block
  const uint16_t cells = in.u16be();
  in.u16be();  // the start of the cells
  in.u8();     // the fragmented bytes
  const bool interior = type == pages::kTableInterior;
  if (!interior && type != pages::kTableLeaf) return;
  const uint32_t rightChild = interior ? in.u32be() : 0;
  if (!in.ok()) return;
  const auto claim = [&](uint32_t child) {
    if (child != number && child >= 2 && child <= pages_) inTree_[child] = 1;
  };
  if (interior) claim(rightChild);
  for (uint16_t cell = 0; cell < cells && in.ok(); ++cell) {
    const uint32_t offset = in.u16be();
    if (!in.ok() || offset >= bytes.size()) continue;
    if (interior) {
      uint32_t child = 0;
      int64_t key = 0;
      if (pages::readInteriorCell(bytes, offset, child, key)) claim(child);
    } else {
      leafCell(bytes, offset);
    }
  }
}

void SealedRows::leafCell(pal::Bytes page, uint32_t offset) {
  pages::LeafCell cell;
  if (!pages::readLeafCell(page, offset, usable_, cell)) return;
  if (cell.payloadSize > kMostPayload) {
    passOverLargeData(cell);
    return;
  }
  if (cell.firstOverflow == 0) {
    checkRow(cell.rowId, cell.local);
    return;
  }
  // SQLite's check reads a cell's chain before it reads the next cell, so one row is put together at a time; a row
  // that another interrupts is left to its own reading.
  gathering_.nextPage = 0;
  if (readAlready(cell.rowId)) return;
  const uint64_t headEnd = std::min(cell.payloadSize, std::max<uint64_t>(kKeptStart, cell.local.size()));
  const uint64_t tailStart = std::max(headEnd, cell.payloadSize - std::min(cell.payloadSize, kKeptEnd));
  const uint64_t kept = headEnd + (cell.payloadSize - tailStart);
  if (gathering_.kept.size() < kept && gathering_.kept.allocate(kept) != QEB_RESULT_OK) {
    fail(log_.outOfMemory(QEB_RESULT_SYS_OUT_OF_MEMORY));
    return;
  }
  pal::ByteWriter{gathering_.kept.span()}.bytes(cell.local);
  gathering_.filled = cell.local.size();
  gathering_.rowId = cell.rowId;
  gathering_.nextPage = cell.firstOverflow;
  gathering_.total = cell.payloadSize;
  gathering_.headEnd = headEnd;
  gathering_.tailStart = tailStart;
}

// Data larger than any enrollment's are none that the keys sealed, and nothing is read of them: a row whose ids lie
// whole in its page, before more data than that, is checked. Any other large row is left to its own reading.
void SealedRows::passOverLargeData(const pages::LeafCell& cell) {
  pages::Record record;
  int whole = 0;
  if (readAlready(cell.rowId) || !pages::readRecordStart(cell, record, whole) || record.columns != kColumns ||
      whole < kColumns - 1) {
    return;
  }
  // The ids and the record's header lie in the page, so the data are at least what lies beyond it.
  if (cell.payloadSize - cell.local.size() <= QEB_STG_MAX_ENROLLMENT_DATA_SIZE) return;
  noteText(record, kColumns - 1);
  markChecked(cell.rowId);
}

void SealedRows::markChecked(int64_t rowId) {
  if (checked_.add(static_cast<uint64_t>(rowId)) != QEB_RESULT_OK) fail(log_.outOfMemory());
  lowest_ = anyChecked_ ? std::min(lowest_, rowId) : rowId;
  highest_ = anyChecked_ ? std::max(highest_, rowId) : rowId;
  anyChecked_ = true;
  ++rowsChecked_;
}

void SealedRows::overflowPage(pal::Bytes bytes) {
  pal::ByteReader in{bytes};
  const uint32_t next = in.u32be();
  const uint64_t part = std::min<uint64_t>(gathering_.total - gathering_.filled, in.remaining());
  const pal::Bytes content = in.bytes(part);
  const uint64_t from = gathering_.filled;
  const uint64_t to = from + part;
  // The start where it lies, and the end behind it.
  const auto keep = [&](uint64_t start, uint64_t end, uint64_t at) {
    if (start >= end) return;
    pal::ByteWriter{gathering_.kept.span().subspan(at)}.bytes(content.subspan(start - from, end - start));
  };
  const uint64_t headEnd = gathering_.headEnd;
  const uint64_t tailStart = gathering_.tailStart;
  keep(from, std::min(to, headEnd), from);
  const uint64_t tailFrom = std::max(from, tailStart);
  keep(tailFrom, to, headEnd + (tailFrom - tailStart));
  gathering_.filled = to;
  gathering_.nextPage = next;
  if (gathering_.filled < gathering_.total) return;
  gathering_.nextPage = 0;
  if (headEnd == tailStart) {
    checkRow(gathering_.rowId, gathering_.kept.span().first(gathering_.total));
  } else {
    checkKeptRow();
  }
}

// A row of which only the start and the end were kept: its header and ids must lie whole in the start. A row whose
// start does not tell where its data begin (a null sub id) is left to its own reading.
void SealedRows::checkKeptRow() {
  const Gathering& row = gathering_;
  if (readAlready(row.rowId)) return;
  const pal::Bytes head = row.kept.span().first(row.headEnd);
  const pages::LeafCell start{.rowId = row.rowId, .payloadSize = row.total, .local = head};
  pages::Record record;
  int whole = 0;
  if (!pages::readRecordStart(start, record, whole) || record.columns != kColumns || whole < kColumns - 1) return;
  for (int column = 0; column < kColumns; ++column) {
    if (!isBytes(record.values[column])) return;
  }
  noteText(record, kColumns);
  const pal::Bytes lastId = record.values[2].bytes;
  if (lastId.data() == nullptr) return;
  const auto dataStart = static_cast<uint64_t>(lastId.data() + lastId.size() - head.data());
  const SealedBytes data{.size = row.total - dataStart,
                         .head = head.subspan(dataStart),
                         .tail = row.kept.span().subspan(row.headEnd, row.total - row.tailStart)};
  checkSeal(row.rowId, record, data);
}

// As a reading of the row through SQLite would: data that do not open under the keys, or hold no bound data, prove
// nothing; data bound to other ids than the row's prove its ids damaged.
void SealedRows::checkRow(int64_t rowId, pal::Bytes payload) {
  if (readAlready(rowId)) return;
  pages::Record record;
  if (!pages::readRecord(payload, record) || record.columns != kColumns) return;
  for (int column = 0; column < kColumns; ++column) {
    if (!isBytes(record.values[column])) return;
  }
  noteText(record, kColumns);
  checkSeal(rowId, record, SealedBytes::whole(record.values[3].bytes));
}

// A value whose header names text holds the bytes that the library wrote as a blob where one bit of the header
// changed: the row is read, and sealed, as those bytes, but SQLite compares text with no blob, so that no statement
// of the library's would find it by its ids. The file is recovered, which writes the row's values as blobs.
void SealedRows::noteText(const pages::Record& record, int columns) {
  for (int column = 0; column < columns; ++column) {
    text_ = text_ || record.values[column].kind == pages::Value::Kind::kText;
  }
}

// A row whose answer needs bytes that were not kept is left to its own reading.
void SealedRows::checkSeal(int64_t rowId, const pages::Record& record, const SealedBytes& data) {
  if (data.size <= QEB_STG_MAX_ENROLLMENT_DATA_SIZE) {
    const RowIds ids{record.values[2].bytes, record.values[1].bytes, record.values[0].bytes};
    bool other = false;
    bool told = false;
    if (const qebResult_t result = seal_.boundToOtherIds(log_, data, ids, other, told); result != QEB_RESULT_OK) {
      fail(result);
      return;
    }
    if (!told) return;
    otherIds_ = otherIds_ || other;
  }
  markChecked(rowId);
}

}  // namespace qebStg
