#pragma once

#include <cstdint>

#include "qebMatcher/engine/qmTransform.h"

// x' = xx * x + xy * y + tx, and likewise y'.
struct qmAffine_t {
  float xx, xy, tx;
  float yx, yy, ty;
};

// A byte per pixel; 0 is outside.
struct qmMask_t {
  uint8_t* pixels;
  int32_t rows;
  int32_t cols;
};

// The places of a grid's rim, clockwise. They also name the directions to a tile's neighbours.
enum qmEdgeKind_t : int32_t {
  QM_EDGE_TOP_LEFT,
  QM_EDGE_TOP,
  QM_EDGE_TOP_RIGHT,
  QM_EDGE_RIGHT,
  QM_EDGE_BOTTOM_RIGHT,
  QM_EDGE_BOTTOM,
  QM_EDGE_BOTTOM_LEFT,
  QM_EDGE_LEFT,
  QM_EDGE_NONE,
};

// The transform that turns about `centre` by the rotation of `rotation`, or back by it.
QM_API void qmRotateAbout(qmTransform_t* out, const qmTransform_t* rotation, qmPoint_t centre);
QM_API void qmRotateAboutInverse(qmTransform_t* out, const qmTransform_t* rotation, qmPoint_t centre);

QM_API void qmIdentities(qmTransform_t* transforms, int32_t count);

// The mean way from a to b, 16.16.
QM_API void qmMeanTranslation(int32_t* tx, int32_t* ty, const qmPoint_t* a, const qmPoint_t* b, int32_t count);

// The least-squares affine map from a to b; false when the points of a lie on a line.
QM_API bool qmAffineFit(qmAffine_t* out, const qmPoint_t* a, const qmPoint_t* b, int32_t count);

// Solves a row-major system; false when it is singular.
QM_API bool qmSolve3x3(const float* matrix, const float* right, float* solution);

// The pixels of `from` that the transform carries onto pixels of `onto`. Each returns how many there are.
QM_API int32_t qmOverlapCount(const qmMask_t* from, const qmMask_t* onto, const qmTransform_t* transform);
QM_API int32_t qmOverlapClear(const qmMask_t* from, const qmMask_t* onto, const qmTransform_t* transform);
QM_API int32_t qmOverlapCentroid(const qmMask_t* from, const qmMask_t* onto, const qmTransform_t* transform,
                                 qmPoint_t* centroid);

// Tiles are numbered row by row. A neighbour beyond the grid is -1.
QM_API int32_t qmTileNeighbour(int32_t tile, qmEdgeKind_t direction, int32_t cols, int32_t rows);
QM_API qmEdgeKind_t qmTileEdgeKind(int32_t tile, int32_t cols, int32_t rows);
QM_API qmEdgeKind_t qmEdgeKindNext(qmEdgeKind_t kind);
