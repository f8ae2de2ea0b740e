// The record layer of the secure session, from the sensor's side.
#pragma once

#include <optional>

#include "sim/core/bytes.h"

namespace sim::tls {

enum ContentType : uint8_t { kChangeCipherSpec = 20, kAlert = 21, kHandshake = 22, kApplicationData = 23 };

inline constexpr uint16_t kVersion = 0x0303;

// Whether these bytes begin like a record of that type.
bool startsRecord(View bytes, ContentType type);

Bytes record(ContentType type, View body);

// The body of the next record, if it is whole and of that type.
std::optional<View> takeRecord(Reader& in, ContentType type);

// The protection of one direction: AES-256-CBC over the data and its HMAC-SHA256.
class Direction {
 public:
  Direction(View macKey, View cipherKey, bool sequenceInMac);

  // A whole protected record.
  Bytes protect(ContentType type, View plain);
  // The content of the next record, if it is of that type and authentic.
  std::optional<Bytes> unprotect(Reader& in, ContentType type);

 private:
  Bytes nextMac(ContentType type, View plain);

  Bytes macKey_;
  Bytes cipherKey_;
  bool sequenceInMac_;
  uint64_t sequence_ = 0;
};

struct Channel {
  static Channel derive(View masterSecret, View randoms, bool sequenceInMac);

  Direction fromHost;
  Direction toHost;
};

}  // namespace sim::tls
