// What the three functions of a firmware command are made of. Only this folder includes it.
//
// The wrapper checks its arguments and runs a Command with its parameters and a place for the outputs. The encoder
// lists the fields of the Request. The callback reads the Reply. The command table ties the three together.
#pragma once

#include <initializer_list>

#include "scs/protocol/scsCommand.h"

namespace scs {

inline constexpr uint32_t kStatusSize = sizeof(qebFwStatus_t);

// A row of the command table.
struct CommandSpec {
  scsCmdIndex_t slot;
  qebFwCmdId_t id;
  uint32_t replyPayload;  // the most that the firmware sends, before the part that depends on the request
  scsCmdEncoderFn_t encoder;
  scsReplyCallback_t callback;
  qebResult_t outOfMemory = QEB_RESULT_SYS_OUT_OF_MEMORY;  // when the request cannot be allocated
};

// The row of a slot; for an unknown slot the empty row, which has no encoder.
const CommandSpec& commandSpec(uint32_t slot);

// A wrapper's trace and its way to the sensor. The first failure sticks, starting with that of an invalid handle, and
// nothing is sent after it.
class Command : public pal::Trace {
 public:
  explicit Command(scsSensor_t* hSensor, const pal::TraceSystem& system = kSystemCommands,
                   const char* function = __builtin_FUNCTION())
      : Trace{system, function}, hSensor_{hSensor}, refusal_{leave(scsSensorValidate(hSensor))} {}

  // Refuses an argument, with a warning, unless the condition holds.
  void require(bool condition, const char* warning);
  qebResult_t failure() const { return refusal_; }

  // Only while failure() is none.
  scsSensorDevice_t& device() const { return *hSensor_->pSensorDevice; }

  // The records at pParams and pOutputs are of the types that the slot's encoder and callback ask for.
  qebResult_t run(scsCmdIndex_t slot, const void* pParams = nullptr, void* pOutputs = nullptr);

  // The same for a command that changes the flash. The patch is unloaded on every path.
  qebResult_t runWithFlashPatch(scsCmdIndex_t slot, const void* pParams, void* pOutputs = nullptr);

  // Whether the last run got as far as its callback, whatever the firmware answered.
  bool answered() const { return answered_; }

 private:
  scsSensor_t* hSensor_;
  qebResult_t refusal_;
  bool answered_ = false;
};

// One field of a request: a little-endian number, bytes or zeros.
struct Field {
  enum Kind : uint8_t { kNumber, kBytes, kZeros };

  Kind kind = kZeros;
  uint32_t size = 0;
  uint32_t number = 0;
  const uint8_t* data = nullptr;
};

namespace field {

// A number field takes the low bytes of its value.
constexpr Field u8(uint32_t value) { return {Field::kNumber, 1, value}; }
constexpr Field u16(uint32_t value) { return {Field::kNumber, 2, value}; }
constexpr Field u32(uint32_t value) { return {Field::kNumber, 4, value}; }
constexpr Field zeros(uint32_t count) { return {Field::kZeros, count}; }
constexpr Field bytes(const uint8_t* data, uint32_t count) { return {Field::kBytes, count, 0, data}; }
constexpr Field bytes(pal::Bytes data) { return bytes(data.data(), static_cast<uint32_t>(data.size())); }
constexpr Field onlyIf(bool present, Field field) { return present ? field : Field{}; }

}  // namespace field

// An encoder's trace, and the building and sending of its request.
class Request : public pal::Trace {
 public:
  Request(scsSensor_t* hSensor, const scsCmdBlock_t* pCmd, uint32_t slot, const char* function = __builtin_FUNCTION())
      : Trace{kSystemCommands, function}, hSensor_{hSensor}, block_{*pCmd}, spec_{commandSpec(slot)} {}

  template <typename Params>
  const Params& params() const {
    return *static_cast<const Params*>(block_.pParams);
  }

  // Fails, with a warning, for an invalid handle. send() does this by itself.
  qebResult_t validate();

  // Sends the command's id and the fields, with room in the reply for `extraPayload` bytes beyond the table's.
  qebResult_t send(std::initializer_list<Field> fields = {}, uint32_t extraPayload = 0);

 private:
  scsSensor_t* hSensor_;
  const scsCmdBlock_t& block_;
  const CommandSpec& spec_;
};

// A callback's reader over the payload. It starts out failed unless the firmware reported success, so while ok() holds
// the outputs may be written; and if reading fails it, the command fails as a malfunction of the sensor.
class Reply : public pal::ByteReader {
 public:
  Reply(scsReplyData_t* pReplyData, qebResult_t result, scsCmdUserData_t* pUserData,
        const pal::TraceSystem& system = kSystemCommands, const char* function = __builtin_FUNCTION());

  // Fails the reader unless `count` more bytes are there.
  bool holds(uint64_t count) {
    if (count > remaining()) fail();
    return ok();
  }

  // Copies the next `count` bytes into the caller's buffer and makes that the blob's length. Fails the reader instead
  // if they are not there or do not fit.
  bool fill(qebBlobData_s& blob, uint32_t count);

  // Only while ok().
  template <typename Outputs>
  Outputs& outputs() const {
    return *static_cast<Outputs*>(pUserData_->pOutputs);
  }

  // Gives the blob a new copy of `data`, for the caller to free. A failure leaves the blob as it was.
  qebResult_t handOut(pal::Bytes data, qebBlobData_s& blob);

  // Zeroes a payload of fingerprint data or key material.
  void wipe();

  // Stores the command's result, which is `outcome` if the status and the reading were both good, and sets the event.
  qebResult_t finish(qebResult_t outcome = QEB_RESULT_OK);

  // Finishes a reply that is a 16-bit count and as many bytes, for the blob that is the command's outputs.
  qebResult_t finishWithCountedBytes();

  pal::Trace trace;

 private:
  qebResult_t reportMalformed();

  scsReplyData_t* pReplyData_;
  qebResult_t result_;
  scsCmdUserData_t* pUserData_;
};

}  // namespace scs
