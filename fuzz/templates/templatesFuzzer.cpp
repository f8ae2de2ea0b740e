// Templates, chunk by chunk and packed, and the images that they are enrolled from and matched with.
#include <cmath>

#include "fuzz/support/edits.h"
#include "qebMatcher/engine/qmChunk.h"
#include "qebMatcher/qebMatcherHandles.h"
#include "qebObjects/qebObjects.h"
#include "sim/core/bytes.h"
#include "sim/finger/finger.h"

namespace fuzz {
namespace {

using qebObjects::Image;
using qebObjects::Template;

constexpr int32_t kRows = 56;
constexpr int32_t kColumns = 144;
constexpr uint32_t kResolution = 333;
constexpr uint32_t kStatisticsSize = 12;  // the matcher's counters, in front of the engine's container

constexpr uint32_t kFewViews = 3;
constexpr uint32_t kAllViews = 18;
constexpr uint32_t kProbeTouch = kAllViews;

// A spiral over one finger, so that the views are linked. The probe reaches beyond them.
const sim::GreyImage& touch(uint32_t number) {
  static const std::vector<sim::GreyImage> touches = [] {
    const sim::Finger finger = sim::Finger::synthetic(1);
    std::vector<sim::GreyImage> all;
    for (double turn = 0; all.size() < kAllViews; turn += 2) {
      all.push_back(
          finger.place({turn / 3 * std::cos(turn), turn / 2 * std::sin(turn), turn / 8}).window(kRows, kColumns));
    }
    all.push_back(finger.place({24, -26, 8}).window(kRows, kColumns));
    return all;
  }();
  return touches[number];
}

// The place is the image's two dimensions and its pixels, which are repeated to fill it.
Image imageOf(uint32_t number, Edits& edits) {
  constexpr uint32_t kSideLimit = 512;
  ByteVector bytes = sim::Writer{}.u16(kRows).u16(kColumns).bytes(touch(number).pixels).take();
  edits.apply(bytes);
  pal::ByteReader in{bytes};
  const uint32_t rows = in.u16() % kSideLimit;
  const uint32_t columns = in.u16() % kSideLimit;
  const pal::Bytes pattern = in.rest();
  ByteVector pixels(rows * columns);
  for (size_t at = 0; at < pixels.size() && !pattern.empty(); at += pattern.size()) {
    pal::copyBytes(std::span{pixels}.subspan(at), pattern);
  }
  Image image;
  qebImageCreate(image.out(), pixels.data(), pixels.size(), rows, columns, 0, kResolution, kResolution);
  return image;
}

// The places are each chunk's tag and data; the lengths are made to fit.
ByteVector editChunks(pal::Bytes genuine, Edits& edits) {
  pal::ByteReader in{genuine};
  const pal::Bytes head = in.bytes(kStatisticsSize + sizeof(uint32_t));
  in.u32();  // the used length
  const uint32_t version = in.u32();
  sim::Writer chunks;
  for (uint16_t tag = in.u16(); in.ok() && tag != qm::kTagEnd; tag = in.u16()) {
    ByteVector chunk = sim::Writer{}.u16(tag).bytes(in.bytes(in.u16())).take();
    edits.apply(chunk);
    pal::ByteReader edited{chunk};
    const uint16_t newTag = edited.u16();
    if (edited.ok()) chunks.u16(newTag).u16(qm::padded(edited.remaining())).bytes(edited.rest()).alignTo(4);
  }
  sim::Writer out;
  out.bytes(head).u32(chunks.view().size()).u32(version).bytes(chunks.view()).u32(qm::kTagEnd);
  ByteVector data = out.take();
  data.resize(std::max(data.size(), genuine.size()));
  return data;
}

class Templates : public Outside<test::HostTest> {
 public:
  enum Scenario : uint32_t { kStoredTemplate, kFullTemplate, kProbe, kEnrollment, kScenarios };
  static uint32_t scenarios() { return kScenarios; }

  Templates() { EXPECT_OK(qebMatcherOpen(QEB_MATCHER_ID_RIDGE, nullptr, matcher_.out())); }

  bool play(uint32_t scenario, Edits& edits) {
    Edits none;
    // One template has room for another view; the other must give one up for it.
    static const ByteVector roomy = enroll(none, kFewViews);
    static const ByteVector full = enroll(none, kAllViews);

    ByteVector data = scenario == kFullTemplate ? full : roomy;
    if (scenario == kEnrollment) data = enroll(edits, kFewViews);
    if (data.empty()) return false;
    const Template tpl = load(data, scenario <= kFullTemplate ? edits : none);
    const Image probe = imageOf(kProbeTouch, scenario == kProbe ? edits : none);
    return tpl && probe && learns(probe, tpl);
  }

 private:
  ByteVector enroll(Edits& edits, uint32_t views) {
    EXPECT_OK(qebMatcherSetParameter(matcher_.get(), QEB_PARAM_MAX_ENROLL_ATTEMPTS, views));
    EXPECT_OK(qebMatcherSetParameter(matcher_.get(), QEB_PARAM_REDUNDANCY_LEVEL, 0));
    EXPECT_OK(qebMatcherSetParameter(matcher_.get(), QEB_PARAM_MAX_ENROLL_SWIPES, views));
    qebTemplateCreationStatus_t status{};
    qebTemplate_t* handle = nullptr;
    for (uint32_t number = 0; number < views; ++number) {
      qebMatcherAddImageToTemplate(matcher_.get(), imageOf(number, edits).get(), &status, &handle);
    }
    const Template tpl{handle};
    return status.creationStatus == QEB_TEMPLATE_COMPLETE ? sim::copyOf(qebObjects::dataOf(*tpl)) : ByteVector{};
  }

  static Template load(pal::Bytes genuine, Edits& edits) {
    ByteVector data = editChunks(genuine, edits);
    edits.apply(data);
    Template tpl;
    qebBlobData_s blob{};
    if (qebTemplateCreate(tpl.out(), data.size(), data.data()) != QEB_RESULT_OK) return nullptr;
    EXPECT_OK(qebTemplatePack(tpl.get(), &blob));
    ByteVector packed = take(blob);
    edits.apply(packed);
    qebTemplateUnPack(In{packed}, tpl.out());
    return tpl;
  }

  bool learns(const Image& probe, const Template& tpl) {
    if (match(probe.get(), tpl) != QEB_RESULT_OK) return false;
    // An update is stored in place of the enrollment, which is lost if the matcher then refuses it.
    Template updated;
    EXPECT_OK(qebMatcherGetUpdatedTemplate(matcher_.get(), updated.out()));
    if (!updated) return false;
    EXPECT_OK(match(nullptr, updated));
    return true;
  }

  qebResult_t match(qebImage_t* probe, const Template& tpl) {
    qebTemplate_t* handle = tpl.get();
    qebMatcher::MatchResults results;
    return qebMatcherMatchImageToTemplatesEx(matcher_.get(), probe, &handle, 1, QEB_ANY_MATCH, results.out());
  }

  qebMatcher::Matcher matcher_;
};

}  // namespace

void run(pal::Bytes input) { playEdited<Templates>(input); }

}  // namespace fuzz
