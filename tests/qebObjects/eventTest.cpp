/*
 * Checks that an event object keeps its own copy of the data it is created from, and how creation,
 * getters and destruction treat null.
 */
#include <jox/qebEvent.h>

#include "qebObjects/qebObjects.h"
#include "tests/support/hostTest.h"

namespace {

using EventObject = test::HostTest;

TEST_F(EventObject, OwnsACopyOfItsData) {
  char data[] = "finger";
  qebObjects::Event event;
  ASSERT_EQ(qebEventCreate(event.out(), 404, 107, sizeof data, data), QEB_RESULT_OK);
  // Changes the caller's buffer after creation, so an event that merely kept the pointer would
  // read "ginger".
  data[0] = 'g';

  EXPECT_EQ(qebEventGetId(event.get()), 404U);
  EXPECT_EQ(qebEventGetStatus(event.get()), 107U);
  EXPECT_EQ(qebEventGetDataSize(event.get()), sizeof data);
  EXPECT_STREQ(static_cast<const char*>(qebEventGetData(event.get())), "finger");
}

TEST_F(EventObject, DataMayBeNullOnlyWhenEmpty) {
  qebObjects::Event event;
  EXPECT_EQ(qebEventCreate(event.out(), 1, 0, 4, nullptr), QEB_RESULT_GEN_BAD_PARAM);
  ASSERT_EQ(qebEventCreate(event.out(), 1, 0, 0, nullptr), QEB_RESULT_OK);
  // An empty event still returns a non-null data pointer, so null from this getter marks a null
  // event.
  EXPECT_NE(qebEventGetData(event.get()), nullptr);

  EXPECT_EQ(qebEventGetId(nullptr), 0U);
  EXPECT_EQ(qebEventGetData(nullptr), nullptr);
  EXPECT_EQ(qebEventDestroy(nullptr), QEB_RESULT_GEN_BAD_PARAM);
}

}  // namespace
