/*
 * Puts spans and self-releasing contexts over the C calls for random bytes, digests, MACs, the TLS
 * 1.2 PRF and AES-CBC. The one-shot functions pass straight through, except that hmacSha256 is
 * built on the running HmacSha256. A running hash or MAC goes through start, any number of updates
 * and finish, which gives its context away, so another message needs a new start.
 */
#include "pal/crypto/primitives.h"

#include "pal/crypto/palKeyGen.h"
#include "pal/debug/palTrace.h"

namespace pal {
namespace {

// An empty span may have no address, which the C functions take for a missing argument.
Bytes addressed(Bytes bytes) { return bytes.empty() ? bytesOf("") : bytes; }

}  // namespace

qebResult_t nullPointer(Log& log, const char* warning) { return log.warn(QEB_RESULT_GEN_NULL_POINTER, warning); }
qebResult_t nullParameter(Log& log) { return log.warn(QEB_RESULT_GEN_NULL_POINTER, "NULL parameter received.\n"); }

qebResult_t randomBytes(MutableBytes out) { return out.empty() ? QEB_RESULT_OK : palCryptoRng(out.data(), out.size()); }

qebResult_t sha256(Bytes data, DigestOut out) {
  return palCryptoDigest(data.data(), data.size(), out.data(), PAL_DIGEST_SHA256);
}

// `out` is written only after every piece has been read, which is why it may overlap the message.
// On an early return `mac` releases its context.
qebResult_t hmacSha256(Bytes key, Pieces message, DigestOut out) {
  HmacSha256 mac;
  QEB_CHECK(mac.start(key));
  for (const Bytes piece : message) QEB_CHECK(mac.update(piece));
  return mac.finish(out);
}

qebResult_t tlsPrf(Bytes secret, std::string_view label, Bytes seed, MutableBytes out) {
  const qebBlobData_s secretBlob = blobOf(secret);
  const qebBlobData_s seedBlob = blobOf(addressed(seed));
  return palPRF(&secretBlob, label.data(), label.size(), &seedBlob, out.size(), out.data(), PAL_PRF_TLS12_SHA256);
}

// The same address serves as input and output, so the plaintext is overwritten.
qebResult_t aesCbcEncrypt(Bytes key, AesIv iv, MutableBytes data) {
  return palCryptoEncrypt(data.data(), data.size(), data.data(), nullptr, key.data(), key.size(), iv.data(),
                          PAL_CIPHER_AES_CBC);
}

qebResult_t aesCbcDecrypt(Bytes key, AesIv iv, MutableBytes data) {
  return palCryptoDecrypt(data.data(), data.size(), data.data(), nullptr, key.data(), key.size(), iv.data(),
                          PAL_CIPHER_AES_CBC);
}

bool equalInConstantTime(Bytes first, Bytes second) {
  // Unequal lengths end the comparison at once, which also keeps it within the shorter span.
  return first.size() == second.size() && palMemcmpNta(first.data(), second.data(), first.size()) == 0;
}

qebResult_t Sha256::start() { return palCryptoDigestInit(context_.out(), PAL_DIGEST_SHA256); }

qebResult_t Sha256::update(Bytes data) { return palCryptoDigestUpdate(context_.get(), data.data(), data.size()); }

// Finishing uses up a context, so a duplicate is finished and the running one can take more data.
qebResult_t Sha256::peek(DigestOut out) const {
  Sha256 fork;
  QEB_CHECK(palCryptoDigestCtxDuplicate(fork.context_.out(), context_.get()));
  return fork.finish(out);
}

// The handle lets go before the call, so it will not release the context a second time, whatever
// the result.
qebResult_t Sha256::finish(DigestOut out) { return palCryptoDigestFinal(context_.release(), out.data(), nullptr); }

qebResult_t HmacSha256::start(Bytes key) {
  return palCryptoMACInit(context_.out(), key.data(), key.size(), PAL_MAC_HMAC_SHA256);
}

qebResult_t HmacSha256::update(Bytes data) {
  // An empty piece is given an address but keeps its length of 0, so it adds nothing to the MAC.
  return palCryptoMACUpdate(context_.get(), addressed(data).data(), data.size());
}

qebResult_t HmacSha256::finish(DigestOut out) { return palCryptoMACFinal(context_.release(), out.data(), out.size()); }

}  // namespace pal
