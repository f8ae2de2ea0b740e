// Recovering a damaged database file.
//
// What still reads of the damaged file is carried into a new database, built beside it under a name of its own. Only
// when that is whole and durable does the damaged file get a second name, which keeps it, and the new database take
// the first, in one rename. A kill at any moment therefore leaves at the database's name either the damaged file,
// which the next open recovers again from the start, or the whole new database. The caller holds the database's lock.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <string_view>

#include "qebStg/besideFiles.h"
#include "qebStg/fileImage.h"
#include "qebStg/keySet.h"
#include "qebStg/pageScan.h"
#include "qebStg/sealCheck.h"
#include "qebStg/storage.h"

namespace qebStg {

namespace {

constexpr const char* kTag = "salvage";

// --- Carrying the rows ---

qebResult_t cannotCarry(pal::Log& log, int code) {
  return log.error(failureOf(code),
                   "The recovery cannot go on, and leaves the damaged file in place. SQLite Error = %d%s\n", code,
                   wordsFor(code));
}

constexpr int64_t kVersionPropertyId = 1;  // the new file has a version of its own

// Runs a statement that yields no row, and gives SQLite's answer; a failed prepare or bind answers too.
int run(pal::Log& log, qebStorage_t& storage, const Sql& sql, std::initializer_list<Binding> values = {}) {
  Operation operation{log, storage};
  if (operation.prepare(kTag, sql, values) != QEB_RESULT_OK) return storage.lastCode;
  return operation.step();
}

qebBlobData_s blobOf(const pages::Value& value) {
  return value.kind == pages::Value::Kind::kNull ? qebBlobData_s{} : pal::blobOf(value.bytes);
}

// Hands `action` the statement that inserts the row into the table, the one that counts the rows like it carried
// already, the row's values for both, the one that counts the rows of its key with a higher row id, and the key's
// values for that. Row ids are kept, so that the rows come back in their order, but for the common properties, which
// make way for the new file's version; an id is the same user whatever its row id.
template <typename Action>
qebResult_t withStatements(uint8_t table, const FoundRow& row, Action&& action) {
  const pages::Value* value = row.record->values;
  const int64_t id = row.rowId;
  switch (table) {
    case kInternalEidsIndex:
      return action(Sql{"INSERT OR IGNORE INTO main.%s (%s) VALUES (?)", kInternalEids, kEid},
                    Sql{"SELECT COUNT(*) FROM main.%s WHERE %s = ?", kInternalEids, kEid}, {{blobOf(value[0]), "EID"}},
                    Sql{"SELECT COUNT(*) FROM main.%s WHERE %s = ? AND rowid > %" PRId64, kInternalEids, kEid, id},
                    {{blobOf(value[0]), "EID"}});
    case kEnrollmentsIndex:
      return action(Sql{"INSERT INTO main.%s (rowid, %s, %s, %s, %s) VALUES (%" PRId64 ", ?, ?, ?, ?)", kEnrollments,
                        kTuid, kEid, kSubId, kEData, id},
                    Sql{"SELECT COUNT(*) FROM main.%s WHERE %s = ? AND %s = ? AND %s IS ? AND %s = ?", kEnrollments,
                        kTuid, kEid, kSubId, kEData},
                    {{blobOf(value[0]), "TUID"},
                     {blobOf(value[1]), "EID"},
                     {blobOf(value[2]), "SUBID"},
                     {blobOf(value[3]), "EDATA"}},
                    Sql{"SELECT COUNT(*) FROM main.%s WHERE %s = ? AND rowid > %" PRId64, kEnrollments, kTuid, id},
                    {{blobOf(value[0]), "TUID"}});
    case kEnrollmentPropertiesIndex:
    case kTemplatePropertiesIndex: {
      const bool ofUser = table == kEnrollmentPropertiesIndex;
      const Name name = ofUser ? kEnrollmentProperties : kTemplateProperties;
      const Name owner = ofUser ? kEid : kTuid;
      return action(Sql{"INSERT INTO main.%s (rowid, %s, %s, %s) VALUES (%" PRId64 ", ?, %" PRId64 ", ?)", name, owner,
                        kPropId, kPropData, id, value[1].integer},
                    Sql{"SELECT COUNT(*) FROM main.%s WHERE %s = ? AND %s = %" PRId64 " AND %s IS ?", name, owner,
                        kPropId, value[1].integer, kPropData},
                    {{blobOf(value[0]), "owner"}, {blobOf(value[2]), "PROPDATA"}},
                    Sql{"SELECT COUNT(*) FROM main.%s WHERE %s = ? AND %s = %" PRId64 " AND rowid > %" PRId64, name,
                        owner, kPropId, value[1].integer, id},
                    {{blobOf(value[0]), "owner"}});
    }
    default:
      // The new file numbers these rows itself, so that no copy can be told older by its row id.
      return action(Sql{"INSERT INTO main.%s (%s, %s) VALUES (%" PRId64 ", ?)", kCommonProperties, kPropId, kPropData,
                        value[0].integer},
                    Sql{"SELECT COUNT(*) FROM main.%s WHERE %s = %" PRId64 " AND %s IS ?", kCommonProperties, kPropId,
                        value[0].integer, kPropData},
                    {{blobOf(value[1]), "PROPDATA"}}, Sql{"SELECT 0"}, {});
  }
}

// Ids, copied: the file's rows come and go while they are read. Each is kept once, after seal().
class IdList {
 public:
  qebResult_t add(pal::Bytes id) {
    if (used_ + id.size() > bytes_.size()) {
      pal::Buffer<> larger;
      QEB_CHECK(larger.allocate(std::max<uint64_t>(kFirstBytes, (used_ + id.size()) * 2)));
      std::ranges::copy(bytes_.span().first(used_), larger.begin());
      bytes_ = std::move(larger);
    }
    QEB_CHECK(roomForOne(entries_, count_));
    std::ranges::copy(id, bytes_.begin() + used_);
    entries_[count_++] = {used_, static_cast<uint32_t>(id.size())};
    used_ += id.size();
    return QEB_RESULT_OK;
  }
  // Drops the copies of an id, however many rows held it.
  void seal() {
    const auto bytesOf = [&](const Entry& entry) { return pal::Bytes{bytes_.begin() + entry.at, entry.size}; };
    Entry* const first = entries_.begin();
    Entry* const last = first + count_;
    std::sort(first, last, [&](const Entry& a, const Entry& b) {
      return std::ranges::lexicographical_compare(bytesOf(a), bytesOf(b));
    });
    const Entry* const end = std::unique(
        first, last, [&](const Entry& a, const Entry& b) { return std::ranges::equal(bytesOf(a), bytesOf(b)); });
    count_ = static_cast<uint32_t>(end - first);
  }
  uint32_t size() const { return count_; }
  pal::Bytes operator[](uint32_t index) const {
    const Entry& entry = entries_[index];
    return {bytes_.begin() + entry.at, entry.size};
  }

