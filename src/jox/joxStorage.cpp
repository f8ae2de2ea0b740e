// The storage plug-in's buffers come from the tracking allocator, so they are taken over rather than copied.
#include <jox/joxStorage.h>

#include "jox/joxContext.h"
#include "jox/joxEnrollmentRows.h"
#include "qebStg/qebStg.h"

using namespace jox;
using pal::Trace;

scsSensor_t* ghStgPlloryScsSensor;

joxStorageCtx_t::~joxStorageCtx_t() {
  if (hStorage != nullptr) qebStgClose(hStorage);
  if (hModule != nullptr) qebStgModuleUninit(hModule);
}

namespace {

using Report = qebResult_t (*)(pal::Log& log, qebResult_t result, const char* format);

// An operation that only passes its arguments on to the open database.
qebResult_t onDatabase(TracedHandle handle, Report report, const char* failure, auto operation, auto... arguments) {
  Trace trace{kSystemApi, handle.function};
  QEB_TRY(trace, checkStorageCtx(trace, handle.hDevice));
  return report(trace, operation(handle.hDevice->storageCtx->hStorage, arguments...), failure);
}

// Copies the value if the caller wants it and it fits. The blob learns the value's length either way.
bool deliver(const pal::Buffer<>& value, qebBlobData_s* out) {
  if (out == nullptr) return true;
  const bool fits = pal::bytesOf(*out).size() >= value.size();
  if (fits) pal::copyBytes(pal::bytesOf(*out), value);
  out->length = value.size();
  return fits;
}

// A two-call read: `fetch` fills the pending reply, unless one of this shape waits there, and the reply stays until
// `handOver` has found room for all of it.
qebResult_t readInTwoCalls(joxPendingReply_t& pending, joxPendingReply_t::Shape shape, auto fetch, auto handOver) {
  if (pending.shape != shape) {
    pending = {};
    QEB_CHECK(fetch());
    pending.shape = shape;
  }
  if (!handOver()) return QEB_RESULT_GEN_BUFFER_TOO_SMALL;
  pending = {};
  return QEB_RESULT_OK;
}

// That something is absent, or needs more room, is an answer and not worth a line.
qebResult_t reportRead(Trace& trace, Report report, qebResult_t result, const char* failure) {
  const bool answer = result == QEB_RESULT_GEN_NO_MORE_ENTRIES || result == QEB_RESULT_GEN_BUFFER_TOO_SMALL;
  return answer ? trace.leave(result) : report(trace, result, failure);
}

qebResult_t readProperty(TracedHandle handle, qebBlobData_s* property, Report report, const char* failure,
                         auto operation, auto... keys) {
  Trace trace{kSystemApi, handle.function};
  QEB_TRY(trace, checkStorageCtx(trace, handle.hDevice));
  if (property == nullptr) return trace.error(QEB_RESULT_GEN_INVALID, "Invalid input parameter!\n");

  joxStorageCtx_t& storage = *handle.hDevice->storageCtx;
  joxPendingReply_t& pending = storage.pendingReply;
  const auto fetch = [&] {
    qebBlobData_s value{};
    const qebResult_t result = operation(storage.hStorage, keys..., &value);
    pending.property = adopt(value);
    return result;
  };
  const auto handOver = [&] { return deliver(pending.property, property); };
  return reportRead(trace, report, readInTwoCalls(pending, joxPendingReply_t::kProperty, fetch, handOver), failure);
}

// The caller's blobs; each may be null.
struct EnrollmentOutputs {
  qebBlobData_s* userId;
  qebBlobData_s* enrollmentData;
  qebBlobData_s* subId;
  qebBlobData_s* templateId;

