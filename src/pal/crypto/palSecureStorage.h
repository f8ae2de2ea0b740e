// One blob in one file that only its owner may read. The name and the reserved words of these calls are not used.
#pragma once

#include <jox/qebTypes.h>

// There is nothing to prepare.
JOX_API qebResult_t palSecureStorageInit();

// Replaces the stored blob. After a failure the old one is still there.
JOX_API qebResult_t palSecureStoragePut(const char* name, const qebBlobData_s* pBlob, uint32_t reserved1,
                                        uint32_t reserved2);

// Reads as much of the stored blob as fits, and sets the length. An absent or empty file is a failure.
JOX_API qebResult_t palSecureStorageGet(const char* name, qebBlobData_s* pBlob, uint32_t reserved1, uint32_t reserved2);

// Deletes the file; succeeds only if it is gone afterwards.
JOX_API qebResult_t palSecureStorageRemove();

namespace pal {

// Whether the file is known to be absent or empty, as opposed to holding something, readable or not.
bool secureStorageIsVacant();

}  // namespace pal
