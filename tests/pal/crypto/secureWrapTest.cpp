#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string_view>

#include "../byteVectors.h"
#include "pal/crypto/palSecureContext.h"
#include "pal/crypto/palSecureStorage.h"
#include "pal/crypto/palSecureWrap.h"
#include "pal/debug/palTrace.h"
#include "pal/os/palFile.h"

using namespace test;

namespace {

// What happens to this process when it gives a file its name: a pause before, a kill before or after, a stop after
// (until the test lets it go on), or a failure. `noReplace` is the errno with which a rename that must not replace is
// refused before it is made, as a file system that cannot make one refuses it (0: it is made).
struct Naming {
  useconds_t pause = 0;
  bool kill = false;
  bool killAfter = false;
  bool stopAfter = false;
  int error = 0;
  int noReplace = 0;
};
Naming gNaming;

constexpr int kKilled = 3;

template <typename Call>
int name(Call call) {
  usleep(gNaming.pause);
  if (gNaming.kill) _exit(kKilled);
  if (gNaming.error != 0) {
    errno = gNaming.error;
    return -1;
  }
  const int named = call();
  if (gNaming.killAfter) _exit(kKilled);
  if (gNaming.stopAfter) raise(SIGSTOP);
  return named;
}

}  // namespace

extern "C" {
int __real_link(const char* from, const char* to);
int __real_rename(const char* from, const char* to);
int __real_renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags);
int __wrap_link(const char* from, const char* to) {
  return name([&] { return __real_link(from, to); });
}
int __wrap_rename(const char* from, const char* to) {
  return name([&] { return __real_rename(from, to); });
}
int __wrap_renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
  if ((flags & RENAME_NOREPLACE) != 0 && gNaming.noReplace != 0) {
    errno = gNaming.noReplace;
    return -1;
  }
  return name([&] { return __real_renameat2(fromFolder, from, toFolder, to, flags); });
}
}

namespace {
// Another process stores the first keys just before this one looks at the key file: between its failed read of the
// file and its look at what lies there.
bool gPublishBeforeTheLook = false;
}  // namespace

namespace {
void publishIfAsked(const char* name) {
  const std::string_view last{name};
  if (gPublishBeforeTheLook && (last == "qlmfpssc" || last.ends_with("/qlmfpssc"))) {
    gPublishBeforeTheLook = false;
    const pid_t other = fork();
    if (other == 0) _exit(palSecureCtxKeyGenerate() == QEB_RESULT_OK ? 0 : 1);
    int exit = -1;
    waitpid(other, &exit, 0);
  }
}
}  // namespace

// A 32-bit build of 64-bit time stamps looks through a call of its own.
extern "C" {
#if defined(__USE_TIME_BITS64)
int __real___fstatat64_time64(int folder, const char* name, void* status, int flags);
int __wrap___fstatat64_time64(int folder, const char* name, void* status, int flags) {
  publishIfAsked(name);
  return __real___fstatat64_time64(folder, name, status, flags);
}
#else
int __real_fstatat64(int folder, const char* name, void* status, int flags);
int __wrap_fstatat64(int folder, const char* name, void* status, int flags) {
  publishIfAsked(name);
  return __real_fstatat64(folder, name, status, flags);
}
#endif
}

namespace {

namespace fs = std::filesystem;

// The result of a call, and the bytes it delivered.
using Outcome = std::pair<qebResult_t, ByteVector>;

Outcome ok(const ByteVector& bytes) { return {QEB_RESULT_OK, bytes}; }

// Runs a call in place, with one blob as both input and output where the room allows it.
template <typename Call, typename... Args>
Outcome inPlace(Call call, ByteVector data, size_t room, Args... args) {
  const size_t length = data.size();
  data.resize(std::max(length, room));
  const qebBlobData_s in{static_cast<uint32_t>(length), data.data()};
  qebBlobData_s out = pal::blobOf(data);
  const qebResult_t result = call(length == data.size() ? &out : &in, &out, args...);
  data.resize(result == QEB_RESULT_OK ? out.length : 0);
  return {result, data};
}

Outcome wrap(const ByteVector& data) { return inPlace(palSecureWrap, data, data.size() + 64, nullptr, nullptr, 0u); }
Outcome unwrap(const ByteVector& wrapped) { return inPlace(palSecureUnwrap, wrapped, 0, nullptr, nullptr, 0u); }

ByteVector referenceMac(const ByteVector& key, const ByteVector& data) {
  ByteVector mac(32);
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), mac.data(), nullptr);
  return mac;
}

// OpenSSL's own padding is the one that the blobs use.
ByteVector referenceCipher(const ByteVector& key, const ByteVector& iv, const ByteVector& data) {
  ByteVector out(data.size() + 16);
  int head = 0;
  int tail = 0;
  EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
  EVP_EncryptInit(cipher, EVP_aes_256_cbc(), key.data(), iv.data());
  EVP_EncryptUpdate(cipher, out.data(), &head, data.data(), static_cast<int>(data.size()));
  EVP_EncryptFinal(cipher, out.data() + head, &tail);
  EVP_CIPHER_CTX_free(cipher);
  out.resize(head + tail);
  return out;
}

