// Byte strings kept beside the enrollments: of the database as a whole, of a user, and of a template.
#include "joxEx/database.h"

namespace joxEx {
namespace {

constexpr uint32_t kFirstInternalId = 0x10;
constexpr uint32_t kLastInternalId = 0xFE;

// The ranges are told apart by the low half alone; the storage checks the whole id.
uint32_t numberOf(pal::Bytes id) { return pal::ByteReader{id}.u16(); }

// The library's own properties stay in the default database, whichever one the client uses.
const char* databaseOf(const Context& ctx, pal::Bytes id) {
  const uint32_t number = numberOf(id);
  if (number < kFirstInternalId || number > kLastInternalId) return ctx.activeDbPath;
  pal::Log{kSystem}.status("Internal property Id was provided. Set DB to default path.\n");
  return nullptr;
}

// The ids below these the storage keeps for itself.
constexpr uint32_t kLastReservedId = 14;

// `given` are the blobs that the call reads: each must hold bytes. An output blob is checked by the caller.
qebResult_t checkArguments(Call& call, const joxExPropertyId_t* id, const auto*... given) {
  QEB_CHECK(call.admission());
  if (!pal::hasBytes(id) || (... || !pal::hasBytes(given))) {
    return call.warn(QEB_RESULT_GEN_NULL_POINTER, "Invalid input param\n");
  }
  pal::ByteReader in{pal::bytesOf(*id)};
  if (in.u32() <= kLastReservedId || !in.ok() || in.remaining() != 0) {
    return call.warn(QEB_RESULT_GEN_BAD_PARAM, "A property id is four bytes, and above %d.\n", kLastReservedId);
  }
  return QEB_RESULT_OK;
}

qebResult_t checkPublic(Call& call, const joxExPropertyId_t* id, const auto*... given) {
  QEB_CHECK(checkArguments(call, id, given...));
  if (numberOf(pal::bytesOf(*id)) < JOXEX_PROPERTY_FIRST_PUBLIC) {
    return call.warn(QEB_RESULT_GEN_BAD_PARAM, "Internal property Id was provided\n");
  }
  return QEB_RESULT_OK;
}

qebResult_t checkOutput(Call& call, const qebBlobData_s* property) {
  return property != nullptr ? QEB_RESULT_OK : call.warn(QEB_RESULT_GEN_NULL_POINTER, "Invalid output param\n");
}

// The storage refuses a property of an owner that it does not hold, and a second one of the same id, as it refuses
// everything else. These are the caller's mistakes, and are told apart from a database that cannot be used.
template <typename OwnerExists, typename IsSet>
qebResult_t explainRefusal(qebResult_t refused, OwnerExists ownerExists, IsSet isSet) {
  pal::Log log{kSystem};
  if (refused != QEB_RESULT_GEN_ERROR) return refused;
  if (ownerExists() == QEB_RESULT_GEN_NO_MATCH) {
    return log.warn(QEB_RESULT_GEN_OBJECT_DOESNT_EXIST, "The property's owner does not exist.\n");
  }
  if (isSet() == QEB_RESULT_OK) {
    return log.warn(QEB_RESULT_GEN_BAD_PARAM, "The property is set already, and has to be deleted first.\n");
  }
  return refused;
}

// QEB_RESULT_OK if the template is enrolled, QEB_RESULT_GEN_NO_MATCH if not.
qebResult_t templateExists(Context& ctx, const qebBlobData_s& templateId) {
  bool found = false;
  QEB_CHECK(withDatabase(ctx, [&] {
    return forEachEnrollment(ctx, {}, [&](const Enrollment& row) {
      found = found || sameId(row.templateId, pal::bytesOf(templateId));
      return QEB_RESULT_OK;
    });
  }));
  return found ? QEB_RESULT_OK : QEB_RESULT_GEN_NO_MATCH;
}

// `failure` is the line for a value that the storage announced and then did not deliver; null for none.
template <typename Read>
qebResult_t readProperty(Context& ctx, const char* path, pal::Buffer<>& value, const char* failure, Read read) {
  const auto readAndReport = [&](qebBlobData_s* blob) {
    const bool announced = blob->pData != nullptr;
    const qebResult_t result = read(blob);
    if (!announced || result == QEB_RESULT_OK || failure == nullptr) return result;
    pal::Log log{kSystem};
    return result == QEB_RESULT_GEN_NO_MORE_ENTRIES
               ? log.warn(result, "The requested record does not exist in database.\n")
               : log.error(result, failure, result);
  };
  return withDatabase(ctx, path, [&] { return readSized(value, readAndReport, QEB_RESULT_GEN_BUFFER_TOO_SMALL); });
}

qebResult_t deliver(qebResult_t result, pal::Buffer<>& value, qebBlobData_s& property) {
  if (result == QEB_RESULT_OK && value) {
    property = value.releaseBlob();
    pal::handOut(property.pData);
  }
  return result;
}

qebResult_t _joxExStorageSetUserProperty(Context& ctx, const qebBlobData_s* userId, const joxExPropertyId_t* id,
                                         const qebBlobData_s* data) {
  return withDatabase(ctx, [&] { return CORE_CALL(ctx, joxStgSetUserProperty, userId, id, data); });
}

qebResult_t _joxExStorageGetUserProperty(Context& ctx, const qebBlobData_s* userId, const joxExPropertyId_t* id,
                                         qebBlobData_s& property) {
  pal::Buffer<> value;
  const auto read = [&](qebBlobData_s* blob) { return CORE_CALL(ctx, joxStgGetUserProperty, userId, id, blob); };
  return deliver(readProperty(ctx, ctx.activeDbPath, value, "joxStgGetUserProperty is failed %d.\n", read), value,
                 property);
}

// Either the first two or the third.
struct TemplateKey {
  const qebBlobData_s* userId = nullptr;
  const qebBlobData_s* subId = nullptr;
  const qebBlobData_s* templateId = nullptr;
};

qebResult_t _joxExStorageSetTemplateProperty(Call& call, Context* ctx, const TemplateKey& key,
                                             const joxExPropertyId_t* id, const qebBlobData_s* data) {
  QEB_CHECK(checkPublic(call, id, data));
  const qebResult_t result = withDatabase(*ctx, [&] {
    return CORE_CALL(*ctx, joxStgSetTemplateProperty, key.userId, key.subId, key.templateId, id, data);
  });
  if (!pal::hasBytes(key.templateId)) return call.leave(result);
  const auto isSet = [&] {
    pal::Buffer<> value;
    return readProperty(*ctx, ctx->activeDbPath, value, nullptr, [&](qebBlobData_s* blob) {
      return CORE_CALL(*ctx, joxStgGetTemplateProperty, key.userId, key.subId, key.templateId, id, blob);
    });
  };
  return call.leave(explainRefusal(
      result, [&] { return templateExists(*ctx, *key.templateId); }, isSet));
}

qebResult_t _joxExStorageGetTemplateProperty(Call& call, Context* ctx, const TemplateKey& key,
                                             const joxExPropertyId_t* id, qebBlobData_s* property) {
  QEB_CHECK(checkPublic(call, id));
  QEB_CHECK(checkOutput(call, property));
  pal::Buffer<> value;
  const auto read = [&](qebBlobData_s* blob) {
    return CORE_CALL(*ctx, joxStgGetTemplateProperty, key.userId, key.subId, key.templateId, id, blob);
  };
  return call.leave(deliver(readProperty(*ctx, ctx->activeDbPath, value, nullptr, read), value, *property));
}

qebResult_t deleteTemplateProperty(Call& call, Context* ctx, const TemplateKey& key, const joxExPropertyId_t* id) {
  QEB_CHECK(checkPublic(call, id));
  return call.leave(withDatabase(
      *ctx, [&] { return CORE_CALL(*ctx, joxStgDeleteTemplateProperty, key.userId, key.subId, key.templateId, id); }));
}

}  // namespace

qebResult_t _joxExStorageSetCommonProperty(Context& ctx, pal::Bytes id, const qebBlobData_s& data) {
  const qebBlobData_s key = pal::blobOf(id);
  return withDatabase(ctx, databaseOf(ctx, id), [&] { return CORE_CALL(ctx, joxStgSetCommonProperty, &key, &data); });
}

qebResult_t _joxExStorageGetCommonProperty(Context& ctx, pal::Bytes id, pal::Buffer<>& value) {
  const qebBlobData_s key = pal::blobOf(id);
  return readProperty(ctx, databaseOf(ctx, id), value, "joxStgGetCommonProperty is failed %d.\n",
                      [&](qebBlobData_s* blob) { return CORE_CALL(ctx, joxStgGetCommonProperty, &key, blob); });
}

qebResult_t _joxExDeleteCommonProperty(Context& ctx, pal::Bytes id) {
  const qebBlobData_s key = pal::blobOf(id);
  return withDatabase(ctx, [&] { return CORE_CALL(ctx, joxStgDeleteCommonProperty, &key); });
}

}  // namespace joxEx

