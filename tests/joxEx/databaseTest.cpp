/*
 * Tests the session's view of the database: lists of users, fingers and templates, removal, and
 * properties. Four enrollments are put in through the core's storage call, and then everything is
 * read back through the joxEx calls. Two helpers turn each answer into text, with a failure shown
 * as its result number, so one comparison covers both content and error.
 */
#include "joxEx/database.h"

#include "joxEx/context.h"
#include "tests/support/session/sessionTest.h"

namespace {

using test::Id;
using test::word;
using testing::ElementsAre;
using testing::IsEmpty;

class Database : public test::SessionTest {
 protected:
  // Ann's finger 3 is enrolled twice, with bob and her finger 5 in between, so that the lists show
  // both their order and that nobody is named twice.
  void SetUp() override {
    open();
    add("ann", "3", "t1");
    add("bob", "7", "t2");
    add("ann", "5", "t3");
    add("ann", "3", "t4");
  }

  // Goes through withDatabase to reach the session's own database, and stores the same dummy data
  // for each template.
  void add(const Id& user, const Id& finger, const Id& templateId) {
    EXPECT_OK(joxEx::withDatabase(*joxEx::liveContext(session), [&] {
      return joxStgAddEnrollment(joxEx::liveContext(session)->device, user, finger, Id{"data"}, templateId);
    }));
  }

  // The entries of a list, or the number of the failure.
  std::vector<std::string> listOf(auto function, const auto&... arguments) {
    qebBlobData_s* list = nullptr;
    uint32_t count = 0;
    // A failure becomes a list of one number, so it cannot pass for an empty list.
    if (const qebResult_t result = function(session, arguments..., &list, &count)) return {std::to_string(result)};
    std::vector<std::string> entries;
    for (uint32_t i = 0; i < count; ++i) entries.push_back(test::take(list[i]));
    // Frees only the array; the entries were taken over one by one before.
    joxExBufferFree(list);
    return entries;
  }

