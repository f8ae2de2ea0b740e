// What enrollment and the two forms of matching share.
#pragma once

#include "jox/joxContext.h"

namespace jox {

// Gives the device its auth data if it has none. False if there is no memory.
[[nodiscard]] bool establishAuthData(joxCaptureCtx_t& ctx);

// Forgets who matched, and ends that match if it has not been post-processed.
void forgetMatch(joxAuthData_t& auth);

qebResult_t openMatcher(uint32_t matcherId, qebMatcher::Matcher& matcher);

// The exported functions of these names, behind their check of the handle.
qebResult_t _joxMatchImageToTemplates(joxCaptureCtx_t& ctx, const joxMatchParams_t& params,
                                      std::span<const joxMatchEnrollment_t> batch, joxMatchImageResult_t& result);
qebResult_t _joxMatchPostProcess(joxCaptureCtx_t& ctx, qebBlobData_s& updatedTemplate);

}  // namespace jox
