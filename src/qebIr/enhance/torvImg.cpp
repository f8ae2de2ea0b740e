/*
 * Keeps the tuning of the enhancement pipeline in a context and hands it to the cores that do the
 * work. Parameter ids lead through a table to context fields, and a high band-pass level also
 * overwrites a group of other fields. The processing calls build their parameters at the start of
 * the work memory, which is all that the core gets besides the image. A caller makes a context,
 * sets its parameters, asks for the work size, attaches that much memory and then processes
 * frames.
 */
#include "qebIr/enhance/torvImg.h"

#include <cstring>
#include <new>

#include "qebIr/enhance/torvMeasures.h"
#include "qebIr/enhance/torvPipeline.h"
#include "qebIr/enhance/torvRegions.h"

namespace {

using Context = torv_img_context_t;

constexpr int32_t kBandPassLevelId = 0;

struct Parameter {
  int32_t id;
  int32_t Context::*field;
  bool readable = false;
};

// The order is free, because the lookup walks the table from the start. Fields without an entry,
// such as profileOverride and the quality levels, change here only through a mode or a preset.
constexpr Parameter kParameters[] = {
    {kBandPassLevelId, &Context::bandPassLevel},
    {1, &Context::bandPassVariant},
    {2, &Context::rowSmoothing},
    {3, &Context::maskEnable},
    {4, &Context::maskMethod},
    {5, &Context::tileClip},
    {6, &Context::removeColumnMeans},
    {7, &Context::removeColumnParity},
    {8, &Context::edgeLevel},
    {9, &Context::equalize},
    {12, &Context::reservedC},
    {1010, &Context::normalize},
    {1011, &Context::rowSmoothingLimit},
    {1012, &Context::reservedB},
    {1013, &Context::edgeScale},
    {1014, &Context::fullSpectrum},
    {1020, &Context::value1020, true},
    {1021, &Context::minCoverage, true},
    {1022, &Context::value1022, true},
    {1023, &Context::value1023},
    {1024, &Context::value1024},
    {1025, &Context::regionThreshold},
    {1026, &Context::areaSlope1},
    {1027, &Context::areaOffset1},
    {1028, &Context::areaSlope2},
    {1029, &Context::areaOffset2},
    {1030, &Context::areaSlope3},
    {1031, &Context::areaOffset3},
    {2000, &Context::value2000, true},
    {2001, &Context::value2001, true},
};

const Parameter* findParameter(int32_t id) {
  const Parameter* found = std::ranges::find(kParameters, id, &Parameter::id);
  return found != std::end(kParameters) ? found : nullptr;
}

Context defaultsOf(int32_t mode) {
  switch (mode) {
    case 1:
    case 2:
      return {.maskMethod = TORV_IMG_MASK_GRADIENT,
              .bandPassLevel = 0,
              .removeColumnParity = 0,
              .reservedA = 0,
              .equalize = 0};
    case 3:
      return {.maskEnable = 0,
              .maskMethod = TORV_IMG_MASK_SEAM,
              .removeColumnParity = 0,
              .fullSpectrum = 1,
              .profileOverride = TORV_IMG_FIXED_PROFILE};
    // The level is set directly, so no preset runs and the gradient mask stays. The same level
    // given to torv_img_context_param_set would bring one.
    case 4: return {.maskMethod = TORV_IMG_MASK_GRADIENT, .rowSmoothing = 1, .bandPassLevel = 512, .edgeLevel = 9000};
    case 5: return {.bandPassLevel = 0};
    default: return {};
  }
}

void applyStrongPreset(Context& ctx) {
  ctx.maskEnable = 1;
  ctx.maskMethod = TORV_IMG_MASK_BAND;
  ctx.rowSmoothing = 0;
  ctx.reservedB = 1;
  ctx.fullSpectrum = 1;
  ctx.edgeScale = 650;
  ctx.rowSmoothingLimit = 800;
  ctx.edgeLevel = 9000;
}

void applyMediumPreset(Context& ctx) {
  applyStrongPreset(ctx);
  // This has to follow applyStrongPreset, which sets 650. The strong preset leaves the quality
  // levels below alone, so they stay as they are if the level is raised later.
  ctx.edgeScale = 1800;
  ctx.qualityColumnLevel = 0;
  ctx.qualityStepLimit = 1300;
  ctx.qualityRowLevel = 50;
  ctx.qualityQuietLevel = 2300;
  ctx.qualityEdgeLevel = -1500;
  ctx.value2000 = 2500;
  ctx.value2001 = 75;
  ctx.value1020 = 150;
  ctx.minCoverage = 40;
  ctx.value1022 = 60;
}

torv_img_commonParams_t commonParams(const Context& ctx) {
  // The values are matched by position. They are all int32_t, so a swapped pair would still
  // compile and only change the result.
  return {ctx.bandPassLevel, ctx.bandPassVariant, ctx.rowSmoothing,      ctx.maskEnable,         ctx.maskMethod,
          ctx.tileClip,      ctx.edgeLevel,       ctx.removeColumnMeans, ctx.removeColumnParity, ctx.reservedA,
          ctx.equalize,      ctx.normalize,       ctx.rowSmoothingLimit, ctx.reservedB,          ctx.edgeScale};
}

uint32_t regionFlags(const Context& ctx, const torv_img_regionStats_t& stats, int64_t pixels) {
  // Without a large area there is nothing to divide by, and the coverage is not judged either.
  if (stats.largeArea == 0) return TORV_IMG_REGION_UNUSABLE;
  const int64_t gapsPerPixel = stats.largeGaps / stats.largeArea;
  const auto below = [&](int32_t slope, int32_t offset) {
    // With the default limits and 500 gaps a pixel, the first flag needs a main area below 500 *
    // 60 / 100 + 1200 = 1500, the second one below 1800 and the third one below 3700.
    return stats.mainArea < gapsPerPixel * slope / enhance::kPercent + offset;
  };
  uint32_t flags = 0;
  if (below(ctx.areaSlope1, ctx.areaOffset1)) flags |= TORV_IMG_REGION_SMALL;
  if (below(ctx.areaSlope2, ctx.areaOffset2)) flags |= TORV_IMG_REGION_PATCHY;
  if (below(ctx.areaSlope3, ctx.areaOffset3)) flags |= TORV_IMG_REGION_UNUSABLE;
  if (stats.mainArea < ctx.minCoverage * pixels / enhance::kPercent) flags |= TORV_IMG_REGION_LOW_COVERAGE;
  return flags;
}

}  // namespace

