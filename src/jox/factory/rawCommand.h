#pragma once

#include "jox/joxContext.h"
#include "scs/protocol/scsCommand.h"

namespace jox {

// Exchanges a request, which is used up, for a reply of about `replySize` bytes at most, with its status word.
inline qebResult_t sendRaw(scsSensor_t* sensor, pal::Buffer<> request, uint32_t replySize, pal::Buffer<>& reply) {
  qebBlobData_s requestBlob = request.releaseBlob();
  qebBlobData_s replyBlob{replySize, nullptr};
  const qebResult_t result = scsSensorSendCommandBlob(sensor, &requestBlob, &replyBlob);
  pal::deallocate(requestBlob.pData);
  reply = adopt(replyBlob);
  return result;
}

inline qebFwStatus_t statusOf(pal::Bytes reply) {
  pal::ByteReader in{reply};
  const qebFwStatus_t status = in.u16();
  return in.ok() ? status : QEBFW_STATUS_MISSING;
}

inline qebResult_t nullPointerReceived(pal::Log& log) {
  return log.error(QEB_RESULT_GEN_NULL_POINTER, "NULL pointer received.\n");
}

}  // namespace jox
