// The fix-up: from the selected frame to an 8-bit image, by way of the enhancement library.
#pragma once

#include "qebIr/ifsGubrin/ifsGubrinCtx.h"

// Prepares for frames of the context's size, in either orientation.
JOX_API qebResult_t gubrinImageFixup_init(ifsGubrinCtx_t* pCtx);
JOX_API qebResult_t gubrinImageFixup_cleanup(ifsGubrinCtx_t* pCtx);

// Flattens what of `source` is bare sensor, then enhances it, using it up, into `destination`, which may be the same
// buffer. The coverage score (see torv_img_process_16bit) and the quality bits are optional.
JOX_API qebResult_t gubrinImageFixup_do(ifsGubrinCtx_t* pCtx, int16_t* source, uint8_t* destination, uint32_t rows,
                                        uint32_t columns, int32_t* score, uint32_t* flags);

// Transposes a frame. Enrolled templates have been made from such mirror images, so this must not become a rotation.
JOX_API void gubrinImageRotate(const int16_t* source, int16_t* destination, uint32_t rows, uint32_t columns);
