// The guard of clear replies: one bit flipped, or one command refused at both its tries, in each reply that a start
// reads before its session protects it, on every model, with a sensor of this phone's and one that another owner holds.
// A start is what every recovery and every look makes. Its oracle: a paired sensor is never started for the plain link
// (OK without a session) and its keys never judged lost (204), another owner's sensor is never started at all, and the
// next start without the fault finds the sensor as it was.
#include <cstdlib>
#include <iostream>
#include <optional>

#include "pairedElsewhere.h"

namespace test {
namespace {

constexpr qebResult_t kResetOwnership = QEB_RESULT_SENSOR_NO_SECURE_SESSION;
constexpr uint8_t kHandshake = 0x44;
constexpr uint8_t kAlert = 0x15;
constexpr uint16_t kInvalidValue = 0x0404;

// Every n-th flip, from one that moves with the reply, and every one with JOX_EVERY_TRANSFER=1. Refusals are few, and
// all are tried.
#if defined(__arm__)
constexpr uint32_t kSampled = 61;
#elif defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr uint32_t kSampled = 29;
#else
constexpr uint32_t kSampled = 7;
#endif
const uint32_t kStride = std::getenv("JOX_EVERY_TRANSFER") != nullptr ? 1 : kSampled;

const char* const kModels[] = {"area",  "area-flash", "area-old",       "frame",         "square",      "tall",
                               "strip", "swipe",      "factory-square", "factory-strip", "factory-area"};

// A reply that the sensor sends outside the session.
bool inClear(pal::Bytes request) {
  return !sim::status().sessionOpen && request[0] != kHandshake && request[0] != kAlert;
}

// The size of each clear reply of one start.
std::vector<size_t> clearRepliesOf(const std::function<qebResult_t()>& start) {
  auto sizes = std::make_shared<std::vector<size_t>>();
  sim::editReplies([sizes](pal::Bytes request, sim::Bytes& reply) {
    if (inClear(request)) sizes->push_back(reply.size());
  });
  EXPECT_OK(start());
  sim::editReplies(nullptr);
  return *sizes;
}

// Flips bit `bit` of the n-th clear reply from now, counted from 0.
void flipAt(size_t reply, size_t bit) {
  auto seen = std::make_shared<size_t>(0);
  sim::editReplies([=](pal::Bytes request, sim::Bytes& answer) {
    if (!inClear(request) || (*seen)++ != reply || answer.size() <= bit / 8) return;
    answer[bit / 8] ^= static_cast<uint8_t>(1U << (bit % 8));
  });
}

// Refuses the n-th clear reply's command as an invalid value, and its next one of the same id too, as a retry.
void refuseAt(size_t reply) {
  struct Refusal {
    size_t seen = 0;
    std::optional<uint8_t> command;
    uint32_t retries = 1;
  };
  auto refusal = std::make_shared<Refusal>();
  sim::editReplies([=](pal::Bytes request, sim::Bytes& answer) {
    if (!inClear(request)) return;
    if (!refusal->command && refusal->seen++ == reply) {
      refusal->command = request[0];
    } else if (refusal->command != request[0] || refusal->retries == 0) {
      return;
    } else {
      --refusal->retries;
    }
    answer = {kInvalidValue & 0xFF, kInvalidValue >> 8};
  });
}

// Every bit of a reply's head, which holds its status, its lengths and every record that a start reads but the
// partition's image; of that image, whose entries each carry their digest, a bit of every 61st byte.
constexpr size_t kHeadBits = 8 * 64;
size_t nextBit(size_t bit) {
  if (bit + kStride < kHeadBits) return bit + kStride;
  return std::max(bit + 8 * 61 * kStride + 1, kHeadBits);
}

struct ClearReplyGuard : PairedElsewhere {
  // One start with the fault, judged, and one without, which must find the sensor as it was.
  void judge(const std::string& trial, bool ours) {
    forgetSession();
    const qebResult_t result = initialize();
    const bool plainLink = result == QEB_RESULT_OK && !inSession();
    sim::editReplies(nullptr);
    if (ours) {
      EXPECT_FALSE(plainLink) << trial << ": started for the plain link";
    } else {
      EXPECT_NE(result, QEB_RESULT_OK) << trial << ": another owner's sensor was started";
    }
    EXPECT_NE(result, kResetOwnership) << trial << ": the keys were judged lost";
    forgetSession();
    const qebResult_t next = initialize();
    if (ours) {
      EXPECT_OK(next) << trial;
      EXPECT_TRUE(commandsAreProtected()) << trial;
    } else {
      EXPECT_EQ(next, QEB_RESULT_SENSOR_PAIRING_REFUSED) << trial;
    }
    ++trials_;
  }

  // `salt` moves the sample from model to model.
  void sweep(const sim::Model& model, bool ours, size_t salt) {
    forgetSession();
    const std::vector<size_t> replies = clearRepliesOf([&] {
      const qebResult_t result = initialize();
      return ours || result != QEB_RESULT_SENSOR_PAIRING_REFUSED ? result : QEB_RESULT_OK;
    });
    ASSERT_FALSE(replies.empty());
    const std::string owner = ours ? "own" : "another owner's";
    for (size_t reply = 0; reply < replies.size(); ++reply) {
      refuseAt(reply);
      judge(owner + " " + std::string{model.name} + ", refused reply " + std::to_string(reply), ours);
      for (size_t bit = (salt + reply) % kStride; bit < 8 * replies[reply]; bit = nextBit(bit)) {
        flipAt(reply, bit);
        judge(
            owner + " " + std::string{model.name} + ", reply " + std::to_string(reply) + " bit " + std::to_string(bit),
            ours);
      }
    }
  }

  uint32_t trials_ = 0;
};

TEST_F(ClearReplyGuard, KeepsAPairedSensorInItsSession) {
  for (size_t i = 0; i < std::size(kModels); ++i) {
    ASSERT_OK(bringUp(kModels[i]));
    ASSERT_NO_FATAL_FAILURE(sweep(sim::model(kModels[i]), true, i));
  }
  std::cout << "tried: " << trials_ << " starts" << std::endl;
}

// The models that can be paired anew: the tall and the strip sensor keep the pairing that they got in the factory.
TEST_F(ClearReplyGuard, NeverStartsAnotherOwnersSensor) {
  for (size_t i = 0; i < std::size(kModels); ++i) {
    const sim::Model model = sim::model(kModels[i]);
    if (model.shipped != sim::Shipped::Unowned) continue;
    ASSERT_NO_FATAL_FAILURE(handToAnotherOwner(model));
    ASSERT_NO_FATAL_FAILURE(sweep(model, false, i));
  }
  std::cout << "tried: " << trials_ << " starts" << std::endl;
}

}  // namespace
}  // namespace test
