// Tap recognizers: counting taps, waiting for another recognizer to fail on the loop's clock,
// the delegate's say in it, and what ends a tap (a drag, a distant second tap, a button).
#include <gtest/gtest.h>

#include "platform/ui/controls/Control.h"
#include "platform/ui/controls/TapGesture.h"
#include "platform/ui/testing/UiTestDriver.h"

namespace platform::ui {
namespace {

using testing::UiTestDriver;

struct Waits : GestureRecognizerDelegate {
  bool answer = true;
  int asked = 0;
  bool gestureRecognizerShouldRequireFailureOfGestureRecognizer(GestureRecognizer&,
                                                                GestureRecognizer&) override {
    ++asked;
    return answer;
  }
};

// A screen-sized view with a single tap, a picture in it with a double tap, and a button.
struct Taps {
  UiTestDriver ui;
  std::shared_ptr<View> root = std::make_shared<View>(Rect{0, 0, 320, 568});
  std::shared_ptr<View> picture = std::make_shared<View>(Rect{60, 200, 200, 150});
  std::shared_ptr<Button> button = std::make_shared<Button>(Rect{0, 20, 60, 44});
  std::shared_ptr<TapGestureRecognizer> single = std::make_shared<TapGestureRecognizer>();
  std::shared_ptr<TapGestureRecognizer> twice = std::make_shared<TapGestureRecognizer>();
  std::vector<std::string> fired;
  Point doubleAt;
  int buttonTaps = 0;

  Taps() {
    twice->numberOfTapsRequired = 2;
    single->setHandler([this](GestureRecognizer& g) {
      if (g.state() == GestureState::Ended) fired.push_back("single");
    });
    twice->setHandler([this](GestureRecognizer& g) {
      if (g.state() != GestureState::Ended) return;
      fired.push_back("double");
      doubleAt = g.locationInView(g.view());
    });
    root->addGestureRecognizer(single);
    picture->addGestureRecognizer(twice);
    button->addAction(TouchUpInside, [this](Control&) { ++buttonTaps; });
    root->addSubview(picture);
    root->addSubview(button);
    ui.window().addSubview(root);
    ui.settle();
  }
  std::vector<std::string> taken() { return std::exchange(fired, {}); }
};

TEST(UiTap, SingleTapAloneEndsAtOnce) {
  Taps t;
  t.ui.tapAt({160, 450});  // beside the picture
  EXPECT_EQ(t.taken(), std::vector<std::string>{"single"});
  // On the picture, nothing tells the single tap to wait: both count, the single one ends.
  ASSERT_TRUE(t.ui.tap(t.picture.get()));
  EXPECT_EQ(t.taken(), std::vector<std::string>{"single"});
  EXPECT_TRUE(t.twice->isCounting());
  t.ui.advance(TapGestureRecognizer::kMaxTapInterval + 0.01);
  EXPECT_FALSE(t.twice->isCounting());
  EXPECT_TRUE(t.taken().empty());
}

// Waiting for the double tap, asked for explicitly or answered by the delegate: a double tap
// fires alone, a single tap fires only once the double tap's wait has passed.
TEST(UiTap, SingleTapWaitsUntilTheDoubleTapHasFailed) {
  for (bool byDelegate : {false, true}) {
    SCOPED_TRACE(byDelegate ? "delegate" : "explicit");
    Taps t;
    auto waits = std::make_shared<Waits>();
    if (byDelegate) {
      t.single->setDelegate(waits);
    } else {
      t.single->requireGestureRecognizerToFail(t.twice);
    }
    ASSERT_TRUE(t.ui.doubleTap(t.picture.get()));
    EXPECT_EQ(t.taken(), std::vector<std::string>{"double"});
    EXPECT_NEAR(t.doubleAt.x, 100, 1e-9);  // the picture's middle, in its own points
    EXPECT_NEAR(t.doubleAt.y, 75, 1e-9);
    t.ui.advance(1);
    EXPECT_TRUE(t.taken().empty());

    ASSERT_TRUE(t.ui.tap(t.picture.get()));
    EXPECT_TRUE(t.single->isHeld());
    t.ui.advance(TapGestureRecognizer::kMaxTapInterval - 0.02);
    EXPECT_TRUE(t.taken().empty());
    t.ui.advance(0.03);
    EXPECT_EQ(t.taken(), std::vector<std::string>{"single"});
    if (byDelegate) {
      EXPECT_GT(waits->asked, 0);
    }
  }
}

TEST(UiTap, DelegateThatDoesNotAskToWaitLetsBothFire) {
  Taps t;
  auto waits = std::make_shared<Waits>();
  waits->answer = false;
  t.single->setDelegate(waits);
  ASSERT_TRUE(t.ui.doubleTap(t.picture.get()));
  EXPECT_EQ(t.taken(), (std::vector<std::string>{"single", "double", "single"}));
}

// What ends a gesture early: the next tap too late or too far, or a drag; each lets the waiting
// single tap go.
TEST(UiTap, LateDistantOrDraggedSecondTapFailsTheDoubleTap) {
  struct Case {
    const char* name;
    std::function<void(Taps&)> second;
  };
  const std::vector<Case> cases = {
      {"late",
       [](Taps& t) {
         t.ui.advance(TapGestureRecognizer::kMaxTapInterval + 0.01);
         t.ui.tapAt({160, 275});
       }},
      {"far",
       [](Taps& t) {
         t.ui.tapAt({160 + TapGestureRecognizer::kMaxTapDistance + 30, 275});
       }},
      {"held",
       [](Taps& t) {
         t.ui.app().touchDown({160, 275});
         t.ui.advance(TapGestureRecognizer::kMaxTapInterval + 0.01);
         t.ui.app().touchUp({160, 275});
         t.ui.settle();
       }},
      {"dragged",
       [](Taps& t) {
         t.ui.drag({160, 275}, {160, 320});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Taps t;
    t.single->requireGestureRecognizerToFail(t.twice);
    t.ui.tapAt({160, 275});
    c.second(t);
    t.ui.advance(1);
    auto fired = t.taken();
    EXPECT_EQ(std::count(fired.begin(), fired.end(), "double"), 0);
    EXPECT_GE(std::count(fired.begin(), fired.end(), "single"), 1);
  }
}

TEST(UiTap, ButtonKeepsItsTapFromTheRecognizersAboveIt) {
  Taps t;
  ASSERT_TRUE(t.ui.tap(t.button.get()));
  t.ui.advance(1);
  EXPECT_EQ(t.buttonTaps, 1);
  EXPECT_TRUE(t.taken().empty());
}

TEST(UiTap, RecognizerGoneWhileWaitingRunsNothing) {
  Taps t;
  t.single->requireGestureRecognizerToFail(t.twice);
  t.ui.tapAt({160, 275});
  EXPECT_TRUE(t.single->isHeld());
  // The views go, and with them the recognizers and what their handlers would touch.
  std::weak_ptr<TapGestureRecognizer> single = t.single, twice = t.twice;
  t.root->removeFromSuperview();
  t.root.reset();
  t.picture.reset();
  t.button.reset();
  t.single.reset();
  t.twice.reset();
  t.ui.advance(1);
  EXPECT_TRUE(single.expired());
  EXPECT_TRUE(twice.expired());
  EXPECT_TRUE(t.taken().empty());
}

}  // namespace
}  // namespace platform::ui
