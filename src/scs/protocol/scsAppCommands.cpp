#include "scs/protocol/scsAppCommands.h"

#include "scs/protocol/scsCodec.h"
#include "scs/protocol/scsFwV4.h"

using namespace scs;
using namespace scs::field;

namespace {

struct Message {
  uint32_t selector;
  uint32_t length;
  const uint8_t* pData;
};

qebResult_t sendMessage(Request& request) {
  const auto& message = request.params<Message>();
  return request.send({u16(message.selector), u16(message.length), bytes(message.pData, message.length)});
}

}  // namespace

qebResult_t scsSensorSecureWrap(scsSensor_t* hSensor, uint16_t selector, const uint8_t* pInData, uint16_t inDataLength,
                                uint8_t* pOutData, uint16_t* pOutDataLength) {
  Command command{hSensor};
  command.require(pInData != nullptr, "Invalid pInData \n");
  command.require(pOutData != nullptr, "Invalid pOutData \n");
  command.require(pOutDataLength != nullptr, "Invalid pOutDataLength \n");
  const Message message{selector, inDataLength, pInData};
  qebBlobData_s answer{SCS_SECURE_WRAP_MAX_SIZE, pOutData};
  QEB_CHECK(command.run(SCS_CMD_SECURE_WRAP, &message, &answer));
  *pOutDataLength = static_cast<uint16_t>(answer.length);
  return QEB_RESULT_OK;
}

qebResult_t scsSensorSendSecureWrap_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  Request request{hSensor, pCmd, scsIndex};
  return sendMessage(request);
}

qebResult_t scsSensorSecureWrapCB(scsReplyData_t* pReplyData, qebResult_t result, scsCmdUserData_t* pUserData) {
  return Reply{pReplyData, result, pUserData}.finishWithCountedBytes();
}

qebResult_t scsSensorAppRequest(scsSensor_t* hSensor, uint32_t selector, uint32_t requestLength,
                                const uint8_t* pRequestData, uint32_t* pResponseDataLength, uint8_t* pResponseData) {
  Command command{hSensor};
  command.require(pRequestData != nullptr, "Invalid pRequestData \n");
  command.require(pResponseData != nullptr, "Invalid pResponseData \n");
  command.require(pResponseDataLength != nullptr, "Invalid pResponseDataLength \n");
  const Message message{selector, requestLength, pRequestData};
  qebBlobData_s answer{SCS_APP_RESPONSE_MAX_SIZE, pResponseData};
  QEB_CHECK(command.run(SCS_CMD_APP_REQUEST, &message, &answer));
  *pResponseDataLength = answer.length;
  return QEB_RESULT_OK;
}

qebResult_t scsSensorSendAppRequest_V4(scsSensor_t* hSensor, scsCmdBlock_t* pCmd, uint32_t scsIndex) {
  Request request{hSensor, pCmd, scsIndex};
  return sendMessage(request);
}

qebResult_t scsSensorAppRequestCB(scsReplyData_t* pReplyData, qebResult_t result, scsCmdUserData_t* pUserData) {
  return Reply{pReplyData, result, pUserData}.finishWithCountedBytes();
}
