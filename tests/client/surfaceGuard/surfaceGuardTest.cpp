// Every function and method that the headers declare, called through libjoxAuth.so as an app loads it, with each of
// its handles, pointers and lengths wrong in turn: each call must refuse, free nothing and leave every object working.
// Under AddressSanitizer a free or a read of what the library does not own stops the run.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "tests/client/surfaceGuard/client.h"
#include "tests/client/surfaceGuard/guard.h"

namespace {

using namespace guard;

constexpr uint32_t kRows = 8;
constexpr uint32_t kEventId = 7;
constexpr uint32_t kTemplateSize = 16;
constexpr uint32_t kMatcherId = 202;
constexpr size_t kInside = 8;  // how far into a live object an interior pointer points
constexpr uint32_t kHugeLength = 0xFFFFFFFF;
constexpr uint32_t kLongestUserId = 64;
constexpr size_t kScratchSize = 1 << 20;

alignas(64) uint8_t gStaticZeros[4096];
alignas(64) uint8_t gScratch[kScratchSize];
alignas(64) uint8_t gRoom[kScratchSize];
uint8_t gText[] = "ann";
uint8_t gLongId[kLongestUserId + 1];

// The objects that the rows of a phase take as their right arguments, and one given back of each kind.
struct Objects {
  std::map<Kind, uintptr_t> live;
  std::map<Kind, uintptr_t> gone;
  std::vector<std::function<bool()>> checks;  // each says whether an object still works

  std::map<Kind, const char*> names;  // as a wrong argument of another kind

  template <typename T>
  void add(Kind kind, const char* name, T* object, T* givenBack, std::function<bool()> works) {
    live[kind] = reinterpret_cast<uintptr_t>(object);
    names[kind] = name;
    // A block given back may be reused at once by a build without a sanitizer; it is then no freed one to try.
    if (givenBack != nullptr && givenBack != object) gone[kind] = reinterpret_cast<uintptr_t>(givenBack);
    checks.push_back(std::move(works));
    order.push_back(name);
  }

  std::vector<std::string> broken() const {
    std::vector<std::string> failed;
    for (size_t i = 0; i < checks.size(); ++i) {
      if (!checks[i]()) failed.push_back(order[i]);
    }
    return failed;
  }
  std::vector<const char*> order;
};

struct Wrong {
  const char* what;
  uintptr_t word;
};

class Sweep {
 public:
  explicit Sweep(const Objects& objects) : objects_{objects} {}

  // Calls the row once for each wrong value of each slot, the other slots right, and says what went wrong.
  void run(const Row& row, void* function, std::vector<std::string>& faults) {
    for (size_t slot = 0; slot < row.kinds.size(); ++slot) {
      if (std::ranges::any_of(row.skips, [slot](const auto& skip) { return skip.first == slot; })) continue;
      alignas(64) uint8_t stack[4096] = {};
      for (const Wrong& wrong : wrongValues(row, slot, stack)) {
        Words words = rightWords(row);
        words[slot] = wrong.word;
        const Answer answer = row.call(function, words);
        if (!answer.refused) {
          faults.push_back(std::string{row.name} + ": argument " + std::to_string(slot) + ", " + wrong.what +
                           ", answered " + std::to_string(answer.value));
        }
        if (!stillWorks()) {
          faults.push_back(std::string{row.name} + ": argument " + std::to_string(slot) + ", " + wrong.what +
                           ", broke an object");
          return;
        }
      }
    }
  }

 private:
  bool stillWorks() const {
    return std::ranges::all_of(objects_.checks, [](const auto& works) { return works(); });
  }

  uintptr_t blob(uint32_t length, const void* data) {
    blobs_.push_back({length, static_cast<uint8_t*>(const_cast<void*>(data))});
    return reinterpret_cast<uintptr_t>(&blobs_.back());
  }

  Words rightWords(const Row& row) {
    std::memset(gScratch, 0, sizeof gScratch);
    Words words{};
    for (size_t slot = 0; slot < row.kinds.size(); ++slot) words[slot] = rightWord(row.kinds[slot], row.defaults[slot]);
    return words;
  }

  uintptr_t rightWord(Kind kind, uintptr_t fallback) {
    switch (kind) {
      case Kind::kWord:
      case Kind::kCallback: return fallback;
      case Kind::kBlobIn: return blob(4, "anna");
      case Kind::kUserId: return blob(3, gText);
      case Kind::kBlobOut: return blob(sizeof gRoom, gRoom);
      case Kind::kText: return reinterpret_cast<uintptr_t>("ann");
      case Kind::kImageToFree: return objects_.live.at(Kind::kImage);
      case Kind::kUtility: return reinterpret_cast<uintptr_t>(&utilities_.emplace_back());
      case Kind::kEnrollment: return reinterpret_cast<uintptr_t>(&enrollments_.emplace_back(1, "ann", 0));
      case Kind::kThis: return objects_.live.at(Kind::kReference);
      default:
        if (const auto object = objects_.live.find(kind); object != objects_.live.end()) return object->second;
        return reinterpret_cast<uintptr_t>(gScratch);
    }
  }

