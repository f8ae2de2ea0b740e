// The judge of a database file whose version row names another version than this one: a file of that version, kept
// for it, or one of this version's in which a bit turned, which is recovered. With what it shares with the check of an
// open.
#pragma once

#include "pal/os/palBytes.h"
#include "qebStg/storage.h"

namespace qebStg {

inline constexpr int32_t kVersionPropertyId = 1;
inline constexpr uint8_t kVersion[] = "2.0";  // stored with its terminator

inline constexpr const char* kVersionTag = "checkVersion";

// What the check of an open makes of the file.
// kAbsent: no file, or an empty one. kUnused: a file with nothing of the library's, such as the tables of a start cut
// short by an older build. Both start over, with nothing kept.
enum class Verdict { kCurrent, kAbsent, kUnused, kOtherVersion, kDamaged };

// Whether SQLite's code refuses for the file's own bytes: damage, or a format or schema that the library's statements
// do not fit. The world's refusals (a lock, a failed read, memory) say nothing of the file.
bool fileRefuses(int code);
// The world's refusal: the file stays as it is, and the call fails. A lock is named as one, so that its failure is not
// taken for a fault of the file.
qebResult_t leftAsItIs(pal::Log& log, qebStorage_t& storage, int code);

// A version value as a version of this library could have written it: digits, a dot and digits, as kVersion is, with
// its terminator or without, as a blob or as text. Its numbers are read without the zeros that say nothing, so that
// "2.0", "02.0" and "2.00" are one version. Any other value is the version's row damaged, not another version.
struct VersionNumber {
  pal::Bytes major;  // without leading zeros, but for a lone one
  pal::Bytes minor;  // without trailing zeros
};

// False for a value that no version of this library could have written.
bool readVersion(pal::Bytes value, VersionNumber& number);
bool isThisVersion(const VersionNumber& number);

// A file whose version names another version is this version's all the same, damaged, only where a single bit turned
// in the version: its value is this version's but for one bit, its schema is exactly this version's, and an enrollment
// in it opens under this phone's keys, sealed for its row. Another version may well hold enrollments that this phone
// sealed, and its tables may fit this version's statements, extra columns and all; a recovery would carry what it
// understands of them into a new file and leave the rest behind. Where the keys cannot be read now, the recovery,
// which checks each row's seal itself, decides; where the phone has none, nothing proves the file this version's.
qebResult_t judgeAnotherVersion(pal::Log& log, qebStorage_t& storage, pal::Bytes value, Verdict& verdict);

}  // namespace qebStg
