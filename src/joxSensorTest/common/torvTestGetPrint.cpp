#include "joxSensorTest/common/torvTestGetPrint.h"

#include <cstdlib>

#include "joxSensorTest/common/frameMath.h"
#include "joxSensorTest/common/getPrintLayout.h"
#include "pal/debug/palTrace.h"
#include "pal/os/palBytes.h"
#include "scs/config/qebFwParam.h"

using namespace snsrTest;

namespace {

constexpr uint32_t kWordWidthCode = 5;  // codes are the base-2 logarithm of an element's bits; higher ones own no array
constexpr uint32_t kWidthCodeMask = 0x07;  // of a group header's last byte
constexpr int64_t kMidLevel = 128;

pal::MutableBytes commandOf(const torvTest2DGpInfo_t& info) { return {info.pCmd, info.cmdLength}; }

qebResult_t findParameter(pal::Bytes params, uint32_t id, pal::Bytes& data) {
  while (const qebFwParam_t* param = scs::takeFwParam(params)) {
    data = param->data();
    if (param->id == id) return QEB_RESULT_OK;
  }
  return params.empty() ? QEB_RESULT_GEN_NO_MORE_ENTRIES : QEB_RESULT_GEN_BAD_PARAM;
}

uint32_t widthCodeOf(const torvTest2DGpInfo_t& info, uint32_t group) {
  pal::ByteReader in{commandOf(info)};
  in.seek(info.lnUpdOffset + kGroupCountSize + (group + 1) * kGroupHeaderSize - 1);
  return in.u8() & kWidthCodeMask;
}

qebResult_t locateGroups(torvTest2DGpInfo_t& info) {
  uint32_t offset = info.lnUpdOffset + kGroupCountSize + kGroupHeaderSize * info.groupCount;
  for (uint32_t group = 0;; ++group) {
    if (offset > info.cmdLength) return QEB_RESULT_GEN_BAD_PARAM;
    info.groupOffset[group] = static_cast<uint16_t>(offset);
    if (group + 1 >= info.groupsTracked) return QEB_RESULT_OK;
    const uint32_t widthCode = widthCodeOf(info, group);
    if (widthCode > kWordWidthCode) return QEB_RESULT_GEN_BAD_PARAM;
    offset += static_cast<uint32_t>(pal::wordBytesForBits(uint32_t{info.linesPerFrame} << widthCode));
  }
}

// The command's bytes from a group's array on; none if there are not that many.
pal::MutableBytes arraysFrom(const torvTest2DGpInfo_t& info, uint32_t group, uint64_t length) {
  if (group >= std::min<uint32_t>({info.groupCount, info.groupsTracked, TORV_TEST_GP_TRACKED_GROUPS})) return {};
  pal::ByteWriter out{commandOf(info)};
  out.seek(info.groupOffset[group]);
  return out.reserve(length);
}

bool holdWords(const torvTest2DGpInfo_t& info, uint32_t firstGroup, uint32_t count) {
  for (uint32_t group = firstGroup; group < firstGroup + count; ++group) {
    if (widthCodeOf(info, group) != kWordWidthCode) return false;
  }
  return true;
}

bool absentOrLike(const torvTestFrameData_t* optional, const torvTestFrameData_t& frame) {
  return optional == nullptr || (hasData(optional) && sameSize(*optional, frame));
}

int8_t asCorrection(int64_t value) { return static_cast<int8_t>(std::clamp<int64_t>(value, INT8_MIN, INT8_MAX)); }

// What the ratio step makes of one pixel. A gain is in levels per 1000 correction steps.
class RatioRule {
 public:
  explicit RatioRule(const torvTestPpcRatioParams_t& params)
      : params_{params},
        nominalGain_{int64_t{kPerMille} * params.scaleDivide / params.scaleMultiply},
        lowest_{std::max<int64_t>(int64_t{INT8_MIN} * params.scaleMultiply / params.scaleDivide, INT8_MIN)},
        highest_{std::min<int64_t>(int64_t{INT8_MAX} * params.scaleMultiply / params.scaleDivide, INT8_MAX)} {}

