#include "core/tasks/MemberPublisher.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>

using sdk::tasks::MemberPublisher;

namespace {

MemberPublisher::Outcome outcomeOf(const std::string& id) {
  MemberPublisher::Outcome outcome;
  outcome.result = -1;
  outcome.itemId = id;
  return outcome;
}

TEST(MemberPublisher, OutcomesComeInTheOrderMembersWereHandedOverEvenWhenALaterOneEndsFirst) {
  MemberPublisher publisher;
  EXPECT_FALSE(publisher.collectDone());
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> secondEnded;
  publisher.hand({L"a.tmp"}, [released] {
    released.wait();
    return outcomeOf("a");
  });
  publisher.hand({L"b.tmp"}, [&secondEnded] {
    secondEnded.set_value();
    return outcomeOf("b");
  });
  secondEnded.get_future().wait();
  // The second has ended, the first has not: nothing is given ahead of the first.
  EXPECT_FALSE(publisher.collectDone());
  release.set_value();
  const std::optional<MemberPublisher::Outcome> first = publisher.collect();
  ASSERT_TRUE(first);
  EXPECT_EQ("a", first->itemId);
  const std::optional<MemberPublisher::Outcome> second = publisher.collect();
  ASSERT_TRUE(second);
  EXPECT_EQ("b", second->itemId);
  EXPECT_TRUE(publisher.empty());
  EXPECT_FALSE(publisher.collectDone());
}

TEST(MemberPublisher, AStepThatLingersHoldsBackOnlyTheOutcomesAfterIt) {
  // Two steps at once at most: while the first lingers, the ones after it end and make room
  // for more. The outcomes still come in order.
  MemberPublisher publisher(2);
  std::promise<void> releaseFirst;
  std::shared_future<void> firstReleased = releaseFirst.get_future().share();
  std::promise<void> releaseThird;
  std::shared_future<void> thirdReleased = releaseThird.get_future().share();
  publisher.hand({L"a.tmp"}, [firstReleased] {
    firstReleased.wait();
    return outcomeOf("a");
  });
  publisher.hand({L"b.tmp"}, [] { return outcomeOf("b"); });
  EXPECT_TRUE(publisher.waitForRoom());  // the second's end makes it
  EXPECT_FALSE(publisher.full());
  publisher.hand({L"c.tmp"}, [thirdReleased] {
    thirdReleased.wait();
    return outcomeOf("c");
  });
  EXPECT_TRUE(publisher.full());
  EXPECT_FALSE(publisher.collectDone());  // the first has not ended
  releaseThird.set_value();
  EXPECT_TRUE(publisher.waitForRoom());
  EXPECT_FALSE(publisher.full());
  releaseFirst.set_value();
  for (const char* id : {"a", "b", "c"}) {
    const std::optional<MemberPublisher::Outcome> next = publisher.collect();
    ASSERT_TRUE(next);
    EXPECT_EQ(id, next->itemId);
  }
  EXPECT_TRUE(publisher.empty());
}

}  // namespace