using namespace joxEx;

qebResult_t joxExSetCommonProperty(joxExContext_t* hJoxEx, const joxExPropertyId_t* propertyId,
                                   const qebBlobData_s* data) {
  Call call{hJoxEx};
  QEB_CHECK(checkPublic(call, propertyId, data));
  return call.leave(_joxExStorageSetCommonProperty(*hJoxEx, pal::bytesOf(*propertyId), *data));
}

qebResult_t joxExGetCommonProperty(joxExContext_t* hJoxEx, const joxExPropertyId_t* propertyId,
                                   qebBlobData_s* property) {
  Call call{hJoxEx};
  QEB_CHECK(checkPublic(call, propertyId));
  QEB_CHECK(checkOutput(call, property));
  pal::Buffer<> value;
  return call.leave(
      deliver(_joxExStorageGetCommonProperty(*hJoxEx, pal::bytesOf(*propertyId), value), value, *property));
}

qebResult_t joxExDeleteCommonProperty(joxExContext_t* hJoxEx, const joxExPropertyId_t* propertyId) {
  Call call{hJoxEx};
  QEB_CHECK(checkArguments(call, propertyId));
  return call.leave(_joxExDeleteCommonProperty(*hJoxEx, pal::bytesOf(*propertyId)));
}

qebResult_t joxExSetUserProperty(joxExContext_t* hJoxEx, const qebBlobData_s* userId,
                                 const joxExPropertyId_t* propertyId, const qebBlobData_s* data) {
  Call call{hJoxEx};
  QEB_CHECK(checkPublic(call, propertyId, data, userId));
  const auto isSet = [&] {
    pal::Buffer<> value;
    return readProperty(*hJoxEx, hJoxEx->activeDbPath, value, nullptr, [&](qebBlobData_s* blob) {
      return CORE_CALL(*hJoxEx, joxStgGetUserProperty, userId, propertyId, blob);
    });
  };
  return call.leave(explainRefusal(
      _joxExStorageSetUserProperty(*hJoxEx, userId, propertyId, data),
      [&] { return _joxExUserExists(*hJoxEx, *userId); }, isSet));
}

