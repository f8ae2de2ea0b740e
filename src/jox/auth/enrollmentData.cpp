/*
 * Seals a template into enrollment data and opens it again, tied to three ids. Packing digests the
 * ids, puts the template and the digest into a tag-value container, sets a length in front and
 * padding behind, and wraps the whole. Unpacking goes the other way: it reads the keys, verifies
 * and decrypts, parses the container and compares the stored digest with one made from the
 * caller's ids before it copies the template out. Both directions check the ids first and hand
 * over their output as the last step.
 */
#include "jox/auth/enrollmentData.h"

#include "jox/joxContext.h"
#include "pal/crypto/palSecureContext.h"
#include "pal/crypto/palSecureWrap.h"
#include "pal/crypto/primitives.h"
#include "pal/os/palTagVal.h"
#include "qebStg/boundIds.h"
#include "qebStg/sealCheck.h"

using pal::Bytes;
using pal::Trace;

namespace jox {
namespace {

// The storage's recovery reads the same layout, to tell which ids a row's data were sealed for.
constexpr uint16_t kTagTemplate = qebStg::kTemplateTag;
constexpr uint16_t kTagBoundData = qebStg::kBoundIdsTag;

using BoundData = pal::Secret<PAL_SHA256_SIZE>;

// Only emptiness is tested, so a null pointer and a valid pointer with length 0 get the same
// answer.
qebResult_t require(Trace& trace, Bytes input, const char* complaint) {
  return input.empty() ? trace.warn(QEB_RESULT_GEN_NULL_POINTER, complaint) : QEB_RESULT_OK;
}

qebResult_t requireIds(Trace& trace, const EnrollmentIds& ids) {
  QEB_CHECK(require(trace, ids.subId, "Null pSubId is received!\n"));
  QEB_CHECK(require(trace, ids.userId, "Null pUserId is received!\n"));
  QEB_CHECK(require(trace, ids.templateId, "Null pTuid is received!\n"));
  // The bound data digest the ids end to end, so only a template id of a fixed length keeps a byte from moving
  // between it and the user id, which would move the enrollment to another user. Ours are all of this length.
  if (ids.templateId.size() != JOX_TEMPLATE_ID_SIZE) {
    return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Template id of %d bytes is not one of ours.\n",
                      static_cast<uint32_t>(ids.templateId.size()));
  }
  return QEB_RESULT_OK;
}

qebResult_t _joxCalculateEnrollmentBoundData(const EnrollmentIds& ids, BoundData& bound) {
  Trace trace{kSystemCore};
  // The order of the three updates is part of the stored format. Another order would give another
  // digest, and existing enrollments would then fail the comparison when they are unpacked.
  pal::Sha256 digest;
  QEB_TRY_OR(trace, error, digest.start(), "palCryptoDigestInit failed with result %d\n");
  QEB_TRY_OR(trace, error, digest.update(ids.subId), "palCryptoDigestUpdate failed with result %d\n");
  QEB_TRY_OR(trace, error, digest.update(ids.userId), "palCryptoDigestUpdate2 failed with result %d\n");
  QEB_TRY_OR(trace, error, digest.update(ids.templateId), "palCryptoDigestUpdate3 failed with result %d\n");
  return errorOnFailure(trace, digest.finish(bound), "palCryptoDigestFinal failed with result %d\n");
}

qebResult_t addItem(const pal::TagValContainer& container, uint16_t tag, Bytes value) {
  return palTagValSetByteDataPropertyByRef(container.get(), tag, value.size(), value.data());
}

// The result is a view, not a copy, so it must not outlive the container and the bytes that this
// was parsed from. When the tag cannot be read, `value` stays as it was.
qebResult_t findItem(const pal::TagValContainer& container, uint16_t tag, Bytes& value) {
  uint32_t length = 0;
  const uint8_t* data = nullptr;
  QEB_CHECK(palTagValGetByteDataPropertyByRef(container.get(), tag, &length, &data));
  value = {data, length};
  return QEB_RESULT_OK;
}

qebResult_t _joxEnrollmentDataPackOnHost(const EnrollmentIds& ids, Bytes packedTemplate,
                                         pal::Buffer<>& enrollmentData) {
  Trace trace{kSystemCore};
  BoundData bound;
  pal::TagValContainer container;
  uint32_t containerSize = 0;
  QEB_TRY(trace, _joxCalculateEnrollmentBoundData(ids, bound));
  QEB_TRY(trace, palTagValContainerInit(container.out()));
  QEB_TRY(trace, addItem(container, kTagTemplate, packedTemplate));
  QEB_TRY(trace, addItem(container, kTagBoundData, bound));
  // This call, with no destination, only asks for the size. The second call below writes the
  // container once there is a buffer for it.
  QEB_TRY(trace, palTagValGetContainerDataAsBlob(container.get(), &containerSize, nullptr));

  // The wrap pads once more. That is needless, but it is what stored enrollments look like.
  const uint32_t blocks = (sizeof containerSize + containerSize + PAL_AES_BLOCK_SIZE - 1) / PAL_AES_BLOCK_SIZE;
  // The 4 bytes of the length count too. A container of 100 bytes gives (4 + 100 + 15) / 16 = 7
  // blocks, hence 112 bytes, of which the last 8 are padding.
  const uint32_t plainSize = blocks * PAL_AES_BLOCK_SIZE;
  trace.warn("@@@@@@@@@@@@@@@@pUserId->length = %d, tplDataSize = %d, encDataSize = %d @@@@@@@@@@@@@@@@@@2\n",
             static_cast<uint32_t>(ids.userId.size()), static_cast<uint32_t>(packedTemplate.size()), plainSize);

  // Sized for the wrapped form from the start, because the plain bytes are laid out in the same
  // memory that receives the result.
  pal::Buffer<> buffer;
  if (buffer.allocate(pal::wrappedSize(plainSize)) != QEB_RESULT_OK) return trace.outOfMemory();
  // The writer puts the length first and reserves the room right behind it, so the container is
  // written straight to its final place.
  uint8_t* items = pal::ByteWriter{buffer}.u32(containerSize).reserve(containerSize).data();
  QEB_TRY(trace, palTagValGetContainerDataAsBlob(container.get(), &containerSize, items));
  const qebBlobData_s plain{plainSize, buffer.data()};
  // Input and output begin at the same address, so the wrapping is done in place and the plain
  // bytes need no second buffer.
  qebBlobData_s wrapped = buffer.blob();
  QEB_TRY_OR(trace, warn, palSecureWrap(&plain, &wrapped, nullptr, nullptr, 0),
             "palSecureWrap() failed with status: %s\n");
  enrollmentData = std::move(buffer);
  return trace.leave(QEB_RESULT_OK);
}

// The phone's key of that purpose, only read: a match never makes keys.
qebResult_t phoneKey(palSecureKeyId_t id, pal::Secret<PAL_SECURE_KEY_SIZE>& key) {
  // The blob refers to the key's own storage, so the key is read straight into the Secret and no
  // other copy is made here.
  qebBlobData_s blob = pal::blobOf(key);
  return palSecureCtxKeyGet(id, 0, &blob);
}

// Lack of memory is reported as either.
bool lacksMemory(qebResult_t result) {
  return result == QEB_RESULT_SYS_OUT_OF_MEMORY || result == QEB_RESULT_GEN_INVALID;
}

qebResult_t _joxEnrollmentDataUnPackOnHost(Bytes enrollmentData, const EnrollmentIds& ids,
                                           pal::Buffer<>& packedTemplate, bool& refused) {
  Trace trace{kSystemCore};
  // Trouble with the keys, memory or the cipher must not be held against the row, so the flag
  // stays false until the data have been checked.
  refused = false;
  pal::Secret<PAL_SECURE_KEY_SIZE> encryption;
  pal::Secret<PAL_SECURE_KEY_SIZE> mac;
  QEB_TRY_OR(trace, warn, phoneKey(PAL_SECURE_KEY_ENCRYPTION, encryption), "The encryption key cannot be read: %s\n");
  QEB_TRY_OR(trace, warn, phoneKey(PAL_SECURE_KEY_MAC, mac), "The MAC key cannot be read: %s\n");
  // This will hold the decrypted template, hence a SecretBuffer. The plain bytes are shorter than
  // their wrapped form, so the size of the input is room enough.
  pal::SecretBuffer buffer;
  if (buffer.allocate(enrollmentData.size()) != QEB_RESULT_OK) return trace.outOfMemory();
  const qebBlobData_s wrapped = pal::blobOf(enrollmentData);
  qebBlobData_s plain = buffer.blob();
  // Two answers come back: the result tells whether the check could be made at all, and `opened`
  // how it went. A wrong MAC is therefore a successful call with `opened` false.
  bool opened = false;
  QEB_TRY_OR(trace, warn, pal::verifyAndDecrypt(wrapped, plain, encryption, mac, opened),
             "The enrollment data cannot be unwrapped now: %s\n");
  refused = true;  // from here on, what fails is the data's own, but for memory and the digest
  if (!opened) return trace.warn(QEB_RESULT_GEN_SIGNATURE_VERIFICATION_FAILED, "palSecureUnwrap refused the data\n");

  pal::ByteReader in{pal::bytesOf(plain)};
  // The length picks the container out of the padded bytes, such as 100 of 112. It comes from the
  // data, so nothing may use `items` before ok() has confirmed that both reads stayed inside them.
  const Bytes items = in.bytes(in.u32());
  if (!in.ok()) return trace.leave(QEB_RESULT_GEN_UNEXPECTED_FORMAT);
  pal::TagValContainer container;
  if (const qebResult_t made = palTagValContainerInit(container.out()); made != QEB_RESULT_OK) {
    refused = false;
    return trace.leave(made);
  }
  if (const qebResult_t parsed = palTagValSetBlobAsContainerDataByRef(container.get(), items.size(), items.data());
      parsed != QEB_RESULT_OK) {
    // Parsing can fail because the bytes are malformed, which is the row's fault, or for lack of
    // memory, which is not.
    refused = !lacksMemory(parsed);
    return trace.leave(parsed);
  }

  Bytes stored;
  BoundData expected;
  // A container without bound data returns here with `refused` still true, as it cannot be
  // enrollment data of these ids.
  QEB_TRY(trace, findItem(container, kTagBoundData, stored));
  if (const qebResult_t digested = _joxCalculateEnrollmentBoundData(ids, expected); digested != QEB_RESULT_OK) {
    refused = false;
    return trace.leave(digested);
  }
  // Compared before the template is even looked up, so no template is given out for ids other than
  // those it was sealed for. The constant time keeps the duration from telling how many bytes
  // agreed.
  if (!pal::equalInConstantTime(stored, expected)) {
    return trace.error(QEB_RESULT_GEN_BAD_PARAM, "Enrollment bound data mismatch! \n");
  }

  Bytes found;
  QEB_TRY(trace, findItem(container, kTagTemplate, found));
  // The row has now passed each check, so the only failure left is lack of memory for the copy. A
  // copy is needed because `found` refers to memory that ends with this function.
  refused = false;
  return packedTemplate.assign(found) == QEB_RESULT_OK ? trace.leave(QEB_RESULT_OK) : trace.outOfMemory();
}

}  // namespace