  std::vector<Wrong> wrongValues(const Row& row, size_t slot, uint8_t* stack) {
    const Kind kind = row.kinds[slot];
    const auto address = [](const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); };
    std::vector<Wrong> wrong;
    const bool nullable = std::ranges::find(row.nullables, slot) != row.nullables.end();
    switch (kind) {
      case Kind::kPointer:
      case Kind::kUtility:
      case Kind::kBlobOut:
      case Kind::kText: return {{"null", 0}};
      case Kind::kBlobIn: return {{"null", 0}, {"a length without data", blob(8, nullptr)}};
      case Kind::kUserId:
        return {{"null", 0},
                {"a length without data", blob(8, nullptr)},
                {"an empty one", blob(0, gText)},
                {"a huge length", blob(kHugeLength, gText)},
                {"one byte too long", blob(sizeof gLongId, gLongId)}};
      case Kind::kThis:
        if (objects_.gone.contains(Kind::kReference)) return {{"given back", objects_.gone.at(Kind::kReference)}};
        return {};
      case Kind::kDevice:
      case Kind::kContext:
      case Kind::kImage:
      case Kind::kImageToFree:
      case Kind::kEvent:
      case Kind::kTemplate:
      case Kind::kMatcher:
      case Kind::kResults:
      case Kind::kReference:
      case Kind::kBuffer: {
        const Kind own = kind == Kind::kImageToFree ? Kind::kImage : kind;
        if (!nullable) wrong.push_back({"null", 0});
        wrong.push_back({"a block on the stack", address(stack)});
        wrong.push_back({"a static block", address(gStaticZeros)});
        if (const auto live = objects_.live.find(own); live != objects_.live.end() && live->second != 0) {
          wrong.push_back({"a pointer inside a live one", live->second + kInside});
        }
        // An image is also read from a record of the caller's own, and so a freed one cannot be told from that.
        if (const auto gone = objects_.gone.find(own); gone != objects_.gone.end() && kind != Kind::kImage) {
          wrong.push_back({"one given back", gone->second});
        }
        for (const auto& [other, object] : objects_.live) {
          if (other != own && object != 0) wrong.push_back({objects_.names.at(other), object});
        }
        return wrong;
      }
      default: return {};
    }
  }

  const Objects& objects_;
  std::deque<qebBlobData_s> blobs_;
  std::deque<qeb::qebUtility_t> utilities_;
  std::deque<qeb::qebEnrollUser_t> enrollments_;
};

