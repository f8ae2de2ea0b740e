// The reply to each firmware command, into outputs of exactly the documented size.
#include "fuzz/support/edits.h"
#include "scs/protocol/scsSystemCommands.h"
#include "tests/support/catalogue/commandCatalogue.h"
#include "tests/support/sensor/sensorTest.h"

namespace fuzz {
namespace {

constexpr int kMaxAnswers = 4;

struct Commands : Outside<test::SensorTest> {
  // In clear, and in a session, where the room for padding lets a longer reply through.
  static uint32_t scenarios() { return 2; }

  // A start-up costs more than all the commands together, so each of them gets the same edits.
  bool play(uint32_t scenario, Edits& edits) {
    EXPECT_OK(open(sim::model(scenario == 0 ? "frame" : "strip")));
    EXPECT_OK(initialize());
    // Without patches the flash commands send nothing but themselves.
    EXPECT_OK(scs::unloadPatchAfter(sensor(), QEB_RESULT_OK));
    device()->pPatchConfigList = nullptr;

    bool allPassed = true;
    const Edits unused = edits;
    for (const test::CommandCase& command : test::commandCatalogue()) {
      ByteVector answer = test::fromHex("0000" + command.payload);
      edits = unused;
      edits.apply(answer);
      allPassed &= call(command, answer) == QEB_RESULT_OK;
    }
    return allPassed;
  }

  qebResult_t call(const test::CommandCase& command, const ByteVector& answer) {
    const uint8_t id = test::fromHex(command.request).front();
    sim::failCommand(id, 0, sim::kForever);
    // An item that comes a byte at a time would take a thousand requests.
    sim::editReplies([id, answer, left = std::make_shared<int>(kMaxAnswers)](pal::Bytes request, ByteVector& reply) {
      if (request.front() == id && --*left >= 0) reply = answer;
    });
    if (device()->pPatchInfoCache) *device()->pPatchInfoCache = {};
    test::Outputs outputs;
    return command.call(sensor(), outputs);
  }
};

}  // namespace

void run(pal::Bytes input) { playEdited<Commands>(input); }

}  // namespace fuzz
