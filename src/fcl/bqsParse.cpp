// Sections to records. A payload may be longer than its record needs, but never shorter.
#include "fcl/bqsHandles.h"

namespace fcl {
namespace {

constexpr uint32_t kDefaultImageValue = 1;

// The two sections of a kind in the order in which they are written. The one that the iterator stands on is there.
struct Pair {
  const StoredSection* first;
  const StoredSection* second;
  bool secondCameFirst;
};

qebResult_t malformed(const char* why) { return pal::Log{kSystemFiles}.warn(QEB_RESULT_GEN_UNEXPECTED_FORMAT, why); }

qebResult_t checkSize(bool fits) { return fits ? QEB_RESULT_OK : malformed("Invalid BQS file section size.\n"); }

qebResult_t _fclConstructHeader(fclBqsHeader_t& header, const Pair& pair) {
  if (pair.first == nullptr) return malformed("Header section not found.\n");
  // A short first section leaves zeros, but is accepted only in its usual place.
  const pal::Bytes head = pair.first->payload();
  if (pair.secondCameFirst) QEB_CHECK(checkSize(head.size() >= kHeaderFirstPartSize));
  pal::copyBytes(imageOf(header).first(kHeaderFirstPartSize), head);

  if (pair.second == nullptr) return QEB_RESULT_OK;
  const pal::Bytes tail = pair.second->payload();
  pal::copyBytes(imageOf(header).subspan(kHeaderFirstPartSize), tail);
  return checkSize(tail.size() >= kHeaderTailSize);
}

qebResult_t constructCalibration(fclBqsClibrationResults_t& results, const Pair& pair) {
  if (pair.first == nullptr) return malformed("Calibration header section not found.\n");
  if (pair.second == nullptr) return malformed("Calibration entry section not found.\n");
  pal::ByteReader values{pair.first->payload()};
  pal::ByteReader table{pair.second->payload()};
  const uint32_t count = pair.second->header.version;
  const pal::Bytes entries = table.bytes(uint64_t{count} * sizeof(fclBqsClibrationEntry_t));
  results = {values.u32(), values.u32(), count, reinterpret_cast<const fclBqsClibrationEntry_t*>(entries.data())};
  values.seek(kCalibrationValuesSize);
  return checkSize(values.ok() && table.ok());
}

qebResult_t constructOldCalibration(fclBqsClibrationResultsOld_t& results, pal::Bytes payload) {
  const bool hasValue = payload.size() == kOldCalibrationSize + sizeof results.value;
  if (!hasValue && payload.size() != kOldCalibrationSize) {
    return malformed("Invalid FCL_BQS_SECTION_ID_CLIBRATION_RESULTS_OLD section\n");
  }
  pal::ByteReader in{payload};
  results.flag = in.u8();
  for (uint32_t& word : results.words) word = in.u32();
  results.value = hasValue ? in.u32() : 0;
  results.valuePresent = hasValue ? 1 : 0;
  return QEB_RESULT_OK;
}

fclBqsBaselineData_t readBaseline(pal::ByteReader& in) {
  const uint16_t dimensionB = in.u16();
  const uint16_t dimensionA = in.u16();
  return {dimensionA, dimensionB, in.bytes(uint32_t{dimensionA} * dimensionB).data()};
}

qebResult_t constructBaselineImage(fclBqsBaselineImage_t& image, const Pair& pair) {
  if (pair.first == nullptr) return malformed("Image section not found.\n");
  pal::ByteReader in{pair.first->payload()};
  const fclBqsBaselineData_t baseline = readBaseline(in);
  pal::ByteReader value{pair.second != nullptr ? pair.second->payload() : imageOf(kDefaultImageValue)};
  image = {baseline.dimensionA, baseline.dimensionB, value.u32(), baseline.pData};
  return checkSize(in.ok() && value.ok());
}

fclBqsRawFpData_t readRawData(pal::ByteReader& in) {
  const RawHead head = RawHead::read(in);
  return {head.lineLength, head.pixelsPerLine, in.remaining(), in.rest().data()};
}

template <typename Record>
Record readWithTrailing(pal::ByteReader& in) {
  Record record{};
  in.copyTo(fixedPartOf(record));
  in.skip(kReferenceSize);
  record.pTrailing = in.bytes(record.trailingSize).data();
  return record;
}

}  // namespace

qebResult_t _fclConstructSection(fclBqsSection_t& record, const StoredSection& section, const StoredSection* partner) {
  record = {};
  fclBqsPayload_u& out = record.payload;
  pal::ByteReader in{section.payload()};
  const SectionKind* kind = kindWithFileId(section.header.id);
  if (kind == nullptr) {
    out.unrecognized = {section.header, in.remaining(), in.rest().data()};
    return QEB_RESULT_OK;
  }

  record.id = kind->id;
  const Pair pair = section.header.id == kind->fileId ? Pair{&section, partner, false} : Pair{partner, &section, true};
  switch (kind->layout) {
    case Layout::kHeader: return _fclConstructHeader(out.header, pair);
    case Layout::kCalibration: return constructCalibration(out.clibrationResults, pair);
    case Layout::kCalibrationOld: return constructOldCalibration(out.clibrationResultsOld, in.rest());
    case Layout::kBaselineImage: return constructBaselineImage(out.baselineImage, pair);
    case Layout::kPlain: in.copyTo({reinterpret_cast<uint8_t*>(&out), kind->plainSize}); break;
    case Layout::kBlob: out.blob = pal::blobOf(in.rest()); break;
    case Layout::kWordTable:
      if (in.remaining() % sizeof(uint32_t) != 0) in.fail();
      out.wordTable = {in.remaining() / uint32_t{sizeof(uint32_t)},
                       reinterpret_cast<const uint32_t*>(in.rest().data())};
      break;
    case Layout::kBaselineData: out.baselineData = readBaseline(in); break;
    case Layout::kRawData: out.rawFpData = readRawData(in); break;
    case Layout::kFingerOnOffArea: out.fingerOnOffArea = readWithTrailing<fclBqsFingerOnOffArea_t>(in); break;
    case Layout::kRawDataTrim: out.rawDataTrim = readWithTrailing<fclBqsRawDataTrim_t>(in); break;
  }
  return checkSize(in.ok());
}

}  // namespace fcl
