// Session establishment: a step machine that reads the host partition and drives the handshake.
#include <algorithm>

#include "pal/crypto/palRsa.h"
#include "pal/os/palTime.h"
#include "pal/spi/palSensor.h"
#include "scs/protocol/scsOwnershipCommands.h"
#include "scs/security/scsFpCrypt.h"
#include "scs/security/scsHostPart.h"
#include "scs/security/scsSensorCert.h"
#include "scs/security/tlsHandshake.h"

using namespace scs;
using namespace scs::tls;

namespace {

constexpr uint32_t kHandshakeTimeoutMs = 8000;
constexpr uint32_t kHandshakeReplySize = 256;
constexpr uint32_t kStoredRsaKeySize = 1184;  // the key blob, padded to whole blocks

scsTLSKeyExchangeMode_t modeFor(uint8_t secureState) {
  if (secureState == SCS_SECURE_STATE_ECC) return TLS_KEY_EXCHANGE_ECC;
  return secureState == SCS_SECURE_STATE_RSA ? TLS_KEY_EXCHANGE_RSA : TLS_KEY_EXCHANGE_PSK;
}

// One step. The caller holds the session lock.
class Establishment {
 public:
  Establishment(scsSensor_t* sensor, scsSensorDevice_t& device, pal::Log& log)
      : sensor_{sensor}, device_{device}, context_{*device.pSSLClntCtx}, log_{log} {}

  qebResult_t step(uint32_t& done);

 private:
  struct Step;
  static const Step kSteps[];
  static const Step* find(scsTLSEstablishState_t state);
  bool run(const Step& step);

  bool isEcc() const { return context_.keyExchangeMode == TLS_KEY_EXCHANGE_ECC; }

  qebResult_t readPsk() {
    QEB_CHECK(readHostSecret(sensor_, SCS_HOST_PART_PSK, context_.pskp));
    return context_.pskp.size() == kPskSize ? QEB_RESULT_OK : QEB_RESULT_GEN_UNEXPECTED_FORMAT;
  }

  qebResult_t readSensorCertificate() {
    log_.status("BEGIN TLS\n");
    log_.status("STEP: TLSRetrieveSrvrCert.\n");
    EccCertificate ecc{};
    if (isEcc()) {
      std::array<uint8_t, SCS_CURVE_RECORD_SIZE> curve{};
      QEB_CHECK(readHostEntry(sensor_, SCS_HOST_PART_ECC_DOMAIN, curve));
      QEB_CHECK(palCryptoEccEllipticCurveSet(curve.data(), context_.hECCDomainParameters.out()));
      QEB_CHECK(readHostEntry(sensor_, SCS_HOST_PART_SENSOR_ECC_CERT, ecc));
    }
    RsaCertificate rsa{};
    pal::ByteWriter out{rsa};
    out.u32(kRsaCertificateHalf).u32(0);
    QEB_CHECK(readHostEntry(sensor_, SCS_HOST_PART_SENSOR_RSA_MODULUS, out.reserve(kRsaCertificateHalf)));
    QEB_CHECK(readHostEntry(sensor_, SCS_HOST_PART_SENSOR_RSA_SIGNATURE, out.reserve(kRsaCertificateHalf)));

    QEB_CHECK(scsSensorValidateCertificate(sensor_, rsa.data(), ecc.data()));
    // Validation goes by the sensor's present state, which must not vouch for a certificate of the other kind.
    if (modeFor(_scsSensorGetSecureState(&device_)) != context_.keyExchangeMode)
      return QEB_RESULT_GEN_UNEXPECTED_FORMAT;
    return context_.server_certp.assign(isEcc() ? pal::Bytes{ecc} : pal::Bytes{rsa});
  }

  qebResult_t readHostKeyPair() {
    log_.status("STEP: TLSRetrieveClientKeypair.\n");
    QEB_CHECK(context_.client_certp.allocate(isEcc() ? SCS_ECC_KEY_SECTION_SIZE : SCS_RSA_KEY_SECTION_SIZE));
    QEB_CHECK(readHostEntry(sensor_, SCS_HOST_PART_HOST_CERT, context_.client_certp));

    pal::SecretBuffer key;
    QEB_CHECK(readHostSecret(sensor_, SCS_HOST_PART_HOST_PRIVATE_KEY, key));
    if (isEcc()) {
      return palCryptoEccCreatePrivateKeyHandle(context_.hECCDomainParameters.get(), key.size(), key.data(),
                                                context_.hHostPrivateKey.out());
    }
    if (key.size() != kStoredRsaKeySize) return QEB_RESULT_GEN_UNEXPECTED_FORMAT;
    return palCryptoRsaCreatePrivateKeyHandle(PAL_RSA_PRIVATE_KEY_BLOB_SIZE, key.data(),
                                              context_.hHostPrivateKey.out());
  }

