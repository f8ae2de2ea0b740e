// The enrollment database: enrollments and their properties in one SQLite file.
//
// An enrollment is a template id (`tuid`, unique), an enrollment id (`eid`, the user), a sub id (the finger) and the
// enrollment data. All are opaque blobs. Output blobs receive new buffers, to be released with qebStgFree.
//
// Bad arguments and all failures are QEB_RESULT_GEN_ERROR, but an id longer than QEB_STG_MAX_ID_SIZE; a missing row, an
// absent or empty property and the end of an iteration are QEB_RESULT_GEN_NO_MORE_ENTRIES. The module takes no locks:
// callers serialize all calls.
#pragma once

#include <jox/qebTypes.h>

struct qebStorage_t;

// The enrollment data of a template at the matcher's capacity of 18 views, packed, bound to its ids and wrapped. No
// enrollment that the library writes is larger, and larger enrollment data are not read: their row comes without them.
inline constexpr uint32_t QEB_STG_MAX_ENROLLMENT_DATA_SIZE = 85392;

// The longest user id, sub id or template id stored anew, in bytes. A longer one is refused with
// QEB_RESULT_GEN_BAD_PARAM before any of its bytes is read: a length that runs past what the caller holds would be read
// until the process stops, and a true one of megabytes would make every walk of the file carry it. The library's own
// template ids have 32 bytes, and its user ids and fingers fit. Earlier builds stored longer ones, and rows that a file
// holds already are read at any length: a change, a delete, a property or a walk of one user takes a longer id where an
// enrollment holds one of its length, and refuses it as ever, without reading it, where none does.
inline constexpr uint32_t QEB_STG_MAX_ID_SIZE = 64;

// An open waits this long at most for another process's lock of the database, such as that of a recovery, then fails.
// A recovery of 300 enrollments takes less than a second; a holder that keeps the lock longer has stopped.
inline constexpr uint32_t QEB_STG_LOCK_WAIT_MS = 2000;

// Loads SQLite. Everything below, except qebStgFree, needs the module loaded.
JOX_API qebResult_t qebStgModuleInit(void** phModule);
JOX_API qebResult_t qebStgModuleUninit(void* hModule);

// Opens or creates the database at `pPath` (at most 259 characters, no terminator needed; null for the default).
// A file of another version is kept beside it for that version and replaced by an empty database. One that merely
// cannot be read now is left alone.
JOX_API qebResult_t qebStgOpen(void* hModule, const qebBlobData_s* pPath, qebStorage_t** phStorage);

// Frees the handle, unless it fails.
JOX_API qebResult_t qebStgClose(qebStorage_t* hStorage);

// Deletes the database file, with the copies kept of it and its journal. The handle is then good only for qebStgClose.
JOX_API qebResult_t qebStgDatabaseErase(qebStorage_t* hStorage);

// The same for the database at `pPath` (as for qebStgOpen), without opening it: a file that does not read, that is
// damaged or another version's, or that is no file but a FIFO or a symlink, goes all the same, so that a phone can
// always be reset. A directory at one of its names stays, and fails the call.
JOX_API qebResult_t qebStgDatabaseEraseFiles(void* hModule, const qebBlobData_s* pPath);

// Adds an enrollment; its template id must be new.
JOX_API qebResult_t qebStgAddEnrollment(qebStorage_t* hStorage, const qebBlobData_s* eid, const qebBlobData_s* subId,
                                        const qebBlobData_s* enrollmentData, const qebBlobData_s* tuid);

// Replaces the data of the enrollment `tuid`, whose row must also hold `eid` and `subId` where they have data; an
// unknown template id is not an error. A row that the index of template ids gives but that holds other ids is damage:
// nothing changes, the call fails, and the file is checked at its next open. Deletes likewise change no row but one
// that holds the ids they were given.
JOX_API qebResult_t qebStgModifyEnrollment(qebStorage_t* hStorage, const qebBlobData_s* eid, const qebBlobData_s* subId,
                                           const qebBlobData_s* enrollmentData, const qebBlobData_s* tuid);