 private:
  static constexpr uint64_t kFirstBytes = 1024;
  struct Entry {
    uint64_t at;
    uint32_t size;
  };
  pal::Buffer<> bytes_;
  pal::Buffer<Entry> entries_;
  uint64_t used_ = 0;
  uint32_t count_ = 0;
};

// The ids that the file holds: those of its enrollments and their properties, and of the users that the users' tree
// or its properties' reach (rows of a user's shape that only their shape found may be any rows, and as many as a page
// holds). Where damage changed a row's ids, its seal chooses among these the ones that it was made for.
class HeldIds final : public RowSink {
 public:
  qebResult_t take(const FoundRow& row) override {
    const pages::Value* value = row.record->values;
    const auto add = [](IdList& list, const pages::Value& id) {
      return id.kind == pages::Value::Kind::kBlob || id.kind == pages::Value::Kind::kText ? list.add(id.bytes)
                                                                                          : QEB_RESULT_OK;
    };
    const auto holds = [&](int table) { return (row.tables & tableBit(table)) != 0; };
    if (holds(kEnrollmentsIndex)) {
      QEB_CHECK(add(templates, value[0]));
      QEB_CHECK(add(users, value[1]));
      QEB_CHECK(add(fingers, value[2]));
    }
    if (holds(kTemplatePropertiesIndex)) QEB_CHECK(add(templates, value[0]));
    if (!row.certain) return QEB_RESULT_OK;
    if (holds(kInternalEidsIndex) || holds(kEnrollmentPropertiesIndex)) QEB_CHECK(add(users, value[0]));
    return QEB_RESULT_OK;
  }
  void seal() {
    for (IdList* list : {&templates, &users, &fingers}) list->seal();
  }

