// What lies between the matcher framework and a matcher.
#pragma once

#include <jox/qebMatcher.h>

#include "pal/debug/palTrace.h"
#include "qebObjects/qebObjects.h"

struct mssRmContext_t;

// Filled by a matcher, in a record that the framework has zeroed.
struct [[gnu::packed]] qebMatchResults_t {
  uint32_t index;
  uint32_t score;
  uint32_t status;
  uint32_t enrollUpdate;
  uint32_t enrollTemplateStatus;
  uint8_t reserved[28];
  uint32_t threshold;
  uint8_t matchStrength;
  uint32_t fingerCoverage;
  uint32_t verifyImgQuality;
};
static_assert(sizeof(qebMatchResults_t) == 61);

// What a matcher answers when it cannot use an image. An enrollment goes on after either.
inline constexpr auto MSS_RESULT_IMAGE_REJECTED = static_cast<qebResult_t>(200);
inline constexpr auto MSS_RESULT_IMAGE_REDUNDANT = static_cast<qebResult_t>(201);

// The creationStatus with which a matcher reports its template finished.
inline constexpr uint32_t MSS_TEMPLATE_FINISHED = 1;

// The framework calls none of those that take no arguments.
struct mssMatcherEntries_t {
  qebResult_t (*open)(mssMatcher*, void* openArg);
  qebResult_t (*close)(mssMatcher*, void* closeArg);
  qebResult_t (*setFAR)(mssMatcher*, uint32_t level);
  qebResult_t (*destroyEnrollTemplate)();
  qebResult_t (*addImageToTemplate)(mssMatcher*, qebImage_t*, qebTemplate_t**, qebTemplateCreationStatus_t*);
  qebResult_t (*matchImageToTemplates)();
  qebResult_t (*matchImageToTemplatesExt)(mssMatcher*, qebImage_t*, qebTemplate_t**, uint32_t count, uint32_t policy,
                                          qebMatchResults_t**);
  qebResult_t (*getUpdatedTemplate)(mssMatcher*, qebTemplate_t*, uint32_t* pHandOver);
  qebResult_t (*setParameter)(mssMatcher*, uint32_t id, uint32_t value);
  qebResult_t (*getParameter)(mssMatcher*, uint32_t id, uint32_t* pValue);
  qebResult_t (*shutdown)(mssMatcher*);
  qebResult_t (*extract)(mssMatcher*, qebImage_t*, qebTemplate_t**);
  qebResult_t (*extractEx)(mssMatcher*, qebImage_t*, void* extractArg, qebTemplate_t**);
  qebResult_t (*match)(mssMatcher*, qebTemplate_t*, qebTemplate_t*, qebMatchResults_t*);
  qebResult_t (*generalize)();
  qebResult_t (*checkQuality)(mssMatcher*, qebImage_t*, uint32_t* pQuality);
  qebResult_t (*enrollMultiView)();
  qebResult_t (*matchMultiView)();
  qebResult_t (*getSymmetricMatchResults)();
  qebResult_t (*exportTemplate)();
};

struct mssMatcher {
  uint32_t matcherId;
  uint32_t templateType;
  char sMatcherIDString[100];
  mssMatcherEntries_t entries;
  mssRmContext_t* pRmContext;             // the matcher's own, from its open entry to its close entry
  qebObjects::Template hUpdatedTemplate;  // left by the latest match for qebMatcherGetUpdatedTemplate
};

// Fills the object for the matcher of this id.
JOX_API qebResult_t mssLoadMatcher(uint32_t matcherId, mssMatcher* pMatcher);

// The id that 0 stands for.
JOX_API uint32_t _qebGetActualMatcherId();

namespace qebMatcher {

inline constinit DbgInfo_t gMssDbg;
inline constexpr pal::TraceSystem kSystemMatcher{&gMssDbg, 0x1};

inline constexpr char kNullMatcher[] = "Invalid matcher handle (NULL)\n";

// Handles are checked against the live ones of their kind, so that a closed one or a record that only looks like one
// is refused before any of it is read.
inline bool isMatcher(const mssMatcher* matcher) { return pal::isLive(matcher, pal::BlockKind::kMatcher); }
inline bool isResults(const qebMatchResults_t* results) { return pal::isLive(results, pal::BlockKind::kMatchResults); }

// An empty record of a match; null if there is no memory.
inline qebMatchResults_t* makeResults() {
  qebMatchResults_t* results = pal::make<qebMatchResults_t>().release();
  pal::setKind(results, pal::BlockKind::kMatchResults);
  return results;
}

// The level, or the regular one in place of an unknown.
inline uint32_t knownFarLevel(const pal::Log& log, uint32_t level) {
  if (level <= QEB_FAR_HIGHEST) return level;
  log.warn("Invalid far value, setting to regular\n");
  return QEB_FAR_REGULAR;
}

}  // namespace qebMatcher