  bool usable() const { return nominalGain_ != 0; }

  void apply(int64_t coarse, int64_t fine, int16_t& correction, int16_t& ratio) const {
    const bool extrapolates = (params_.flags & TORV_TEST_PPC_EXTRAPOLATE) != 0;
    const int64_t delta = coarse - fine;
    const bool applied = correction != 0 && correction == asCorrection(correction);
    const bool fellShort = (coarse - kMidLevel) * (fine - kMidLevel) > 0;
    const bool saturated = applied && fellShort && (correction <= lowest_ || correction >= highest_);
    if (saturated && extrapolates) {
      ratio = kExtrapolated;
      correction = asCorrection(2 * correction - delta * kPerMille / nominalGain_);
      return;
    }
    const int64_t gain = applied && !saturated ? measuredGain(delta, correction) : nominalGain_;
    ratio = static_cast<int16_t>(kPerMille * kPerMille / gain);
    if (extrapolates) correction = static_cast<int16_t>((coarse - kMidLevel) * ratio / kPerMille);
  }

 private:
  static constexpr int16_t kExtrapolated = -1;

  // A pixel that is stuck, hardly moved or moved the wrong way says nothing about its gain.
  int64_t measuredGain(int64_t delta, int64_t correction) const {
    const int64_t gain = delta * kPerMille / correction;
    return gain > 0 && std::abs(delta) >= params_.minDelta ? gain : nominalGain_;
  }

  const torvTestPpcRatioParams_t& params_;
  int64_t nominalGain_;
  int64_t lowest_;  // the first corrections of a pixel at either end of the scale
  int64_t highest_;
};

}  // namespace

qebResult_t torvTestGetGpParamStart(const uint8_t* params, uint32_t length, uint32_t paramId, const uint8_t** payload) {
  if (params == nullptr || payload == nullptr) return QEB_RESULT_GEN_NULL_POINTER;
  pal::Bytes data;
  QEB_CHECK(findParameter({params, length}, paramId, data));
  *payload = data.data();
  return QEB_RESULT_OK;
}

qebResult_t torvTestGet2DGpInfoFromCmd(torvTest2DGpInfo_t* info) {
  if (info == nullptr || info->pCmd == nullptr) return QEB_RESULT_GEN_NULL_POINTER;
  *info = {info->pCmd, info->cmdLength, info->headerLength};

  pal::ByteReader command{commandOf(*info)};
  pal::ByteReader header{command.bytes(info->headerLength)};
  if (!command.ok()) return QEB_RESULT_GEN_BAD_PARAM;
  if (info->headerLength == kHeaderWithId || info->headerLength == kHeaderWithoutId) {
    header.skip(info->headerLength - kHeaderWithoutId);
    info->lineLength = header.u16();
    info->qntyLines = header.u16();
  }

  const pal::Bytes params = command.rest();
  pal::Bytes twoD;
  pal::Bytes lineUpdate;
  QEB_CHECK(findParameter(params, QEBFW_PARAM_2D, twoD));
  info->linesPerFrame = pal::ByteReader{twoD}.u16();
  QEB_CHECK(findParameter(params, QEBFW_PARAM_LINEUPD, lineUpdate));
  if (twoD.size() < sizeof(uint16_t) || lineUpdate.size() < kGroupCountSize) return QEB_RESULT_GEN_BAD_PARAM;
  info->lnUpdOffset = static_cast<uint16_t>(lineUpdate.data() - info->pCmd);
  info->groupCount = pal::ByteReader{lineUpdate}.u16();
  info->groupsTracked = std::min<uint16_t>(info->groupCount, TORV_TEST_GP_TRACKED_GROUPS);
  return locateGroups(*info);
}