  bool take(const joxEnrollmentRecord_t& record) const {
    // A record without a user id answers a query for one user, whose blob is then an input.
    bool fits = !record.userId || deliver(record.userId, userId);
    fits &= deliver(record.enrollmentData, enrollmentData);
    fits &= deliver(record.subId, subId);
    fits &= deliver(record.templateId, templateId);
    return fits;
  }
};

qebResult_t readEnrollment(joxPendingReply_t& pending, const EnrollmentOutputs& outputs, auto fetch) {
  return readInTwoCalls(pending, joxPendingReply_t::kEnrollment, fetch,
                        [&] { return outputs.take(pending.enrollment); });
}

// An iteration whose first row was asked without the enrollment data reads ids alone.
qebResult_t readRow(auto operation, qebStorage_t* database, const qebBlobData_s* filter, bool withData,
                    joxEnrollmentRecord_t& record) {
  qebBlobData_s userId = filter != nullptr ? *filter : qebBlobData_s{};
  qebBlobData_s enrollmentData{};
  qebBlobData_s subId{};
  qebBlobData_s templateId{};
  const qebResult_t result = operation(database, &userId, withData ? &enrollmentData : nullptr, &subId, &templateId);
  joxEnrollmentRecord_t row{adopt(templateId), filter != nullptr ? pal::Buffer<>{} : adopt(userId), adopt(subId),
                            adopt(enrollmentData)};
  if (result == QEB_RESULT_OK) record = std::move(row);
  return result;
}

}  // namespace

namespace jox {

qebResult_t _joxStgGetFirstEnrollment(const joxStorageCtx_t& storage, const qebBlobData_s* userId, bool withData,
                                      joxEnrollmentRecord_t& record) {
  const bool filtered = userId != nullptr && userId->pData != nullptr;
  // An empty user id is nobody's, and must not come to mean everybody.
  if (filtered && userId->length == 0) return QEB_RESULT_GEN_NO_MORE_ENTRIES;
  return readRow(qebStgGetFirstEnrollment, storage.hStorage, filtered ? userId : nullptr, withData, record);
}

qebResult_t _joxStgGetNextEnrollment(const joxStorageCtx_t& storage, joxEnrollmentRecord_t& record) {
  return readRow(qebStgGetNextEnrollment, storage.hStorage, nullptr, true, record);
}

}  // namespace jox

// ---- The module and the database

qebResult_t joxStgModuleInit(joxDevice_t* hDevice) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkHandle(trace, hDevice));
  hDevice->storageCtx = pal::make<joxStorageCtx_t>();
  if (!hDevice->storageCtx) return trace.outOfMemory(QEB_RESULT_GEN_INVALID);
  return errorOnFailure(trace, qebStgModuleInit(&hDevice->storageCtx->hModule),
                        "qebStgModuleInit failed with return value %d\n");
}

qebResult_t joxStgModuleUninit(joxDevice_t* hDevice) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkStorageCtx(trace, hDevice));
  const pal::Owned<joxStorageCtx_t> storage = std::move(hDevice->storageCtx);
  if (storage->hStorage != nullptr) qebStgClose(std::exchange(storage->hStorage, nullptr));
  return errorOnFailure(trace, qebStgModuleUninit(std::exchange(storage->hModule, nullptr)),
                        "qebStgModuleUninit failed with return value %d\n");
}

qebResult_t joxStgOpen(joxDevice_t* hDevice, const char* path) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkStorageCtx(trace, hDevice));
  joxStorageCtx_t& storage = *hDevice->storageCtx;
  if (storage.hStorage != nullptr) return trace.leave(QEB_RESULT_GEN_ERROR);

  const qebBlobData_s pathBlob = path != nullptr ? pal::blobOf(pal::bytesOf(path)) : qebBlobData_s{};
  ghStgPlloryScsSensor = sensorOf(hDevice);
  const qebResult_t result = qebStgOpen(storage.hModule, path != nullptr ? &pathBlob : nullptr, &storage.hStorage);
  ghStgPlloryScsSensor = nullptr;
  return errorOnFailure(trace, result, "qebStgOpen failed with return value %d\n");
}

