#include "sim/firmware/session.h"

#include "sim/core/factory.h"
#include "sim/core/keys.h"

namespace sim {
namespace {

using crypto::kCoordinateSize;

enum Suite : uint16_t { kNoSuite = 0, kRsaSuite = 0x003D, kPskSuite = 0x008D, kEccSuite = 0xC005 };

enum Message : uint8_t {
  kClientHello = 1,
  kServerHello = 2,
  kCertificate = 11,
  kCertificateRequest = 13,
  kServerHelloDone = 14,
  kCertificateVerify = 15,
  kClientKeyExchange = 16,
  kFinished = 20,
};

enum AlertLevel : uint8_t { kWarning = 1, kFatal = 2 };
enum AlertReason : uint8_t { kCloseNotify = 0, kBadRecordMac = 20, kHandshakeFailure = 40, kResumed = 50 };

constexpr size_t kRandomSize = 32;
constexpr size_t kSessionIdSize = 7;
constexpr size_t kMasterSecretSize = 48;
constexpr size_t kFinishedSize = 12;
constexpr uint16_t kSequenceInMacFlag = 0x80;
constexpr uint8_t kRsaSignType = 1;
constexpr uint8_t kEcdsaSignType = 64;
constexpr uint8_t kUncompressedPoint = 4;
constexpr std::array<uint8_t, 1> kChangeCipher{1};

// P-256 and uncompressed points, with no total length in front.
constexpr std::array<uint8_t, 14> kEccExtensions{0, 10, 0, 4, 0, 2, 0, 23, 0, 11, 0, 2, 1, 0};

Suite suiteOf(uint8_t securityState) {
  switch (securityState) {
    case kOwnedWithPsk:
    case kOwnedWithPskNewer: return kPskSuite;
    case kOwnedWithRsa: return kRsaSuite;
    case kOwnedWithEccOlder:
    case kOwnedWithEcc: return kEccSuite;
    default: return kNoSuite;
  }
}

Bytes clearAlert(AlertLevel level, AlertReason reason) { return tls::record(tls::kAlert, Bytes{level, reason}); }

Bytes message(uint8_t type, View body) { return Writer{}.u8(type).bigEndian(body.size(), 3).bytes(body).take(); }

struct Hello {
  View random;
  View sessionId;
};

std::optional<Hello> parseHello(View body, Suite suite) {
  Reader in{body};
  const bool rightVersion = in.bigEndian(2) == tls::kVersion;
  const Hello hello{.random = in.bytes(kRandomSize), .sessionId = in.bytes(in.u8())};

  bool offered = false;
  for (Reader suites{in.bytes(in.bigEndian(2))}; suites.left() > 0;) offered |= suites.bigEndian(2) == suite;
  const bool noCompression = in.u8() == 0;
  const bool rightExtensions = suite != kEccSuite || in.accept(kEccExtensions);
  if (!in.done() || !rightVersion || hello.sessionId.size() != kSessionIdSize) return std::nullopt;
  if (suite == kNoSuite || !offered || !noCompression || !rightExtensions) return std::nullopt;
  return hello;
}

}  // namespace

Bytes Session::handshake(View records) {
  // A host may start over at any time, and only a hello comes as the single record of its frame.
  Reader probe{records};
  if (tls::takeRecord(probe, tls::kHandshake) && probe.done()) close();

  Reader in{records};
  std::optional<Bytes> answer;
  if (stage_ == Stage::Closed) {
    answer = answerHello(in);
  } else if (stage_ == Stage::AwaitingKeys) {
    answer = answerKeys(in);
  } else if (stage_ == Stage::AwaitingResumption) {
    answer = answerResumption(in);
  }
  if (answer) return std::move(*answer);
  close();
  return clearAlert(kFatal, kHandshakeFailure);
}

std::optional<Bytes> Session::answerHello(Reader& in) {
  transcript_.clear();
  channel_.reset();
  const Suite suite = suiteOf(hardware_.memory.securityState);
  Reader messages{tls::takeRecord(in, tls::kHandshake).value_or(View{})};
  const auto hello = parseHello(take(messages, kClientHello).value_or(View{}), suite);
  if (!hello || !messages.done() || !in.done()) return std::nullopt;

  const bool resuming = resumable_ && resumable_->suite == suite && same(resumable_->id, hello->sessionId);
  current_ = resuming ? *resumable_ : Secrets{.id = crypto::random(kSessionIdSize), .suite = suite, .master = {}};
  const Bytes ownRandom = crypto::random(kRandomSize);
  randoms_ = joined({hello->random, ownRandom});

  Writer body;
  body.bigEndian(tls::kVersion | (hardware_.model.link.sequenceInMac ? kSequenceInMacFlag : 0), 2).bytes(ownRandom);
  body.u8(kSessionIdSize).bytes(current_.id).bigEndian(suite, 2).u8(0);
  Writer flight;
  flight.bytes(make(kServerHello, body.view()));
  if (resuming) {
    stage_ = Stage::AwaitingResumption;
    return joined({tls::record(tls::kHandshake, flight.view()), sensorFinished()});
  }

  if (suite != kPskSuite) {
    flight.bytes(make(kCertificateRequest, Bytes{1, suite == kRsaSuite ? kRsaSignType : kEcdsaSignType, 0, 0}));
  }
  flight.bytes(make(kServerHelloDone, {}));
  stage_ = Stage::AwaitingKeys;
  return tls::record(tls::kHandshake, flight.view());
}

std::optional<Bytes> Session::answerKeys(Reader& in) {
  Reader messages{tls::takeRecord(in, tls::kHandshake).value_or(View{})};
  const auto preMaster = takePreMaster(messages);
  if (!preMaster || !messages.done()) return std::nullopt;
  current_.master = crypto::prf(*preMaster, "master secret", randoms_, kMasterSecretSize);
  if (!takeHostFinished(in)) return std::nullopt;

  stage_ = Stage::Open;
  resumable_ = current_;
  ++fullHandshakes_;
  return sensorFinished();
}

std::optional<Bytes> Session::answerResumption(Reader& in) {
  if (!takeHostFinished(in)) return std::nullopt;
  stage_ = Stage::Open;
  ++resumedHandshakes_;
  return clearAlert(kWarning, kResumed);
}

std::optional<Bytes> Session::takePreMaster(Reader& messages) {
  if (current_.suite == kRsaSuite) return takeRsaPreMaster(messages);
  if (current_.suite == kEccSuite) return takeEccPreMaster(messages);

  const auto identity = take(messages, kClientKeyExchange);
  const Bytes& psk = hardware_.memory.psk;
  if (!identity || !same(*identity, Bytes(2)) || psk.empty()) return std::nullopt;
  return Writer{}.bigEndian(psk.size(), 2).fill(psk.size()).bigEndian(psk.size(), 2).bytes(psk).take();
}

// The host's RSA numbers travel least significant byte first.
std::optional<Bytes> Session::takeRsaPreMaster(Reader& messages) {
  if (!takeCertificate(messages)) return std::nullopt;
  const auto sealed = take(messages, kClientKeyExchange);
  const Bytes digest = crypto::sha256(transcript_);
  const auto signature = take(messages, kCertificateVerify);
  if (!sealed || !signature) return std::nullopt;

  Reader certificate{hardware_.memory.hostCertificate};
  certificate.skip(kCertificateHeadSize);
  const View modulus = certificate.bytes(crypto::kRsaSize);
  if (!certificate.ok()) return std::nullopt;
  if (!crypto::RsaKey::fromModulus(reversed(modulus)).verify(digest, reversed(*signature))) return std::nullopt;

  auto preMaster = keys::sensorRsa().decrypt(reversed(*sealed));
  if (!preMaster || preMaster->size() != kMasterSecretSize) return std::nullopt;
  if (Reader{*preMaster}.bigEndian(2) != tls::kVersion) return std::nullopt;
  return preMaster;
}

std::optional<Bytes> Session::takeEccPreMaster(Reader& messages) {
  if (!takeCertificate(messages)) return std::nullopt;
  Reader point{take(messages, kClientKeyExchange).value_or(View{})};
  const Bytes digest = crypto::sha256(transcript_);
  const auto signature = take(messages, kCertificateVerify);
  const auto hostKey = certifiedEccKey(hardware_.memory.hostCertificate);
  if (!signature || !hostKey || !hostKey->verify(digest, *signature)) return std::nullopt;

  const bool uncompressed = point.u8() == kUncompressedPoint;
  const View x = point.bytes(kCoordinateSize);
  const View y = point.bytes(kCoordinateSize);
  const auto ephemeral = crypto::EccKey::fromPoint(x, y);
  if (!uncompressed || !point.done() || !ephemeral) return std::nullopt;
  return keys::sensorEcc(hardware_.serialNumber).sharedSecret(*ephemeral);
}

// Only the certificate that this unit gave its present owner will do.
bool Session::takeCertificate(Reader& messages) {
  const Bytes& expected = hardware_.memory.hostCertificate;
  Reader in{take(messages, kCertificate).value_or(View{})};
  const uint32_t listLength = in.bigEndian(3);
  const uint32_t length = in.bigEndian(3);
  in.skip(2);
  return listLength == expected.size() && length == expected.size() && in.accept(expected) && in.done();
}

bool Session::takeHostFinished(Reader& in) {
  const auto change = tls::takeRecord(in, tls::kChangeCipherSpec);
  if (!change || !same(*change, kChangeCipher)) return false;
  return channel().fromHost.unprotect(in, tls::kHandshake) == finished("client finished") && in.done();
}

std::optional<View> Session::take(Reader& messages, uint8_t type) {
  const uint8_t found = messages.u8();
  const View body = messages.bytes(messages.bigEndian(3));
  if (found != type || !messages.ok()) return std::nullopt;
  make(type, body);
  return body;
}

Bytes Session::make(uint8_t type, View body) {
  Bytes whole = message(type, body);
  transcript_ = joined({transcript_, whole});
  return whole;
}

// Neither Finished enters the transcript, so both cover the same messages.
Bytes Session::finished(std::string_view label) const {
  return message(kFinished, crypto::prf(current_.master, label, crypto::sha256(transcript_), kFinishedSize));
}

Bytes Session::sensorFinished() {
  return joined({tls::record(tls::kChangeCipherSpec, kChangeCipher),
                 channel().toHost.protect(tls::kHandshake, finished("server finished"))});
}

tls::Channel& Session::channel() {
  if (!channel_) channel_ = tls::Channel::derive(current_.master, randoms_, hardware_.model.link.sequenceInMac);
  return *channel_;
}

std::optional<Bytes> Session::unprotect(View record) {
  Reader in{record};
  auto request = channel().fromHost.unprotect(in, tls::kApplicationData);
  if (request && in.done()) return request;
  close();
  return std::nullopt;
}

Bytes Session::protect(View reply) { return channel().toHost.protect(tls::kApplicationData, reply); }

Bytes Session::answerAlert(View record) {
  close();
  Reader in{record};
  if (!channel().fromHost.unprotect(in, tls::kAlert) || !in.done()) return badRecordAlert();
  return channel().toHost.protect(tls::kAlert, Bytes{kWarning, kCloseNotify});
}

Bytes Session::badRecordAlert() { return clearAlert(kFatal, kBadRecordMac); }

}  // namespace sim
