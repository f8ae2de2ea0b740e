#include "sim/firmware/records.h"

#include "sim/core/crypto.h"

namespace sim::tls {

using crypto::kBlockSize;
using crypto::kDigestSize;

bool startsRecord(View bytes, ContentType type) {
  Reader in{bytes};
  return in.u8() == type && in.bigEndian(2) == kVersion;
}

Bytes record(ContentType type, View body) {
  return Writer{}.u8(type).bigEndian(kVersion, 2).bigEndian(body.size(), 2).bytes(body).take();
}

std::optional<View> takeRecord(Reader& in, ContentType type) {
  if (!startsRecord(in.bytes(3), type)) return std::nullopt;
  const View body = in.bytes(in.bigEndian(2));
  if (!in.ok()) return std::nullopt;
  return body;
}

Direction::Direction(View macKey, View cipherKey, bool sequenceInMac)
    : macKey_{copyOf(macKey)}, cipherKey_{copyOf(cipherKey)}, sequenceInMac_{sequenceInMac} {}

Bytes Direction::nextMac(ContentType type, View plain) {
  Writer covered;
  if (sequenceInMac_) covered.bigEndian(sequence_, sizeof sequence_);
  ++sequence_;
  return crypto::hmac(macKey_, covered.bytes(record(type, plain)).view());
}

Bytes Direction::protect(ContentType type, View plain) {
  const size_t padding = kBlockSize - (plain.size() + kDigestSize) % kBlockSize;
  Writer content;
  content.bytes(plain).bytes(nextMac(type, plain)).fill(padding, static_cast<uint8_t>(padding - 1));
  const Bytes iv = crypto::random(kBlockSize);
  return record(type, joined({iv, crypto::encrypt(cipherKey_, iv, content.view())}));
}

std::optional<Bytes> Direction::unprotect(Reader& in, ContentType type) {
  const auto body = takeRecord(in, type);
  if (!body || body->size() < 2 * kBlockSize + kDigestSize || body->size() % kBlockSize != 0) return std::nullopt;

  const Bytes content = crypto::decrypt(cipherKey_, body->first(kBlockSize), body->subspan(kBlockSize));
  const size_t padding = size_t{content.back()} + 1;
  if (padding > kBlockSize) return std::nullopt;

  Reader parts{content};
  const View plain = parts.bytes(content.size() - kDigestSize - padding);
  if (!parts.accept(nextMac(type, plain)) || !parts.accept(Bytes(padding, content.back()))) return std::nullopt;
  return copyOf(plain);
}

Channel Channel::derive(View masterSecret, View randoms, bool sequenceInMac) {
  constexpr size_t kKeySize = 32;
  // Unlike TLS, this protocol seeds the expansion with the client's random first.
  const Bytes block = crypto::prf(masterSecret, "key expansion", randoms, 4 * kKeySize);
  const auto key = [&](size_t index) { return View{block}.subspan(index * kKeySize, kKeySize); };
  return {.fromHost = {key(0), key(2), sequenceInMac}, .toHost = {key(1), key(3), sequenceInMac}};
}

}  // namespace sim::tls
