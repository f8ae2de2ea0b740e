// The seals of the enrollments, checked in the reading that the check of every page makes anyway: as SQLite's check
// reads the enrollments' tree, each row is put together from the pages that it reads, and its seal checked, so that
// the file is read once. A row whose pages that reading does not give whole is left to a reading of its own.
#pragma once

#include "pal/debug/palTrace.h"
#include "pal/os/palBytes.h"
#include "pal/os/palOwners.h"
#include "qebStg/keySet.h"
#include "qebStg/pageFormat.h"
#include "qebStg/sealCheck.h"
#include "qebStg/storage.h"
#include "qebStg/vfs.h"

namespace qebStg {

class SealedRows final : public PageWatcher {
 public:
  // `root` is the enrollments' tree; `pageSize` and `reserved` are the file's, from its header.
  SealedRows(const SealCheck& seal, uint32_t root, uint32_t pageSize, uint32_t reserved, uint64_t pages);

  qebResult_t prepare(pal::Log& log);
  void page(uint32_t number, pal::Bytes bytes) override;

  // After the reading: QEB_RESULT_OK, or the failure that kept a seal from being checked (memory, the cipher).
  qebResult_t failure() const { return failure_; }
  // Whether a row of the reading was sealed for other ids than its own.
  bool foundOtherIds() const { return otherIds_; }
  // Whether the header of a row of the reading names text for a value, which the library never writes.
  bool foundText() const { return text_; }
  // Makes the rows checked searchable; then, whether that row's seal was checked.
  void seal() { checked_.seal(); }
  bool checked(int64_t rowId) const { return checked_.contains(static_cast<uint64_t>(rowId)); }
  uint32_t rowsChecked() const { return rowsChecked_; }

 private:
  struct Gathering {
    int64_t rowId = 0;
    uint32_t nextPage = 0;  // 0 when none is being gathered
    pal::Buffer<> kept;     // the payload's bytes before headEnd, then those from tailStart on
    uint64_t filled = 0;
    uint64_t total = 0;
    uint64_t headEnd = 0;
    uint64_t tailStart = 0;
  };

  void treePage(uint32_t number, pal::Bytes bytes);
  void leafCell(pal::Bytes page, uint32_t offset);
  void passOverLargeData(const pages::LeafCell& cell);
  void overflowPage(pal::Bytes bytes);
  void markChecked(int64_t rowId);
  void checkRow(int64_t rowId, pal::Bytes payload);
  void checkKeptRow();
  void checkSeal(int64_t rowId, const pages::Record& record, const SealedBytes& data);
  void noteText(const pages::Record& record, int columns);
  bool readAlready(int64_t rowId) const { return anyChecked_ && rowId >= lowest_ && rowId <= highest_; }
  void fail(qebResult_t result) {
    if (failure_ == QEB_RESULT_OK) failure_ = result;
  }

  const SealCheck& seal_;
  pal::Log log_{kSystemStorage};
  uint32_t root_;
  uint32_t pageSize_;
  uint32_t usable_;
  uint64_t pages_;
  pal::Buffer<uint8_t> inTree_;  // by page number
  Gathering gathering_;
  KeySet checked_;
  // The check reads the tree in the order of its row ids, from the last; a row within those checked is one that a
  // later step of the check reads again.
  bool anyChecked_ = false;
  int64_t lowest_ = 0;
  int64_t highest_ = 0;
  uint32_t rowsChecked_ = 0;
  bool otherIds_ = false;
  bool text_ = false;
  qebResult_t failure_ = QEB_RESULT_OK;
};

}  // namespace qebStg
