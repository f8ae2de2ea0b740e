#pragma once

#include <cstdint>

#include "qebMatcher/engine/qmMatchViews.h"

struct qmParameters_t {
  int32_t templateUpdate;
  int32_t spare;
  int32_t enrollViews;
  int32_t capacity;
  int32_t rejectLimit;
  int32_t redundancyLevel;
  int32_t copyRecords;
  int32_t compareAllViews;
  int32_t staleThreshold;
  int32_t keepRedundant;
  int32_t minQuality;
  int32_t errorLimit;
};

struct qmState_t {
  qmFeatureSet_t* features;  // the working set; not null between an initialise call and its end
  qmScoreNet_t net;
  qmViewGraph_t* graph;  // not null while enrolling
  int32_t rejectedImages;
  bool templateStarted;
  int32_t errors;  // nothing counts any yet
  int32_t rows;    // as initialised
  int32_t cols;
  int32_t capacity;
};

// Allocates the context's arena for images of this width and templates of this capacity, and lays out the network.
QM_API uint32_t qmArenaSize(qmContext_t* context, int32_t cols, int32_t rows, int32_t capacity);

namespace qm {

// QM_OK when qm_init has succeeded.
uint32_t checkContext(const qmContext_t* context);

// QM_OK when an enrollment or a match has been initialised.
uint32_t checkWorking(const qmContext_t* context);

// Drops whatever was going on, and makes the arena and the working set. The parameters are the caller's to reset.
uint32_t beginWork(qmContext_t* context, int32_t rows, int32_t cols, int32_t capacity);
void endWork(qmContext_t* context);

void resetParameters(qmParameters_t& parameters, int32_t capacity);

// Reads a valid feature buffer into the working set and compares it with a valid template. `records` stay in `arena`.
uint32_t compareWithTemplate(const qmContext_t& context, uint8_t* features, qmContainer_t tpl, bool enrolling,
                             qmArena_t& arena, qmViewMatch_t*& records, qmMatchResult_t& result);

}  // namespace qm
