/*
 * Runs AES in CBC and counter mode over the caller's buffers, with a raw key or with a key
 * schedule expanded beforehand. Encrypt and Decrypt pick a mode function by its number and hand it
 * a direction flag. CBC with a raw key goes to OpenSSL's cipher interface, while CBC with a
 * prepared schedule and counter mode load a KeySchedule for the low-level calls. Both modes write
 * the advanced IV back to the caller. AesCbcDecryption keeps a keyed context instead: start must
 * succeed before decrypt, which takes an IV of its own each time.
 */
#include <array>
#include <cstring>
#include <limits>

#include "pal/crypto/libcrypto.h"
#include "pal/crypto/palCrypto.h"
#include "pal/crypto/primitives.h"
#include "pal/debug/palTrace.h"

using namespace pal;

namespace {

// Schedules cross the interface as plain bytes, so the two sizes must agree: room for 15 round
// keys of 16 bytes makes 240, and the 4-byte round count brings it to 244.
static_assert(sizeof(AES_KEY) == PAL_AES_SCHEDULE_SIZE);

// Holds key material on the stack for the length of one call; the destructor wipes it on early
// returns too.
class KeySchedule {
 public:
  ~KeySchedule() { wipe(&schedule_, sizeof schedule_); }

  // The low-level calls count the key in bits, so 32 bytes become 256. Encryption and decryption
  // need different schedules, hence the flag.
  qebResult_t expand(const uint8_t* key, uint32_t length, bool encrypt) {
    if (key == nullptr || (length != 16 && length != 24 && length != 32)) return QEB_RESULT_GEN_ERROR;
    const auto setKey = encrypt ? AES_set_encrypt_key : AES_set_decrypt_key;
    return setKey(key, static_cast<int>(length * 8), &schedule_) == 0 ? QEB_RESULT_OK : QEB_RESULT_GEN_ERROR;
  }

  // Takes a raw key or a prepared schedule. The latter is copied, because the caller's bytes may not be aligned.
  qebResult_t load(const uint8_t* key, uint32_t length, bool encrypt) {
    // Length alone tells a schedule from a raw key. For a schedule `encrypt` plays no part, as the
    // direction was fixed when it was expanded; a null key is left for expand to refuse.
    if (key == nullptr || length != PAL_AES_SCHEDULE_SIZE) return expand(key, length, encrypt);
    std::memcpy(&schedule_, key, sizeof schedule_);
    return QEB_RESULT_OK;
  }

  const AES_KEY* get() const { return &schedule_; }

