#pragma once

#include <cstdint>

#include "qebMatcher/engine/qmArena.h"
#include "qebMatcher/engine/qmTransform.h"

// Floating-point counterparts of qmFilter.h, nonlinear diffusion, and resampling. Maps are row-major. A null
// destination means in place, and false means that the arena is too small.

// Three taps each: 3, 10, 3 (over 32 when normalised) for order 0, and 1, 0, -1 for order 1.
QM_API void qmScharrKernelsFloat(float* kernelX, float* kernelY, int32_t orderX, int32_t orderY, bool normalise);

// The normalised kernels spread over 2 * size + 1 taps.
QM_API void qmScharrKernelsScaledFloat(float* kernelX, float* kernelY, int32_t orderX, int32_t orderY, int32_t size);

QM_API bool qmSeparableConvolveFloat(float* source, float* destination, int32_t width, int32_t height,
                                     const float* kernelX, int32_t lengthX, const float* kernelY, int32_t lengthY,
                                     qmArena_t arena);

// The same with a pair of kernels of one length.
QM_API bool qmSeparableConvolveFloatPair(float* source, float* destination, int32_t width, int32_t height,
                                         const float* kernelX, const float* kernelY, int32_t length, qmArena_t arena);

// A derivative with the three-tap kernels, plain or normalised to grey levels per pixel, and one at a larger scale.
QM_API bool qmScharrFloat(float* source, float* destination, int32_t orderX, int32_t orderY, int32_t width,
                          int32_t height, qmArena_t arena);
QM_API bool qmScharrFloatUnit(float* source, float* destination, int32_t orderX, int32_t orderY, int32_t width,
                              int32_t height, qmArena_t arena);
QM_API bool qmDerivativeFloat(float* source, float* destination, int32_t orderX, int32_t orderY, int32_t scale,
                              int32_t width, int32_t height, qmArena_t arena);

// 1 where the map is flat, and one half where its gradient is `contrast`.
QM_API void qmConductance(const float* alongX, const float* alongY, float* conductance, int32_t count, float contrast);

// One explicit step of diffusion, in place. Nothing flows over the map's edge.
QM_API bool qmDiffusionStep(float* map, const float* conductance, int32_t width, int32_t height, float step,
                            qmArena_t arena);

// Means of 2 x 2 blocks; an odd last row or column is left out.
QM_API void qmDownsample2(const float* source, float* destination, int32_t width, int32_t height);

// Whether nothing within `radius` of `centre` is greater than `value`.
QM_API bool qmWindowExtremum(const float* map, int32_t width, int32_t height, qmPoint_t centre, int32_t radius,
                             float value);

// Copies a map into one that is `border` larger on every side, reflecting it about its outermost pixels.
QM_API void qmMirrorPad(const int32_t* source, int32_t* destination, int32_t width, int32_t height, int32_t border);

// Resamples so that corner pixels stay corner pixels.
QM_API void qmResizeBilinear(const uint8_t* source, int32_t width, int32_t height, uint8_t* destination,
                             int32_t newWidth, int32_t newHeight);

QM_API float qmSqrtFloat(float value);
QM_API void qmClampPoint(qmPoint_t* point, int32_t width, int32_t height);

// Rounds values that are not negative.
QM_API int32_t qmRoundFloat(float value);
QM_API int32_t qmIntPower(int32_t base, int32_t exponent);
