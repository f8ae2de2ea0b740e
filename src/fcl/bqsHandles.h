// The insides of a BQS writer, reader and iterator.
#pragma once

#include <optional>

#include "fcl/bqsFormat.h"
#include "fcl/fclBqs.h"

namespace fcl {

// One section as it was read from the file.
struct StoredSection {
  fclBqsSectionHeader_t header{};
  pal::Buffer<> buffer;  // reused, and so possibly longer than the payload

  pal::Bytes payload() const { return buffer.span().first(header.size - kSectionHeaderSize); }
};

// A record with the sections that its pointers lead into.
struct LoadedSection {
  fclBqsSection_t record{};
  StoredSection own;
  StoredSection partner;
};

}  // namespace fcl

struct fclBqsFile_t {
  pal::File file;  // none for a memory writer
  bool isWriter = false;

  bool blobWritten = false;
  // Where the latest section of these two kinds began when it was written.
  std::optional<uint32_t> rawSectionOffset;
  std::optional<uint32_t> bufferedSizeOffset;

  pal::Buffer<> memory;  // its size is the capacity, of which one byte stays free
  uint32_t memoryUsed = 0;

  fcl::LoadedSection kept[fcl::kSectionKindCount];  // a reader's sections, by id
};

struct fclBqsIterator_t {
  pal::File file;
  // By file id, how many of the coming sections of a pair were joined ahead of their turn as partners. They are the
  // first ones of their id, since a partner search takes the first that is not yet joined; they are skipped when their
  // turn comes, so that pairs which overlap, such as 7 7 29 29, are each joined once.
  std::array<uint32_t, fcl::kPairedFileIdLimit> joinedAhead{};
  fcl::LoadedSection current;
};

namespace fcl {

// Opens `path` with the BQS extension.
qebResult_t openBqs(const char* path, const char* mode, pal::File& file);

// Adds bytes at a writer's end.
qebResult_t writeBytes(fclBqsFile_t& writer, pal::Bytes bytes);

// Writes a header as it is, and a payload, which may not be empty.
qebResult_t _WriteBqsSection(fclBqsFile_t& writer, const fclBqsSectionHeader_t& header, pal::Bytes payload);

// Writes a section whose payload goes on for `bytesToFollow` after `payload`, and logs a failure.
qebResult_t writeSection(fclBqsFile_t& writer, fclBqsFileSectionId_t fileId, pal::Bytes payload,
                         uint64_t bytesToFollow = 0, uint32_t version = kSectionVersion);

// BAD_PARAM for a memory writer, whose sections cannot be edited.
qebResult_t requireFile(pal::Log& log, const fclBqsFile_t& writer);

// Makes the record of a section and its partner, if that was found. The record points into both.
qebResult_t _fclConstructSection(fclBqsSection_t& record, const StoredSection& section, const StoredSection* partner);

}  // namespace fcl
