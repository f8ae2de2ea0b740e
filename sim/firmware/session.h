// The server's side of the secure session with the host.
#pragma once

#include "sim/firmware/records.h"
#include "sim/hardware.h"

namespace sim {

class Session {
 public:
  explicit Session(const Hardware& hardware) : hardware_{hardware} {}

  // Answers the records of one handshake frame. Anything amiss ends the handshake with a fatal alert.
  Bytes handshake(View records);

  // These three need an open session. A record that is not authentic ends it.
  std::optional<Bytes> unprotect(View record);
  Bytes protect(View reply);
  Bytes answerAlert(View record);
  static Bytes badRecordAlert();

  [[nodiscard]] bool isOpen() const { return stage_ == Stage::Open; }
  // The host may still resume a session that was closed, but not one that was forgotten.
  void close() { stage_ = Stage::Closed; }
  void forget() { resumable_.reset(); }

  [[nodiscard]] uint32_t fullHandshakes() const { return fullHandshakes_; }
  [[nodiscard]] uint32_t resumedHandshakes() const { return resumedHandshakes_; }

 private:
  enum class Stage : uint8_t { Closed, AwaitingKeys, AwaitingResumption, Open };

  struct Secrets {
    Bytes id;
    uint16_t suite = 0;
    Bytes master;
  };

  std::optional<Bytes> answerHello(Reader& in);
  std::optional<Bytes> answerKeys(Reader& in);
  std::optional<Bytes> answerResumption(Reader& in);

  std::optional<Bytes> takePreMaster(Reader& messages);
  std::optional<Bytes> takeRsaPreMaster(Reader& messages);
  std::optional<Bytes> takeEccPreMaster(Reader& messages);
  bool takeCertificate(Reader& messages);
  bool takeHostFinished(Reader& in);

  // Handshake messages that enter the transcript.
  std::optional<View> take(Reader& messages, uint8_t type);
  Bytes make(uint8_t type, View body);

  [[nodiscard]] Bytes finished(std::string_view label) const;
  Bytes sensorFinished();
  tls::Channel& channel();

  const Hardware& hardware_;
  Stage stage_ = Stage::Closed;
  Secrets current_;
  std::optional<Secrets> resumable_;
  Bytes randoms_;
  Bytes transcript_;
  std::optional<tls::Channel> channel_;
  uint32_t fullHandshakes_ = 0;
  uint32_t resumedHandshakes_ = 0;
};

}  // namespace sim
