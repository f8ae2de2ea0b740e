#include "pal/os/palSettings.h"

#include "pal/debug/palTrace.h"
#include "pal/debug/tpiText.h"
#include "pal/os/palFork.h"
#include "pal/os/palSettingsFile.h"
#include "pal/os/palStaticMutex.h"
#include "pal/os/palString.h"

using pal::kSystemMemory;
using pal::Log;
using pal::Trace;

namespace {

constexpr char kInvalidPointer[] = "Invalid parameter pointer.\n";
constexpr char kBufferTooSmall[] = "Pass-in buffer size is too small.\n";
constexpr uint32_t kNumberTextSize = 260;

// Held from reading the file to writing it back. A reader needs no lock, since the file is replaced whole. A child of
// fork whose parent had a thread about it is refused a change, since it would wait on the lock for ever.
constinit pal::StaticMutex gChangeMutex;
constinit pal::LockEntrants gChangeEntrants;

struct ChangeLock : pal::GuardedLock {
  ChangeLock() : GuardedLock{gChangeMutex, gChangeEntrants} {}
};

qebResult_t refuseInChild(pal::Log& log) {
  return log.error(
      QEB_RESULT_GEN_BUSY,
      "The settings were being changed in the process that this one was forked from: nothing is changed.\n");
}

// A change goes to the key of that very name, never to a longer one that begins with it.
bool isNamed(const palPersistentKey_t& key, const char* name) { return key.name.view() == name; }

palPersistentValue_t* valueOf(const palPersistentKey_t& key, const char* name) {
  return key.values.find(
      [name](const palPersistentValue_t& value) { return palStricmp(value.name.c_str(), name) == 0; });
}

// Reads a value's text. Found or not, the result is OK unless the file could not be read.
class Lookup {
 public:
  Lookup(Log& log, const char* keyName, const char* valueName) {
    result_ = keyName != nullptr && valueName != nullptr ? palReadAllPersistentData(&keys_)
                                                         : log.error(QEB_RESULT_GEN_NULL_POINTER, kInvalidPointer);
    // The key of that name first, where a set puts the value; then the longer ones, in file order.
    if (const palPersistentKey_t* own =
            keys_.find([&](const palPersistentKey_t& key) { return isNamed(key, keyName); })) {
      value_ = valueOf(*own, valueName);
    }
    for (const palPersistentKey_t& key : keys_) {
      if (value_ == nullptr && key.name.view().starts_with(keyName)) value_ = valueOf(key, valueName);
    }
  }

  qebResult_t result() const { return result_; }
  bool found() const { return value_ != nullptr; }
  std::string_view text() const { return value_->text.view(); }

 private:
  palPersistentKeyList_t keys_;
  const palPersistentValue_t* value_ = nullptr;
  qebResult_t result_;
};

// Not atoi, which would saturate what the setter wrote for 0xFFFFFFFF.
uint32_t parseDecimal(const char* text) { return tpi_strtoul(text[0] == '+' ? text + 1 : text, nullptr, 10); }

void decodeHex(std::string_view digits, uint8_t* bytes) {
  for (size_t i = 0; i < digits.size() / 2; ++i) {
    const char pair[] = {digits[2 * i], digits[2 * i + 1], '\0'};
    bytes[i] = static_cast<uint8_t>(tpi_strtoul(pair, nullptr, 16));
  }
}

qebResult_t store(palPersistentKeyList_t& keys, const char* keyName, const char* valueName, const char* text) {
  palPersistentKey_t* key = keys.find([&](const palPersistentKey_t& it) { return isNamed(it, keyName); });
  if (key == nullptr) {
    auto added = pal::makeNamed<palPersistentKey_t>(keyName);
    if (!added) return QEB_RESULT_SYS_OUT_OF_MEMORY;
    key = &keys.append(std::move(added));
  }
  palPersistentValue_t* value = valueOf(*key, valueName);
  if (value == nullptr) {
    auto added = pal::makeNamed<palPersistentValue_t>(valueName);
    if (!added) return QEB_RESULT_SYS_OUT_OF_MEMORY;
    value = &key->values.append(std::move(added));
  }
  return value->text.assign(text);
}

}  // namespace

