// One blob in one file that only its owner may read. The name and the reserved words of these calls are not used.
#pragma once

#include <jox/qebTypes.h>

// There is nothing to prepare.
JOX_API qebResult_t palSecureStorageInit();

// Replaces the stored blob. After a failure, or a kill, the old one is still there.
JOX_API qebResult_t palSecureStoragePut(const char* name, const qebBlobData_s* pBlob, uint32_t reserved1,
                                        uint32_t reserved2);

// Reads as much of the stored blob as fits, and sets the length. An absent or empty file is a failure.
JOX_API qebResult_t palSecureStorageGet(const char* name, qebBlobData_s* pBlob, uint32_t reserved1, uint32_t reserved2);

// Deletes the file; succeeds only if it is gone afterwards.
JOX_API qebResult_t palSecureStorageRemove();

namespace pal {

// Stores the blob unless the file is there already, whole or not: of two writers at once, in two processes, the first
// one's blob stays, and the other succeeds too, since it is to read that blob.
qebResult_t secureStorageCreate(const qebBlobData_s& blob);

class Log;

// Gives the file the next free name of qlmfpssc.damaged.1, .2 and so on, and says so in the log with the cause, so
// that new keys can be made without writing over keys that may yet be wanted.
qebResult_t secureStorageKeepAside(Log& log, const char* cause);

enum class StoredState : uint8_t { kAbsent, kEmpty, kPresent, kUnknown };

// Whether the file is known to be absent or empty, or holds something, readable or not. Unknown if it cannot be told.
StoredState secureStorageState();

}  // namespace pal
