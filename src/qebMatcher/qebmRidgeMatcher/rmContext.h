// What the ridge matcher's entries share.
#pragma once

#include "qebMatcher/qebmRidgeMatcher/matcherRm.h"

namespace qebMatcher {

inline constexpr uint32_t kUnset = 0xFFFFFF;  // a setting that the caller has left alone
inline constexpr uint32_t kRidgeTemplateType = 8;
inline constexpr uint32_t kResolution = 363;  // dots per inch; the one scale that the engine works at

inline constexpr char kNullObject[] = "Invalid mssMatcher pointer.\n";
inline constexpr char kNullContext[] = "Invalid mss Rm Context pointer.\n";
inline constexpr char kGetParamFailed[] = "qm_get_param encountered an error (rmStatus = 0x%8x).\n";

}  // namespace qebMatcher

struct mssRmContext_t {
  // Deinitialises the engine, then frees it, also when `CleanUp` destroys the context.
  pal::Handle<qmContext_t*, closeRmLibContext> pLibContext;
  bool enrollInitialized;  // the engine holds an enrollment
  bool enrollActive;       // the template still takes images
  uint32_t curEnrollTries;

  // The latest probe.
  pal::Buffer<> pFeatureBuffer;
  uint32_t featureRows;
  uint32_t featureCols;
  uint32_t featureCoverage;
  uint32_t featureQuality;

  uint32_t farLevel = QEB_FAR_REGULAR;
  uint32_t templateUpdate = qebMatcher::kUnset;
  uint32_t swipesWindow;
  uint32_t redundancyLevel = qebMatcher::kUnset;
  uint32_t minEnrollAttempts = qebMatcher::kUnset;
  uint32_t maxEnrollAttempts = qebMatcher::kUnset;
  uint32_t maxEnrollSwipes = qebMatcher::kUnset;
};

namespace qebMatcher {

// A template's data are these three words, and then the engine's template.
struct TemplateStatistics {
  static constexpr uint32_t kSize = 12;

  uint32_t creationTime;
  uint32_t verifyCount;
  uint32_t updateCount;

  static TemplateStatistics of(const qebTemplate_t& tpl);
  void writeTo(qebTemplate_t& tpl) const;
};

// The engine's part of a template, or null unless it has all the room that the initialised engine may write to.
uint8_t* enginePartOf(qebTemplate_t* tpl, qmContext_t* engine);

// OK when the object has both its contexts.
qebResult_t checkContexts(pal::Log& log, const mssMatcher* matcher);

// The image's size for the engine, which looks at no more than 255 rows and refuses more than 255 columns.
struct ImageSize {
  int32_t rows;
  int32_t cols;

  static ImageSize of(const qebImage_t& image);
};

// Whether the image has as many pixels as its header claims.
bool hasItsPixels(const qebImage_t& image);

// The features of one image, as the engine extracts them. It is given the rows in reverse order, so all stored
// templates are mirror images.
struct Extraction {
  pal::Buffer<> features;
  qmExtractStats_t stats;
  uint32_t status;  // of qm_extract

  // Also stamps the image with the engine's resolution. OK when qm_extract was run, else OUT_OF_MEMORY or
  // MATCHER_EXTRACT_FAILED.
  qebResult_t run(pal::Log& log, qmContext_t* engine, qebImage_t& image);
};

// Ends the engine's open enrollment, if any, without a template.
qebResult_t abandonEnrollment(pal::Log& log, mssRmContext_t& context);

}  // namespace qebMatcher
