#include "tools/trainer/phone/phone.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "sim/simulator.h"

namespace fs = std::filesystem;

namespace phone {
namespace {

constexpr uint32_t kFinger = 1;

// True for success, false for one of the expected refusals.
bool check(qebResult_t result, const std::string& what, std::initializer_list<qebResult_t> refusals = {}) {
  if (result == QEB_RESULT_OK) return true;
  if (std::ranges::find(refusals, result) != refusals.end()) return false;
  throw std::runtime_error{what + " failed with " + std::to_string(result)};
}

void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  if (!(std::ofstream{path} << text << std::flush)) throw std::runtime_error{"cannot write " + path.string()};
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

std::string settingOf(const std::string& key, const std::string& name, int value) {
  const std::string text = std::to_string(value);
  return "[SOFTWARE\\Quillmar\\" + key + "]\n" + name + "[" + std::to_string(text.size()) + "]\n" + text + "\n";
}

fs::path makeRoot(const Setup& setup) {
  std::string name = fs::temp_directory_path() / "jox-trainer-XXXXXX";
  if (mkdtemp(name.data()) == nullptr) throw std::runtime_error{"cannot make " + name};
  const fs::path root = name;

  std::string settings = settingOf("Matcher", "maxEnrollAttempts", setup.views);
  if (setup.captureMode != 0) settings += settingOf("Capture", "mode", setup.captureMode);
  writeFile(root / "data/quillmar/QuillmarPersistentData", settings);
  writeFile(root / sim::kConfigFileName, "model " + setup.model + "\nunit " + std::to_string(setup.unit) + "\n");
  return root;
}

// Nobody swipes twice alike.
sim::Swipe drawSwipe(sim::SeededRandom& random) {
  return {.startSpeed = random.between(0.5, 1), .endSpeed = random.between(0.5, 1), .drift = random.between(-8, 8)};
}

sim::GreyImage pixelsOf(qebImage_t* image) {
  auto copy = sim::GreyImage::filled(static_cast<int>(image->rows), static_cast<int>(image->columns), 0);
  if (qebImageGetData(image, copy.pixels.data(), image->rows * image->columns) != QEB_RESULT_OK) return {};
  return copy;
}

}  // namespace

std::string Setup::name() const { return model + (captureMode != 0 ? " in mode " + std::to_string(captureMode) : ""); }

Phone::Phone(const Setup& setup) : root_{makeRoot(setup)} {
  setenv("JOX_HOST_ROOT", root_.c_str(), 1);
  const qeb::qebInterface_t client{"trainer", this};
  check(CreateInterface(&client, &service_), "CreateInterface");
}

Phone::~Phone() {
  DestroyInterface(service_);
  sim::dismissPerson();
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

sim::GreyImage Phone::capture(const sim::Touch& touch) {
  // GetFingerprintImage would not do: until the first identify or enrollment its images lack the contrast stretch.
  image_ = {};
  identify(touch);
  return image_;
}

bool Phone::enroll(const std::string& user, std::span<const sim::Touch> touches) {
  offer(touches);
  qeb::qebEnrollUser_t request{kFinger, user.c_str(), 0};
  return check(service_->Enroll(request), "an enrollment", {QEB_RESULT_GEN_CANCELED, QEB_RESULT_MATCHER_ENROLL_FAILED});
}

void Phone::remove(const std::string& user) {
  const qeb::qebEnrollUser_t copy{kFinger, user.c_str(), 0};
  const qebBlobData_s id{copy.userIdLength, copy.userId};
  check(service_->RemoveEnrolledFinger(&id, kFinger), "a removal");
}

std::optional<std::string> Phone::identify(const sim::Touch& touch, const std::string& claimed) {
  offer({&touch, 1});
  recognised_.clear();
  std::vector<uint8_t> id{claimed.begin(), claimed.end()};
  qeb::qebIdentifyUser_t request{static_cast<uint32_t>(id.size()), id.data()};
  const bool matched = check(service_->Identify(request), "an identify",
                             {QEB_RESULT_GEN_CANCELED, QEB_RESULT_GEN_NO_MATCH, QEB_RESULT_MATCHER_EXTRACT_FAILED});
  return matched ? std::optional{recognised_} : std::nullopt;
}

void Phone::offer(std::span<const sim::Touch> touches) {
  sim::setSwipe(drawSwipe(random_));
  sim::usePerson([this, touches, next = size_t{0}]() mutable -> std::optional<sim::Touch> {
    if (next < touches.size()) return touches[next++];
    unsigned int status = 0;
    service_->Cancel(status);
    return std::nullopt;
  });
}

qebResult_t Phone::OnEvent(qeb::qebListenerEvent_t* event) {
  if (event->status != QEB_RESULT_OK) return QEB_RESULT_OK;
  if (event->id == JOXEX_EVENT_IMAGE && event->size > sizeof(qebImage_t)) {
    image_ = pixelsOf(static_cast<qebImage_t*>(event->data));
  } else if (event->id == JOXEX_EVENT_ENROLL_PROGRESS) {
    sim::setSwipe(drawSwipe(random_));
  } else if (event->id == JOXEX_EVENT_IDENTIFY_DONE || event->id == JOXEX_EVENT_VERIFY_DONE) {
    const qebBlobData_s& user = static_cast<const joxExAuthResult_t*>(event->data)->userId;
    recognised_.assign(user.pData, user.pData + user.length);
  }
  return QEB_RESULT_OK;
}

}  // namespace phone
