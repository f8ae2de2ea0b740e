#include "sim/board.h"

#include "sim/core/crypto.h"

namespace sim {
namespace {

// Built before and destroyed after the library's own static objects, one of which shuts the sensor down at exit.
[[gnu::init_priority(101)]] Board gBoard;

std::string readConfigText(const std::string& root) {
  return root.empty() ? "" : readFile(root + "/" + std::string{kConfigFileName}).value_or("");
}

}  // namespace

Board& Board::instance() { return gBoard; }

void Board::mount(const Model& model, uint32_t unitSeed) {
  crypto::initialize();
  unit_ = std::make_unique<Unit>(model, unitSeed, hostRoot());
  root_ = hostRoot();
  configText_.clear();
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
  const Config config = Config::parse(readConfigText(hostRoot()));
  const bool mounted = mountedConfig_ && root_ == hostRoot() && mountedConfig_->model == config.model &&
                       mountedConfig_->unitSeed == config.unitSeed;
  if (!mounted) {
    mount(*config.model, config.unitSeed);
    mountedConfig_ = config;
    unit_->hardware.beforeTouch = [this] { followConfiguredSurface(); };
  }
  followConfiguredSurface();
}

void Board::followConfiguredSurface() {
  const std::string text = readConfigText(root_);
  if (text == configText_) return;
  const Config config = Config::parse(text);
  unit_->hardware.surface.setPerson(config.person());
  unit_->hardware.stimulus = config.stimulus;
  configText_ = text;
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
