#include "scs/device/scsHandshakes.h"

#include <algorithm>
#include <iterator>

#include "pal/os/palTime.h"
#include "scs/security/scsTLS.h"

namespace scs {
namespace {

// A flipped bit in the sensor's first flight, which nothing in it lets the host check, has the sensor refuse the
// host's answer just as it refuses a stranger's keys. Only refusals that no success interrupts count, and a burst of
// noise rarely spoils so many handshakes in a row; the recovery's start-ups, which space themselves out, take care of
// a longer one.
constexpr uint32_t kRefusalsToCount = 4;
// A reply that fails the host's checks (cut, or damaged where a MAC covers it) says nothing about the keys, and costs
// a handshake more. These pauses precede the second and each later one, and their number bounds a start-up's tries.
constexpr uint32_t kPausesMs[] = {50, 100, 200, 200, 200};
constexpr uint32_t kMostHandshakes = std::size(kPausesMs) + 1;

// What the handshakes of one start-up have shown so far.
class Tally {
 public:
  void note(qebResult_t failure) {
    ++made_;
    if (failure == QEB_RESULT_SENSOR_PAIRING_REFUSED) ++refusals_;
  }
  bool refusalStands() const { return refusals_ >= kRefusalsToCount; }
  bool spent() const { return made_ >= kMostHandshakes; }
  uint32_t pauseMs() const { return kPausesMs[std::min<size_t>(made_ - 1, std::size(kPausesMs) - 1)]; }
  uint32_t made() const { return made_; }
  uint32_t refusals() const { return refusals_; }

 private:
  uint32_t made_ = 0;
  uint32_t refusals_ = 0;
};

bool isSpoiledOrRefused(qebResult_t result) {
  return result == QEB_RESULT_SENSOR_PAIRING_REFUSED || result == QEB_RESULT_SENSOR_MALFUNCTION;
}

}  // namespace

qebResult_t establishJudgedSession(scsSensor_t* sensor, scsSensorDevice_t& device, pal::Log& log) {
  Tally tally;
  for (;;) {
    const qebResult_t result = scsTLSEstablishSessionEx(sensor);
    if (!isSpoiledOrRefused(result)) return result;
    tally.note(result);
    if (tally.refusalStands()) return QEB_RESULT_SENSOR_PAIRING_REFUSED;
    if (tally.spent()) {
      return log.warn(QEB_RESULT_SENSOR_MALFUNCTION,
                      "%d handshakes failed, %d of them refused by the sensor: the link counts as faulty.\n",
                      tally.made(), tally.refusals());
    }
    log.warn("The handshake failed with status %s: made again in %d ms.\n", DbgQebResult(result), tally.pauseMs());
    scsTLSSessionClose(&device, 0);
    palSleep(tally.pauseMs());
  }
}

}  // namespace scs
