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

qebResult_t checkArguments(Call& call, const joxExPropertyId_t* id, const auto*... required) {
  QEB_CHECK(call.admission());
  if (id == nullptr || pal::bytesOf(*id).size() < sizeof(uint16_t) || (... || (required == nullptr))) {
    return call.warn(QEB_RESULT_GEN_NULL_POINTER, "Invalid input param\n");
  }
  return QEB_RESULT_OK;
}

qebResult_t checkPublic(Call& call, const joxExPropertyId_t* id, const auto*... required) {
  QEB_CHECK(checkArguments(call, id, required...));
  if (numberOf(pal::bytesOf(*id)) < JOXEX_PROPERTY_FIRST_PUBLIC) {
    return call.warn(QEB_RESULT_GEN_BAD_PARAM, "Internal property Id was provided\n");
  }
  return QEB_RESULT_OK;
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
  if (result == QEB_RESULT_OK && value) property = value.releaseBlob();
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
  QEB_CHECK(checkPublic(call, id));
  return call.leave(withDatabase(*ctx, [&] {
    return CORE_CALL(*ctx, joxStgSetTemplateProperty, key.userId, key.subId, key.templateId, id, data);
  }));
}

qebResult_t _joxExStorageGetTemplateProperty(Call& call, Context* ctx, const TemplateKey& key,
                                             const joxExPropertyId_t* id, qebBlobData_s* property) {
  QEB_CHECK(checkPublic(call, id, property));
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
  QEB_CHECK(checkPublic(call, propertyId, property));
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
  return call.leave(_joxExStorageSetUserProperty(*hJoxEx, userId, propertyId, data));
}

qebResult_t joxExGetUserProperty(joxExContext_t* hJoxEx, const qebBlobData_s* userId,
                                 const joxExPropertyId_t* propertyId, qebBlobData_s* property) {
  Call call{hJoxEx};
  QEB_CHECK(checkPublic(call, propertyId, property, userId));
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