  IdList templates;
  IdList users;
  IdList fingers;
};

struct Tally {
  int carried = 0;  // rows carried; of the users, the rows found of those whom an enrollment brought
  int byShape = 0;  // of those carried, the rows that only their shape placed
  int lost = 0;     // rows that read whole but could not be carried: unsealed, without an owner, or in conflict
  int older = 0;    // rows found by shape of which a copy of a higher row id was carried
  int renamed = 0;  // enrollments carried under other ids of the file's, for which their data were sealed
};

// Puts each row found into the new database. Only a failure of the new database stops it; a row that it refuses is
// lost. A user lives only as long as it has enrollments, and the enrollments bring their users: a user's row is only
// noted, so that rows of the users' shape that no enrollment names, however many, write nothing.
class Carrier final : public RowSink {
 public:
  Carrier(pal::Log& log, qebStorage_t& storage, const SealCheck& seal, const PageScan& scan, const HeldIds& held)
      : log_{log}, storage_{storage}, seal_{seal}, scan_{scan}, held_{held} {}

  qebResult_t take(const FoundRow& row) override {
    uint8_t table = static_cast<uint8_t>(__builtin_ctz(row.tables));
    if ((row.tables & (row.tables - 1)) != 0) QEB_CHECK(placeProperty(row, table));
    if (table == kTableCount) {
      ++unplaced_;
      return QEB_RESULT_OK;
    }
    const pages::Value* value = row.record->values;
    if (table == kInternalEidsIndex) return noteUser(row);
    if (table == kCommonPropertiesIndex && value[0].integer == kVersionPropertyId) return QEB_RESULT_OK;
    if (table == kEnrollmentsIndex) {
      // Data that this device did not seal for the row would fail every match as tampered; lost, the finger can be
      // enrolled again.
      pages::Record sealed = *row.record;
      bool sound = row.certain && row.ownerKnown;
      if (seal_.hasKeys()) QEB_CHECK(sealedIds(row.rowId, sealed, sound));
      if (!sound) {
        ++tallies[table].lost;
        return QEB_RESULT_OK;
      }
      // The enrollment names its user, who so outlives a damaged page of the users' table.
      const int code = run(log_, storage_, {"INSERT OR IGNORE INTO main.%s (%s) VALUES (?)", kInternalEids, kEid},
                           {{blobOf(sealed.values[1]), "EID"}});
      if (code != kSqliteDone) return cannotCarry(log_, code);
      FoundRow carried = row;
      carried.record = &sealed;
      return carry(table, carried);
    }
    return carry(table, row);
  }

  // Counts the users' rows carried: those of the users that the new file holds, all brought by their enrollments. Gives
  // the users whose rows their tree reached but whom no enrollment brought, and apart from them the rows that only
  // their shape found and that no enrollment names: those may be any rows of the users' shape, and lost nothing.
  qebResult_t countUsers(int& lost, int& unnamed) {
    usersFound_.seal();
    usersReached_.seal();
    Tally& tally = tallies[kInternalEidsIndex];
    Operation users{log_, storage_};
    if (users.prepare(kTag, {"SELECT %s FROM main.%s", kEid, kInternalEids}) != QEB_RESULT_OK) {
      return cannotCarry(log_, storage_.lastCode);
    }
    pal::Buffer<> eid;
    int code = kSqliteRow;
    while ((code = users.step()) == kSqliteRow) {
      QEB_CHECK(users.copyColumn(0, eid));
      const pages::Value value{.kind = pages::Value::Kind::kBlob, .bytes = eid.span()};
      const uint64_t user = digestOf({&value, 1}, kNoRowId);
      if (!usersFound_.contains(user)) continue;
      ++tally.carried;
      if (!usersReached_.contains(user)) ++tally.byShape;
    }
    if (code != kSqliteDone) return cannotCarry(log_, code);
    const auto reached = static_cast<int>(usersReached_.distinct());
    lost = reached - (tally.carried - tally.byShape);
    unnamed = static_cast<int>(usersFound_.distinct()) - reached - tally.byShape;
    return QEB_RESULT_OK;
  }