  qebResult_t sayHello() {
    log_.status("STEP: Step 1 of TLS Handshake process\n");
    uint32_t replyTimeout = 0;
    uint32_t requestTimeout = 0;
    QEB_TRY_OR(log_, warn, palSensorGetPipeTimeouts(device_.hPalSensor, &replyTimeout, &requestTimeout),
               "palSensorGetPipeTimeouts failed with                                       return value %s\n");
    context_.savedReplyTimeout = replyTimeout;
    QEB_TRY_OR(log_, warn, palSensorSetPipeTimeout(device_.hPalSensor, PAL_PIPE_REPLY, kHandshakeTimeoutMs),
               "palSensorSetPipeTimeout failed with                                       return value %s\n");
    QEB_TRY_OR(log_, warn, scsTLSHandshakeStart(&context_), "Failed to start TLS Handshake.\n");

    QEB_CHECK(exchange("Memory allocation for first TLS HS packet failed.\n", "scsSendCmd failed\n"));
    return require(context_.hs_state == TLS_HS_FINISHED && context_.out_len != 0);
  }

  qebResult_t finishHandshake() {
    log_.status("STEP: Step 2 of TLS Handshake process\n");
    context_.rcvdAlertLevel = 0;
    context_.rcvdAlertDescription = 0;
    const qebResult_t result = exchange("Memory allocation failed.\n", "scsSend failed\n");
    if (result != QEB_RESULT_OK) return refusedKeys() ? QEB_RESULT_SENSOR_PAIRING_REFUSED : result;
    return require(context_.hs_state == TLS_HS_ESTABLISHED);
  }

  // The sensor answers the host's certificate or pre-shared key with a fatal handshake failure when they are not its
  // owner's. A resumption shows no keys, so its refusal says nothing about them.
  bool refusedKeys() const {
    return !context_.has(TLS_FLAG_RESUMING) && context_.rcvdAlertLevel == kAlertLevelFatal &&
           context_.rcvdAlertDescription == TLS_ALERT_HANDSHAKE_FAILURE;
  }

  // Sends the command in `out_buf` and processes the answer, which is bare records without a status word.
  qebResult_t exchange(const char* noMemory, const char* notSent) {
    pal::Buffer<> command;
    if (command.assign({context_.out_buf.data(), context_.out_len}) != QEB_RESULT_OK) {
      return log_.error(QEB_RESULT_SYS_OUT_OF_MEMORY, noMemory);
    }
    qebBlobData_s request{context_.out_len, command.release()};
    qebBlobData_s reply{kHandshakeReplySize, nullptr};
    const pal::ScopeExit freeBoth{[&] {
      pal::deallocate(request.pData);
      pal::deallocate(reply.pData);
    }};
    if (const qebResult_t sent = scsSendCmd(&device_, &request, &reply); sent != QEB_RESULT_OK) {
      return log_.warn(sent, notSent);
    }
    QEB_TRY_OR(log_, warn, scsTLSProcess(&context_, reply.pData, reply.length), "TLS processing error\n");
    return QEB_RESULT_OK;
  }

  // An answer can be well-formed and still stop short of what it must bring.
  qebResult_t require(bool answerComplete) {
    return answerComplete ? QEB_RESULT_OK : log_.warn(QEB_RESULT_SENSOR_MALFUNCTION, "TLS handshake is incomplete.\n");
  }

  void noteAlert() {
    log_.status("STEP: TLS Alert generated during the handshake.\n");
    log_.warn("TLS alert: level = %d; description = %d\n", context_.sentAlertLevel, context_.sentAlertDescription);
  }

  qebResult_t restoreTimeout() {
    if (!context_.savedReplyTimeout) return QEB_RESULT_OK;
    QEB_TRY_OR(log_, warn, palSensorSetPipeTimeout(device_.hPalSensor, PAL_PIPE_REPLY, *context_.savedReplyTimeout),
               "palSensorSetPipeTimeout failed with                                           return value %s\n");
    context_.savedReplyTimeout.reset();
    return QEB_RESULT_OK;
  }

  qebResult_t cleanUp() {
    log_.status("STEP: TLS handshake done!\n");
    context_.server_certp.reset();
    context_.client_certp.reset();
    context_.pskp.reset();
    context_.hHostPrivateKey.reset();
    context_.hECCDomainParameters.reset();
    QEB_CHECK(restoreTimeout());
    log_.status("END TLS\n");
    return QEB_RESULT_OK;
  }

  qebResult_t giveUp() {
    log_.status("STEP: TLS handshake failed.\n");
    restoreTimeout();
    const qebResult_t failure = context_.lastResult;
    scsTLSCtxFree(&device_.pSSLClntCtx);
    return failure;
  }

