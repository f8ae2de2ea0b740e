#include "sim/board.h"

#include "sim/core/crypto.h"
#include "sim/files/ownFile.h"

namespace sim {
namespace {

// Built before and destroyed after the library's own static objects, one of which shuts the sensor down at exit.
[[gnu::init_priority(101)]] Board gBoard;

std::string configPathIn(const std::string& root) { return root + "/" + std::string{kConfigFileName}; }

std::string readConfigText(const std::string& root) {
  return root.empty() ? "" : readTextFile(configPathIn(root), OwnFile::Privacy::kOwnerOnly).value_or("");
}

bool isNamed(const char* path) { return path != nullptr && *path != '\0'; }

}  // namespace

std::string Board::hostRoot() const {
  if (findRoot == nullptr) return "";
  const std::string root = findRoot();
  if (findRootFolder == nullptr) return root;
  const int folder = findRootFolder();
  reachRootThrough(root, folder);
  return folder >= 0 ? root : "";  // a root that the port refused holds nothing of the sensor's, which stays in memory
}

Board& Board::instance() { return gBoard; }

void Board::mount(const Model& model, uint32_t unitSeed) {
  crypto::initialize();
  unit_ = std::make_unique<Unit>(model, unitSeed, hostRoot());
  root_ = hostRoot();
  personText_.clear();
}

void Board::install(const Model& model, uint32_t unitSeed) {
  mount(model, unitSeed);
  mountedConfig_.reset();
}

Unit& Board::unit() {
  if (!unit_ || (!isOpen() && root_ != hostRoot())) followConfig();
  return *unit_;
}

void Board::followConfig() {
  const Config config = Config::parse(readConfigText(hostRoot()), configPathIn(hostRoot()));
  const bool mounted = mountedConfig_ && root_ == hostRoot() && mountedConfig_->model == config.model &&
                       mountedConfig_->unitSeed == config.unitSeed;
  if (!mounted) {
    mount(*config.model, config.unitSeed);
    mountedConfig_ = config;
    unit_->hardware.beforeTouch = [this] { followConfiguredSurface(); };
  }
  followConfiguredSurface();
}

// A scene is one process's own, so that two processes on one root never take each other's person. A missing scene file
// is a sensor that nobody touches.
std::string Board::personSource() const {
  const char* scene = findScene != nullptr ? findScene() : nullptr;
  return isNamed(scene) ? scene : configPathIn(root_);
}

std::string Board::personText() const {
  const char* scene = findScene != nullptr ? findScene() : nullptr;
  return isNamed(scene) ? readTextFile(scene).value_or("") : readConfigText(root_);
}

void Board::followConfiguredSurface() {
  const std::string text = personText();
  if (text == personText_) return;
  const Config config = Config::parse(text, personSource());
  unit_->hardware.surface.setPerson(config.person());
  unit_->hardware.stimulus = config.stimulus;
  personText_ = text;
}

bool Board::open() {
  if (mountedConfig_ && !isOpen()) followConfig();
  Unit& mounted = unit();
  if (mounted.hardware.faults.nodeMissing) return false;
  ++openCount_;
  if (!mounted.slave.running()) {
    mounted.slave.setPower(true);
    mounted.slave.reset();
  }
  return true;
}

void Board::close() {
  if (--openCount_ == 0) driver = {};
}

}  // namespace sim
