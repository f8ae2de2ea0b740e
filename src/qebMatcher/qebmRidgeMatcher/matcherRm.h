// The ridge matcher: the entries of an mssMatcher, carried over to the matching engine.
#pragma once

#include "qebMatcher/engine/qm.h"
#include "qebMatcher/mssMatcher.h"

// Fills the object's id, template type and entries.
JOX_API qebResult_t mssRmOpen(mssMatcher* pMatcher);

// Starts the engine and writes the version text.
JOX_API qebResult_t matcherRmOpen(mssMatcher* pMatcher, void* openArg);

// Abandons an open enrollment and frees the private context.
JOX_API qebResult_t matcherRmClose(mssMatcher* pMatcher, void* closeArg);

// The level only chooses the threshold to use should the engine not tell its own.
JOX_API qebResult_t matcherRmSetFAR(mssMatcher* pMatcher, uint32_t level);

// The view count and the redundancy level hold from the next enrollment, the others from the next call.
JOX_API qebResult_t matcherRmSetParameter(mssMatcher* pMatcher, uint32_t id, uint32_t value);

// Offers an image to the template; a null *phTemplate starts a new enrollment. Besides the usual results there are
// MSS_RESULT_IMAGE_REJECTED and MSS_RESULT_IMAGE_REDUNDANT, which also hand out a new template.
JOX_API qebResult_t matcherRmAddImageToTemplate(mssMatcher* pMatcher, qebImage_t* pImage, qebTemplate_t** phTemplate,
                                                qebTemplateCreationStatus_t* pStatus);

// Compares the image, or with null the previous one, with the templates and fills the records.
JOX_API qebResult_t matcherRmMatchImageToTemplatesExt(mssMatcher* pMatcher, qebImage_t* pImage,
                                                      qebTemplate_t** phTemplates, uint32_t count, uint32_t policy,
                                                      qebMatchResults_t** ppTopMatchResults);

// These succeed without doing or writing anything.
JOX_API qebResult_t matcherRmGetUpdatedTemplate(mssMatcher*, qebTemplate_t*, uint32_t*);
JOX_API qebResult_t matcherRmGetParameter(mssMatcher*, uint32_t, uint32_t*);
JOX_API qebResult_t matcherRmShutdown(mssMatcher*);
JOX_API qebResult_t matcherRmGeneralize();

// These answer QEB_RESULT_GEN_NOT_IMPLEMENTED.
JOX_API qebResult_t matcherRmExtract(mssMatcher*, qebImage_t*, qebTemplate_t**);
JOX_API qebResult_t matcherRmExtractEx(mssMatcher*, qebImage_t*, void*, qebTemplate_t**);
JOX_API qebResult_t matcherRmMatch(mssMatcher*, qebTemplate_t*, qebTemplate_t*, qebMatchResults_t*);
JOX_API qebResult_t matcherRmCheckQuality(mssMatcher*, qebImage_t*, uint32_t*);
JOX_API qebResult_t matcherRmDestroyEnrollTemplate();
JOX_API qebResult_t matcherRmMatchImageToTemplates();
JOX_API qebResult_t matcherRmEnrollMultiView();
JOX_API qebResult_t matcherRmMatchMultiView();
JOX_API qebResult_t matcherRmgetSymmetricMatchResults();
JOX_API qebResult_t matcherRmExportTemplate();

// An initialised engine context that takes its memory from the tracking allocator, and its end; null is accepted.
JOX_API qebResult_t getRmLibContext(qmContext_t** ppLibContext);
JOX_API void closeRmLibContext(qmContext_t* pLibContext);

// Frees a private context with all it holds, and makes the object forget it. Either may be null.
JOX_API qebResult_t CleanUp(mssMatcher* pMatcher, mssRmContext_t* pRmContext);