class SecureWrap : public HostTest {
 protected:
  fs::path keyFile() const { return root() + "/data/quillmar/qlmfpssc"; }

  ByteVector stored() const { return text(readFile(keyFile())); }
  // The files beside the key file that hold, or held, keys of their own.
  std::vector<std::string> drafts() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator{keyFile().parent_path()}) {
      const std::string name = entry.path().filename();
      if (name.starts_with("qlmfpssc.") && !name.ends_with(".lock")) names.push_back(name);
    }
    return names;
  }

  // Wraps the data in a child process that names files as told, and leaves the blob in a file of that name.
  pid_t wrapInChild(const Naming& naming, const std::string& blobName) const {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    gNaming = naming;
    const auto [result, wrapped] = wrap(data_);
    writeFile(root() + "/" + blobName, std::string{wrapped.begin(), wrapped.end()});
    _exit(result == QEB_RESULT_OK ? 0 : 1);
  }
  static int exitStatus(pid_t pid) {
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  void store(const ByteVector& bytes) const { writeFile(keyFile(), std::string{bytes.begin(), bytes.end()}); }

  ByteVector signedBy(const ByteVector& body) const { return join({body, referenceMac(macBytes_, body)}); }

  ByteVector encBytes_ = pattern(32, 1);
  ByteVector macBytes_ = pattern(20, 2);
  const qebBlobData_s encKey_ = pal::blobOf(encBytes_);
  const qebBlobData_s macKey_ = pal::blobOf(macBytes_);
  const ByteVector data_ = pattern(20);
};

TEST_F(SecureWrap, BlobsAreWhatOpenSslMakesOfTheSameIv) {
  for (const size_t length : {0, 15, 16, 1000}) {
    const ByteVector data = pattern(length);
    const auto [result, wrapped] = inPlace(palCryptoEncryptAndSign, data, pal::wrappedSize(length), &encKey_, &macKey_);
    ASSERT_OK(result);
    const ByteVector iv = slice(wrapped, 0, 16);
    EXPECT_EQ(wrapped, signedBy(join({iv, referenceCipher(encBytes_, iv, data)})));
    EXPECT_EQ(inPlace(palCryptoVerifyAndDecrypt, wrapped, 0, &encKey_, &macKey_), ok(data));
    EXPECT_NE(inPlace(palCryptoEncryptAndSign, data, length + 64, &encKey_, &macKey_).second, wrapped);
  }
}

TEST_F(SecureWrap, ExtendedBlobsKeepAClearPrefix) {
  for (const uint8_t clear : {0, 5, 20}) {
    const auto [result, wrapped] = inPlace(palCryptoEncryptAndSignEx, data_, 100, &encKey_, &macKey_, clear);
    ASSERT_OK(result);
    const ByteVector iv = slice(wrapped, 0, 16);
    const ByteVector cipher = referenceCipher(encBytes_, iv, slice(data_, clear, 20 - clear));
    EXPECT_EQ(wrapped, signedBy(join({iv, slice(data_, 0, clear), cipher, {clear, 0, 0, 0}})));
    EXPECT_EQ(inPlace(palCryptoVerifyAndDecryptEx, wrapped, 0, &encKey_, &macKey_), ok(data_));
  }
  EXPECT_EQ(inPlace(palCryptoEncryptAndSignEx, data_, 100, &encKey_, &macKey_, 21u).first, QEB_RESULT_GEN_BAD_PARAM);
}

TEST_F(SecureWrap, ANullKeyOfTheExtendedCallsMeansNoEncryption) {
  const ByteVector clearForm = signedBy(join({data_, {20, 0, 0, 0}}));
  EXPECT_EQ(inPlace(palSecureWrapEx, data_, 56, nullptr, &macKey_, 20u, 0u), ok(clearForm));
  EXPECT_EQ(inPlace(palSecureUnwrapEx, clearForm, 0, nullptr, &macKey_, 0u), ok(data_));
  EXPECT_EQ(inPlace(palSecureWrapEx, data_, 100, nullptr, &macKey_, 19u, 0u).first, QEB_RESULT_GEN_NULL_POINTER);
  EXPECT_FALSE(fs::exists(keyFile()));

  const qebBlobData_s defaultKey{};
  const ByteVector wrapped = inPlace(palSecureWrapEx, data_, 100, &defaultKey, nullptr, 5u, 0u).second;
  EXPECT_EQ(wrapped.size(), 73u);
  EXPECT_EQ(inPlace(palSecureUnwrapEx, wrapped, 0, &defaultKey, nullptr, 0u), ok(data_));
}

