#include "pal/debug/palTrace.h"
#include "qebObjects/qebObjects.h"

namespace {

// Never initialized, and so silent unless a debugger sets its flags.
constinit DbgInfo_t gEventDbg{};
constexpr pal::TraceSystem kSystem{&gEventDbg, 0x1};

// Only a live event is read: a record of the caller's, or a freed one, answers as a null event.
template <typename T>
T getField(const qebEvent_s* event, T qebEvent_s::*field, const char* function = __builtin_FUNCTION()) {
  if (pal::isLive(event, pal::BlockKind::kEvent)) return event->*field;
  pal::Log{kSystem, function}.warn("Invalid event pointer\n");
  return {};
}

}  // namespace

qebResult_t qebEventCreate(qebEvent_s** phEvent, uint32_t id, uint32_t status, uint32_t dataSize, const void* data) {
  pal::Trace trace{kSystem};
  if (phEvent == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid event handle pointer.\n");
  if (data == nullptr && dataSize != 0) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid event data pointer.\n");

  auto event = pal::make<qebEvent_s>();
  pal::Buffer<> copy;
  if (!event || copy.assign({static_cast<const uint8_t*>(data), dataSize}) != QEB_RESULT_OK) {
    return trace.outOfMemory(QEB_RESULT_GEN_INVALID);
  }
  *event = {id, status, dataSize, copy.release()};
  pal::setKind(event.get(), pal::BlockKind::kEvent);
  *phEvent = event.release();
  pal::handOut(*phEvent);
  return trace.leave(QEB_RESULT_OK);
}

void qebObjects::destroyEvent(qebEvent_s* event) {
  if (event == nullptr) return;
  pal::deallocate(event->data);
  pal::destroy(event);
}

// An event that a listener is lent is the library's, and so is any record of the caller's own.
qebResult_t qebEventDestroy(qebEvent_s* hEvent) {
  pal::Trace trace{kSystem};
  if (hEvent == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid event handle pointer.\n");
  if (!pal::reclaim(hEvent, {pal::BlockKind::kEvent})) {
    return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "The event is none that was handed out.\n");
  }
  qebObjects::destroyEvent(hEvent);
  return trace.leave(QEB_RESULT_OK);
}

uint32_t qebEventGetId(const qebEvent_s* hEvent) { return getField(hEvent, &qebEvent_s::id); }

uint32_t qebEventGetStatus(const qebEvent_s* hEvent) { return getField(hEvent, &qebEvent_s::status); }

uint32_t qebEventGetDataSize(const qebEvent_s* hEvent) { return getField(hEvent, &qebEvent_s::dataSize); }

void* qebEventGetData(const qebEvent_s* hEvent) { return getField(hEvent, &qebEvent_s::data); }