qebResult_t palGetPersistentDataStringValue(const char* keyName, const char* valueName, const char* defaultText,
                                            uint32_t defaultSize, char* pBuffer, uint32_t* pSize) {
  Trace trace{kSystemMemory};
  if (pSize == nullptr) return trace.error(QEB_RESULT_GEN_NULL_POINTER, kInvalidPointer);
  const Lookup stored{trace, keyName, valueName};
  const uint32_t size = stored.found() ? static_cast<uint32_t>(stored.text().size()) + 1 : defaultSize;
  if (pBuffer == nullptr) {
    *pSize = size;
    return trace.leave(stored.result());
  }
  if (stored.found() && *pSize >= size) {
    *pSize = size;
    palMemcpy(pBuffer, stored.text().data(), size);
    return trace.leave(QEB_RESULT_OK);
  }

  if (stored.found()) trace.error(kBufferTooSmall);
  if (*pSize < defaultSize) return trace.leave(QEB_RESULT_GEN_BUFFER_TOO_SMALL);
  if (defaultText == nullptr) return trace.error(QEB_RESULT_GEN_NULL_POINTER, kInvalidPointer);
  palMemmove(pBuffer, *pSize, defaultText, defaultSize);
  return trace.leave(stored.found() ? QEB_RESULT_GEN_BUFFER_TOO_SMALL : stored.result());
}

