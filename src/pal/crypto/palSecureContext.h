// The device's two default keys, made on first use and kept in secure storage. Everything wrapped under them, the
// enrollments above all, is lost when they are replaced. Callers in one process serialize; of processes that find no
// keys that they can use at once, all take the keys of the first one that stores new ones.
#pragma once

#include <jox/qebTypes.h>

#include "pal/os/palBytes.h"

inline constexpr uint32_t PAL_SECURE_KEY_SIZE = 32;

enum palSecureKeyId_t : uint32_t {
  PAL_SECURE_KEY_NONE = 0,
  PAL_SECURE_KEY_ENCRYPTION = 1,
  PAL_SECURE_KEY_MAC = 2,
};

// Makes new keys and stores them in place of the old ones. A cached copy is not refreshed.
JOX_API qebResult_t palSecureCtxKeyGenerate();

// Copies one key into `pKey`; a blob without data only learns the size. With a null `pKey` and any key id but NONE, the
// keys stay cached until palSecureCtxRelease. `create` allows new keys if the storage is absent, empty or invalid, but
// never because it could not be read; new keys do not replace those that another process stored meanwhile.
JOX_API qebResult_t palSecureCtxKeyGet(palSecureKeyId_t keyId, uint32_t create, qebBlobData_s* pKey);

namespace pal {

// Both keys, from one reading of the storage or from the cache, as palSecureCtxKeyGet gives each without `create`.
qebResult_t readKeys(MutableBytes encryption, MutableBytes mac);

// Reads the stored keys whatever their header holds, for a check that tries each of what they sealed and acts only on
// what opens under them. Gives SIGNATURE_VERIFICATION_FAILED for a record that is not whole, or the storage's failure.
qebResult_t readKeysOfAnyHeader(MutableBytes encryption, MutableBytes mac);

}  // namespace pal

// Wipes the cached keys, if there are any.
JOX_API qebResult_t palSecureCtxRelease();

namespace pal {

class Log;

// What can tell whether keys are the ones that sealed what is stored: the enrollments, which lie above this layer.
class KeyWitness {
 public:
  // Sets `opens` if the keys open something that the phone's keys sealed; fails only when that cannot be told now.
  virtual qebResult_t tryKeys(Bytes encryption, Bytes mac, bool& opens) = 0;

 protected:
  ~KeyWitness() = default;
};

// Settles a stored record that is not valid, which palSecureCtxKeyGet never replaces. Keys that the witness finds
// opening what they sealed are stored again with the header that they lost. Any other record is kept aside under a
// name of its own, which the log gives, and new keys are made. A record that is valid, or a file that cannot be read
// now, is left as it is and its result given.
qebResult_t settleInvalidKeys(Log& log, KeyWitness& witness);
// Stores keys whose header alone is damaged again with their header, where the witness finds them opening what they
// sealed; leaves any other record as it is. For a witness that is about to go, such as a file being set aside.
qebResult_t restoreProvenKeys(Log& log, KeyWitness& witness);

}  // namespace pal
