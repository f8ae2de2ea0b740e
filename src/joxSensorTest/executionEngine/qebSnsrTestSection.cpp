#include "joxSensorTest/executionEngine/qebSnsrTestSection.h"

#include <jox/joxTest.h>

#include <algorithm>

qebResult_t qebSnsrTestCalcCRC16(uint16_t* pOutCRC, const uint8_t* pData, uint32_t length) {
  return snsrTest::continueCrc(pal::Log{snsrTest::kSystemExec}, pOutCRC, pData, length);
}

namespace snsrTest {

qebResult_t beginSection(pal::Log& log, const joxDevice_t* hDevice, const qebSnsrTestSectHdr_t* hTestInfo,
                         qebSnsrTestBin_t* pBin, const qebSnsrTestCtx_t* pCtx, const char* noDeviceText) {
  if (hDevice == nullptr) return log.warn(QEB_RESULT_GEN_BAD_PARAM, noDeviceText);
  if (pBin == nullptr) return log.warn(QEB_RESULT_GEN_NULL_POINTER, "return bin is null\n");
  *pBin = QEB_SNSR_TEST_BIN_INTERNAL;
  if (hTestInfo == nullptr) return log.warn(QEB_RESULT_GEN_NULL_POINTER, "test info handle is null\n");
  if (pCtx == nullptr) return log.warn(QEB_RESULT_GEN_NULL_POINTER, "sensor test context is null\n");
  return QEB_RESULT_OK;
}

qebResult_t finishSection(qebSnsrTestBin_t* pBin, qebSnsrTestCtx_t& ctx, std::span<const int32_t> values,
                          std::span<const int32_t> moreValues, std::span<const int32_t> lastValues) {
  const auto count = [](std::span<const int32_t> run) { return static_cast<uint32_t>(run.size()); };
  *pBin = ctx.passBin;
  if (values.size() > kValueResult && isLinkFailure(static_cast<qebResult_t>(values[kValueResult]))) ++tLinkFailures;
  return qebSnsrTestWriteTestResultToBinary(count(values), values.data(), count(moreValues), moreValues.data(),
                                            count(lastValues), lastValues.data(), &ctx);
}

Answer sendCommand(joxDevice_t* hDevice, pal::Bytes command, pal::MutableBytes reply) {
  std::ranges::fill(reply, 0);
  const qebBlobData_s request = pal::blobOf(command);
  qebBlobData_s received = pal::blobOf(reply);
  const qebResult_t result = joxTestSendCommand(hDevice, &request, &received);
  if (result != QEB_RESULT_OK) return {result, Answer::kNoStatus, {}};

  const pal::Bytes bytes = reply.first(received.length);
  pal::ByteReader in{bytes};
  const uint16_t status = in.u16();
  return {result, in.ok() ? status : Answer::kNoStatus, bytes};
}

}  // namespace snsrTest
