// One blob in one file that only its owner may read. The name and the reserved words of these calls are not used.
#pragma once

#include <jox/qebTypes.h>

#include "pal/os/palBytes.h"

// There is nothing to prepare.
JOX_API qebResult_t palSecureStorageInit();

// Replaces the stored blob. After a failure, or a kill, the old one is still there.
JOX_API qebResult_t palSecureStoragePut(const char* name, const qebBlobData_s* pBlob, uint32_t reserved1,
                                        uint32_t reserved2);

// Reads as much of the stored blob as fits, and sets the length. An absent or empty file is a failure.
JOX_API qebResult_t palSecureStorageGet(const char* name, qebBlobData_s* pBlob, uint32_t reserved1, uint32_t reserved2);

// Deletes the file, its drafts and the copies kept aside of it; succeeds only if all are gone afterwards.
JOX_API qebResult_t palSecureStorageRemove();

namespace pal {

class Log;

// Stores the blob unless the file is there already, whole or not: of two writers at once, in two processes, the first
// one's blob stays, and the other succeeds too, since it is to read that blob.
qebResult_t secureStorageCreate(const qebBlobData_s& blob);

// Gives the file the name qlmfpssc.damaged.N, N one above the highest number of a copy kept so far, and says so in
// the log with the cause, so that new keys can be made without writing over keys that may yet be wanted. A name that
// is taken goes to the next number: no number that copies bear refuses the call.
qebResult_t secureStorageKeepAside(Log& log, const char* cause);

// Tells whether the bytes of a kept copy are of no use: `useless` only where they are proven to open none of the
// stored enrollments. Fails where that cannot be told now.
class KeptKeysJudge {
 public:
  virtual qebResult_t isUseless(Bytes copy, bool& useless) = 0;

 protected:
  ~KeptKeysJudge() = default;
};

// Keeps the newest few copies that secureStorageKeepAside made, and removes each older one that the judge proves
// useless. A copy that cannot be read or judged now stays, and so does every copy after a judge that failed.
void secureStorageRemoveOldCopies(Log& log, KeptKeysJudge& judge);

enum class StoredState : uint8_t { kAbsent, kEmpty, kPresent, kUnknown };

// Whether the file is known to be absent or empty, or holds something, readable or not. Unknown if it cannot be told.
StoredState secureStorageState();

}  // namespace pal