qebResult_t torvTestGpRepLnUpGrpPayload(const torvTest2DGpInfo_t* info, uint32_t group, const uint8_t* data,
                                        uint32_t length) {
  if (info == nullptr || data == nullptr || info->pCmd == nullptr) return QEB_RESULT_GEN_NULL_POINTER;
  const pal::MutableBytes array = arraysFrom(*info, group, length);
  if (array.data() == nullptr) return QEB_RESULT_GEN_BAD_PARAM;
  pal::copyBytes(array, {data, length});
  return QEB_RESULT_OK;
}

qebResult_t torvTest2dGpPerPixelCalLnUpdate(const torvTest2DGpInfo_t* info, const torvTestFrameData_t* frame,
                                            const torvTestPpcLnUpdParams_t* params, torvTestFrameData_t* corr,
                                            const torvTestFrameData_t* ratio) {
  if (!hasData(frame) || params == nullptr || info == nullptr || info->pCmd == nullptr) {
    return QEB_RESULT_GEN_NULL_POINTER;
  }
  const bool given = (params->flags & TORV_TEST_PPC_USE_CORRECTIONS) != 0;
  const int64_t divisor = ratio != nullptr ? kPerMille : params->scaleDivide;
  if (!absentOrLike(corr, *frame) || !absentOrLike(ratio, *frame) || (given ? corr == nullptr : divisor == 0)) {
    return QEB_RESULT_GEN_BAD_PARAM;
  }
  const uint32_t groups = (frame->cols + kColumnsPerGroup - 1) / kColumnsPerGroup;
  if (info->groupCount < uint64_t{groups} + params->firstGroup) return QEB_RESULT_GEN_ERROR;
  const size_t lines = info->linesPerFrame;
  const pal::MutableBytes arrays = arraysFrom(*info, params->firstGroup, uint64_t{groups} * kColumnsPerGroup * lines);
  if (arrays.empty() || frame->rows != lines || !holdWords(*info, params->firstGroup, groups)) {
    return QEB_RESULT_GEN_BAD_PARAM;
  }

  const bool rotates = (params->flags & TORV_TEST_PPC_ROTATE_LINES) != 0;
  for (size_t line = 0; line < lines; ++line) {
    for (size_t column = 0; column < frame->cols; ++column) {
      const size_t pixel = line * frame->cols + column;
      const int64_t multiplier = ratio != nullptr ? ratio->pData[pixel] : params->scaleMultiply;
      const int8_t correction =
          asCorrection(given ? corr->pData[pixel] : (frame->pData[pixel] - kMidLevel) * multiplier / divisor);
      if (corr != nullptr) corr->pData[pixel] = correction;

      const size_t group = column / kColumnsPerGroup;
      const size_t element = rotates && group != 0 ? (line + 1) % lines : line;
      arrays[(group * lines + element) * kColumnsPerGroup + column % kColumnsPerGroup] =
          static_cast<uint8_t>(correction);
    }
  }
  return QEB_RESULT_OK;
}

qebResult_t torvTest2dGpPpcRatioCalc(const torvTestFrameData_t* coarse, const torvTestFrameData_t* fine,
                                     torvTestFrameData_t* corr, torvTestFrameData_t* ratio,
                                     const torvTestPpcRatioParams_t* params) {
  if (!hasData(coarse) || !hasData(fine) || !hasData(corr) || !hasData(ratio) || params == nullptr) {
    return QEB_RESULT_GEN_NULL_POINTER;
  }
  if (!sameSize(*coarse, *fine) || !sameSize(*coarse, *corr) || !sameSize(*coarse, *ratio) ||
      params->scaleMultiply == 0 || params->scaleDivide == 0) {
    return QEB_RESULT_GEN_BAD_PARAM;
  }
  const RatioRule rule{*params};
  if (!rule.usable()) return QEB_RESULT_GEN_BAD_PARAM;

  for (size_t pixel = 0; pixel < valuesOf(*coarse).size(); ++pixel) {
    rule.apply(coarse->pData[pixel], fine->pData[pixel], corr->pData[pixel], ratio->pData[pixel]);
  }
  return QEB_RESULT_OK;
}