uint32_t torv_img_context_memsize() { return sizeof(Context); }

torv_img_context_t* torv_img_context_init(int32_t mode, void* ctx) {
  // Builds the context in the caller's memory, which must hold torv_img_context_memsize bytes and
  // be aligned for the struct. The work memory starts as null, so torv_img_context_mem must
  // follow, also after a second init of the same context.
  auto* context = new (ctx) Context{defaultsOf(mode)};
  context->mode = mode;
  return context;
}

void torv_img_context_mem(torv_img_context_t* ctx, void* mem) { ctx->workMem = mem; }

void torv_img_context_param_set(torv_img_context_t* ctx, int32_t id, int32_t value) {
  if (const Parameter* parameter = findParameter(id)) ctx->*parameter->field = value;
  if (id != kBandPassLevelId) return;
  // A preset overwrites fields that were set before, so the level comes first and finer settings
  // after it. A later level above neither limit does not bring the old values back.
  if (value > TORV_IMG_MEDIUM_LEVEL_MAX) {
    applyStrongPreset(*ctx);
  } else if (value > TORV_IMG_MILD_LEVEL_MAX) {
    applyMediumPreset(*ctx);
  }
}

int32_t torv_img_getParam(const torv_img_context_t* ctx, int32_t id) {
  const Parameter* parameter = findParameter(id);
  return parameter != nullptr && parameter->readable ? ctx->*parameter->field : 0;
}

int32_t torv_img_process_16bit(const torv_img_context_t* ctx, int16_t* image, int32_t rows, int32_t cols) {
  new (ctx->workMem) torv_img_params16_t{commonParams(*ctx), ctx->fullSpectrum, ctx->profileOverride, ctx->reservedC};
  return torv_img_process16Core(image, rows, cols, ctx->workMem);
}

uint32_t torv_img_process_16bit_memsize(const torv_img_context_t* ctx, int32_t rows, int32_t cols) {
  // The size depends on fullSpectrum, which both presets switch on, so it has to be asked for
  // after the band-pass level is set.
  return torv_img_process16WorkSize(rows, cols, ctx->fullSpectrum);
}

int32_t torv_img_process_8bit(const torv_img_context_t* ctx, uint8_t* image, int32_t rows, int32_t cols) {
  new (ctx->workMem) torv_img_params8_t{commonParams(*ctx), ctx->reservedC};
  return torv_img_process8Core(image, rows, cols, ctx->workMem);
}

uint32_t torv_img_process_8bit_memsize(const torv_img_context_t* /*ctx*/, int32_t rows, int32_t cols) {
  return torv_img_process8WorkSize(rows, cols);
}

uint32_t torv_img_get_property_16bit(const torv_img_context_t* ctx, const int16_t* image, int32_t rows, int32_t cols,
                                     int32_t id) {
  if (id != TORV_IMG_PROPERTY_REGIONS) return 0;
  torv_img_regionStats(image, rows, cols, ctx->regionThreshold, ctx->workMem);
  torv_img_regionStats_t stats;
  // The result lies at the start of the work memory, and copying it out avoids reading that memory
  // through another type.
  std::memcpy(&stats, ctx->workMem, sizeof stats);
  return regionFlags(*ctx, stats, enhance::pixelCount(rows, cols));
}

uint32_t torv_img_quality(const torv_img_context_t* ctx, const int16_t* image, int32_t rows, int32_t cols) {
  return torv_img_qualityCore(image, rows, cols, ctx->qualityRowLevel, ctx->qualityColumnLevel, ctx->qualityQuietLevel,
                              ctx->qualityEdgeLevel, ctx->qualityStepLimit);
}
