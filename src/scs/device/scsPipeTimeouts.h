// How long the driver waits for the sensor to take a request and to answer it.
#pragma once

#include <cstdint>

#include "scs/scsSensor.h"

// Sets both time-outs, and hands the previous ones back where a pointer is given.
JOX_API qebResult_t scsSensorSetPipeTimeouts(scsSensor_t* hSensor, uint32_t requestMs, uint32_t replyMs,
                                             uint32_t* pOldRequestMs, uint32_t* pOldReplyMs);

namespace scs {

// Raises both time-outs for a slow operation and puts them back at the end of the scope. Failures are logged.
class LongTimeouts {
 public:
  LongTimeouts(scsSensor_t* hSensor, uint32_t milliseconds);
  LongTimeouts(const LongTimeouts&) = delete;
  LongTimeouts& operator=(const LongTimeouts&) = delete;
  ~LongTimeouts();

  explicit operator bool() const { return error_ == QEB_RESULT_OK; }
  [[nodiscard]] qebResult_t error() const { return error_; }

 private:
  scsSensor_t* sensor_;
  uint32_t oldRequestMs_ = 0;
  uint32_t oldReplyMs_ = 0;
  qebResult_t error_;
};

}  // namespace scs