TEST_F(SecureWrap, MalformedBlobsAreRefusedEvenWithAGoodMac) {
  const ByteVector iv(16);
  const auto endingIn = [&](uint8_t last) {
    return join({iv, slice(referenceCipher(encBytes_, iv, ByteVector(16, last)), 0, 16)});
  };
  const struct {
    decltype(&palCryptoVerifyAndDecrypt) open;
    ByteVector body;
    qebResult_t result;
  } cases[] = {
      {palCryptoVerifyAndDecrypt, ByteVector(16), QEB_RESULT_GEN_BAD_PARAM},
      {palCryptoVerifyAndDecrypt, ByteVector(38), QEB_RESULT_GEN_BAD_PARAM},
      {palCryptoVerifyAndDecrypt, endingIn(0), QEB_RESULT_GEN_ERROR},
      {palCryptoVerifyAndDecrypt, endingIn(17), QEB_RESULT_GEN_ERROR},
      {palCryptoVerifyAndDecryptEx, ByteVector(3), QEB_RESULT_GEN_BAD_PARAM},
      {palCryptoVerifyAndDecryptEx, ByteVector(4), QEB_RESULT_GEN_BAD_PARAM},  // minus 16 bytes of ciphertext
      {palCryptoVerifyAndDecryptEx, join({data_, {20, 0, 0, 0}}), QEB_RESULT_GEN_BAD_PARAM},
      {palCryptoVerifyAndDecryptEx, join({data_, {21, 0, 0, 0}}), QEB_RESULT_GEN_INVALID},
      {palCryptoVerifyAndDecryptEx, join({endingIn(17), ByteVector(4)}), QEB_RESULT_GEN_ERROR},
  };
  for (const auto& [open, body, result] : cases) {
    EXPECT_EQ(inPlace(open, signedBy(body), 0, &encKey_, &macKey_).first, result) << body.size();
  }
}

TEST_F(SecureWrap, EveryFlippedByteFailsTheMac) {
  const ByteVector wrapped = wrap(data_).second;
  ASSERT_EQ(unwrap(wrapped), ok(data_));
  for (size_t i = 0; i < wrapped.size(); ++i) {
    ByteVector damaged = wrapped;
    damaged[i] ^= 1 << (i % 8);
    EXPECT_EQ(unwrap(damaged).first, QEB_RESULT_GEN_SIGNATURE_VERIFICATION_FAILED) << i;
  }
}

TEST_F(SecureWrap, SizeQueriesAndFailedUnwrapsCreateNoKeys) {
  ByteVector bytes(80);
  const qebBlobData_s in = pal::blobOf(bytes);
  qebBlobData_s out{};
  EXPECT_EQ(palSecureWrap(&in, &out, nullptr, nullptr, 0), QEB_RESULT_GEN_BUFFER_TOO_SMALL);
  EXPECT_EQ(out.length, 144u);
  EXPECT_EQ(palSecureUnwrap(&in, &out, nullptr, nullptr, 0), QEB_RESULT_GEN_BUFFER_TOO_SMALL);
  EXPECT_EQ(out.length, 80u);
  EXPECT_EQ(palSecureWrap(&in, &out, nullptr, nullptr, 1), QEB_RESULT_GEN_BAD_PARAM);
  EXPECT_EQ(inPlace(palSecureWrap, bytes, 143, &encKey_, &macKey_, 0u).first, QEB_RESULT_GEN_BUFFER_TOO_SMALL);

  const qebBlobData_s huge{UINT32_MAX - 20, bytes.data()};
  out = pal::blobOf(bytes);
  EXPECT_EQ(palSecureWrap(&huge, &out, &encKey_, &macKey_, 0), QEB_RESULT_GEN_BAD_PARAM);

  EXPECT_EQ(unwrap(bytes).first, QEB_RESULT_GEN_ERROR);
  EXPECT_FALSE(fs::exists(keyFile()));
}