  Tally tallies[kTableCount];
  int unplaced() const { return unplaced_; }

 private:
  qebResult_t noteUser(const FoundRow& row) {
    const uint64_t user = digestOf({row.record->values, 1}, kNoRowId);
    if (usersFound_.add(user) != QEB_RESULT_OK || (row.certain && usersReached_.add(user) != QEB_RESULT_OK)) {
      return log_.outOfMemory();
    }
    return QEB_RESULT_OK;
  }

  // Finds the ids for which an enrollment's data were sealed: the row's own, or else those among the ids that the file
  // holds where damage changed the row's own, the template ids that the index lists with its row id first. The
  // template's properties name it by its true id, and so come along. Not `sound` where none fits.
  qebResult_t sealedIds(int64_t rowId, pages::Record& record, bool& sound) {
    pages::Value* value = record.values;
    sound = false;
    pal::Secret<PAL_SHA256_SIZE> bound;
    bool found = false;
    QEB_CHECK(seal_.boundData(log_, value[3].bytes, bound, found));
    if (!found) return QEB_RESULT_OK;
    const RowIds own{.subId = value[2].bytes, .userId = value[1].bytes, .templateId = value[0].bytes};
    QEB_CHECK(fits(own, bound, sound));
    if (sound) return QEB_RESULT_OK;
    const auto tryTemplate = [&](pal::Bytes templateId, bool& stop) {
      RowIds ids = own;
      QEB_CHECK(findOwnerOf(templateId, bound, ids, sound));
      if (!sound) return QEB_RESULT_OK;
      value[0].bytes = templateId;
      value[1].bytes = ids.userId;
      value[2].bytes = ids.subId;
      ++tallies[kEnrollmentsIndex].renamed;
      stop = true;
      return QEB_RESULT_OK;
    };
    QEB_CHECK(scan_.visitIndexedTemplateIds(rowId, tryTemplate));
    bool stop = sound;
    for (uint32_t n = 0; n < held_.templates.size() && !stop; ++n) QEB_CHECK(tryTemplate(held_.templates[n], stop));
    return QEB_RESULT_OK;
  }

  // The user and finger among the file's, the row's own first, for which data of that template id were sealed. The
  // ids that fit are left in `ids`.
  qebResult_t findOwnerOf(pal::Bytes templateId, pal::Bytes bound, RowIds& ids, bool& sound) const {
    const auto tryUser = [&](pal::Bytes userId) {
      QEB_CHECK(fits({ids.subId, userId, templateId}, bound, sound));
      for (uint32_t n = 0; n < held_.fingers.size() && !sound; ++n) {
        QEB_CHECK(fits({held_.fingers[n], userId, templateId}, bound, sound));
        if (sound) ids.subId = held_.fingers[n];
      }
      if (sound) ids.userId = userId;
      return QEB_RESULT_OK;
    };
    QEB_CHECK(tryUser(ids.userId));
    for (uint32_t n = 0; n < held_.users.size() && !sound; ++n) QEB_CHECK(tryUser(held_.users[n]));
    return QEB_RESULT_OK;
  }

  qebResult_t fits(const RowIds& ids, pal::Bytes bound, bool& sound) const {
    pal::Secret<PAL_SHA256_SIZE> expected;
    if (boundDataOf(ids, expected) != QEB_RESULT_OK) return log_.outOfMemory();
    sound = pal::equalInConstantTime(bound, expected);
    return QEB_RESULT_OK;
  }