qebResult_t _joxEnrollmentDataPack(const EnrollmentIds& ids, Bytes packedTemplate, pal::Buffer<>& enrollmentData) {
  Trace trace{kSystemCore};
  QEB_TRY(trace, requireIds(trace, ids));
  QEB_TRY(trace, require(trace, packedTemplate, "Null pTplData is received!\n"));
  return errorOnFailure(trace, _joxEnrollmentDataPackOnHost(ids, packedTemplate, enrollmentData),
                        "_joxEnrollmentDataPackOnHost() failed with return value %s\n");
}

qebResult_t _joxEnrollmentDataUnPack(Bytes enrollmentData, const EnrollmentIds& ids, pal::Buffer<>& packedTemplate,
                                     bool& refused) {
  Trace trace{kSystemCore};
  // Missing ids or data count as the row's own fault, so the flag starts true for the two checks
  // below. _joxEnrollmentDataUnPackOnHost() then sets it anew.
  refused = true;
  QEB_TRY(trace, requireIds(trace, ids));
  QEB_TRY(trace, require(trace, enrollmentData, "Null pPackedEdata is received!\n"));
  return errorOnFailure(trace, _joxEnrollmentDataUnPackOnHost(enrollmentData, ids, packedTemplate, refused),
                        "_qebTemplateUnPackOnHost Failed\n");
}

qebResult_t opensUnder(pal::Log& log, Bytes enrollmentData, const EnrollmentIds& ids, Bytes encryption, Bytes mac,
                       bool& opens) {
  // The keys come from the caller here, not from the phone as in unpacking, and the answer is only
  // yes or no: the template is not handed out.
  qebStg::SealCheck seal;
  seal.useKeys(encryption, mac);
  return seal.verify(log, enrollmentData, {ids.subId, ids.userId, ids.templateId}, opens);
}

qebResult_t packEnrollment(pal::Log& log, const EnrollmentIds& ids, qebTemplate_t* tpl, pal::Buffer<>& enrollmentData) {
  qebBlobData_s packed{};
  QEB_TRY_OR(log, error, qebTemplatePack(tpl, &packed), "qebTemplatePack() failed with return value %s\n");
  // What adopt() returns lives until the whole expression has been evaluated, so the packed
  // template remains valid while it is being sealed.
  return errorOnFailure(log, _joxEnrollmentDataPack(ids, adopt(packed), enrollmentData),
                        "_joxEnrollmentDataPack() failed with return value %s\n");
}

}  // namespace jox
