// The seals that a check of the database weighs: each enrollment's, against the ids of its row.
#pragma once

#include <optional>

#include "pal/debug/palTrace.h"
#include "qebStg/sealCheck.h"
#include "qebStg/sealedRows.h"
#include "qebStg/storage.h"
#include "qebStg/versionJudge.h"
#include "qebStg/vfs.h"

namespace qebStg {

// No index covers a row's user or finger, so damage to them passes SQLite's check, and the row would be listed and
// removed as another user's or finger. Its seal tells: data that open under the device's keys, bound to other ids than
// their row's, are that row's ids damaged, and the file is recovered, which gives the row the ids of the file's that
// its seal verifies. Data that do not open are no proof of anything here: the match names them. Each row is checked
// in the check's own reading of the pages where that gives it whole, and through SQLite where not. `looked` is false
// if the keys could not be read, which leaves the seals unchecked.
class SealsOfTheCheck {
 public:
  SealsOfTheCheck(pal::Log& log, qebStorage_t& storage, const FileState* state);

  // The watcher for the check's reading, if the pages can be followed.
  PageWatcher* watcher() { return rows_ ? &*rows_ : nullptr; }

  // After the reading: `verdict` becomes damaged where a row's seal names other ids or its header names text.
  qebResult_t finish(Verdict& verdict, bool& looked);

  // The enrollments' tree and its rows, as the schema and SQLite give them.
  struct Tree {
    uint32_t root = 0;
    int64_t rows = -1;
  };

 private:
  // Whether the reading checked as many rows as the table holds, counted in the same transaction. Each row that it
  // checked was a different one of the table's tree, so then it checked them all.
  bool allChecked(const SealedRows* checked) const;

  pal::Log& log_;
  qebStorage_t& storage_;
  SealCheck seal_;
  bool keysRead_ = false;
  Tree tree_;
  std::optional<SealedRows> rows_;
};

}  // namespace qebStg
