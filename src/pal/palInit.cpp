#include "pal/palInit.h"

#include "pal/crypto/palCrypto.h"
#include "pal/debug/palTrace.h"
#include "pal/os/palOwners.h"
#include "pal/spi/palDevice.h"

void _palDbgInit() { pal::initDebugModule(pal::kSystemGeneral, "pal"); }

void palDbgInit() { _palDbgInit(); }

qebResult_t palInit() {
  _palDbgInit();
  pal::Trace trace{pal::kSystemGeneral};
  pal::ScopeExit undo{[] { palUnInit(); }};
  QEB_TRY(trace, palCryptoInitialize());
  QEB_TRY(trace, palDevProtoInit());
  undo.dismiss();
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palUnInit() {
  pal::Trace trace{pal::kSystemGeneral};
  const qebResult_t protocol = palDevProtoUnInit();
  const qebResult_t crypto = palCryptoUninitialize();
  return trace.leave(protocol != QEB_RESULT_OK ? protocol : crypto);
}