qebResult_t joxStgClose(joxDevice_t* hDevice) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkStorageCtx(trace, hDevice));
  joxStorageCtx_t& storage = *hDevice->storageCtx;
  storage.pendingReply = {};
  if (storage.hStorage == nullptr) return trace.leave(QEB_RESULT_OK);
  QEB_TRY_OR(trace, error, qebStgClose(storage.hStorage), "qebStgClose failed with return value %d\n");
  storage.hStorage = nullptr;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t joxStgErase(joxDevice_t* hDevice) {
  return onDatabase(hDevice, warnOnFailure, "qebStgDatabaseErase failed with return value %d\n", qebStgDatabaseErase);
}

qebResult_t joxStgEraseFiles(joxDevice_t* hDevice, const char* path) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkStorageCtx(trace, hDevice));
  joxStorageCtx_t& storage = *hDevice->storageCtx;
  if (storage.hStorage != nullptr) return trace.leave(QEB_RESULT_GEN_ERROR);
  const qebBlobData_s pathBlob = path != nullptr ? pal::blobOf(pal::bytesOf(path)) : qebBlobData_s{};
  return warnOnFailure(trace, qebStgDatabaseEraseFiles(storage.hModule, path != nullptr ? &pathBlob : nullptr),
                       "qebStgDatabaseEraseFiles failed with return value %d\n");
}

// ---- Enrollments

qebResult_t joxStgAddEnrollment(joxDevice_t* hDevice, const qebBlobData_s* userId, const qebBlobData_s* subId,
                                const qebBlobData_s* enrollmentData, const qebBlobData_s* templateId) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkStorageCtx(trace, hDevice));
  joxStorageCtx_t& storage = *hDevice->storageCtx;
  const pal::Buffer<> pending = std::move(storage.pendingEnrollment);
  const qebBlobData_s pendingBlob = pending.blob();
  const qebBlobData_s* data = pending.empty() ? enrollmentData : &pendingBlob;
  return errorOnFailure(trace, qebStgAddEnrollment(storage.hStorage, userId, subId, data, templateId),
                        "qebStgAddEnrollment failed with return value %d\n");
}

qebResult_t joxStgModifyEnrollment(joxDevice_t* hDevice, const qebBlobData_s* userId, const qebBlobData_s* subId,
                                   const qebBlobData_s* enrollmentData, const qebBlobData_s* templateId) {
  return onDatabase(hDevice, errorOnFailure, "qebStgModifyEnrollment failed with return value %d\n",
                    qebStgModifyEnrollment, userId, subId, enrollmentData, templateId);
}

qebResult_t joxStgDeleteEnrollment(joxDevice_t* hDevice, const qebBlobData_s* userId, const qebBlobData_s* subId,
                                   const qebBlobData_s* templateId) {
  return onDatabase(hDevice, errorOnFailure, "qebStgDeleteEnrollment failed with return value %d\n",
                    qebStgDeleteEnrollment, userId, subId, templateId);
}

qebResult_t joxStgGetFirstEnrollment(joxDevice_t* hDevice, qebBlobData_s* userId, qebBlobData_s* enrollmentData,
                                     qebBlobData_s* subId, qebBlobData_s* templateId) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkStorageCtx(trace, hDevice));
  if (userId == nullptr) return trace.error(QEB_RESULT_GEN_INVALID, "Null pointer received.\n");
  joxStorageCtx_t& storage = *hDevice->storageCtx;
  const qebResult_t result = readEnrollment(storage.pendingReply, {userId, enrollmentData, subId, templateId}, [&] {
    return _joxStgGetFirstEnrollment(storage, userId, enrollmentData != nullptr, storage.pendingReply.enrollment);
  });
  return reportRead(trace, errorOnFailure, result, "qebStgGetFirstEnrollment failed with return value %d\n");
}