  // A property found by its shape alone belongs to the one kind of owner that has been carried.
  qebResult_t placeProperty(const FoundRow& row, uint8_t& table) {
    const std::initializer_list<Binding> owner = {{blobOf(row.record->values[0]), "owner"}};
    int users = 0;
    int templates = 0;
    if (Operation operation{log_, storage_};
        operation.count(kTag, {"SELECT COUNT(*) FROM main.%s WHERE %s = ?", kInternalEids, kEid}, owner, users) !=
        QEB_RESULT_OK) {
      return cannotCarry(log_, storage_.lastCode);
    }
    if (Operation operation{log_, storage_};
        operation.count(kTag, {"SELECT COUNT(*) FROM main.%s WHERE %s = ?", kEnrollments, kTuid}, owner, templates) !=
        QEB_RESULT_OK) {
      return cannotCarry(log_, storage_.lastCode);
    }
    const bool user = users != 0 && (row.tables & tableBit(kEnrollmentPropertiesIndex)) != 0;
    const bool tuid = templates != 0 && (row.tables & tableBit(kTemplatePropertiesIndex)) != 0;
    table = user == tuid ? kTableCount : user ? kEnrollmentPropertiesIndex : kTemplatePropertiesIndex;
    return QEB_RESULT_OK;
  }

  // A row that its key's row holds already was found twice, and is carried once. A row found by shape whose key a row
  // of a higher row id holds is the older copy of a row that was changed, removed and added again, or moved.
  qebResult_t carry(uint8_t table, const FoundRow& row) {
    Tally& tally = tallies[table];
    return withStatements(
        table, row,
        [&](const Sql& insert, const Sql& same, std::initializer_list<Binding> values, const Sql& newer,
            std::initializer_list<Binding> key) {
          const int code = run(log_, storage_, insert, values);
          if (code == kSqliteDone) {
            const int changes = gSqlite.changes(storage_.db);  // none for a user carried already
            tally.carried += changes;
            if (!row.certain) tally.byShape += changes;
            return QEB_RESULT_OK;
          }
          if (code != kSqliteConstraint && code != kSqliteTooBig && code != kSqliteMismatch) {
            return cannotCarry(log_, code);
          }
          int found = 0;
          if (Operation operation{log_, storage_}; operation.count(kTag, same, values, found) != QEB_RESULT_OK) {
            return cannotCarry(log_, storage_.lastCode);
          }
          if (found != 0) return QEB_RESULT_OK;
          int newerCopies = 0;
          if (Operation operation{log_, storage_};
              !row.certain && operation.count(kTag, newer, key, newerCopies) != QEB_RESULT_OK) {
            return cannotCarry(log_, storage_.lastCode);
          }
          ++(newerCopies != 0 ? tally.older : tally.lost);
          return QEB_RESULT_OK;
        });
  }