TEST_F(SecureWrap, TheFirstWrapStoresPrivateKeysThatOpenTheBlob) {
  const ByteVector wrapped = wrap(data_).second;
  const ByteVector record = stored();
  ASSERT_EQ(record.size(), 72u);
  EXPECT_EQ(slice(record, 0, 8), join({text("SSC!"), {2, 0, 0, 0}}));
  EXPECT_EQ(fs::status(keyFile()).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  encBytes_ = slice(record, 8, 32);
  macBytes_ = slice(record, 40, 32);
  EXPECT_NE(encBytes_, macBytes_);
  const ByteVector iv = slice(wrapped, 0, 16);
  EXPECT_EQ(wrapped, signedBy(join({iv, referenceCipher(encBytes_, iv, data_)})));

  store(join({record, {0xEE}}));  // only the first 72 bytes count
  EXPECT_OK(wrap(data_).first);
  EXPECT_EQ(unwrap(wrapped), ok(data_));
}

TEST_F(SecureWrap, AnEmptyKeyFileIsReplacedOnlyOnRequest) {
  store({});
  ByteVector bytes(32);
  qebBlobData_s key = pal::blobOf(bytes);
  EXPECT_EQ(palSecureCtxKeyGet(PAL_SECURE_KEY_MAC, 0, &key), QEB_RESULT_SYS_FILE_READ_FAILED);
  EXPECT_EQ(stored(), ByteVector{});
  ASSERT_OK(palSecureCtxKeyGet(PAL_SECURE_KEY_MAC, 1, &key));
  EXPECT_EQ(bytes, slice(stored(), 40, 32));
}

// Says whether keys open what is stored, as the enrollments would, and notes the keys that it was asked about.
struct Witness final : pal::KeyWitness {
  qebResult_t answer = QEB_RESULT_OK;
  bool opens = false;
  ByteVector phonesKeys;  // if given, only these open
  std::vector<ByteVector> asked;

  qebResult_t tryKeys(pal::Bytes encryption, pal::Bytes mac, bool& open) override {
    asked.push_back(join({{encryption.begin(), encryption.end()}, {mac.begin(), mac.end()}}));
    open = phonesKeys.empty() ? opens : asked.back() == phonesKeys;
    return answer;
  }
};

// A record that is not valid is never written over, not even when new keys are allowed: keys that the witness finds
// opening what they sealed get their header back, and any other record is kept aside before new keys are made. While
// the witness cannot tell, the file stays as it is.
TEST_F(SecureWrap, AnInvalidKeyFileIsNeverWrittenOver) {
  const ByteVector keys = join({ByteVector(32, 0x11), ByteVector(32, 0x22)});
  const ByteVector valid = join({text("SSC!"), {2, 0, 0, 0}, keys});
  const struct {
    const char* record;
    ByteVector content;
    bool opens;  // what the witness says
    qebResult_t settled;
    bool kept;
  } cases[] = {
      {"a wrong magic, keys that open", join({text("SSC?"), {2, 0, 0, 0}, keys}), true, QEB_RESULT_OK, false},
      {"version 1, keys that open", join({text("SSC!"), {1, 0, 0, 0}, keys}), true, QEB_RESULT_OK, false},
      {"version 1, keys that open nothing", join({text("SSC!"), {1, 0, 0, 0}, keys}), false, QEB_RESULT_OK, true},
      {"71 bytes", slice(valid, 0, 71), true, QEB_RESULT_OK, true},
      {"a witness that cannot tell", join({text("SSC?"), {2, 0, 0, 0}, keys}), true, QEB_RESULT_GEN_ERROR, false},
  };
  for (const auto& [record, content, opens, settled, kept] : cases) {
    SCOPED_TRACE(record);
    Witness witness;
    witness.opens = opens;
    if (settled != QEB_RESULT_OK) witness.answer = settled;
    for (const std::string& name : drafts()) fs::remove(keyFile().parent_path() / name);
    store(content);
    ByteVector bytes(32);
    qebBlobData_s key = pal::blobOf(bytes);
    EXPECT_EQ(palSecureCtxKeyGet(PAL_SECURE_KEY_MAC, 0, &key), QEB_RESULT_GEN_SIGNATURE_VERIFICATION_FAILED);
    EXPECT_EQ(palSecureCtxKeyGet(PAL_SECURE_KEY_MAC, 1, &key), QEB_RESULT_GEN_SIGNATURE_VERIFICATION_FAILED);
    EXPECT_EQ(wrap(data_).first, QEB_RESULT_GEN_ERROR);  // under the default keys, as a calibration backup is
    EXPECT_EQ(stored(), content);

    pal::Log log{pal::kSystemGeneral};
    EXPECT_EQ(pal::settleInvalidKeys(log, witness), settled);
    EXPECT_EQ(witness.asked.size(), content.size() == 72 ? 1U : 0U);
    if (content.size() == 72) {
      EXPECT_EQ(witness.asked[0], keys);
    }
    EXPECT_EQ(drafts(), kept ? std::vector<std::string>{"qlmfpssc.damaged.1"} : std::vector<std::string>{});
    if (kept) {
      EXPECT_EQ(text(readFile(keyFile().string() + ".damaged.1")), content);
    }
    if (settled != QEB_RESULT_OK) {
      EXPECT_EQ(stored(), content);
    } else if (kept) {
      ASSERT_OK(palSecureCtxKeyGet(PAL_SECURE_KEY_MAC, 0, &key));
      EXPECT_NE(slice(stored(), 8, 64), keys);
    } else {
      EXPECT_EQ(stored(), valid);
    }
  }
}

// A copy kept before takes no new keys' place: the next copy gets the next number.
TEST_F(SecureWrap, KeysKeptAsideNeverReplaceAnEarlierCopy) {
  const ByteVector first = join({text("SSC?"), {2, 0, 0, 0}, ByteVector(64, 1)});
  const ByteVector second = join({text("SSC?"), {2, 0, 0, 0}, ByteVector(64, 2)});
  Witness witness;
  pal::Log log{pal::kSystemGeneral};
  for (const ByteVector& content : {first, second}) {
    store(content);
    ASSERT_OK(pal::settleInvalidKeys(log, witness));
  }
  EXPECT_EQ(text(readFile(keyFile().string() + ".damaged.1")), first);
  EXPECT_EQ(text(readFile(keyFile().string() + ".damaged.2")), second);
}

// The copies kept aside are bounded: past the newest few, a copy goes once its keys are proven to open nothing, and one
// whose keys open an enrollment stays, as does every copy while the enrollments cannot be tried. No number that the
// copies bear, however many there are or however high, refuses a new copy.
TEST_F(SecureWrap, KeysKeptAsideAreBoundedButNoneThatOpensGoesAndNoNameRunsOut) {
  const ByteVector phonesKeys = join({ByteVector(32, 0x11), ByteVector(32, 0x22)});
  const ByteVector invalid = join({text("SSC?"), {2, 0, 0, 0}, ByteVector(64, 7)});
  const std::string kept = keyFile().string() + ".damaged.";
  const auto keepAside = [&](const ByteVector& content, Witness& witness) {
    store(content);
    pal::Log log{pal::kSystemGeneral};
    return pal::settleInvalidKeys(log, witness);
  };
  const auto place = [](const std::string& path, const ByteVector& bytes) {
    writeFile(path, std::string{bytes.begin(), bytes.end()});
  };
  place(kept + "1", join({text("SSC!"), {2, 0, 0, 0}, phonesKeys}));
  for (const char* number : {"2", "3", "4"}) place(kept + number, invalid);
  writeFile(kept + "5", "short");
  // Each a file of its own: a second name of a file is not the library's to read.
  for (int number = 6; number <= 10'000; ++number) place(kept + std::to_string(number), invalid);

  Witness cannotTell;
  cannotTell.answer = QEB_RESULT_GEN_ERROR;
  ASSERT_OK(keepAside(slice(invalid, 0, 71), cannotTell));  // not whole: kept aside untried
  EXPECT_EQ(drafts().size(), 10'001U) << "a copy went though the enrollments could not be tried";

  Witness witness;
  witness.phonesKeys = phonesKeys;
  ASSERT_OK(keepAside(invalid, witness));
  std::vector<std::string> left = drafts();
  std::ranges::sort(left);
  EXPECT_EQ(left, (std::vector<std::string>{"qlmfpssc.damaged.1", "qlmfpssc.damaged.10000", "qlmfpssc.damaged.10001",
                                            "qlmfpssc.damaged.10002"}));
  EXPECT_EQ(text(readFile(kept + "10002")), invalid);
  EXPECT_LE(witness.asked.size(), 3U) << "alike copies were tried again";

  // Past the last number, the count starts again.
  place(kept + "999999999999999999", invalid);
  EXPECT_OK(keepAside(invalid, witness));
  EXPECT_NE(stored(), invalid);
  EXPECT_TRUE(fs::exists(kept + "1"));
}

// The newest copies are those made last, whatever their numbers: past the last number the count starts again at 1,
// and the copy made there is the newest, which stays whatever it holds, while the copy made first of the others goes.
TEST_F(SecureWrap, TheNewestCopiesKeptAsideAreThoseMadeLast) {
  const ByteVector invalid = join({text("SSC?"), {2, 0, 0, 0}, ByteVector(64, 7)});
  const ByteVector newest = join({text("SSC?"), {2, 0, 0, 0}, ByteVector(64, 8)});
  const std::string kept = keyFile().string() + ".damaged.";
  for (const char* number : {"5", "6", "999999999999999999"}) {
    writeFile(kept + number, std::string{invalid.begin(), invalid.end()});
    usleep(20'000);  // a tick of the file system's clock apart
  }
  store(newest);
  Witness witness;
  pal::Log log{pal::kSystemGeneral};
  ASSERT_OK(pal::settleInvalidKeys(log, witness));
  std::vector<std::string> left = drafts();
  std::ranges::sort(left);
  EXPECT_EQ(left, (std::vector<std::string>{"qlmfpssc.damaged.1", "qlmfpssc.damaged.6",
                                            "qlmfpssc.damaged.999999999999999999"}));
  EXPECT_EQ(text(readFile(kept + "1")), newest);
}

// The removal of the keys removes the copies kept aside too, whose keys may be the ones that open the enrollments.
TEST_F(SecureWrap, TheRemovalOfTheKeysRemovesTheCopiesKeptAside) {
  Witness witness;
  pal::Log log{pal::kSystemGeneral};
  for (const uint8_t key : {1, 2}) {
    store(join({text("SSC?"), {2, 0, 0, 0}, ByteVector(64, key)}));
    ASSERT_OK(pal::settleInvalidKeys(log, witness));
  }
  ASSERT_THAT(drafts(), testing::SizeIs(2));
  EXPECT_OK(palSecureStorageRemove());
  EXPECT_THAT(drafts(), testing::IsEmpty());
  EXPECT_FALSE(fs::exists(keyFile()));
}

// Keys proven to be the phone's are used though their header cannot be written anew for a full disk, which the log
// names; the file stays as it was, and a later start writes the header. Where the keys would be kept aside, the full
// disk is named as well, and the keys stay.
TEST_F(SecureWrap, AFullDiskLeavesProvenKeysInUseAndIsNamed) {
  const ByteVector keys = join({ByteVector(32, 0x11), ByteVector(32, 0x22)});
  const ByteVector damaged = join({text("SSC?"), {2, 0, 0, 0}, keys});
  store(damaged);
  Witness witness;
  witness.opens = true;
  pal::initDebugModule(pal::kSystemGeneral, "pal");
  pal::Log log{pal::kSystemGeneral};
  ByteVector bytes(32);
  qebBlobData_s key = pal::blobOf(bytes);
  gNaming = {.error = ENOSPC};
  size_t logged = HostTest::log().size();
  EXPECT_OK(pal::settleInvalidKeys(log, witness));
  EXPECT_THAT(HostTest::log().substr(logged), testing::HasSubstr("No space left on device"));
  EXPECT_EQ(stored(), damaged);
  for (int use = 0; use < 2; ++use) {
    ASSERT_OK(palSecureCtxKeyGet(PAL_SECURE_KEY_MAC, 0, &key));
    EXPECT_EQ(bytes, slice(keys, 32, 32));
    EXPECT_OK(palSecureCtxRelease());
  }
  EXPECT_EQ(stored(), damaged);
  EXPECT_EQ(witness.asked.size(), 1U) << "keys proven once are used as long as the file holds them";

  gNaming = {};
  ASSERT_OK(palSecureCtxKeyGet(PAL_SECURE_KEY_MAC, 0, &key));
  EXPECT_EQ(stored(), join({text("SSC!"), {2, 0, 0, 0}, keys})) << "the header was not written once there was room";
  store(damaged);
  EXPECT_EQ(palSecureCtxKeyGet(PAL_SECURE_KEY_MAC, 0, &key), QEB_RESULT_GEN_SIGNATURE_VERIFICATION_FAILED)
      << "the bytes were proven only until their header was written";

  witness.opens = false;
  gNaming = {.error = ENOSPC};
  logged = HostTest::log().size();
  EXPECT_EQ(pal::settleInvalidKeys(log, witness), QEB_RESULT_SYS_FILE_WRITE_FAILED);
  gNaming = {};
  EXPECT_THAT(HostTest::log().substr(logged), testing::HasSubstr("No space left on device"));
  EXPECT_EQ(stored(), damaged);
}

// Permissions do not stop root, so a link to itself and a folder stand for a file that cannot be opened.
TEST_F(SecureWrap, AnUnreadableKeyFileIsNeitherReplacedNorReportedGone) {
  fs::create_symlink(keyFile(), keyFile());
  EXPECT_EQ(palSecureCtxKeyGet(PAL_SECURE_KEY_NONE, 1, nullptr), QEB_RESULT_SYS_FILE_OPEN_FAILED);
  EXPECT_TRUE(fs::is_symlink(keyFile()));
  EXPECT_OK(palSecureStorageRemove());
  EXPECT_FALSE(fs::is_symlink(keyFile()));
  EXPECT_OK(palSecureStorageRemove());

  fs::create_directories(keyFile() / "content");
  EXPECT_EQ(palSecureCtxKeyGet(PAL_SECURE_KEY_NONE, 1, nullptr), QEB_RESULT_SYS_FILE_OPEN_FAILED);
  EXPECT_EQ(palSecureStorageRemove(), QEB_RESULT_GEN_ERROR);
}

TEST_F(SecureWrap, AFailedStoreKeepsTheOldKeys) {
  const ByteVector wrapped = wrap(data_).second;

  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  const rlimit tiny{40, limit.rlim_max};
  const auto handler = std::signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &tiny);
  const qebResult_t result = palSecureCtxKeyGenerate();
  setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, handler);

  EXPECT_EQ(result, QEB_RESULT_SYS_FILE_WRITE_FAILED);
  EXPECT_EQ(unwrap(wrapped), ok(data_));
}

// Both processes find no keys that they can use before the first of them has stored new ones: no file, or an empty
// one.
TEST_F(SecureWrap, TwoFirstWrapsAtOnceUseTheKeysStoredFirst) {
  const std::optional<ByteVector> cases[] = {std::nullopt, ByteVector{}};
  for (const auto& content : cases) {
    fs::remove(keyFile());
    if (content) store(*content);
    const pid_t first = wrapInChild({.pause = 50'000}, "first");
    const pid_t second = wrapInChild({.pause = 300'000}, "second");
    ASSERT_EQ(exitStatus(first), 0);
    ASSERT_EQ(exitStatus(second), 0);
    for (const char* blob : {"first", "second"}) {
      EXPECT_EQ(unwrap(text(readFile(root() + "/" + blob))), ok(data_))
          << blob << (content ? ", after a file of " + std::to_string(content->size()) + " bytes" : ", after no file");
    }
    EXPECT_THAT(drafts(), testing::IsEmpty());
  }
}

TEST_F(SecureWrap, KeysStoredByAnotherProcessJustAfterAFailedReadAreRead) {
  fs::remove(keyFile());
  gPublishBeforeTheLook = true;
  const Outcome wrapped = wrap(data_);
  ASSERT_FALSE(gPublishBeforeTheLook) << "the key file was never looked at";
  ASSERT_EQ(wrapped.first, QEB_RESULT_OK);
  ASSERT_TRUE(fs::exists(keyFile()));
  // Read back in a new process, which knows only the stored keys.
  const pid_t reader = fork();
  if (reader == 0) _exit(unwrap(wrapped.second) == ok(data_) ? 0 : 1);
  EXPECT_EQ(exitStatus(reader), 0);
}

TEST_F(SecureWrap, NoDraftOfTheKeysOutlivesItsWriterForLong) {
  ASSERT_EQ(exitStatus(wrapInChild({.kill = true}, "killed")), kKilled);
  EXPECT_FALSE(fs::exists(keyFile()));
  EXPECT_THAT(drafts(), testing::SizeIs(1));

  gNaming = {.error = EIO};
  EXPECT_EQ(wrap(data_).first, QEB_RESULT_GEN_ERROR);
  EXPECT_THAT(drafts(), testing::IsEmpty());  // the next writer removed it, and its own
  gNaming = {};
  const ByteVector wrapped = wrap(data_).second;
  EXPECT_EQ(unwrap(wrapped), ok(data_));
  EXPECT_THAT(drafts(), testing::IsEmpty());

  gNaming = {.error = EIO};
  EXPECT_EQ(palSecureCtxKeyGenerate(), QEB_RESULT_SYS_FILE_WRITE_FAILED);
  gNaming = {};
  EXPECT_THAT(drafts(), testing::IsEmpty());
  EXPECT_EQ(unwrap(wrapped), ok(data_));
}

TEST_F(SecureWrap, CachedKeysOutliveTheFileUntilReleased) {
  const ByteVector wrapped = wrap(data_).second;
  ASSERT_OK(palSecureCtxKeyGet(PAL_SECURE_KEY_ENCRYPTION, 1, nullptr));
  ASSERT_OK(palSecureStorageRemove());
  EXPECT_OK(palSecureCtxKeyGet(PAL_SECURE_KEY_ENCRYPTION, 1, nullptr));
  EXPECT_EQ(unwrap(wrapped), ok(data_));

  ByteVector bytes(32);
  qebBlobData_s key = pal::blobOf(bytes);
  EXPECT_EQ(palSecureCtxKeyGet(palSecureKeyId_t{3}, 0, &key), QEB_RESULT_GEN_BAD_PARAM);
  key.length = 31;
  EXPECT_EQ(palSecureCtxKeyGet(PAL_SECURE_KEY_MAC, 0, &key), QEB_RESULT_GEN_BAD_PARAM);
  EXPECT_EQ(bytes, ByteVector(32));

  EXPECT_OK(palSecureCtxRelease());
  EXPECT_EQ(unwrap(wrapped).first, QEB_RESULT_GEN_ERROR);
}

// How the first keys are given their name: in one rename that replaces nothing, or, where the file system or the
// kernel refuses such a rename, by a link, after which the draft's name goes.
struct FirstNaming {
  const char* way;
  int noReplace;
};
constexpr FirstNaming kFirstNamings[] = {{"rename", 0}, {"link, for EINVAL", EINVAL}, {"link, for ENOSYS", ENOSYS}};

// A writer killed before it names the key file leaves a draft that holds keys of its own; one killed after it is named
// leaves, where it was linked, the draft as a second name of the file. Either goes at the next read of the keys, as at
// every start, and the file stays.
TEST_F(SecureWrap, EveryReadOfTheKeysRemovesTheDraftsOfKilledWriters) {
  for (const FirstNaming& naming : kFirstNamings) {
    for (const bool before : {true, false}) {
      SCOPED_TRACE(std::string{naming.way} + (before ? ": killed before the naming" : ": killed after the naming"));
      fs::remove(keyFile());
      const Naming killed{.kill = before, .killAfter = !before, .noReplace = naming.noReplace};
      ASSERT_EQ(exitStatus(wrapInChild(killed, "killed")), kKilled);
      ASSERT_THAT(drafts(), testing::SizeIs(before || naming.noReplace != 0 ? 1 : 0));
      const ByteVector keys = stored();

      ByteVector bytes(32);
      qebBlobData_s key = pal::blobOf(bytes);
      EXPECT_EQ(palSecureCtxKeyGet(PAL_SECURE_KEY_MAC, 0, &key),
                before ? QEB_RESULT_SYS_FILE_OPEN_FAILED : QEB_RESULT_OK);
      EXPECT_THAT(drafts(), testing::IsEmpty());
      EXPECT_EQ(stored(), keys) << "the key file, or its absence, stays";
      EXPECT_OK(palSecureCtxRelease());
    }
  }
}

// Two starts of a new phone at once: the one that looks while the other has just stored the first keys reads those
// keys, the moment after their naming, however the file system lets them be named.
TEST_F(SecureWrap, AStartReadsTheFirstKeysThatAnotherHasJustNamed) {
  for (const FirstNaming& naming : kFirstNamings) {
    SCOPED_TRACE(naming.way);
    fs::remove(keyFile());
    const pid_t writer = wrapInChild({.stopAfter = true, .noReplace = naming.noReplace}, "first");
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, WUNTRACED), writer);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the writer ended before it named the keys";

    ByteVector read(256);
    qebBlobData_s blob = pal::blobOf(read);
    EXPECT_OK(palSecureStorageGet(nullptr, &blob, 0, 0));
    read.resize(blob.length);
    EXPECT_EQ(read, stored());

    ASSERT_EQ(kill(writer, SIGCONT), 0);
    EXPECT_EQ(exitStatus(writer), 0);
    EXPECT_EQ(read, stored()) << "the keys read are those that stay";
    EXPECT_THAT(drafts(), testing::IsEmpty());
  }
}

// The key file is read only where it has no other name, through which it could be another user's to read or change:
// but for the copy that a keeping of it cut short between its link and the unlink leaves, which the next keeping
// finishes.
TEST_F(SecureWrap, AKeyFileWithAnotherNameIsReadOnlyWhereThatNameIsItsKeptCopy) {
  const ByteVector keys(72, 0x5A);
  const fs::path outside = root() + "/outside";
  for (const auto& [second, reads] : {std::pair{keyFile().string() + ".damaged.1", true}, {outside.string(), false}}) {
    SCOPED_TRACE(second);
    store(keys);
    ASSERT_EQ(link(keyFile().c_str(), second.c_str()), 0);
    ByteVector read(keys.size());
    qebBlobData_s blob = pal::blobOf(read);
    EXPECT_EQ(palSecureStorageGet(nullptr, &blob, 0, 0), reads ? QEB_RESULT_OK : QEB_RESULT_SYS_FILE_OPEN_FAILED);
    if (reads) {
      EXPECT_EQ(read, keys);
    }
    fs::remove(second);
  }
}

// The keys are gone after their removal, also those that lay under a draft's name.
TEST_F(SecureWrap, TheRemovalOfTheKeysRemovesTheirDrafts) {
  const ByteVector wrapped = wrap(data_).second;
  std::fflush(nullptr);
  const pid_t replacing = fork();
  if (replacing == 0) {
    gNaming = {.kill = true};
    _exit(palSecureCtxKeyGenerate());
  }
  ASSERT_EQ(exitStatus(replacing), kKilled);
  ASSERT_THAT(drafts(), testing::SizeIs(1));
  EXPECT_OK(palSecureStorageRemove());
  EXPECT_THAT(drafts(), testing::IsEmpty());
  EXPECT_FALSE(fs::exists(keyFile()));
  EXPECT_EQ(unwrap(wrapped).first, QEB_RESULT_GEN_ERROR);
}

// A key file that another user made, for all to write, holds no keys of this phone's: it is neither read nor replaced.
// Root is refused it too, as it is not its own.
TEST_F(SecureWrap, AKeyFileOfAnotherUserIsNotUsed) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make another user's files";
  store(ByteVector(72, 0x5A));
  ASSERT_EQ(chown(keyFile().c_str(), 54321, 54321), 0);
  ASSERT_EQ(chmod(keyFile().c_str(), 0666), 0);
  pal::initDebugModule(pal::kSystemGeneral, "pal");
  EXPECT_EQ(palSecureCtxKeyGet(PAL_SECURE_KEY_NONE, 1, nullptr), QEB_RESULT_SYS_FILE_OPEN_FAILED);
  EXPECT_EQ(stored(), ByteVector(72, 0x5A));
  struct stat file {};
  ASSERT_EQ(stat(keyFile().c_str(), &file), 0);
  EXPECT_EQ(file.st_uid, 54321U);
  EXPECT_THAT(log(), testing::HasSubstr(keyFile().string() + " is another user's (uid 54321): it is not used"));
}

// Others may leave a FIFO, which nobody writes, at the name of the key file or of a draft of it. Reading the keys
// neither waits on it nor takes it for missing keys; storing keys leaves one at a draft's name where it is.
TEST_F(SecureWrap, AFifoAtTheKeysNameIsUnreadableAndNeverWaitedOn) {
  constexpr unsigned kNoWaitSeconds = 20;
  const fs::path draftName = keyFile().string() + pal::kDraftMark + "AbC123";
  const Watchdog watchdog{kNoWaitSeconds};
  ASSERT_EQ(mkfifo(draftName.c_str(), 0600), 0);
  const ByteVector wrapped = wrap(data_).second;
  EXPECT_EQ(unwrap(wrapped), ok(data_));
  EXPECT_TRUE(fs::is_fifo(draftName));

  fs::remove(keyFile());
  ASSERT_EQ(mkfifo(keyFile().c_str(), 0600), 0);
  pal::initDebugModule(pal::kSystemGeneral, "pal");
  const size_t before = log().size();
  EXPECT_EQ(palSecureCtxKeyGet(PAL_SECURE_KEY_NONE, 1, nullptr), QEB_RESULT_SYS_FILE_OPEN_FAILED);
  EXPECT_EQ(palSecureCtxKeyGet(PAL_SECURE_KEY_MAC, 0, nullptr), QEB_RESULT_SYS_FILE_OPEN_FAILED);
  EXPECT_TRUE(fs::is_fifo(keyFile())) << "not replaced by new keys";
  std::istringstream lines{log().substr(before)};
  size_t times = 0;
  for (std::string line; std::getline(lines, line);) {
    times += line.starts_with("E/") && line.find(keyFile().string() + " is a FIFO") != std::string::npos;
  }
  EXPECT_EQ(times, 1U) << "named once";
}

}  // namespace
