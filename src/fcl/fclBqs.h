// BQS files: the raw data of one capture with the sensor state needed to study it away from the device.
//
// Wherever a path is taken, ".bqs" is appended unless the path already contains it. Handles carry no lock.
#pragma once

#include "fcl/fclBqsSection.h"

struct fclBqsFile_t;  // a writer or an opened reader
struct fclBqsIterator_t;

// Writing

// Creates or truncates a file. The A form with a null path writes into a 32 KiB memory buffer instead.
JOX_API qebResult_t fclBqsCreateA(fclBqsFile_t** phBqsFile, const char* path);
JOX_API qebResult_t fclBqsCreateW(fclBqsFile_t** phBqsFile, const uint16_t* path);

// Writes a section at the end. After a failed write the file is damaged.
JOX_API qebResult_t fclBqsWriteSection(fclBqsFile_t* hBqsFile, const fclBqsSection_t* pSection);

// Adds bytes to the raw-data section written last (files only). `updateHeader` 1 also recomputes its line count.
JOX_API qebResult_t fclBqsAppendRawData(fclBqsFile_t* hBqsFile, const uint8_t* data, uint32_t size,
                                        uint32_t updateHeader);

// Inserts bytes `offset` bytes into that section's data, recomputes the line count and records `size` in the
// buffered-data-size section, if there is one.
JOX_API qebResult_t fclBqsInsertRawData(fclBqsFile_t* hBqsFile, const uint8_t* data, uint32_t size, uint32_t offset);

// Lends out a memory writer's bytes until the close; nothing more can be written. Success is QEB_RESULT_GEN_INVALID,
// which existing tools expect.
JOX_API qebResult_t fclBqsFileDataGet(fclBqsFile_t* hBqsFile, qebBlobData_s* pData);

// Frees a writer or reader, whatever the result. A writer that wrote no blob section adds the default description.
JOX_API qebResult_t fclBqsClose(fclBqsFile_t* hBqsFile);

// The writers behind fclBqsWriteSection. They take a valid writer and payload on trust.
JOX_API qebResult_t fclBqsWriteSectionHeader(fclBqsFile_t* hBqsFile, const fclBqsHeader_t* payload);
JOX_API qebResult_t fclBqsWriteSectionBlobData(fclBqsFile_t* hBqsFile, const qebBlobData_s* payload,
                                               fclBqsSectionId_t id);
JOX_API qebResult_t fclBqsWriteSectionRegisters32(fclBqsFile_t* hBqsFile, const fclBqsWordTable_t* payload);
JOX_API qebResult_t fclBqsWriteSectionTimeSlotTable32(fclBqsFile_t* hBqsFile, const fclBqsWordTable_t* payload);
JOX_API qebResult_t fclBqsWriteSectionGetPrintConfig(fclBqsFile_t* hBqsFile, const fclBqsGetPrintConfig_t* payload);
JOX_API qebResult_t fclBqsWriteSectionSwipeDirection(fclBqsFile_t* hBqsFile, const uint32_t* payload);
JOX_API qebResult_t fclBqsWriteSectionBitReduction(fclBqsFile_t* hBqsFile, const fclBqsBitReduction_t* payload);
JOX_API qebResult_t fclBqsWriteSectionClibrationResultsOld(fclBqsFile_t* hBqsFile,
                                                           const fclBqsClibrationResultsOld_t* payload);
JOX_API qebResult_t fclBqsWriteSectionClibrationResults(fclBqsFile_t* hBqsFile,
                                                        const fclBqsClibrationResults_t* payload);
JOX_API qebResult_t fclBqsWriteSectionBaselineData(fclBqsFile_t* hBqsFile, const fclBqsBaselineData_t* payload,
                                                   fclBqsSectionId_t id);
JOX_API qebResult_t fclBqsWriteSectionBaselineImage(fclBqsFile_t* hBqsFile, const fclBqsBaselineImage_t* payload,
                                                    fclBqsSectionId_t id);
JOX_API qebResult_t fclBqsWriteSectionRawFpData(fclBqsFile_t* hBqsFile, const fclBqsRawFpData_t* payload,
                                                fclBqsSectionId_t id);
JOX_API qebResult_t fclBqsWriteSectionDiffLineLenLines(fclBqsFile_t* hBqsFile, const fclBqsDiffLineLenLines_t* payload);
JOX_API qebResult_t fclBqsWriteSectionUserInfo(fclBqsFile_t* hBqsFile, const fclBqsUserInfo_t* payload);
JOX_API qebResult_t fclBqsWriteSectionBaselineVariance(fclBqsFile_t* hBqsFile, const uint32_t* payload);
JOX_API qebResult_t fclBqsWriteSectionRawBufferedDataSize(fclBqsFile_t* hBqsFile, const uint32_t* payload);
JOX_API qebResult_t fclBqsWriteSectionFpEncoderInfo(fclBqsFile_t* hBqsFile, const fclBqsFpEncoderInfo_t* payload);
JOX_API qebResult_t fclBqsWriteSectionFrameDimension(fclBqsFile_t* hBqsFile, const fclBqsFrameDimension_t* payload);
JOX_API qebResult_t fclBqsWriteSectionFingerOnOffArea(fclBqsFile_t* hBqsFile, const fclBqsFingerOnOffArea_t* payload);
JOX_API qebResult_t fclBqsWriteSectionRawDataTrim(fclBqsFile_t* hBqsFile, const fclBqsRawDataTrim_t* payload);

// Reading section by section

