// The settings store: named values under named keys in one text file. Nothing is cached, so every read parses the
// file; keep reads out of loops. Library code declares each setting once, with its default:
//
//   constexpr pal::Setting kSpiClock{pal::kKeySensor, "spiClock", 9600};
//   const uint32_t clock = kSpiClock.read();
#pragma once

#include <type_traits>

#include "pal/os/palBytes.h"

// Value names match whole and in either case. A get searches the key named keyName and then every other key that
// begins with it, so it also finds the values of sub-keys; a set and a remove use only the key of that very name.
// A missing value is no failure: the default is delivered.

// *pSize is the room in pBuffer, and becomes the stored text's size with its terminator. A null pBuffer asks for it.
JOX_API qebResult_t palGetPersistentDataStringValue(const char* keyName, const char* valueName, const char* defaultText,
                                                    uint32_t defaultSize, char* pBuffer, uint32_t* pSize);
// *pValue receives the default also when the call fails. Stored numbers wrap modulo 2^32.
JOX_API qebResult_t palGetPersistentDataLongValue(const char* keyName, const char* valueName, int32_t defaultValue,
                                                  uint32_t* pValue);
// Like the text getter. defaultData must not be null; with defaultSize 0, a missing value gives NULL_POINTER.
JOX_API qebResult_t palGetPersistentDataBinaryValue(const char* keyName, const char* valueName,
                                                    const uint8_t* defaultData, uint32_t defaultSize, uint8_t* pBuffer,
                                                    uint32_t* pSize);

// A change replaces the file atomically: after a failure it is as it was.
JOX_API qebResult_t palSetPersistentDataStringValue(const char* keyName, const char* valueName, const char* text,
                                                    uint32_t textLength);
JOX_API qebResult_t palSetPersistentDataLongValue(const char* keyName, const char* valueName, uint32_t value);
JOX_API qebResult_t palSetPersistentDataBinaryValue(const char* keyName, const char* valueName, const uint8_t* data,
                                                    uint32_t length);
JOX_API qebResult_t palRemovePersistentDataValue(const char* keyName, const char* valueName);

// This platform has no registry to browse: these answer NOT_IMPLEMENTED.
JOX_API qebResult_t palVerifyPersistentKeyExistence(const char* keyName, uint32_t* pExists);
JOX_API qebResult_t palGetPersistentQueryInfo(const char* keyName, uint32_t* pKeyCount, uint32_t* pValueCount);
JOX_API qebResult_t palGetPersistentEnumValue(const char* keyName, uint32_t index, char* pName, uint32_t* pSize);
JOX_API qebResult_t palGetPersistentEnumKey(const char* keyName, uint32_t index, char* pName, uint32_t* pSize);
JOX_API qebResult_t palCreatePersistentKey(const char* keyName);
JOX_API qebResult_t palDeletePersistentKey(const char* keyName);

namespace pal {

// The file that holds the settings, by its path on the phone.
inline constexpr char kSettingsFile[] = "/data/quillmar/QuillmarPersistentData";

// False while a directory lies at the settings' name, which no write can replace: nothing can be stored there, and a
// pairing kept there cannot be read. The log says so once, with what it costs.
bool settingsCanBeStored();

inline constexpr char kKeyRoot[] = "SOFTWARE\\Quillmar";
inline constexpr char kKeyAcmCem[] = "SOFTWARE\\Quillmar\\AcmCem";
inline constexpr char kKeyCal[] = "SOFTWARE\\Quillmar\\Cal";
inline constexpr char kKeyCalWof2[] = "SOFTWARE\\Quillmar\\Cal\\Wof2";
inline constexpr char kKeyCapture[] = "SOFTWARE\\Quillmar\\Capture";
inline constexpr char kKeyDbg[] = "SOFTWARE\\Quillmar\\Dbg";
inline constexpr char kKeyFDetect[] = "SOFTWARE\\Quillmar\\FDetect";
inline constexpr char kKeyIr[] = "SOFTWARE\\Quillmar\\IR";
inline constexpr char kKeyLineUpdParams[] = "SOFTWARE\\Quillmar\\LineUpdParams";
inline constexpr char kKeyMatcher[] = "SOFTWARE\\Quillmar\\Matcher";
inline constexpr char kKeyNav[] = "SOFTWARE\\Quillmar\\Nav";
inline constexpr char kKeySecurity[] = "SOFTWARE\\Quillmar\\Security";
inline constexpr char kKeySensor[] = "SOFTWARE\\Quillmar\\Sensor";

// A number in the settings file, as an integer, bool or enum of at most 32 bits.
template <typename T = uint32_t>
struct Setting {
  const char* key;
  const char* name;
  T fallback;

  constexpr Setting(const char* keyName, const char* valueName, std::type_identity_t<T> defaultValue)
      : key{keyName}, name{valueName}, fallback{defaultValue} {}

  // The stored value; the default if there is none or the file cannot be read.
  T read() const {
    uint32_t value = static_cast<uint32_t>(fallback);
    palGetPersistentDataLongValue(key, name, static_cast<int32_t>(fallback), &value);
    return static_cast<T>(value);
  }

  qebResult_t write(T value) const { return palSetPersistentDataLongValue(key, name, static_cast<uint32_t>(value)); }
};

// Key material in the settings file, as long as its default.
struct BytesSetting {
  const char* key;
  const char* name;
  Bytes fallback;

  // Fills `out`, which has the default's size. Working with the wrong key does lasting harm, so an unreadable file or
  // a value of another length is a failure, not a reason to use the default.
  [[nodiscard]] qebResult_t read(MutableBytes out) const;
};

}  // namespace pal