qebResult_t palGetPersistentDataLongValue(const char* keyName, const char* valueName, int32_t defaultValue,
                                          uint32_t* pValue) {
  Trace trace{kSystemMemory};
  if (keyName == nullptr || valueName == nullptr || pValue == nullptr) {
    return trace.error(QEB_RESULT_GEN_NULL_POINTER, kInvalidPointer);
  }
  *pValue = static_cast<uint32_t>(defaultValue);
  const Lookup stored{trace, keyName, valueName};
  if (!stored.found()) return trace.leave(stored.result());
  if (stored.text().size() >= kNumberTextSize) return trace.error(QEB_RESULT_GEN_BUFFER_TOO_SMALL, kBufferTooSmall);
  *pValue = parseDecimal(stored.text().data());
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palGetPersistentDataBinaryValue(const char* keyName, const char* valueName, const uint8_t* defaultData,
                                            uint32_t defaultSize, uint8_t* pBuffer, uint32_t* pSize) {
  Trace trace{kSystemMemory};
  if (keyName == nullptr || valueName == nullptr || defaultData == nullptr || pSize == nullptr) {
    return trace.error(QEB_RESULT_GEN_NULL_POINTER, kInvalidPointer);
  }
  const Lookup stored{trace, keyName, valueName};
  const uint32_t size = stored.found() ? static_cast<uint32_t>(stored.text().size()) / 2 : defaultSize;
  if (pBuffer == nullptr) {
    *pSize = size;
    return trace.leave(stored.result());
  }
  // Told apart from a missing value, on which a caller might give up a pairing that is still there.
  QEB_TRY(trace, stored.result());
  if (stored.found()) {
    if (*pSize < size) return trace.error(QEB_RESULT_GEN_BUFFER_TOO_SMALL, kBufferTooSmall);
    decodeHex(stored.text(), pBuffer);
    *pSize = size;
  } else {
    if (defaultSize == 0) return trace.error(QEB_RESULT_GEN_NULL_POINTER, kInvalidPointer);
    if (*pSize < size) return trace.leave(QEB_RESULT_GEN_BUFFER_TOO_SMALL);
    palMemmove(pBuffer, *pSize, defaultData, defaultSize);
  }
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palSetPersistentDataStringValue(const char* keyName, const char* valueName, const char* text,
                                            uint32_t /*textLength*/) {
  Trace trace{kSystemMemory};
  if (keyName == nullptr || valueName == nullptr || text == nullptr) {
    return trace.error(QEB_RESULT_GEN_NULL_POINTER, kInvalidPointer);
  }
  const ChangeLock lock;
  if (!lock) return trace.leave(refuseInChild(trace));
  palPersistentKeyList_t keys;
  QEB_TRY(trace, palReadAllPersistentData(&keys));
  if (store(keys, keyName, valueName, text) != QEB_RESULT_OK) return trace.outOfMemory();
  return trace.leave(palWriteAllPersistentData(&keys));
}

qebResult_t palSetPersistentDataLongValue(const char* keyName, const char* valueName, uint32_t value) {
  Trace trace{pal::kSystemGeneral};
  char text[sizeof "4294967295"];
  const int length = tpi_sprintf(text, "%lu", value);
  return trace.leave(palSetPersistentDataStringValue(keyName, valueName, text, length));
}

qebResult_t palSetPersistentDataBinaryValue(const char* keyName, const char* valueName, const uint8_t* data,
                                            uint32_t length) {
  Trace trace{kSystemMemory};
  if (keyName == nullptr || valueName == nullptr || data == nullptr) {
    return trace.error(QEB_RESULT_GEN_BAD_PARAM, kInvalidPointer);
  }
  pal::Buffer<char> digits;
  if (digits.allocate(2 * uint64_t{length} + 1) != QEB_RESULT_OK) return trace.outOfMemory();
  for (uint32_t i = 0; i < length; ++i) tpi_sprintf(&digits[2 * i], "%02X", data[i]);
  return trace.leave(palSetPersistentDataStringValue(keyName, valueName, digits.data(), 2 * length));
}

qebResult_t palRemovePersistentDataValue(const char* keyName, const char* valueName) {
  Trace trace{kSystemMemory};
  if (keyName == nullptr || valueName == nullptr) return trace.error(QEB_RESULT_GEN_NULL_POINTER, kInvalidPointer);
  const ChangeLock lock;
  if (!lock) return trace.leave(refuseInChild(trace));
  palPersistentKeyList_t keys;
  QEB_TRY(trace, palReadAllPersistentData(&keys));
  for (palPersistentKey_t& key : keys) {
    palPersistentValue_t* value = isNamed(key, keyName) ? valueOf(key, valueName) : nullptr;
    if (value != nullptr) {
      key.values.erase(*value);
      return trace.leave(palWriteAllPersistentData(&keys));
    }
  }
  return trace.leave(QEB_RESULT_OK);  // nothing changed, and nothing is written: the file may be one that cannot be
}

qebResult_t palVerifyPersistentKeyExistence(const char*, uint32_t*) { return QEB_RESULT_GEN_NOT_IMPLEMENTED; }
qebResult_t palGetPersistentQueryInfo(const char*, uint32_t*, uint32_t*) { return QEB_RESULT_GEN_NOT_IMPLEMENTED; }
qebResult_t palGetPersistentEnumValue(const char*, uint32_t, char*, uint32_t*) {
  return QEB_RESULT_GEN_NOT_IMPLEMENTED;
}
qebResult_t palGetPersistentEnumKey(const char*, uint32_t, char*, uint32_t*) { return QEB_RESULT_GEN_NOT_IMPLEMENTED; }
qebResult_t palCreatePersistentKey(const char*) { return QEB_RESULT_GEN_NOT_IMPLEMENTED; }
qebResult_t palDeletePersistentKey(const char*) { return QEB_RESULT_GEN_NOT_IMPLEMENTED; }

qebResult_t pal::BytesSetting::read(MutableBytes out) const {
  auto size = static_cast<uint32_t>(out.size());
  qebResult_t result = palGetPersistentDataBinaryValue(key, name, fallback.data(), fallback.size(), out.data(), &size);
  if (result == QEB_RESULT_OK && size != fallback.size()) result = QEB_RESULT_GEN_UNEXPECTED_FORMAT;
  // The one who mends the file needs the value's name: the callers only know that their key could not be had.
  if (result == QEB_RESULT_GEN_UNEXPECTED_FORMAT || result == QEB_RESULT_GEN_BUFFER_TOO_SMALL) {
    Log{kSystemMemory}.error("%s in [%s] of %s does not hold %u bytes, as it must, and is not used\n", name, key,
                             kSettingsFile, static_cast<uint32_t>(fallback.size()));
  }
  return result;
}
