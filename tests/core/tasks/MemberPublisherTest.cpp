/*
 * Checks that outcomes leave the publisher in hand-over order, by holding the first of two jobs on
 * a promise while the second runs to its end.
 */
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
  // Returns only if the second job runs while the first is still blocked; with jobs run strictly
  // one after another, the test would hang.
  secondEnded.get_future().wait();
  // The second has ended, the first has not: nothing is given ahead of the first.
  EXPECT_FALSE(publisher.collectDone());
  // Must come before the first collect(), since the first job cannot return its outcome until this
  // releases it.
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

}  // namespace