std::vector<std::string> sweep(Phase phase, const Objects& objects) {
  Sweep sweep{objects};
  std::vector<std::string> faults;
  for (const Row& row : table()) {
    if (row.phase != phase) continue;
    void* function = row.method ? nullptr : dlsym(library(), std::string{row.name}.c_str());
    if (!row.method && function == nullptr) {
      faults.push_back(std::string{row.name} + " is not exported");
      continue;
    }
    sweep.run(row, function, faults);
  }
  return faults;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The objects of the image, event, template and matcher functions, which need no sensor.
struct PlainObjects {
  qebImage_t* image = nullptr;
  qebEvent_s* event = nullptr;
  qebTemplate_t* tpl = nullptr;
  mssMatcher* matcher = nullptr;

  void make(Objects& objects) {
    const std::vector<uint8_t> pixels(kRows * kRows, 0x80);
    const uint8_t data[kTemplateSize] = {1, 2, 3};
    qebImage_t* goneImage = nullptr;
    qebEvent_s* goneEvent = nullptr;
    qebTemplate_t* goneTemplate = nullptr;
    mssMatcher* goneMatcher = nullptr;
    ASSERT_EQ(LIB(qebImageCreate)(&image, pixels.data(), pixels.size(), kRows, kRows, 0, 500, 500), QEB_RESULT_OK);
    ASSERT_EQ(LIB(qebEventCreate)(&event, kEventId, 0, sizeof data, data), QEB_RESULT_OK);
    ASSERT_EQ(LIB(qebTemplateCreate)(&tpl, sizeof data, data), QEB_RESULT_OK);
    ASSERT_EQ(LIB(qebMatcherOpen)(kMatcherId, nullptr, &matcher), QEB_RESULT_OK);
    ASSERT_EQ(LIB(qebImageClone)(image, &goneImage), QEB_RESULT_OK);
    ASSERT_EQ(LIB(qebImageDestroy)(goneImage), QEB_RESULT_OK);
    ASSERT_EQ(LIB(qebEventCreate)(&goneEvent, kEventId, 0, 0, nullptr), QEB_RESULT_OK);
    ASSERT_EQ(LIB(qebEventDestroy)(goneEvent), QEB_RESULT_OK);
    ASSERT_EQ(LIB(qebTemplateCreate)(&goneTemplate, sizeof data, data), QEB_RESULT_OK);
    ASSERT_EQ(LIB(qebTemplateDestroy)(goneTemplate), QEB_RESULT_OK);
    ASSERT_EQ(LIB(qebMatcherOpen)(kMatcherId, nullptr, &goneMatcher), QEB_RESULT_OK);
    LIB(qebMatcherClose)(goneMatcher, nullptr);

    objects.add(Kind::kImage, "an image", image, goneImage, [this] {
      uint32_t rows = 0;
      return LIB(qebImageGetRows)(image, &rows) == QEB_RESULT_OK && rows == kRows;
    });
    objects.add(Kind::kEvent, "an event", event, goneEvent, [this] { return LIB(qebEventGetId)(event) == kEventId; });
    objects.add(Kind::kTemplate, "a template", tpl, goneTemplate, [this] {
      uint32_t size = 0;
      return LIB(qebTemplateGetDataSize)(tpl, &size) == QEB_RESULT_OK && size == kTemplateSize;
    });
    objects.add(Kind::kMatcher, "a matcher", matcher, goneMatcher, [this] {
      uint32_t id = 0;
      return LIB(qebMatcherGetId)(matcher, &id) == QEB_RESULT_OK && id == kMatcherId;
    });
  }

  // Each is given back once, which a free of it during the sweep would have made a second time.
  void giveBack() const {
    EXPECT_EQ(LIB(qebImageDestroy)(image), QEB_RESULT_OK);
    EXPECT_EQ(LIB(qebEventDestroy)(event), QEB_RESULT_OK);
    EXPECT_EQ(LIB(qebTemplateDestroy)(tpl), QEB_RESULT_OK);
    LIB(qebMatcherClose)(matcher, nullptr);
  }
};

class SurfaceGuard : public testing::Test {
 protected:
  void SetUp() override { plain_.make(objects_); }
  void TearDown() override { plain_.giveBack(); }

  PlainObjects plain_;
  Objects objects_;
};

TEST(SurfaceTable, HasARowForEveryFunctionThatTheHeadersDeclare) {
  std::set<std::string> rows;
  for (const Row& row : table()) EXPECT_TRUE(rows.insert(std::string{row.name}).second) << row.name << " twice";
  for (const std::string_view name : clientMethods()) rows.insert(std::string{name});
  const std::vector<std::string> declared = declaredNames(JOX_HEADERS);
  // A header that the parser no longer understands would leave nothing to compare.
  ASSERT_GT(declared.size(), table().size() / 2);
  for (const std::string& name : declared) EXPECT_TRUE(rows.contains(name)) << name << " has no row in the table";
  const std::set<std::string> names{declared.begin(), declared.end()};
  for (const std::string& name : rows) EXPECT_TRUE(names.contains(name)) << name << " is declared nowhere";
}

TEST_F(SurfaceGuard, TheObjectsRefuseWhatIsNotTheirs) {
  EXPECT_EQ(joined(sweep(Phase::kObjects, objects_)), "");
  EXPECT_EQ(joined(objects_.broken()), "");
}

TEST_F(SurfaceGuard, TheCoreRefusesWhatIsNotItsOwn) {
  const joxInitParams_t params{};
  ASSERT_EQ(LIB(joxInitialize)(&params), QEB_RESULT_OK);
  const char node[] = "/dev/hwnspi";
  const qebBlobData_s id{sizeof node, reinterpret_cast<uint8_t*>(const_cast<char*>(node))};
  joxDevice_t* gone = nullptr;
  joxDevice_t* device = nullptr;
  ASSERT_EQ(LIB(joxDeviceOpen)(&gone, &id), QEB_RESULT_OK);
  ASSERT_EQ(LIB(joxDeviceClose)(gone, JOX_CLOSE_SKIP_SESSION_QUERY), QEB_RESULT_OK);
  ASSERT_EQ(LIB(joxDeviceOpen)(&device, &id), QEB_RESULT_OK);
  // The sensor may have reset itself meanwhile: what matters is that the handle is still taken.
  objects_.add(Kind::kDevice, "a device", device, gone,
               [device] { return LIB(joxDeviceGetState)(device) != QEB_RESULT_GEN_BAD_PARAM; });

  EXPECT_EQ(joined(sweep(Phase::kCore, objects_)), "");
  EXPECT_EQ(joined(objects_.broken()), "");
  // Had a wrong close lowered the count of open devices, the module would stop beside this one.
  EXPECT_EQ(LIB(joxUninitialize)(), QEB_RESULT_GEN_BUSY);
  EXPECT_EQ(LIB(joxDeviceClose)(device, 0), QEB_RESULT_OK);
  EXPECT_EQ(LIB(joxUninitialize)(), QEB_RESULT_OK);
}

// A context that is up, with a buffer that it handed out.
struct Extended {
  Events events;
  joxExContext_t* context = nullptr;
  joxExContext_t* gone = nullptr;
  qebBlobData_s property{};
  qebBlobData_s goneProperty{};

  void start(Objects& objects) {
    Events goneEvents;
    ASSERT_EQ(LIB(joxExInitialize)(&gone, record, &goneEvents), QEB_RESULT_OK);
    ASSERT_TRUE(waitFor([&] { return goneEvents.seen(JOXEX_EVENT_DEVICE_READY); }));
    ASSERT_EQ(LIB(joxExUninitialize)(gone), QEB_RESULT_OK);
    ASSERT_EQ(LIB(joxExInitialize)(&context, record, &events), QEB_RESULT_OK);
    ASSERT_TRUE(waitFor([&] { return events.seen(JOXEX_EVENT_DEVICE_READY); }));

    const uint8_t idBytes[] = {0x00, 0x01, 0, 0};  // the first public property
    const joxExPropertyId_t id{sizeof idBytes, const_cast<uint8_t*>(idBytes)};
    const uint8_t value[] = "value";
    const qebBlobData_s data{sizeof value, const_cast<uint8_t*>(value)};
    ASSERT_EQ(LIB(joxExSetCommonProperty)(context, &id, &data), QEB_RESULT_OK);
    ASSERT_EQ(LIB(joxExGetCommonProperty)(context, &id, &property), QEB_RESULT_OK);
    ASSERT_EQ(LIB(joxExGetCommonProperty)(context, &id, &goneProperty), QEB_RESULT_OK);
    ASSERT_EQ(LIB(joxExBufferFree)(goneProperty.pData), QEB_RESULT_OK);

    joxExContext_t* const live = context;
    objects.add(Kind::kContext, "a context", live, gone, [live] {
      qebVersion_s version{};
      return LIB(joxExGetModuleVersion)(live, JOX_MODULE_TYPE_CORE, &version) == QEB_RESULT_OK;
    });
    const qebBlobData_s kept = property;
    objects.add(Kind::kBuffer, "a buffer", kept.pData, goneProperty.pData,
                [kept] { return std::memcmp(kept.pData, "value", sizeof "value") == 0; });
  }

  void stop() const {
    EXPECT_EQ(LIB(joxExBufferFree)(property.pData), QEB_RESULT_OK);
    EXPECT_EQ(LIB(joxExUninitialize)(context), QEB_RESULT_OK);
  }
};

TEST_F(SurfaceGuard, TheExtendedApiRefusesWhatIsNotItsOwn) {
  Extended extended;
  extended.start(objects_);
  EXPECT_EQ(joined(sweep(Phase::kExtended, objects_)), "");
  EXPECT_EQ(joined(objects_.broken()), "");
  extended.stop();
}

TEST_F(SurfaceGuard, TheServiceRefusesWhatIsNotItsOwn) {
  const qeb::qebInterface_t client{"guard", nullptr};
  qeb::IQuillmar* service = nullptr;
  qeb::IQuillmar* spare = nullptr;
  ASSERT_EQ(LIB(CreateInterface)(&client, &service), QEB_RESULT_OK);
  ASSERT_EQ(LIB(CreateInterface)(&client, &spare), QEB_RESULT_OK);
  ASSERT_EQ(LIB(DestroyInterface)(spare), QEB_RESULT_OK);
  objects_.add(Kind::kReference, "a reference", service, spare,
               [service] { return service->GetSensorStatus(0) == QEB_RESULT_OK; });

  EXPECT_EQ(joined(sweep(Phase::kService, objects_)), "");
  EXPECT_EQ(joined(objects_.broken()), "");
  EXPECT_EQ(LIB(DestroyInterface)(service), QEB_RESULT_OK);
}

}  // namespace
