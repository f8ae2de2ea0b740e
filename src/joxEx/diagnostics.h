// The files that a capture can leave behind: its raw data in a BQS container, and its image as a BMP.
#pragma once

#include "joxEx/context.h"
#include "pal/os/palList.h"

namespace joxEx {

// What a capture is for. It names the files, and tunes the sensor for an enrollment.
enum class Purpose : uint32_t { kPlain, kEnroll, kIdentify, kVerify };

// The bytes of one capture attempt, in the portions in which they were read.
struct RawBlock {
  RawBlock* next;
  pal::Buffer<> data;
};
using RawDataList = pal::List<RawBlock>;
void _joxExBqsSaveReleaseRawData(RawDataList& rawDataList);

// Applies the settings file. It switches saving on, never off.
qebResult_t _joxExBqsAndImgSaveInitialize(Context& ctx);

// The path of the next file of a kind. If no name is set, one is made from `nameFormat` and kept until it is forgotten.
qebResult_t nextFilePath(DiagnosticFiles& files, const char* nameFormat, uint32_t index, Purpose purpose, Path& path);
void forgetFileName(DiagnosticFiles& files);

// `index` counts the false triggers before this attempt.
qebResult_t _joxExBqsSaveFile(Context& ctx, uint32_t index, Purpose purpose, const RawDataList& rawDataList);
qebResult_t _joxExBmpSaveFile(Context& ctx, uint32_t index, Purpose purpose, qebImage_t* image);

// Files the latest capture under its user and finger, if these are known, and frees the names for the next.
void renameDiagnosticFiles(Context& ctx, pal::Bytes userId, pal::Bytes subId);

}  // namespace joxEx