// Deletes by `tuid` when that has data, else by `eid` and `subId`. Template properties go with their enrollment, and
// enrollment properties with the last enrollment of their id. A row whose id InternalEids does not hold is not found.
JOX_API qebResult_t qebStgDeleteEnrollment(qebStorage_t* hStorage, const qebBlobData_s* eid, const qebBlobData_s* subId,
                                           const qebBlobData_s* tuid);

// Starts an iteration and returns its first row. When `pEid` has data it selects that id's enrollments and is not
// written. Every output is optional; after a failure, those already filled are still the caller's to free. Without
// `pEnrollmentData` the iteration reads the ids alone, and its rows come without data. A row whose ids are not blobs,
// or whose id InternalEids does not hold, or whose record is damaged, is passed over and named in the log.
JOX_API qebResult_t qebStgGetFirstEnrollment(qebStorage_t* hStorage, qebBlobData_s* pEid,
                                             qebBlobData_s* pEnrollmentData, qebBlobData_s* pSubId,
                                             qebBlobData_s* pTuid);

// Returns the next row; here `pEid` is always an output. Any other operation on the handle ends the iteration, and
// continuing it then is an error.
JOX_API qebResult_t qebStgGetNextEnrollment(qebStorage_t* hStorage, qebBlobData_s* pEid, qebBlobData_s* pEnrollmentData,
                                            qebBlobData_s* pSubId, qebBlobData_s* pTuid);

// Properties. An id is a 4-byte blob holding a uint32_t above 14. Deleting an absent property succeeds.

// Properties of an existing enrollment id. Setting one that is already set fails.
JOX_API qebResult_t qebStgSetEnrollmentProperty(qebStorage_t* hStorage, const qebBlobData_s* eid,
                                                const qebBlobData_s* pPropertyId, const qebBlobData_s* propertyData);
JOX_API qebResult_t qebStgGetEnrollmentProperty(qebStorage_t* hStorage, const qebBlobData_s* eid,
                                                const qebBlobData_s* pPropertyId, qebBlobData_s* pPropertyData);
JOX_API qebResult_t qebStgDeleteEnrollmentProperty(qebStorage_t* hStorage, const qebBlobData_s* eid,
                                                   const qebBlobData_s* pPropertyId);

// Properties of an existing template id, likewise. `eid` and `subId` are not used.
JOX_API qebResult_t qebStgSetTemplateProperty(qebStorage_t* hStorage, const qebBlobData_s* eid,
                                              const qebBlobData_s* subId, const qebBlobData_s* tuid,
                                              const qebBlobData_s* pPropertyId, const qebBlobData_s* propertyData);
JOX_API qebResult_t qebStgGetTemplateProperty(qebStorage_t* hStorage, const qebBlobData_s* eid,
                                              const qebBlobData_s* subId, const qebBlobData_s* tuid,
                                              const qebBlobData_s* pPropertyId, qebBlobData_s* pPropertyData);
JOX_API qebResult_t qebStgDeleteTemplateProperty(qebStorage_t* hStorage, const qebBlobData_s* eid,
                                                 const qebBlobData_s* subId, const qebBlobData_s* tuid,
                                                 const qebBlobData_s* pPropertyId);

// Properties of the database as a whole. Setting one replaces its value.
JOX_API qebResult_t qebStgSetCommonProperty(qebStorage_t* hStorage, const qebBlobData_s* pPropertyId,
                                            const qebBlobData_s* propertyData);
JOX_API qebResult_t qebStgGetCommonProperty(qebStorage_t* hStorage, const qebBlobData_s* pPropertyId,
                                            qebBlobData_s* pPropertyData);
JOX_API qebResult_t qebStgDeleteCommonProperty(qebStorage_t* hStorage, const qebBlobData_s* pPropertyId);

// Releases a buffer that this module handed out; null is accepted.
JOX_API qebResult_t qebStgFree(void* buffer);

// Always QEB_RESULT_GEN_NOT_IMPLEMENTED.
JOX_API qebResult_t qebStgSetEnrollmentPayload(qebStorage_t* hStorage, const qebBlobData_s* eid,
                                               const qebBlobData_s* payload);
JOX_API qebResult_t qebStgDeleteEnrollmentPayload(qebStorage_t* hStorage, const qebBlobData_s* eid);
