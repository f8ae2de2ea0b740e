// The enrollment database of a device: module init, any number of open ... close cycles, module uninit. Without the
// module every operation gives QEB_RESULT_GEN_INVALID.
//
// Reads take two calls when a blob is too small. The first gives QEB_RESULT_GEN_BUFFER_TOO_SMALL and the lengths
// needed, and the next read of the same kind hands over what was kept, without a look at the database or at its other
// arguments. What is absent, and the end of an iteration, is QEB_RESULT_GEN_NO_MORE_ENTRIES.
//
// A user id, sub id or template id has at most 64 bytes. A longer one is QEB_RESULT_GEN_BAD_PARAM before any of its
// bytes is read, and nothing is stored; a change, a delete, a property or a walk of one user takes a longer one where
// an enrollment holds an id of its length, as earlier builds stored.
#pragma once

#include <jox/joxDevice.h>

// Loads SQLite. Call the second also after the first has failed.
JOX_API qebResult_t joxStgModuleInit(joxDevice_t* hDevice);
JOX_API qebResult_t joxStgModuleUninit(joxDevice_t* hDevice);

// Opens or creates the database; a null path means the default. Opening twice is an error, closing twice is not.
JOX_API qebResult_t joxStgOpen(joxDevice_t* hDevice, const char* path);
JOX_API qebResult_t joxStgClose(joxDevice_t* hDevice);

// Deletes the database file. It still has to be closed.
JOX_API qebResult_t joxStgErase(joxDevice_t* hDevice);
// Deletes the database at the path (null for the default) and the files kept beside it without opening it, whatever
// they hold and whether or not they read. The database must not be open.
JOX_API qebResult_t joxStgEraseFiles(joxDevice_t* hDevice, const char* path);

// Stores the enrollment data that joxGetTemplate left, which uses them up, or else `enrollmentData`.
JOX_API qebResult_t joxStgAddEnrollment(joxDevice_t* hDevice, const qebBlobData_s* userId, const qebBlobData_s* subId,
                                        const qebBlobData_s* enrollmentData, const qebBlobData_s* templateId);

// Replaces the data of the enrollment with that template id.
JOX_API qebResult_t joxStgModifyEnrollment(joxDevice_t* hDevice, const qebBlobData_s* userId,
                                           const qebBlobData_s* subId, const qebBlobData_s* enrollmentData,
                                           const qebBlobData_s* templateId);

// Deletes by template id when one is given, else by user id and sub id.
JOX_API qebResult_t joxStgDeleteEnrollment(joxDevice_t* hDevice, const qebBlobData_s* userId,
                                           const qebBlobData_s* subId, const qebBlobData_s* templateId);

// Starts an iteration: over one user's enrollments if `userId` has data, which then stay as they are, else over all.
// The other outputs are optional; without `enrollmentData`, the iteration reads the ids alone and gives no data.
JOX_API qebResult_t joxStgGetFirstEnrollment(joxDevice_t* hDevice, qebBlobData_s* userId, qebBlobData_s* enrollmentData,
                                             qebBlobData_s* subId, qebBlobData_s* templateId);

// Continues it. Here `userId` is an optional output like the others.
JOX_API qebResult_t joxStgGetNextEnrollment(joxDevice_t* hDevice, qebBlobData_s* userId, qebBlobData_s* enrollmentData,
                                            qebBlobData_s* subId, qebBlobData_s* templateId);

// A property id is a 4-byte blob that holds a little-endian number above 14.

// Properties of an enrolled user.
JOX_API qebResult_t joxStgSetUserProperty(joxDevice_t* hDevice, const qebBlobData_s* userId,
                                          const qebBlobData_s* propertyId, const qebBlobData_s* data);
JOX_API qebResult_t joxStgGetUserProperty(joxDevice_t* hDevice, const qebBlobData_s* userId,
                                          const qebBlobData_s* propertyId, qebBlobData_s* property);
JOX_API qebResult_t joxStgDeleteUserProperty(joxDevice_t* hDevice, const qebBlobData_s* userId,
                                             const qebBlobData_s* propertyId);

// Properties of one enrollment, found by its template id alone.
JOX_API qebResult_t joxStgSetTemplateProperty(joxDevice_t* hDevice, const qebBlobData_s* userId,
                                              const qebBlobData_s* subId, const qebBlobData_s* templateId,
                                              const qebBlobData_s* propertyId, const qebBlobData_s* data);
JOX_API qebResult_t joxStgGetTemplateProperty(joxDevice_t* hDevice, const qebBlobData_s* userId,
                                              const qebBlobData_s* subId, const qebBlobData_s* templateId,
                                              const qebBlobData_s* propertyId, qebBlobData_s* property);
JOX_API qebResult_t joxStgDeleteTemplateProperty(joxDevice_t* hDevice, const qebBlobData_s* userId,
                                                 const qebBlobData_s* subId, const qebBlobData_s* templateId,
                                                 const qebBlobData_s* propertyId);

// Properties of the database as a whole.
JOX_API qebResult_t joxStgSetCommonProperty(joxDevice_t* hDevice, const qebBlobData_s* propertyId,
                                            const qebBlobData_s* data);
JOX_API qebResult_t joxStgGetCommonProperty(joxDevice_t* hDevice, const qebBlobData_s* propertyId,
                                            qebBlobData_s* property);
JOX_API qebResult_t joxStgDeleteCommonProperty(joxDevice_t* hDevice, const qebBlobData_s* propertyId);
