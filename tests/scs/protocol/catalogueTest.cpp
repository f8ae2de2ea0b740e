// Every command against one table: its request, the room for its reply, what it makes of a good reply, and that no
// short or inflated reply passes for one.
#include "protocolTest.h"
#include "scs/protocol/scsSystemCommands.h"

namespace test {
namespace {

using Case = CommandCase;

class CatalogueTest : public ProtocolTest {
 protected:
  struct Outcome {
    qebResult_t result;
    std::vector<std::string> written;
  };

  static void forEachCase(auto check) {
    for (const Case& c : commandCatalogue()) {
      SCOPED_TRACE(c.name);
      check(c);
    }
  }

  // Without patches the flash commands send nothing but themselves.
  void startWithoutPatches(std::string_view model) {
    start(model);
    ASSERT_OK(scs::unloadPatchAfter(sensor_, QEB_RESULT_OK));
    device().pPatchConfigList = nullptr;
  }

  Outcome run(const Case& c, const ByteVector& reply) {
    answer(fromHex(c.request)[0], reply);
    Outputs outputs;
    const qebResult_t result = c.call(sensor_, outputs);
    if (device().pPatchInfoCache) *device().pPatchInfoCache = {};
    return {result, outputs.written()};
  }
};

class CatalogueOnBothLinks : public CatalogueTest, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    startWithoutPatches(GetParam() ? "strip" : "frame");
    ASSERT_EQ(scsTLSIsInSecureSession(&device()), GetParam());
  }
};
INSTANTIATE_TEST_SUITE_P(Link, CatalogueOnBothLinks, testing::Bool(),
                         [](const auto& link) { return link.param ? "Secure" : "Clear"; });

TEST_P(CatalogueOnBothLinks, SendsTheRequestAndDeliversTheReply) {
  forEachCase([&](const Case& c) {
    const Outcome outcome = run(c, fromHex("0000" + c.payload));
    EXPECT_OK(outcome.result);
    EXPECT_THAT(outcome.written, testing::UnorderedElementsAreArray(c.outputs));
    const sim::Command sent = sim::commands().back();
    EXPECT_EQ(toHex(sent.request), toHex(fromHex(c.request)));
    EXPECT_EQ(sent.secure, GetParam());
    sim::clearLogs();
  });
}

TEST_P(CatalogueOnBothLinks, AFailureStatusWritesNoOutput) {
  forEachCase([&](const Case& c) {
    const Outcome outcome = run(c, fromHex("0404" + c.payload));
    EXPECT_EQ(outcome.result, QEB_RESULT_GEN_INVALID_VALUE);
    EXPECT_THAT(outcome.written, testing::IsEmpty());
  });
}

TEST_P(CatalogueOnBothLinks, AShortReplyIsAMalfunctionAndWritesNoOutput) {
  forEachCase([&](const Case& c) {
    const ByteVector whole = fromHex("0000" + c.payload);
    for (size_t size = 1; size < whole.size(); ++size) {
      if (size > 80 && size + 1 < whole.size()) continue;  // the middle of a long payload tells nothing new
      const Outcome outcome = run(c, {whole.begin(), whole.begin() + size});
      if (size >= 2 && size - 2 >= c.acceptedFrom) {
        EXPECT_OK(outcome.result) << size;
      } else {
        EXPECT_EQ(outcome.result, QEB_RESULT_SENSOR_MALFUNCTION) << size;
        EXPECT_THAT(outcome.written, testing::IsEmpty()) << size;
      }
    }
  });
}

// In a session the reply buffer has room for padding, so a little more than was asked for gets through to the parser.
TEST_F(CatalogueTest, AnInflatedReplyIsAMalfunctionAndWritesNoOutput) {
  startWithoutPatches("strip");
  forEachCase([&](const Case& c) {
    for (const std::string& payload : c.hostilePayloads) {
      const Outcome outcome = run(c, fromHex("0000" + payload));
      EXPECT_EQ(outcome.result, QEB_RESULT_SENSOR_MALFUNCTION);
      EXPECT_THAT(outcome.written, testing::IsEmpty());
      ASSERT_EQ(scsTLSIsInSecureSession(&device()), 1U) << "the reply did not reach the parser";
    }
  });
}

// One driver product wants the room for the reply in front of the request, which makes it visible.
TEST_F(CatalogueTest, AsksForTheRightRoom) {
  startWithoutPatches("frame");
  device().idProduct = SCS_ID_PRODUCT_PREFIXED;
  ByteVector sent;
  sim::editWireReplies([&](pal::Bytes request, sim::Bytes& reply) {
    sent.assign(request.begin(), request.end());
    reply = fromHex("0404");
  });
  forEachCase([&](const Case& c) {
    Outputs outputs;
    EXPECT_EQ(c.call(sensor_, outputs), QEB_RESULT_GEN_INVALID_VALUE);
    pal::ByteReader in{sent};
    EXPECT_EQ(in.u32(), c.replySize);
    EXPECT_EQ(toHex(in.rest()), toHex(fromHex(c.request)));
  });
}

// The fixture fails the test for every block that is left behind.
TEST_F(CatalogueTest, RunningOutOfMemoryLeavesAllOutputsOrNone) {
  startWithoutPatches("frame");
  forEachCase([&](const Case& c) {
    for (uint32_t n = 1;; ++n) {
      const FailingAllocation failure{n};
      const Outcome outcome = run(c, fromHex("0000" + c.payload));
      // A flash command whose unload fails has done its work and says so in its outputs.
      if (outcome.result == QEB_RESULT_OK || !outcome.written.empty()) {
        EXPECT_THAT(outcome.written, testing::UnorderedElementsAreArray(c.outputs)) << n;
      }
      if (!failure.struck()) break;
    }
  });
}

}  // namespace
}  // namespace test
