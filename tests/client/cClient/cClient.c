// A client written in C11, built from the library's headers alone and linked against libjoxAuth.so as an app in C is.
// c_client: identifies the finger of the simulated scene through the extended API, and prints "match USER FINGER" (exit
// 0), "no match" (exit 1) or the step that failed (exit 2).
// c_client enroll USER FINGER: enrolls the scene's finger under that user id, whatever its bytes, and prints
// "enrolled".
#define _POSIX_C_SOURCE 200809L  // nanosleep

#include <jox/IQuillmar.h>
#include <jox/joxAuth.h>
#include <jox/joxCapture.h>
#include <jox/joxDevice.h>
#include <jox/joxEngineering.h>
#include <jox/joxEx.h>
#include <jox/joxSecurity.h>
#include <jox/joxStorage.h>
#include <jox/joxTest.h>
#include <jox/qebEvent.h>
#include <jox/qebImage.h>
#include <jox/qebMatcher.h>
#include <jox/qebResult.h>
#include <jox/qebTemplate.h>
#include <jox/qebTypes.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static atomic_bool ready;

static qebResult_t onEvent(qebEvent_s* event, void* context) {
  (void)context;
  if (event != NULL && qebEventGetId(event) == JOXEX_EVENT_DEVICE_READY) atomic_store(&ready, true);
  return QEB_RESULT_OK;
}

// The recovery thread brings the sensor up after joxExInitialize has returned.
static bool waitUntilReady(void) {
  const struct timespec tick = {0, 10 * 1000 * 1000};
  for (int ticks = 0; ticks < 3000 && !atomic_load(&ready); ++ticks) nanosleep(&tick, NULL);
  return atomic_load(&ready);
}

static int failed(const char* step, qebResult_t result) {
  printf("%s failed with %u\n", step, (unsigned)result);
  return 2;
}

static uint32_t littleEndianWord(const qebBlobData_s* blob) {
  uint32_t word = 0;
  for (uint32_t i = blob->length < 4 ? blob->length : 4; i-- > 0;) word = word << 8 | blob->pData[i];
  return word;
}

static int identify(joxExContext_t* session) {
  joxExAuthResult_t match = {0};
  joxExCaptureResult_t capture = {0};
  const qebResult_t result = joxExIdentify(session, onEvent, NULL, NULL, &match, &capture, 0);
  int status = 2;
  if (result == QEB_RESULT_OK) {
    printf("match %.*s %u\n", (int)match.userId.length, (const char*)match.userId.pData,
           (unsigned)littleEndianWord(&match.subId));
    status = 0;
  } else if (result == QEB_RESULT_GEN_NO_MATCH) {
    puts("no match");
    status = 1;
  } else {
    status = failed("joxExIdentify", result);
  }
  joxExBufferFree(match.userId.pData);
  joxExBufferFree(match.subId.pData);
  joxExBufferFree(match.templateId.pData);
  joxExBufferFree(match.appResponse.pData);
  joxExBufferFree(joxExCaptureResultImage(&capture));
  return status;
}

static int enroll(joxExContext_t* session, const char* user, uint32_t finger) {
  uint8_t fingerBytes[4] = {(uint8_t)finger, (uint8_t)(finger >> 8), (uint8_t)(finger >> 16), (uint8_t)(finger >> 24)};
  const qebBlobData_s userId = {(uint32_t)strlen(user), (uint8_t*)user};
  const qebBlobData_s subId = {sizeof fingerBytes, fingerBytes};
  joxExAuthResult_t enrolled = {0};
  const qebResult_t result = joxExEnroll(session, &userId, &subId, onEvent, NULL, &enrolled);
  joxExBufferFree(enrolled.templateId.pData);
  if (result != QEB_RESULT_OK) return failed("joxExEnroll", result);
  puts("enrolled");
  return 0;
}

int main(int argc, char** argv) {
  const bool enrolls = argc == 4 && strcmp(argv[1], "enroll") == 0;
  if (argc != 1 && !enrolls) return failed("reading the arguments", QEB_RESULT_GEN_BAD_PARAM);

  joxExContext_t* session = NULL;
  qebResult_t result = joxExInitialize(&session, onEvent, NULL);
  if (result != QEB_RESULT_OK) return failed("joxExInitialize", result);
  if (!waitUntilReady()) return failed("the wait for the sensor", QEB_RESULT_GEN_TIMEOUT);

  qebDeviceInfo_s info;
  result = joxExGetDeviceInfo(session, &info);
  if (result != QEB_RESULT_OK) return failed("joxExGetDeviceInfo", result);

  const int status = enrolls ? enroll(session, argv[2], (uint32_t)atoi(argv[3])) : identify(session);
  result = joxExUninitialize(session);
  return result == QEB_RESULT_OK ? status : failed("joxExUninitialize", result);
}
