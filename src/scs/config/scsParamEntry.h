// What the builders of GET_PRINT parameters make their entries with.
#pragma once

#include "pal/os/palBytes.h"
#include "pal/os/palOwners.h"
#include "scs/config/scsGetPrintParams.h"
#include "scs/protocol/scsGetPrint.h"

namespace scs {

// Writes the head of a record; its data follow.
inline pal::ByteWriter& beginRecord(pal::ByteWriter& out, uint32_t id, uint32_t dataLength) {
  return out.u16(id).u16(dataLength);
}

using pal::roundUpToWord;

// Answers a blob that is too short with the size it needs.
inline qebResult_t requireRoom(qebBlobData_s& blob, uint32_t size) {
  if (pal::bytesOf(blob).size() >= size) return QEB_RESULT_OK;
  blob.length = size;
  return QEB_RESULT_GEN_BUFFER_TOO_SMALL;
}

// An entry that is being filled. Unless it is appended, it is freed.
class ParamEntry {
 public:
  // Makes the entry, of `length` zeros.
  [[nodiscard]] qebResult_t create(uint32_t length) {
    return scsCreateGetprintParamEntry(nullptr, length, entry_.out());
  }

  pal::MutableBytes bytes() const { return {entry_->pData, entry_->length}; }
  void appendTo(scsGetPrintCmd_t& command) { command.params.append(entry_.release()); }

 private:
  pal::Owned<scsGetPrintParam_t> entry_;
};

// Appends an entry of one record, whose zeroed data `fill` receives.
qebResult_t appendRecord(scsGetPrintCmd_t& command, uint32_t id, uint32_t dataLength, auto fill) {
  ParamEntry entry;
  QEB_CHECK(entry.create(kFwParamHeaderSize + dataLength));
  pal::ByteWriter out{entry.bytes()};
  fill(beginRecord(out, id, dataLength).reserve(dataLength));
  entry.appendTo(command);
  return QEB_RESULT_OK;
}

inline qebResult_t appendEmptyRecord(scsGetPrintCmd_t& command, uint32_t id) {
  return appendRecord(command, id, 0, [](pal::MutableBytes) {});
}

// Appends an entry that takes a buffer of whole records over.
qebResult_t appendRecords(scsGetPrintCmd_t& command, pal::Buffer<> records);

}  // namespace scs