qebResult_t joxStgGetNextEnrollment(joxDevice_t* hDevice, qebBlobData_s* userId, qebBlobData_s* enrollmentData,
                                    qebBlobData_s* subId, qebBlobData_s* templateId) {
  Trace trace{kSystemApi};
  QEB_TRY(trace, checkStorageCtx(trace, hDevice));
  joxStorageCtx_t& storage = *hDevice->storageCtx;
  const qebResult_t result = readEnrollment(storage.pendingReply, {userId, enrollmentData, subId, templateId}, [&] {
    return _joxStgGetNextEnrollment(storage, storage.pendingReply.enrollment);
  });
  return reportRead(trace, errorOnFailure, result, "qebStgGetNextEnrollment failed with return value %d\n");
}

// ---- Properties

qebResult_t joxStgSetUserProperty(joxDevice_t* hDevice, const qebBlobData_s* userId, const qebBlobData_s* propertyId,
                                  const qebBlobData_s* data) {
  return onDatabase(hDevice, errorOnFailure, "qebStgSetEnrollmentProperty failed with return value %d\n",
                    qebStgSetEnrollmentProperty, userId, propertyId, data);
}

qebResult_t joxStgGetUserProperty(joxDevice_t* hDevice, const qebBlobData_s* userId, const qebBlobData_s* propertyId,
                                  qebBlobData_s* property) {
  return readProperty(hDevice, property, errorOnFailure, "qebStgGetEnrollmentProperty failed with return value %d\n",
                      qebStgGetEnrollmentProperty, userId, propertyId);
}

qebResult_t joxStgDeleteUserProperty(joxDevice_t* hDevice, const qebBlobData_s* userId,
                                     const qebBlobData_s* propertyId) {
  return onDatabase(hDevice, errorOnFailure, "qebStgDeleteEnrollmentProperty failed with return value %d\n",
                    qebStgDeleteEnrollmentProperty, userId, propertyId);
}

qebResult_t joxStgSetTemplateProperty(joxDevice_t* hDevice, const qebBlobData_s* userId, const qebBlobData_s* subId,
                                      const qebBlobData_s* templateId, const qebBlobData_s* propertyId,
                                      const qebBlobData_s* data) {
  return onDatabase(hDevice, errorOnFailure, "qebStgSetTemplateProperty failed with return value %d\n",
                    qebStgSetTemplateProperty, userId, subId, templateId, propertyId, data);
}

qebResult_t joxStgGetTemplateProperty(joxDevice_t* hDevice, const qebBlobData_s* userId, const qebBlobData_s* subId,
                                      const qebBlobData_s* templateId, const qebBlobData_s* propertyId,
                                      qebBlobData_s* property) {
  return readProperty(hDevice, property, errorOnFailure, "qebStgGetTemplateProperty failed with return value %d\n",
                      qebStgGetTemplateProperty, userId, subId, templateId, propertyId);
}

qebResult_t joxStgDeleteTemplateProperty(joxDevice_t* hDevice, const qebBlobData_s* userId, const qebBlobData_s* subId,
                                         const qebBlobData_s* templateId, const qebBlobData_s* propertyId) {
  return onDatabase(hDevice, errorOnFailure, "qebStgDeleteTemplateProperty failed with return value %d\n",
                    qebStgDeleteTemplateProperty, userId, subId, templateId, propertyId);
}

qebResult_t joxStgSetCommonProperty(joxDevice_t* hDevice, const qebBlobData_s* propertyId, const qebBlobData_s* data) {
  return onDatabase(hDevice, warnOnFailure, "qebStgSetCommonProperty failed with return value %d\n",
                    qebStgSetCommonProperty, propertyId, data);
}

qebResult_t joxStgGetCommonProperty(joxDevice_t* hDevice, const qebBlobData_s* propertyId, qebBlobData_s* property) {
  return readProperty(hDevice, property, warnOnFailure, "qebStgGetCommonProperty failed with return value %d\n",
                      qebStgGetCommonProperty, propertyId);
}

qebResult_t joxStgDeleteCommonProperty(joxDevice_t* hDevice, const qebBlobData_s* propertyId) {
  return onDatabase(hDevice, warnOnFailure, "qebStgDeleteCommonProperty failed with return value %d\n",
                    qebStgDeleteCommonProperty, propertyId);
}
