/*
 * Checks the storage calls of the core directly, with enrollment rows and properties made of plain
 * text instead of real templates. Reads follow a protocol that the tests lean on: a read that does
 * not fit fails and stays pending, and a repeated read of the same kind then delivers it. Several
 * tests therefore depend on the exact order of their calls, because a read of another kind or a
 * reopened database drops what was pending.
 */
#include "tests/support/core/coreTest.h"

namespace test {
namespace {

class StorageTest : public CoreTest {
 protected:
  void SetUp() override { open(sim::model("area")); }

  void add(const Row& row) {
    ASSERT_OK(joxStgAddEnrollment(device_, &row.userId, &row.subId, &row.data, &row.templateId));
  }

  const Row alice_{"alice", "sub1", "template-a", "the data of alice"};
  const Row bob_{"bob", "sub2", "template-b", "the data of bob"};
  // Ids are four raw bytes, and these two differ only in the first one.
  const Blob id_ = fromHex("00010000");
  const Blob otherId_ = fromHex("01010000");
  const Blob value_ = "0123456789";
};

TEST_F(StorageTest, APropertyWaitsUntilThereIsRoomForIt) {
  ASSERT_OK(joxStgSetCommonProperty(device_, &id_, &value_));
  Blob out = Blob::ofSize(4);
  EXPECT_EQ(joxStgGetCommonProperty(device_, &id_, &out), QEB_RESULT_GEN_BUFFER_TOO_SMALL);
  // The refusal reports the length needed, here the ten characters of value_.
  EXPECT_EQ(out->length, 10U);
  // Claims room for ten bytes but has no buffer. This counts as too small as well, and the value
  // goes on waiting.
  qebBlobData_s neverAllocated{10, nullptr};
  EXPECT_EQ(joxStgGetCommonProperty(device_, &id_, &neverAllocated), QEB_RESULT_GEN_BUFFER_TOO_SMALL);
  out = Blob::ofSize(20);
  // Nothing was ever stored under otherId_: the success and the text show that the waiting value
  // is delivered whatever id is asked for.
  EXPECT_OK(joxStgGetCommonProperty(device_, &otherId_, &out));
  EXPECT_EQ(out.text(), value_.text());
  // The value has been handed over, so the same call now really looks for otherId_ and finds
  // nothing.
  EXPECT_EQ(joxStgGetCommonProperty(device_, &otherId_, &out), QEB_RESULT_GEN_NO_MORE_ENTRIES);
}

TEST_F(StorageTest, AnAbandonedReadIsNotHandedToTheNextCaller) {
  add(alice_);
  ASSERT_OK(joxStgSetCommonProperty(device_, &id_, &value_));
  Blob out = Blob::ofSize(64);
  Row row;
  // Leaves an enrollment row waiting. The property read that follows is of another kind and must
  // not receive it.
  EXPECT_EQ(joxStgGetFirstEnrollment(device_, &row.userId, &row.data, nullptr, nullptr), 116U);
  EXPECT_EQ(joxStgGetCommonProperty(device_, &otherId_, &out), QEB_RESULT_GEN_NO_MORE_ENTRIES);

  Blob empty;
  EXPECT_EQ(joxStgGetCommonProperty(device_, &id_, &empty), QEB_RESULT_GEN_BUFFER_TOO_SMALL);
  // Closing drops the property left waiting by the read into an empty blob. If it survived, the
  // read of otherId_ below would return it.
  ASSERT_OK(joxStgClose(device_));
  ASSERT_OK(joxStgOpen(device_, nullptr));
  EXPECT_EQ(joxStgGetCommonProperty(device_, &otherId_, &out), QEB_RESULT_GEN_NO_MORE_ENTRIES);
}

TEST_F(StorageTest, OneUsersRowsComeWholeAlsoWhenOnlySomeItemsFit) {
  add(alice_);
  add(bob_);
  // Three items have room and only the data do not, with 3 bytes for 15. The user id selects bob's
  // rows, so alice's earlier row is passed over.
  Row row{"bob", Blob::ofSize(64), Blob::ofSize(64), Blob::ofSize(3)};
  EXPECT_EQ(joxStgGetFirstEnrollment(device_, &row.userId, &row.data, &row.subId, &row.templateId), 116U);
  // Makes room for the length that the refused read reported; the repeated read must then give all
  // four items, not just the missing one.
  row.data.grow();
  ASSERT_OK(joxStgGetFirstEnrollment(device_, &row.userId, &row.data, &row.subId, &row.templateId));
  EXPECT_EQ(row.userId.text() + row.subId.text() + row.templateId.text() + row.data.text(),
            "bobsub2template-bthe data of bob");
  EXPECT_EQ(joxStgGetNextEnrollment(device_, nullptr, nullptr, nullptr, nullptr), QEB_RESULT_GEN_NO_MORE_ENTRIES);
}

TEST_F(StorageTest, PropertiesBelongToTheirUserOrTemplate) {
  add(alice_);
  add(bob_);
  // Any failure reads as a dash, so all() gives one character for each owner: alice, bob, alice's
  // template, bob's template.
  const auto ofUser = [&](const Row& row) {
    Blob out = Blob::ofSize(32);
    return joxStgGetUserProperty(device_, &row.userId, &id_, &out) == QEB_RESULT_OK ? out.text() : "-";
  };
  const auto ofTemplate = [&](const Row& row) {
    Blob out = Blob::ofSize(32);
    const qebResult_t result = joxStgGetTemplateProperty(device_, &row.userId, &row.subId, &row.templateId, &id_, &out);
    return result == QEB_RESULT_OK ? out.text() : "-";
  };
  const auto all = [&] { return ofUser(alice_) + ofUser(bob_) + ofTemplate(alice_) + ofTemplate(bob_); };

  const Blob first = "U";
  const Blob second = "T";
  ASSERT_OK(joxStgSetUserProperty(device_, &alice_.userId, &id_, &first));
  ASSERT_OK(joxStgSetTemplateProperty(device_, &bob_.userId, &bob_.subId, &bob_.templateId, &id_, &second));
  // Both properties have the same id. Had one leaked to another owner, a dash would have turned
  // into a letter.
  EXPECT_EQ(all(), "U--T");
  ASSERT_OK(joxStgDeleteUserProperty(device_, &alice_.userId, &id_));
  ASSERT_OK(joxStgDeleteTemplateProperty(device_, &bob_.userId, &bob_.subId, &bob_.templateId, &id_));
  EXPECT_EQ(all(), "----");

  // Without a template id the user and the finger are enough to name what is deleted.
  ASSERT_OK(joxStgDeleteEnrollment(device_, &alice_.userId, &alice_.subId, nullptr));
  ASSERT_EQ(rows().size(), 1U);
  EXPECT_EQ(rows()[0].userId.text(), "bob");
}

TEST_F(StorageTest, OneDatabaseIsOpenAtATime) {
  constexpr char kPath[] = "/data/quillmar/other.db";
  add(alice_);
  // A second open is refused while the first database is open, even for another path; closing
  // twice does no harm.
  EXPECT_EQ(joxStgOpen(device_, kPath), QEB_RESULT_GEN_ERROR);
  EXPECT_OK(joxStgClose(device_));
  EXPECT_OK(joxStgClose(device_));
  ASSERT_OK(joxStgOpen(device_, kPath));
  // The other file starts out empty: alice's row stayed in the database that was closed.
  EXPECT_TRUE(rows().empty());
  EXPECT_NE(readFile(kPath), "");
  EXPECT_OK(joxStgErase(device_));
  EXPECT_EQ(readFile(kPath), "");

  // This has to come last, since after it opening a database and beginning an enrollment are both
  // refused.
  EXPECT_OK(joxStgModuleUninit(device_));
  EXPECT_EQ(joxStgModuleUninit(device_), QEB_RESULT_GEN_INVALID);
  EXPECT_EQ(joxStgOpen(device_, nullptr), QEB_RESULT_GEN_INVALID);
  EXPECT_EQ(joxEnrollBegin(device_, &kEnrollParams), QEB_RESULT_GEN_INVALID);
}

}  // namespace
}  // namespace test