qebResult_t joxExGetUserProperty(joxExContext_t* hJoxEx, const qebBlobData_s* userId,
                                 const joxExPropertyId_t* propertyId, qebBlobData_s* property) {
  Call call{hJoxEx};
  QEB_CHECK(checkPublic(call, propertyId, userId));
  QEB_CHECK(checkOutput(call, property));
  return call.leave(_joxExStorageGetUserProperty(*hJoxEx, userId, propertyId, *property));
}

qebResult_t joxExDeleteUserProperty(joxExContext_t* hJoxEx, const qebBlobData_s* userId,
                                    const joxExPropertyId_t* propertyId) {
  Call call{hJoxEx};
  QEB_CHECK(checkPublic(call, propertyId, userId));
  return call.leave(
      withDatabase(*hJoxEx, [&] { return CORE_CALL(*hJoxEx, joxStgDeleteUserProperty, userId, propertyId); }));
}

qebResult_t joxExSetTemplateProperty(joxExContext_t* hJoxEx, const qebBlobData_s* userId, const qebBlobData_s* subId,
                                     const joxExPropertyId_t* propertyId, const qebBlobData_s* data) {
  Call call{hJoxEx};
  return _joxExStorageSetTemplateProperty(call, hJoxEx, {userId, subId}, propertyId, data);
}

qebResult_t joxExGetTemplateProperty(joxExContext_t* hJoxEx, const qebBlobData_s* userId, const qebBlobData_s* subId,
                                     const joxExPropertyId_t* propertyId, qebBlobData_s* property) {
  Call call{hJoxEx};
  return _joxExStorageGetTemplateProperty(call, hJoxEx, {userId, subId}, propertyId, property);
}

qebResult_t joxExDeleteTemplateProperty(joxExContext_t* hJoxEx, const qebBlobData_s* userId, const qebBlobData_s* subId,
                                        const joxExPropertyId_t* propertyId) {
  Call call{hJoxEx};
  return deleteTemplateProperty(call, hJoxEx, {userId, subId}, propertyId);
}

qebResult_t joxExSetTemplatePropertyByTuid(joxExContext_t* hJoxEx, const qebBlobData_s* templateId,
                                           const joxExPropertyId_t* propertyId, const qebBlobData_s* data) {
  Call call{hJoxEx};
  return _joxExStorageSetTemplateProperty(call, hJoxEx, {.templateId = templateId}, propertyId, data);
}

qebResult_t joxExGetTemplatePropertyByTuid(joxExContext_t* hJoxEx, const qebBlobData_s* templateId,
                                           const joxExPropertyId_t* propertyId, qebBlobData_s* property) {
  Call call{hJoxEx};
  return _joxExStorageGetTemplateProperty(call, hJoxEx, {.templateId = templateId}, propertyId, property);
}

qebResult_t joxExDeleteTemplatePropertyByTuid(joxExContext_t* hJoxEx, const qebBlobData_s* templateId,
                                              const joxExPropertyId_t* propertyId) {
  Call call{hJoxEx};
  return deleteTemplateProperty(call, hJoxEx, {.templateId = templateId}, propertyId);
}