 private:
  AES_KEY schedule_{};
};

// Gives AES_encrypt the untyped key parameter that CRYPTO_ctr128_encrypt expects of its block
// function.
void encryptBlock(const uint8_t* in, uint8_t* out, const void* schedule) {
  AES_encrypt(in, out, static_cast<const AES_KEY*>(schedule));
}

// Null also serves as the answer "not a raw key length": 244 gives null, which sends
// palCryptoAesCbc to the prepared schedule.
const EVP_CIPHER* cbcCipherFor(uint32_t keyLength) {
  switch (keyLength) {
    case 16: return EVP_aes_128_cbc();
    case 24: return EVP_aes_192_cbc();
    case 32: return EVP_aes_256_cbc();
  }
  return nullptr;
}

// CBC with a raw key goes through the cipher interface, which uses the processor's AES instructions where it has them:
// an enrollment is tens of kilobytes, and the table-driven block cipher behind a prepared schedule is several times
// slower. The IV is left as the low-level call leaves it, at the last block of cipher text, so the stream continues.
qebResult_t cbcWithKey(const uint8_t* in, uint32_t length, uint8_t* out, const uint8_t* key, uint32_t keyLength,
                       uint8_t* iv, bool encrypt) {
  if (length > static_cast<uint32_t>(std::numeric_limits<int>::max())) return QEB_RESULT_GEN_BAD_PARAM;
  // Decrypting in place overwrites the last cipher block, so it is kept first.
  std::array<uint8_t, PAL_AES_BLOCK_SIZE> nextIv{};
  // With 48 bytes of input the last cipher block starts at offset 32. An empty input has no such
  // block, and the subtraction would point before the buffer.
  if (!encrypt && length != 0) std::memcpy(nextIv.data(), in + length - PAL_AES_BLOCK_SIZE, PAL_AES_BLOCK_SIZE);

  const CipherContext context{EVP_CIPHER_CTX_new()};
  int written = 0;
  // Padding must be off: a decryption would otherwise hold back its last block, and `written`
  // would fall short of `length`. With whole blocks and no padding nothing is left for a final
  // call.
  if (!context || EVP_CipherInit_ex(context.get(), cbcCipherFor(keyLength), nullptr, key, iv, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1 ||
      EVP_CipherUpdate(context.get(), out, &written, in, static_cast<int>(length)) != 1 ||
      static_cast<uint32_t>(written) != length) {
    return openSslFailure();
  }
  if (encrypt && length != 0) std::memcpy(nextIv.data(), out + length - PAL_AES_BLOCK_SIZE, PAL_AES_BLOCK_SIZE);
  // The caller's IV changes only after success, and an empty input leaves it as it was.
  if (length != 0) std::memcpy(iv, nextIv.data(), PAL_AES_BLOCK_SIZE);
  return QEB_RESULT_OK;
}

using CipherMode = decltype(&palCryptoAesCbc);

// A mode outside the switch gives null, which both callers report as not implemented.
CipherMode findMode(palCryptoCipherMode_t mode) {
  switch (mode) {
    case PAL_CIPHER_AES_CBC: return palCryptoAesCbc;
    case PAL_CIPHER_AES_CTR: return palCryptoAesCtr;
  }
  return nullptr;
}

}  // namespace

qebResult_t palCryptoAesKeyDerive(const uint8_t* key, uint32_t keyLength, void* pSchedule) {
  Trace trace{kSystemGeneral};
  if (pSchedule == nullptr) return trace.leave(QEB_RESULT_GEN_ERROR);
  KeySchedule schedule;
  // Expands for encryption, and copies only on success, so a refused key leaves the caller's
  // buffer untouched.
  QEB_TRY(trace, schedule.expand(key, keyLength, true));
  std::memcpy(pSchedule, schedule.get(), PAL_AES_SCHEDULE_SIZE);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palCryptoAesCbc(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* pOutLength,
                            const uint8_t* key, uint32_t keyLength, uint8_t* iv, uint32_t encrypt) {
  Trace trace{kSystemGeneral};
  // OpenSSL would round the length up and overrun the buffers, and some lengths are the sensor's choice.
  if (inLength % PAL_AES_BLOCK_SIZE != 0) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  if (key != nullptr && cbcCipherFor(keyLength) != nullptr && iv != nullptr) {
    QEB_TRY(trace, cbcWithKey(in, inLength, out, key, keyLength, iv, encrypt != 0));
  } else {
    KeySchedule schedule;
    QEB_TRY(trace, schedule.load(key, keyLength, encrypt != 0));
    AES_cbc_encrypt(in, out, inLength, schedule.get(), iv, encrypt != 0 ? AES_ENCRYPT : AES_DECRYPT);
  }
  if (pOutLength != nullptr) *pOutLength = inLength;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palCryptoAesCtr(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* pOutLength,
                            const uint8_t* key, uint32_t keyLength, uint8_t* iv, uint32_t /*encrypt*/) {
  Trace trace{kSystemGeneral};
  KeySchedule schedule;
  // Counter mode encrypts the counter and XORs the result with the data, so both directions need
  // the encryption schedule.
  QEB_TRY(trace, schedule.load(key, keyLength, true));
  // CRYPTO_ctr128_encrypt reads the key stream a machine word at a time, hence the alignment.
  alignas(size_t) Secret<PAL_AES_BLOCK_SIZE> keyStream;
  // Each call starts on a fresh key stream block. After 20 bytes the counter has moved by 2 and 12
  // key stream bytes are dropped, so a stream may be split only at multiples of 16.
  unsigned keyStreamUsed = 0;
  CRYPTO_ctr128_encrypt(in, out, inLength, schedule.get(), iv, keyStream.data(), &keyStreamUsed, encryptBlock);
  if (pOutLength != nullptr) *pOutLength = inLength;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palCryptoEncrypt(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* pOutLength,
                             const uint8_t* key, uint32_t keyLength, uint8_t* iv, palCryptoCipherMode_t cipherMode) {
  Trace trace{kSystemGeneral};
  const CipherMode run = findMode(cipherMode);
  if (run == nullptr) return trace.leave(QEB_RESULT_GEN_NOT_IMPLEMENTED);
  return trace.leave(run(in, inLength, out, pOutLength, key, keyLength, iv, 1));
}

qebResult_t palCryptoDecrypt(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* pOutLength,
                             const uint8_t* key, uint32_t keyLength, uint8_t* iv, palCryptoCipherMode_t cipherMode) {
  Trace trace{kSystemGeneral};
  const CipherMode run = findMode(cipherMode);
  if (run == nullptr) return trace.leave(QEB_RESULT_GEN_NOT_IMPLEMENTED);
  return trace.leave(run(in, inLength, out, pOutLength, key, keyLength, iv, 0));
}

void pal::discardCipher(EVP_CIPHER_CTX* context) { EVP_CIPHER_CTX_free(context); }

qebResult_t pal::AesCbcDecryption::start(Bytes key) {
  // Dropping the old context first means that a failed start leaves none, and decrypt then answers
  // with a bad parameter instead of using the former key.
  context_.reset();
  const EVP_CIPHER* cipher = cbcCipherFor(static_cast<uint32_t>(key.size()));
  if (cipher == nullptr) return QEB_RESULT_GEN_ERROR;
  context_.reset(EVP_CIPHER_CTX_new());
  // The key is set without an IV, so its schedule is computed once and serves all later decrypt
  // calls.
  if (!context_ || EVP_CipherInit_ex(context_.get(), cipher, nullptr, key.data(), nullptr, 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(context_.get(), 0) != 1) {
    context_.reset();
    return openSslFailure();
  }
  return QEB_RESULT_OK;
}

// Decrypts in place. The caller's IV is not advanced, so a message continued over two calls needs
// the last cipher block of the first, saved before it is overwritten.
qebResult_t pal::AesCbcDecryption::decrypt(Bytes iv, MutableBytes data) {
  int written = 0;
  if (!context_ || iv.size() != PAL_AES_BLOCK_SIZE || data.size() % PAL_AES_BLOCK_SIZE != 0 ||
      data.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    return QEB_RESULT_GEN_BAD_PARAM;
  }
  // A new IV keeps the key's schedule.
  if (EVP_CipherInit_ex(context_.get(), nullptr, nullptr, nullptr, iv.data(), 0) != 1 ||
      EVP_CipherUpdate(context_.get(), data.data(), &written, data.data(), static_cast<int>(data.size())) != 1 ||
      static_cast<size_t>(written) != data.size()) {
    return openSslFailure();
  }
  return QEB_RESULT_OK;
}
