// Noise on the link in the handshake of a paired sensor: a burst of spoiled replies costs a few handshakes more and
// nothing else. Only a sensor that refuses the kept keys every time is taken for one owned by others.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>

#include "tests/support/service/serviceTest.h"

namespace {

constexpr uint8_t kHandshake = 0x44;
constexpr uint64_t kFinger = 3;
// A burst of noise on the link, from the first handshake reply that it spoils on.
constexpr std::chrono::milliseconds kBurst{250};
constexpr std::string_view kRefusal = "The sensor refuses the pairing kept in";

// A handshake message from the sensor, as opposed to a bare status or an alert.
bool carriesAMessage(const sim::Bytes& reply) { return reply.size() > 16; }

struct Noise {
  const char* what;
  std::function<void(sim::Bytes& reply)> spoil;
};

const Noise kNoises[] = {
    // In the sensor's first flight, where the host has nothing to check it by: the sensor refuses the host's answer.
    {"a bit flipped in the middle", [](sim::Bytes& reply) { reply[reply.size() / 2] ^= 0x10; }},
    // A reply that the host's own checks refuse.
    {"the last bytes lost", [](sim::Bytes& reply) { reply.resize(reply.size() - 9); }},
};

// Spoils every handshake reply that carries a message as it crosses the link, for a burst; gives how many it spoiled.
std::function<uint32_t()> spoilHandshakeReplies(const Noise& noise) {
  struct Burst {
    std::optional<std::chrono::steady_clock::time_point> began;
    uint32_t spoiled = 0;
  };
  auto burst = std::make_shared<Burst>();
  sim::editWireReplies([=](std::span<const uint8_t> request, sim::Bytes& reply) {
    if (request.empty() || request.front() != kHandshake || !carriesAMessage(reply)) return;
    const auto now = std::chrono::steady_clock::now();
    if (!burst->began) burst->began = now;
    if (now - *burst->began >= kBurst) return;
    ++burst->spoiled;
    noise.spoil(reply);
  });
  return [burst] { return burst->spoiled; };
}

class HandshakeNoise : public test::ServiceTest {
 protected:
  // How many lines of the phone's log hold the text. Each line is there twice, and the Android log's copy is left out.
  size_t linesWith(std::string_view text) const {
    std::istringstream lines{phoneLog()};
    size_t count = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.find('/') != 1 && line.find(text) != std::string::npos) ++count;
    }
    return count;
  }
};

// Every model, each kind of noise: the start that meets it names no other owner, opens the session and recognises
// the user.
TEST_F(HandshakeNoise, IsALinkFaultThatTheNextHandshakeHeals) {
  uint32_t phone = 0;
  for (const sim::Model& listed : sim::kModels) {
    const sim::Model model = listed;
    for (const Noise& noise : kNoises) {
      SCOPED_TRACE(std::string{model.name} + ", " + noise.what);
      newPhone(std::to_string(++phone));
      start(model);
      ASSERT_TRUE(sim::status().sessionOpen) << "paired";
      ASSERT_OK(enroll("ann", 1, kFinger));
      stop();

      sim::install(model);  // a power cut: the next handshake is a full one
      const auto spoiled = spoilHandshakeReplies(noise);
      listener.take();
      const qeb::qebInterface_t client{"test", &listener};
      ASSERT_OK(CreateInterface(&client, &service));
      EXPECT_GT(spoiled(), 1U) << "the noise came";
      sim::editWireReplies(nullptr);
      EXPECT_EQ(linesWith(kRefusal), 0U);
      EXPECT_TRUE(sim::status().sessionOpen);
      EXPECT_EQ(identify(kFinger), "ann 1");
    }
  }
}

}  // namespace