// Opens a file on its first section; an empty file is QEB_RESULT_GEN_NO_MORE_ENTRIES.
JOX_API qebResult_t fclBqsIteratorGetFirstA(fclBqsIterator_t** phIterator, const char* path);
JOX_API qebResult_t fclBqsIteratorGetFirstW(fclBqsIterator_t** phIterator, const uint16_t* path);

// Move the iterator; QEB_RESULT_GEN_NO_MORE_ENTRIES at the end. A section stored in two pieces comes out once, joined.
JOX_API qebResult_t fclBqsIteratorMoveToNext(fclBqsIterator_t* hIterator);
JOX_API qebResult_t fclBqsIteratorMoveToFirst(fclBqsIterator_t* hIterator);

// Copies the current record, whose pointers last until the next move. After a failed move the record is empty.
JOX_API qebResult_t fclBqsIteratorGetData(fclBqsIterator_t* hIterator, fclBqsSection_t* pSection);

// Frees the iterator; null is accepted.
JOX_API qebResult_t fclBqsIteratorClose(fclBqsIterator_t* hIterator);

// Copies the current section into a writer, an unrecognized one byte for byte.
JOX_API qebResult_t fclBqsWriteSectionByIterator(fclBqsFile_t* hBqsFile, fclBqsIterator_t* hIterator);

// Reading by kind

// Loads a whole file and keeps the last section of each kind. A damaged section fails the open.
JOX_API qebResult_t fclBqsOpenA(fclBqsFile_t** phBqsFile, const char* path);
JOX_API qebResult_t fclBqsOpenW(fclBqsFile_t** phBqsFile, const uint16_t* path);

// Fills in the payload for pSection->id, or answers QEB_RESULT_GEN_OBJECT_DOESNT_EXIST. Pointers last until the close.
JOX_API qebResult_t fclBqsReadSection(fclBqsFile_t* hBqsFile, fclBqsSection_t* pSection);

// The same for one kind. They take a valid reader and payload on trust.
JOX_API qebResult_t fclBqsReadSectionHeader(fclBqsFile_t* hBqsFile, fclBqsHeader_t* payload);
JOX_API qebResult_t fclBqsReadSectionBlobData(fclBqsFile_t* hBqsFile, qebBlobData_s* payload, fclBqsSectionId_t id);
JOX_API qebResult_t fclBqsReadSectionRegisters32(fclBqsFile_t* hBqsFile, fclBqsWordTable_t* payload);
JOX_API qebResult_t fclBqsReadSectionTimeSlotTable32(fclBqsFile_t* hBqsFile, fclBqsWordTable_t* payload);
JOX_API qebResult_t fclBqsReadSectionGetPrintConfig(fclBqsFile_t* hBqsFile, fclBqsGetPrintConfig_t* payload);
JOX_API qebResult_t fclBqsReadSectionSwipeDirection(fclBqsFile_t* hBqsFile, uint32_t* payload);
JOX_API qebResult_t fclBqsReadSectionBitReduction(fclBqsFile_t* hBqsFile, fclBqsBitReduction_t* payload);
JOX_API qebResult_t fclBqsReadSectionClibrationResultsOld(fclBqsFile_t* hBqsFile,
                                                          fclBqsClibrationResultsOld_t* payload);
JOX_API qebResult_t fclBqsReadSectionClibrationResults(fclBqsFile_t* hBqsFile, fclBqsClibrationResults_t* payload);
JOX_API qebResult_t fclBqsReadSectionBaselineData(fclBqsFile_t* hBqsFile, fclBqsBaselineData_t* payload,
                                                  fclBqsSectionId_t id);
JOX_API qebResult_t fclBqsReadSectionBaselineImage(fclBqsFile_t* hBqsFile, fclBqsBaselineImage_t* payload,
                                                   fclBqsSectionId_t id);
JOX_API qebResult_t fclBqsReadSectionRawFpData(fclBqsFile_t* hBqsFile, fclBqsRawFpData_t* payload,
                                               fclBqsSectionId_t id);
JOX_API qebResult_t fclBqsReadSectionDiffLineLenLines(fclBqsFile_t* hBqsFile, fclBqsDiffLineLenLines_t* payload);
JOX_API qebResult_t fclBqsReadSectionUserInfo(fclBqsFile_t* hBqsFile, fclBqsUserInfo_t* payload);
JOX_API qebResult_t fclBqsReadSectionBaselineVariance(fclBqsFile_t* hBqsFile, uint32_t* payload);
JOX_API qebResult_t fclBqsReadSectionRawBufferedDataSize(fclBqsFile_t* hBqsFile, uint32_t* payload);
JOX_API qebResult_t fclBqsReadSectionFpEncoderInfo(fclBqsFile_t* hBqsFile, fclBqsFpEncoderInfo_t* payload);
JOX_API qebResult_t fclBqsReadSectionFrameDimension(fclBqsFile_t* hBqsFile, fclBqsFrameDimension_t* payload);

// These two fill *payload as the file holds the section: the fixed part, four zero bytes where the record keeps its
// pointer, then the trailing data, which on a 64-bit host cover part of the pointer. The buffer needs room for the
// record and for the trailing data behind those four bytes; the pointer comes back null. fclBqsReadSection tells the
// size, and itself hands the data out by pointer only.
JOX_API qebResult_t fclBqsReadSectionFingerOnOffArea(fclBqsFile_t* hBqsFile, fclBqsFingerOnOffArea_t* payload);
JOX_API qebResult_t fclBqsReadSectionRawDataTrim(fclBqsFile_t* hBqsFile, fclBqsRawDataTrim_t* payload);
