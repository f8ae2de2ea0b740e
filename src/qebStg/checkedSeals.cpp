// The seals that a check of the database weighs: each enrollment's, against the ids of its row.
#include "qebStg/checkedSeals.h"

#include <cinttypes>

#include "qebStg/keySet.h"
#include "qebStg/versionJudge.h"

namespace qebStg {
namespace {

// A column's bytes in place, or none for a null; only until the next step.
pal::Bytes columnBytes(const qebStorage_t& storage, int column) {
  const auto* bytes = static_cast<const uint8_t*>(gSqlite.columnBlob(storage.statement, column));
  return {bytes, bytes != nullptr ? static_cast<size_t>(gSqlite.columnBytes(storage.statement, column)) : 0};
}

// The seal of one row that the reading of the pages did not check, read through SQLite: data no larger than any
// enrollment's, which are read only after their length and kind. `otherIds` if they open under the keys and are bound
// to other ids than the row's; `text` where the record's header names text for a value. Not `fits` where the statement
// does not fit the schema, which is the statements' check's to name.
qebResult_t checkRowSeal(pal::Log& log, qebStorage_t& storage, const SealCheck& seal, int64_t rowId, bool& otherIds,
                         bool& text, bool& fits) {
  constexpr const char* kTag = "checkSeals";
  constexpr auto kLargest = static_cast<int32_t>(QEB_STG_MAX_ENROLLMENT_DATA_SIZE);
  Operation row{log, storage};
  // SQLite tells a blob's length from the record, but counts a text's characters, for which it reads the text; and
  // the library stores only blobs. The kinds come from the record's header alone.
  if (row.prepare(kTag, {"SELECT %s, %s, %s, CASE WHEN typeof(%s) = 'blob' AND length(%s) <= %d THEN %s END, 'text' IN "
                         "(typeof(%s), typeof(%s), typeof(%s), typeof(%s)) FROM %s WHERE rowid = %" PRId64,
                         kTuid, kEid, kSubId, kEData, kEData, kLargest, kEData, kTuid, kEid, kSubId, kEData,
                         kEnrollments, rowId}) != QEB_RESULT_OK) {
    fits = false;
    return fileRefuses(storage.lastCode) ? QEB_RESULT_OK : leftAsItIs(log, storage, storage.lastCode);
  }
  const int code = row.step();
  if (code == kSqliteDone) return QEB_RESULT_OK;  // gone since it was listed
  if (code != kSqliteRow) return leftAsItIs(log, storage, code);
  text = row.columnNumber(4) == 1;
  const RowIds ids{columnBytes(storage, 2), columnBytes(storage, 1), columnBytes(storage, 0)};
  return seal.boundToOtherIds(log, columnBytes(storage, 3), ids, otherIds);
}

// The rows that the reading of the pages left unchecked, by their ids.
qebResult_t uncheckedRows(pal::Log& log, qebStorage_t& storage, const SealedRows* checked, KeySet& rows, bool& fits) {
  Operation walk{log, storage};
  if (walk.prepare("checkSeals", {"SELECT rowid FROM %s", kEnrollments}) != QEB_RESULT_OK) {
    fits = false;
    return fileRefuses(storage.lastCode) ? QEB_RESULT_OK : leftAsItIs(log, storage, storage.lastCode);
  }
  int code = kSqliteRow;
  while ((code = walk.step()) == kSqliteRow) {
    const int64_t rowId = walk.columnNumber(0);
    if (checked != nullptr && checked->checked(rowId)) continue;
    if (rows.add(static_cast<uint64_t>(rowId)) != QEB_RESULT_OK) return log.outOfMemory();
  }
  return code == kSqliteDone ? QEB_RESULT_OK : leftAsItIs(log, storage, code);
}

// Where the schema names it, the enrollments' tree, and how many rows it holds as SQLite counts them from its smallest
// index, which leaves the table's own pages for the check to read; -1 where that cannot be told.
SealsOfTheCheck::Tree enrollmentsTree(pal::Log& log, qebStorage_t& storage) {
  Operation tree{log, storage};
  if (tree.prepare("checkSeals", {"SELECT (SELECT rootpage FROM sqlite_schema WHERE type = 'table' AND name = '%s'), "
                                  "(SELECT count(*) FROM %s)",
                                  kEnrollments, kEnrollments}) != QEB_RESULT_OK ||
      tree.step() != kSqliteRow) {
    return {};
  }
  const int64_t page = tree.columnNumber(0);
  return {page > 0 && page <= INT32_MAX ? static_cast<uint32_t>(page) : 0, tree.columnNumber(1)};
}

}  // namespace

SealsOfTheCheck::SealsOfTheCheck(pal::Log& log, qebStorage_t& storage, const FileState* state)
    : log_{log}, storage_{storage} {
  keysRead_ = seal_.load(log) == QEB_RESULT_OK;
  if (keysRead_ && seal_.hasKeys() && state != nullptr) tree_ = enrollmentsTree(log, storage);
  const uint32_t pageSize = state != nullptr ? fileHeader::statedPageSize(state->header) : 0;
  if (tree_.root == 0 || pageSize == 0 || state->size <= 0) return;
  const uint32_t reserved = state->header[fileHeader::kReservedBytes];
  rows_.emplace(seal_, tree_.root, pageSize, reserved, static_cast<uint64_t>(state->size) / pageSize);
  if (rows_->prepare(log) != QEB_RESULT_OK) rows_.reset();
}

qebResult_t SealsOfTheCheck::finish(Verdict& verdict, bool& looked) {
  looked = keysRead_;
  if (!keysRead_ || !seal_.hasKeys()) return QEB_RESULT_OK;
  bool otherIds = false;
  bool text = false;
  const SealedRows* checked = nullptr;
  if (rows_) {
    QEB_CHECK(rows_->failure());
    otherIds = rows_->foundOtherIds();
    text = rows_->foundText();
    rows_->seal();
    checked = &*rows_;
  }
  KeySet unchecked;
  bool fits = true;
  if (!otherIds && !allChecked(checked)) QEB_CHECK(uncheckedRows(log_, storage_, checked, unchecked, fits));
  unchecked.seal();
  for (uint32_t n = 0; !otherIds && fits && n < unchecked.size(); ++n) {
    bool textHere = false;
    QEB_CHECK(checkRowSeal(log_, storage_, seal_, static_cast<int64_t>(unchecked.at(n)), otherIds, textHere, fits));
    text = text || textHere;
  }
  looked = fits;
  if (otherIds) {
    log_.error("An enrollment of %s holds other ids than those that its data were sealed for: it is recovered.\n",
               storage_.path);
  } else if (text) {
    // The library writes blobs only: text is a header that damage changed, and SQLite finds no such row by its ids.
    log_.error(
        "The header of an enrollment of %s names text for a value that the library wrote as a blob: it is "
        "recovered.\n",
        storage_.path);
  }
  if (otherIds || text) verdict = Verdict::kDamaged;
  return QEB_RESULT_OK;
}

// Whether the reading checked as many rows as the table holds, counted in the same transaction. Each row that it
// checked was a different one of the table's tree, so then it checked them all.
bool SealsOfTheCheck::allChecked(const SealedRows* checked) const {
  return checked != nullptr && tree_.rows >= 0 && static_cast<uint64_t>(tree_.rows) == checked->rowsChecked();
}

}  // namespace qebStg