  scsSensor_t* sensor_;
  scsSensorDevice_t& device_;
  scsTLSClntCtx_t& context_;
  pal::Log& log_;
};

enum class Then : uint8_t {
  kNextCall,  // the machine yields between steps
  kSameCall,  // nothing is sent, so the next step follows at once
  kFinished,
};

// The steps that do the work, in their order. Each leads to `next` when it succeeds. A failure leads to
// TLS_INIT_ALERT when the sensor's message raised an alert, else to TLS_INIT_FAILED, which reports it.
struct Establishment::Step {
  scsTLSEstablishState_t state;
  qebResult_t (Establishment::*work)();
  bool readsStoredKeys;  // a failure may show the keys to be unusable, which is not the same as failing to read them
  scsTLSEstablishState_t next;
  Then then;
};

constinit const Establishment::Step Establishment::kSteps[] = {
    {TLS_INIT_PSK_GET, &Establishment::readPsk, true, TLS_INIT_HS_STEP1, Then::kNextCall},
    {TLS_INIT_SRVR_CERT_GET, &Establishment::readSensorCertificate, true, TLS_INIT_CLIENT_KEYPAIR_GET, Then::kSameCall},
    {TLS_INIT_CLIENT_KEYPAIR_GET, &Establishment::readHostKeyPair, true, TLS_INIT_HS_STEP1, Then::kNextCall},
    {TLS_INIT_HS_STEP1, &Establishment::sayHello, false, TLS_INIT_HS_STEP2, Then::kNextCall},
    {TLS_INIT_HS_STEP2, &Establishment::finishHandshake, false, TLS_INIT_DONE, Then::kNextCall},
    {TLS_INIT_DONE, &Establishment::cleanUp, false, TLS_INIT_DONE, Then::kFinished},
};

const Establishment::Step* Establishment::find(scsTLSEstablishState_t state) {
  const auto* step = std::ranges::find(kSteps, state, &Step::state);
  return step != std::end(kSteps) ? step : nullptr;
}

bool Establishment::run(const Step& step) {
  qebResult_t result = (this->*step.work)();
  if (step.readsStoredKeys) result = verdictOnKeys(result);
  context_.lastResult = result;
  if (result == QEB_RESULT_OK) {
    context_.establishState = step.next;
  } else {
    context_.establishState = context_.alertPending != 0 ? TLS_INIT_ALERT : TLS_INIT_FAILED;
  }
  return result == QEB_RESULT_OK;
}

qebResult_t Establishment::step(uint32_t& done) {
  done = 0;
  switch (context_.establishState) {
    case TLS_INIT_ALERT:
      noteAlert();
      context_.establishState = TLS_INIT_FAILED;
      return QEB_RESULT_OK;
    case TLS_INIT_FAILED: done = 1; return giveUp();
    default: break;
  }
  for (const Step* step = find(context_.establishState); step != nullptr && run(*step);) {
    if (step->then == Then::kFinished) done = 1;
    step = step->then == Then::kSameCall ? find(step->next) : nullptr;
  }
  return QEB_RESULT_OK;
}

}  // namespace

qebResult_t scsTLSEstablishSession(scsSensor_t* hSensor, uint32_t* pDone) {
  pal::Trace trace{kSystemSession};
  if (hSensor == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid device handle received.\n");
  if (pDone == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid pointer received.\n");
  DeviceRef device{hSensor};
  if (!device) return trace.leave(device.error());
  const pal::Lock lock{device->hSSLLock};
  QEB_TRY_OR(trace, warn, lock.result(), "Failed to acquire the critical section.\n");

  if (device->pSSLClntCtx == nullptr) {
    QEB_TRY_OR(trace, warn, scsTLSClntCtxInit(&device->pSSLClntCtx, modeFor(_scsSensorGetSecureState(device.get()))),
               "TLS context initialization failed\n");
    QEB_TRY(trace, scsTLSInitCallbacks(device.get()));
  }
  return trace.leave(Establishment{hSensor, *device, trace}.step(*pDone));
}

qebResult_t scsTLSEstablishSessionEx(scsSensor_t* hSensor) {
  pal::Trace trace{kSystemSession};
  DeviceRef device{hSensor};
  if (!device) return trace.leave(device.error());

  for (uint32_t done = scsTLSIsInSecureSession(device.get()); done == 0; palSleep(0)) {
    const qebResult_t result = scsTLSEstablishSession(hSensor, &done);
    if (result == QEB_RESULT_SENSOR_MALFUNCTION) {
      return trace.error(result, "scsTLSEstablishSession failed, with status: %s, indicate device as malfunction.\n",
                         DbgQebResult(result));
    }
    QEB_TRY_OR(trace, error, result, "scsTLSEstablishSession failed with status: %s\n");
  }
  return trace.leave(QEB_RESULT_OK);
}