  std::string valueOf(auto getter, const auto&... arguments) {
    qebBlobData_s value{};
    const qebResult_t result = getter(session, arguments..., &value);
    return result == QEB_RESULT_OK ? test::take(value) : std::to_string(result);
  }
};

TEST_F(Database, ListsUsersFingersAndTemplatesInTheOrderOfEnrollment) {
  const qebBlobData_s everybody{};
  EXPECT_THAT(listOf(joxExGetEnrolledUserList), ElementsAre("ann", "bob"));
  EXPECT_THAT(listOf(joxExGetSubIdList, Id{"ann"}), ElementsAre("3", "5"));
  // A blob without length or data stands for all users here. Fingers come in the order of first
  // enrollment, and the repeated 3 is listed once.
  EXPECT_THAT(listOf(joxExGetSubIdList, &everybody), ElementsAre("3", "7", "5"));
  // An unknown user gives an empty list, not a failure.
  EXPECT_THAT(listOf(joxExGetSubIdList, Id{"eve"}), IsEmpty());
  EXPECT_THAT(listOf(joxExGetTuidList, Id{"ann"}, nullptr), ElementsAre("t1", "t3", "t4"));
  EXPECT_THAT(listOf(joxExGetTuidList, Id{"ann"}, Id{"3"}), ElementsAre("t1", "t4"));
  EXPECT_THAT(listOf(joxExGetTuidList, Id{"ann"}, Id{"7"}), IsEmpty());
}

TEST_F(Database, AnEmptyUserIdNamesNobody) {
  // A length without data must not be followed into a null pointer, so it is refused like a
  // missing id.
  const qebBlobData_s withoutData{3, nullptr};
  const qebBlobData_s nothing{};
  const Id empty{""};
  for (const qebBlobData_s* user : std::initializer_list<const qebBlobData_s*>{empty, &withoutData, nullptr}) {
    EXPECT_THAT(listOf(joxExGetSubIdList, user), ElementsAre("112"));
    EXPECT_THAT(listOf(joxExGetTuidList, user, nullptr), ElementsAre("112"));
    EXPECT_EQ(joxExRemoveEnrolledTemplate(session, user, Id{"3"}, 0), QEB_RESULT_GEN_NULL_POINTER);
  }
  // The blob that means everybody when fingers are listed is refused here, so a removal cannot
  // spread to all users by way of an empty id.
  EXPECT_EQ(joxExRemoveEnrolledTemplate(session, &nothing, Id{"3"}, 0), QEB_RESULT_GEN_NULL_POINTER);
}

TEST_F(Database, RemovesAndErasesAlsoWithTheSensorOff) {
  ASSERT_OK(joxExDeviceDisable(session));
  // Bob exists, but only with finger 7, so nothing matches and nothing is removed.
  EXPECT_EQ(joxExRemoveEnrolledTemplate(session, Id{"bob"}, Id{"3"}, 0), QEB_RESULT_GEN_OBJECT_DOESNT_EXIST);
  EXPECT_OK(joxExRemoveEnrolledTemplate(session, Id{"ann"}, Id{"5"}, 0));
  EXPECT_OK(joxExRemoveEnrolledTemplateByTuid(session, Id{"t1"}));
  // Finger 5 took t3 with it and t1 was removed by its own id, which leaves t4.
  EXPECT_THAT(listOf(joxExGetTuidList, Id{"ann"}, nullptr), ElementsAre("t4"));

  EXPECT_OK(joxExDatabaseErase(session));
  EXPECT_THAT(listOf(joxExGetEnrolledUserList), IsEmpty());
}

TEST_F(Database, AListIsWholeOrAFailure) {
  // A shortage of memory must not read as the end of the list.
  const auto failure = testing::AllOf(testing::MatchesRegex("[0-9]+"), testing::Ne("115"));
  // Lets the first allocation fail, then the second, and so on. The round in which the shortage no
  // longer strikes has covered them all and ends the loop.
  for (uint32_t n = 1;; ++n) {
    const test::FailingAllocation shortage{n};
    const std::vector<std::string> users = listOf(joxExGetEnrolledUserList);
    EXPECT_THAT(users, testing::AnyOf(ElementsAre("ann", "bob"), ElementsAre(failure))) << n;
    if (!shortage.struck()) break;
    // After a failed listing the next one must start afresh; a row of ann's still pending would
    // show up as her finger.
    EXPECT_THAT(listOf(joxExGetSubIdList, Id{"bob"}), ElementsAre("7")) << "a row was left over from " << n;
  }
  for (uint32_t n = 1;; ++n) {
    const test::FailingAllocation shortage{n};
    EXPECT_THAT(listOf(joxExGetSubIdList, Id{"ann"}), testing::AnyOf(ElementsAre("3", "5"), ElementsAre(failure))) << n;
    if (!shortage.struck()) break;
  }
}

TEST_F(Database, KeepsPropertiesOfEachKindApart) {
  const Id id = word(0x100);
  EXPECT_OK(joxExSetCommonProperty(session, id, Id{"old"}));
  // Setting a property again replaces its value, as the read below shows.
  EXPECT_OK(joxExSetCommonProperty(session, id, Id{"common"}));
  EXPECT_OK(joxExSetUserProperty(session, Id{"ann"}, id, Id{"ann's"}));
  EXPECT_OK(joxExSetTemplatePropertyByTuid(session, Id{"t2"}, id, Id{"t2's"}));
  // Bob's finger 7 does hold a template, but naming it by user and finger is refused where its own
  // id was accepted above.
  EXPECT_EQ(joxExSetTemplateProperty(session, Id{"bob"}, Id{"7"}, id, Id{"x"}), QEB_RESULT_GEN_ERROR);

  EXPECT_EQ(valueOf(joxExGetCommonProperty, id), "common");
  EXPECT_EQ(valueOf(joxExGetUserProperty, Id{"ann"}, id), "ann's");
  // The same id is set for ann and for everyone, yet bob has no value of his own, and neither of
  // the others stands in for it.
  EXPECT_EQ(valueOf(joxExGetUserProperty, Id{"bob"}, id), "115");
  EXPECT_EQ(valueOf(joxExGetTemplatePropertyByTuid, Id{"t2"}, id), "t2's");

  EXPECT_OK(joxExDeleteCommonProperty(session, id));
  EXPECT_OK(joxExDeleteUserProperty(session, Id{"ann"}, id));
  EXPECT_OK(joxExDeleteTemplatePropertyByTuid(session, Id{"t2"}, id));
  EXPECT_EQ(valueOf(joxExGetCommonProperty, id), "115");
  EXPECT_EQ(valueOf(joxExGetUserProperty, Id{"ann"}, id), "115");
  EXPECT_EQ(valueOf(joxExGetTemplatePropertyByTuid, Id{"t2"}, id), "115");
}

TEST_F(Database, TheLibrarysOwnPropertiesAreNotTheClients) {
  // The third id shares its lower 16 bits with the first. Both reading and writing are refused,
  // while 0x100 above is free for clients.
  for (const uint32_t id : {0x10U, 0x12U, 0x10010U}) {
    EXPECT_EQ(valueOf(joxExGetCommonProperty, word(id)), "111");
    EXPECT_EQ(joxExSetCommonProperty(session, word(id), Id{"x"}), QEB_RESULT_GEN_BAD_PARAM);
  }
  EXPECT_EQ(valueOf(joxExGetCommonProperty, Id{"x"}), "111") << "an id is four bytes";
  EXPECT_EQ(joxExGetTemplatePropertyByTuid(session, Id{"t1"}, word(0x100), nullptr), QEB_RESULT_GEN_NULL_POINTER);
}

}  // namespace