  pal::Log& log_;
  qebStorage_t& storage_;
  const SealCheck& seal_;
  const PageScan& scan_;
  const HeldIds& held_;
  int unplaced_ = 0;
  KeySet usersFound_;    // of the users' rows found, by their ids
  KeySet usersReached_;  // of those, the rows that the users' tree reached
};

constexpr Name kTableNames[kTableCount] = {kInternalEids, kEnrollments, kEnrollmentProperties, kTemplateProperties,
                                           kCommonProperties};

// The counts are the rows that were found, whole or not; a damaged page may hide more, of a number that nobody knows.
// Without a schema every table may have more, which is said once.
void logTallies(pal::Log& log, const Carrier& carrier, const ScanCounts& counts) {
  const char* more = counts.schemaRead ? ", and more may lie behind damaged pages"
                                       : " (the schema does not read), and more may lie behind damaged pages";
  bool said = false;
  for (uint8_t table = 0; table < kTableCount; ++table) {
    const Tally& tally = carrier.tallies[table];
    const char* name = kTableNames[table].text;
    const int lost = tally.lost + counts.lost[table];
    const bool hidden = counts.incomplete[table];
    if (tally.renamed != 0) {
      log.error(
          "%s: %d rows hold ids that their data were not sealed with, and were carried under those of the file's that "
          "their seal verifies, with their properties.\n",
          name, tally.renamed);
    }
    if (tally.older != 0) {
      log.warn("%s: %d rows were found in two copies, and the copy of the higher row id was kept.\n", name,
               tally.older);
    }
    if (counts.unvouched[table] != 0) {
      log.warn(
          "%s: %d rows that read whole were left out, as nothing in the file vouches for them: rows that were "
          "removed, or whose ids damage changed.\n",
          name, counts.unvouched[table]);
    }
    if (lost == 0 && tally.carried == 0 && !(hidden && counts.schemaRead)) continue;
    said = said || lost != 0 || tally.carried != 0;
    const int reached = tally.carried - tally.byShape;
    // A row that only its shape placed lay where its tree no longer led.
    if (lost != 0 || hidden || tally.byShape != 0) {
      log.error("%s: %d rows carried over, %d reached through its tree and %d found by their shape; %d lost%s.\n", name,
                tally.carried, reached, tally.byShape, lost, hidden ? more : "");
    } else {
      log.status("%s: %d rows carried over.\n", name, tally.carried);
    }
  }
  if (!counts.schemaRead && !said) log.error("The schema does not read, and no row was found without it.\n");
  if (const int lost = counts.lost[kTableCount] + carrier.unplaced(); lost != 0) {
    log.error("%d rows on pages that no table reaches could not be carried.\n", lost);
  }
  if (counts.sharedChains != 0) {
    log.error(
        "%u overflow chains are claimed by more than one row, a second reference to their pages: each is read only "
        "for the row that its index names, and the other rows are lost.\n",
        counts.sharedChains);
  }
}

// In one transaction: the draft needs no statement of its own to stand alone, and a failure throws it all away.
qebResult_t carryRows(pal::Log& log, qebStorage_t& storage, PageScan& scan, const SealCheck& seal, const HeldIds& held,
                      int& enrollmentsFound) {
  Carrier carrier{log, storage, seal, scan, held};
  Transaction transaction{log, storage};
  QEB_CHECK(transaction.begin());
  QEB_CHECK(scan.deliver(carrier));
  // An id lives only as long as it has enrollments, and without one it could not be removed: the user of an enrollment
  // that could not be carried goes.
  {
    Operation orphans{log, storage};
    QEB_CHECK(orphans.execute(kTag, {"DELETE FROM main.%s WHERE %s NOT IN (SELECT %s FROM main.%s)", kInternalEids,
                                     kEid, kEid, kEnrollments}));
  }
  int idsLost = 0;
  int unnamed = 0;
  QEB_CHECK(carrier.countUsers(idsLost, unnamed));
  const Tally& enrollments = carrier.tallies[kEnrollmentsIndex];
  enrollmentsFound = enrollments.carried + enrollments.lost + enrollments.older + scan.counts().lost[kEnrollmentsIndex];
  logTallies(log, carrier, scan.counts());
  if (idsLost != 0) log.error("%d users lost every enrollment, and their properties with them.\n", idsLost);
  if (unnamed != 0) {
    log.warn("%s: %d rows found by their shape were left out, as no enrollment names them.\n", kInternalEids.text,
             unnamed);
  }
  return transaction.commit();
}

// --- The new database ---

// The recovery's own connection, to the new database.
struct Draft {
  qebStorage_t storage;
  ~Draft() {
    if (storage.db == nullptr) return;
    if (storage.statement != nullptr) gSqlite.finalize(storage.statement);
    gSqlite.close(storage.db);
  }
};

// Builds the new database in the file `draft`. It needs no journal on disk and no sync for each row, since a kill
// leaves a draft that the next recovery throws away; it is made durable once, whole. The damaged file is read once,
// without SQLite, which would stop at the first damaged page of a tree.
qebResult_t buildDraft(pal::Log& log, const char* path, const FilePath& draftPath, int& enrollmentsFound) {
  FileImage image;
  QEB_CHECK(image.load(log, path));
  PageScan scan;
  QEB_CHECK(scan.prepare(log, image));
  // A page that the flash would not give may hold whole rows: nothing is carried without them, and the file stays in
  // place for a start that reads it.
  if (const uint32_t unreadable = scan.counts().unreadablePages; unreadable != 0) {
    return log.error(kFailure, "%u pages of %s would not read: it cannot be looked at now, and stays in place.\n",
                     unreadable, path);
  }
  SealCheck seal;
  QEB_CHECK(seal.load(log));
  HeldIds held;
  {
    PageScan survey;
    QEB_CHECK(survey.prepare(log, image));
    if (survey.deliver(held) != QEB_RESULT_OK) return log.outOfMemory();
    held.seal();
  }

  Draft draft;
  std::ranges::copy(std::string_view{draftPath.text}, draft.storage.path);
  QEB_CHECK(connect(log, draft.storage));
  for (const char* setting : {"PRAGMA journal_mode = MEMORY", "PRAGMA synchronous = OFF"}) {
    if (const int code = run(log, draft.storage, {setting}); code != kSqliteRow && code != kSqliteDone) {
      return cannotCarry(log, code);
    }
  }
  QEB_CHECK(prepareSchema(log, draft.storage, true));
  QEB_CHECK(carryRows(log, draft.storage, scan, seal, held, enrollmentsFound));
  QEB_CHECK(disconnect(log, draft.storage));
  if (pal::syncFile(draftPath.text) != 0) {
    return log.error(kFailure, "Failed to make %s durable (%s)\n", draftPath.text, pal::systemError());
  }
  return QEB_RESULT_OK;
}

qebResult_t swapIn(pal::Log& log, const char* path, const FilePath& draft) {
  if (palFileRename(draft.text, path) != 0) {
    return log.error(kFailure, "Failed to put %s in place (%s)\n", draft.text, pal::systemError());
  }
  if (pal::syncFolderOf(path) != 0) log.warn("Failed to sync the folder of %s (%s)\n", path, pal::systemError());
  return QEB_RESULT_OK;
}

// The enrollments that SQLite reads in a file whose schema is not exactly this version's, or -1 where it is, or where
// SQLite does not read them: a recovery reads rows of this version's shape alone, and one that finds fewer than that
// would carry a file of another version away. Where that cannot be told now, for memory or a read that failed, the
// recovery goes on as it would for any damaged file.
void enrollmentsOfAnotherShape(pal::Log& log, const char* path, int& rows) {
  rows = -1;
  Draft file;  // a connection of its own, closed on every path
  std::ranges::copy(std::string_view{path}, file.storage.path);
  bool exact = true;
  if (connect(log, file.storage) != QEB_RESULT_OK || schemaIsExactlyOurs(log, file.storage, exact) != QEB_RESULT_OK ||
      exact) {
    return;
  }
  Operation count{log, file.storage};
  if (count.count(kTag, {"SELECT count(*) FROM %s", kEnrollments}, {}, rows) != QEB_RESULT_OK) rows = -1;
}

}  // namespace

qebResult_t recoverDamagedFile(const char* path, bool& otherVersion) {
  pal::Log log{kSystemStorage};
  otherVersion = false;
  int held = -1;
  enrollmentsOfAnotherShape(log, path, held);
  // This recovery starts again from the damaged file.
  FilePath draft;
  QEB_CHECK(nameDraft(log, path, draft));
  pal::ScopeExit dropDraft{[&] { removeIfPresent(log, draft); }};

  int found = 0;
  QEB_CHECK(buildDraft(log, path, draft, found));
  if (held > found) {
    log.error(
        "%s holds %d enrollments that SQLite reads, in tables that are not this version's, and the recovery found "
        "only %d of them: the file is of another version, and is not recovered.\n",
        path, held, found);
    otherVersion = true;
    {
      Draft file;
      std::ranges::copy(std::string_view{path}, file.storage.path);
      QEB_CHECK(connect(log, file.storage));
      QEB_CHECK(proveKeysBeforeSettingAside(log, file.storage));
    }
    return keepIncompatibleFile(path);
  }
  FilePath kept;
  QEB_CHECK(keepDamagedFile(log, path, kept));
  QEB_CHECK(swapIn(log, path, draft));
  dropDraft.dismiss();
  log.error("The database is damaged: kept as %s, and what still reads of it carried into a new one.\n", kept.text);
  removeOldCopies(log, path);
  return QEB_RESULT_OK;
}

}  // namespace qebStg
