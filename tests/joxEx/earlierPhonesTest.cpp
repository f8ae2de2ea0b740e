// Phones that earlier builds made, with ids longer than any that an enrollment takes now: a sub id of 80 bytes, which
// the extended API took at d9881b8, and a user id of 100 bytes, which the service took at 379ea92. What they stored is
// listed, matched, adapted and removed by the ids that the library hands out for it. makePhones, beside the phones,
// makes them again.
#include <filesystem>
#include <functional>

#include "tests/support/session/sessionTest.h"

namespace {

using test::Id;
using test::word;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr uint64_t kAlicesFinger = 7;  // the seeds that the phones were made with
constexpr uint64_t kOthersFinger = 8;

class EarlierPhone : public test::SessionTest {
 protected:
  void openPhoneOf(const char* commit) {
    std::filesystem::copy(std::filesystem::path{EARLIER_PHONES} / commit, root(),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    open();
  }

  std::vector<std::string> listOf(auto function, const auto&... arguments) {
    qebBlobData_s* list = nullptr;
    uint32_t count = 0;
    if (const qebResult_t result = function(session, arguments..., &list, &count)) return {std::to_string(result)};
    std::vector<std::string> entries;
    for (uint32_t i = 0; i < count; ++i) entries.push_back(test::take(list[i]));
    joxExBufferFree(list);
    return entries;
  }

  std::string verify(uint64_t seed, const Id& user) {
    touchWith(seed);
    test::Verdict verdict;
    return verdict.after(joxExVerify(session, user, nullptr, record, this, &verdict, nullptr, 0));
  }

  // Each match stores the template that it improved, and says nothing of an id's length.
  void expectAdaptingMatches(uint64_t seed, const std::string& user) {
    for (int time = 0; time < 2; ++time) {
      const size_t logged = log().size();
      EXPECT_EQ(identify(seed), user);
      const std::string since = log().substr(logged);
      EXPECT_TRUE(since.find("Enrollment template is updated") != std::string::npos) << "the improved template is lost";
      EXPECT_TRUE(since.find("longer than") == std::string::npos) << "an id's length is named";
    }
  }
  // Each call of the extended API that names what is stored by a user's id, or by it and a finger's, but a verify,
  // which needs a touch (above): the long ids that an earlier build stored answer as alice's short ones do, call by
  // call, and an id one byte longer than any stored is refused (111). The template properties by user and finger, which
  // fail for every id, and the payloads, which are not built, name nothing. The removal comes last.
  void expectEveryCallToTakeTheStoredIds(const std::string& user, const std::string& finger, bool longFinger) {
    const std::vector<std::string> alicesFingers = listOf(joxExGetSubIdList, Id{"alice"});
    ASSERT_EQ(alicesFingers.size(), 1U);
    const Id property = word(JOXEX_PROPERTY_FIRST_PUBLIC);
    const auto code = [](qebResult_t result) { return std::to_string(result); };
    const auto listed = [&](auto function, const auto&... ids) {
      qebBlobData_s* list = nullptr;
      uint32_t count = 0;
      const qebResult_t result = function(session, ids..., &list, &count);
      for (uint32_t i = 0; i < count; ++i) test::take(list[i]);
      joxExBufferFree(list);
      return result == QEB_RESULT_OK ? std::to_string(count) + " listed" : code(result);
    };
    const auto readProperty = [&](const Id& u) {
      qebBlobData_s value{};
      const qebResult_t result = joxExGetUserProperty(session, u, property, &value);
      return result == QEB_RESULT_OK ? test::take(value) : code(result);
    };
    struct Call {
      const char* name;
      bool namesFinger;
      std::function<std::string(const Id& user, const Id& finger)> run;
    };
    const Call calls[] = {
        {"joxExGetSubIdList", false, [&](const Id& u, const Id&) { return listed(joxExGetSubIdList, u); }},
        {"joxExGetTuidList", true, [&](const Id& u, const Id& f) { return listed(joxExGetTuidList, u, f); }},
        {"joxExSetUserProperty", false,
         [&](const Id& u, const Id&) { return code(joxExSetUserProperty(session, u, property, Id{"v"})); }},
        {"joxExGetUserProperty", false, [&](const Id& u, const Id&) { return readProperty(u); }},
        {"joxExDeleteUserProperty", false,
         [&](const Id& u, const Id&) { return code(joxExDeleteUserProperty(session, u, property)); }},
        {"joxExRemoveEnrolledTemplate", true,
         [&](const Id& u, const Id& f) { return code(joxExRemoveEnrolledTemplate(session, u, f, 0)); }},
    };
    const Id tooLongUser{longFinger ? user : user + "L"};
    const Id tooLongFinger{longFinger ? finger + "x" : finger};
    for (const Call& call : calls) {
      if (longFinger && !call.namesFinger) continue;
      SCOPED_TRACE(call.name);
      EXPECT_EQ(call.run(tooLongUser, tooLongFinger), "111");
      EXPECT_EQ(call.run(Id{user}, Id{finger}), call.run(Id{"alice"}, Id{alicesFingers.front()}));
    }
    EXPECT_THAT(listOf(joxExGetEnrolledUserList), IsEmpty()) << "both were removed";
  }
};

TEST_F(EarlierPhone, ASubIdOf80BytesIsListedMatchedAdaptedAndRemoved) {
  openPhoneOf("d9881b8");
  const std::vector<std::string> fingers = listOf(joxExGetSubIdList, Id{"bob"});
  ASSERT_EQ(fingers.size(), 1U);
  const std::string& longFinger = fingers.front();
  ASSERT_EQ(longFinger.size(), 80U);
  EXPECT_THAT(listOf(joxExGetTuidList, Id{"bob"}, Id{longFinger}), testing::SizeIs(1));
  expectAdaptingMatches(kOthersFinger, "bob");
  expectAdaptingMatches(kAlicesFinger, "alice");

  // An id longer than any that a new enrollment takes, and than any stored, is refused as ever.
  EXPECT_EQ(joxExRemoveEnrolledTemplate(session, Id{"bob"}, Id{longFinger + "x"}, 0), QEB_RESULT_GEN_BAD_PARAM);
  EXPECT_THAT(listOf(joxExGetTuidList, Id{"bob"}, Id{longFinger + "x"}), ElementsAre("111"));
  EXPECT_EQ(joxExRemoveEnrolledTemplate(session, Id{"bob"}, Id{"x" + longFinger.substr(1)}, 0),
            QEB_RESULT_GEN_OBJECT_DOESNT_EXIST);
  ASSERT_OK(joxExRemoveEnrolledTemplate(session, Id{"bob"}, Id{longFinger}, 0));
  EXPECT_THAT(listOf(joxExGetEnrolledUserList), ElementsAre("alice"));
  EXPECT_EQ(identify(kOthersFinger), std::to_string(QEB_RESULT_GEN_NO_MATCH));
  EXPECT_EQ(identify(kAlicesFinger), "alice");

  // What is new keeps the bound.
  touchWith(kOthersFinger);
  test::Verdict verdict;
  EXPECT_EQ(joxExEnroll(session, Id{"bob"}, Id{longFinger}, record, this, &verdict), QEB_RESULT_GEN_BAD_PARAM);
}

TEST_F(EarlierPhone, AUserIdOf100BytesIsListedMatchedAdaptedAndRemoved) {
  openPhoneOf("379ea92");
  const std::string longUser(100, 'L');
  EXPECT_THAT(listOf(joxExGetEnrolledUserList), ElementsAre("alice", longUser));
  EXPECT_THAT(listOf(joxExGetSubIdList, Id{longUser}), ElementsAre(std::string{"\x01\0\0\0", 4}));
  EXPECT_THAT(listOf(joxExGetTuidList, Id{longUser}, nullptr), testing::SizeIs(1));
  EXPECT_THAT(listOf(joxExGetTuidList, Id{longUser + "L"}, nullptr), ElementsAre("111"));
  EXPECT_EQ(verify(kOthersFinger, longUser + "L"), "111")
      << "a user id that nothing stored is so long is refused as ever";
  EXPECT_THAT(listOf(joxExGetSubIdList, Id{"M" + longUser.substr(1)}), IsEmpty());
  expectAdaptingMatches(kOthersFinger, longUser);
  EXPECT_EQ(verify(kOthersFinger, longUser), longUser);
  EXPECT_EQ(verify(kAlicesFinger, longUser), std::to_string(QEB_RESULT_GEN_NO_MATCH));
  EXPECT_EQ(verify(kAlicesFinger, "alice"), "alice");

  ASSERT_OK(joxExRemoveEnrolledTemplate(session, Id{longUser}, word(1), 0));
  EXPECT_THAT(listOf(joxExGetEnrolledUserList), ElementsAre("alice"));
  EXPECT_EQ(identify(kOthersFinger), std::to_string(QEB_RESULT_GEN_NO_MATCH));
  EXPECT_EQ(identify(kAlicesFinger), "alice");
}

TEST_F(EarlierPhone, EveryCallThatNamesAStoredSubIdOf80BytesTakesIt) {
  openPhoneOf("d9881b8");
  const std::vector<std::string> fingers = listOf(joxExGetSubIdList, Id{"bob"});
  ASSERT_EQ(fingers.size(), 1U);
  expectEveryCallToTakeTheStoredIds("bob", fingers.front(), true);
}

TEST_F(EarlierPhone, EveryCallThatNamesAStoredUserIdOf100BytesTakesIt) {
  openPhoneOf("379ea92");
  expectEveryCallToTakeTheStoredIds(std::string(100, 'L'), std::string{"\x01\0\0\0", 4}, false);
}

}  // namespace
