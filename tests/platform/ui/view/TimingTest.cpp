// Animations, delayed calls, alerts and toasts on the virtual clock; images arriving late.
#include <gtest/gtest.h>

#include "platform/ui/testing/UiTestDriver.h"
#include "platform/ui/view/Animation.h"
#include "platform/ui/view/DelayedCalls.h"
#include "platform/ui/view/ImageView.h"

namespace platform::ui {
namespace {

using testing::UiTestDriver;

// The last argument of animate() is a key, here the view's address. A second animation under the
// same key replaces the first, which is why the first completion gets false.
TEST(UiTiming, AnimationsSetValuesAtOnceAndCompleteAfterTheirDuration) {
  UiTestDriver ui;
  auto v = std::make_shared<View>(Rect{0, 0, 10, 10});
  ui.window().addSubview(v);
  std::vector<std::string> done;
  animate(0.3, [&] { v->setAlpha(0.5); }, [&](bool finished) { done.push_back(finished ? "A yes" : "A no"); }, v.get());
  // The view already holds the end value before any time has passed; only the completion waits for
  // the clock.
  EXPECT_DOUBLE_EQ(v->alpha(), 0.5);
  ui.advance(0.2);
  EXPECT_TRUE(done.empty());
  // Replacing it: the first completes at once, unfinished; the second after its own duration.
  animate(0.3, [&] { v->setAlpha(1); }, [&](bool finished) { done.push_back(finished ? "B yes" : "B no"); }, v.get());
  EXPECT_EQ(done, std::vector<std::string>{"A no"});
  // The second animation started at 0.2, so it ends at 0.5. This step reaches 0.49, the next one
  // 0.51.
  ui.advance(0.29);
  EXPECT_EQ(done.size(), 1u);
  ui.advance(0.02);
  EXPECT_EQ(done, (std::vector<std::string>{"A no", "B yes"}));
}

TEST(UiTiming, RendererDrawsTheValuesBetweenWhileAnAnimationRuns) {
  UiTestDriver ui;
  auto v = std::make_shared<View>(Rect{0, 0, 100, 100});
  v->setBackgroundColor(Color::black());
  ui.window().addSubview(v);
  // Draws one frame with the view at its starting place, before the animation begins.
  ui.renderer().render();
  animate(1.0, [&] { v->setFrame({200, 0, 100, 100}); });
  EXPECT_EQ(v->frame().minX(), 200);  // the model moved at once
  ui.advance(0.5);
  ui.renderer().render();
  EXPECT_TRUE(ui.app().needsDisplay());  // still moving: the next frame is asked for
  // Half way (eased): the view covers x 100..200 points, so pixel 300 is black, 100 is white.
  EXPECT_EQ(ui.renderer().pixel(300, 100), 0xFF000000u);
  // The pixel checks count two pixels to a point: pixel 100 is point 50, which the view has
  // already left.
  EXPECT_EQ(ui.renderer().pixel(100, 100), 0xFFFFFFFFu);
  // The clock now stands at 1.1, past the one-second duration. The view rests at points 200 to
  // 300, that is pixels 400 to 600, so pixel 500 is black and pixel 300 is white again.
  ui.advance(0.6);
  ui.renderer().render();
  EXPECT_FALSE(ui.app().needsDisplay());
  EXPECT_EQ(ui.renderer().pixel(300, 100), 0xFFFFFFFFu);
  EXPECT_EQ(ui.renderer().pixel(500, 100), 0xFF000000u);
}

TEST(UiTiming, DelayedCallsRunAfterTheirDelayUnlessCancelledByNameObjectOrTarget) {
  UiTestDriver ui;
  auto target = std::make_shared<int>(0);
  int object1 = 0, object2 = 0;
  std::vector<std::string> ran;
  auto schedule = [&](const char* name, const void* obj, double delay) {
    // The name is captured by value because it is a parameter of schedule, which has returned long
    // before the call runs. The list is captured by reference and outlives the calls.
    performAfterDelay(target, name, obj, delay, [&ran, name] { ran.push_back(name); });
  };
  schedule("hide", &object1, 1);
  schedule("hide", &object2, 1);
  schedule("show", &object1, 1);
  // Target, name and object must all match. The "hide" for object2 and the "show" for object1
  // differ in one part each and stay scheduled.
  cancelPreviousPerformRequests(target.get(), "hide", &object1);
  ui.advance(0.99);
  EXPECT_TRUE(ran.empty());
  ui.advance(0.02);
  // Both remaining calls fall due at the same moment and run in the order they were scheduled.
  EXPECT_EQ(ran, (std::vector<std::string>{"hide", "show"}));

  ran.clear();
  schedule("hide", &object1, 1);
  schedule("show", nullptr, 2);
  // Without a name and object, the cancel covers both waiting calls of the target, whatever their
  // object or delay.
  cancelPreviousPerformRequests(target.get());
  ui.advance(3);
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(waitingPerformRequests(), 0u);

  schedule("gone", nullptr, 1);
  // schedule refers to this variable and holds no copy, so the reset drops the test's own hold on
  // the target before the call is due.
  target.reset();  // a call whose target is gone does not run
  ui.advance(2);
  EXPECT_TRUE(ran.empty());
}

TEST(UiTiming, AlertIsGoneBeforeItsHandlerRunsAndOneShowsAtATime) {
  UiTestDriver ui;
  std::vector<std::string> seen;
  auto first = std::make_shared<Alert>("First", "one");
  auto second = std::make_shared<Alert>("Second", "two", AlertStyle::ActionSheet);
  // The handler records the state at the moment it runs. It captures by reference, so the alert's
  // action does not own the alert that holds it.
  first->addAction({"OK", AlertActionStyle::Default, [&] {
                      seen.push_back(std::string("handler sees ") +
                                     (first->isVisible() ? "first" : "no first") + ", " +
                                     std::to_string(ui.alerts().size()) + " queued");
                    }});
  second->addAction({"Delete", AlertActionStyle::Destructive, [&] { seen.push_back("delete"); }});
  second->addAction({"Cancel", AlertActionStyle::Cancel, {}});
  first->show();
  second->show();
  // The list counts the alert still waiting its turn as well as the one on screen.
  ASSERT_EQ(ui.alerts().size(), 2u);
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(ui.find("actionSheet"), nullptr);
  // Nothing under the alert takes a tap.
  auto button = std::make_shared<Button>(Rect{0, 0, 320, 568});
  int taps = 0;
  button->addAction(TouchUpInside, [&](Control&) { ++taps; });
  ui.window().addSubview(button);
  EXPECT_FALSE(ui.tap(button.get()));

  ASSERT_TRUE(ui.pressAlertButton("OK"));
  // "First" has left both the screen and the list by the time its handler runs, so only "Second"
  // is counted.
  EXPECT_EQ(seen, std::vector<std::string>{"handler sees no first, 1 queued"});
  EXPECT_TRUE(second->isVisible());
  EXPECT_NE(ui.find("actionSheet"), nullptr);
  ASSERT_TRUE(ui.pressAlertButton("Delete"));
  EXPECT_EQ(seen.back(), "delete");
  EXPECT_TRUE(ui.alerts().empty());
  // The same button now takes the tap, which shows that the alert was what blocked it before.
  EXPECT_TRUE(ui.tap(button.get()));
  EXPECT_EQ(taps, 1);
}

TEST(UiTiming, ToastsHideAfterTheirDurationOrWhenHidden) {
  UiTestDriver ui;
  auto shortOne = Toast::show(nullptr, "Saved", 2);
  // A duration of 0 sets no time limit: this toast is still there after 2.1 seconds and goes only
  // with hide().
  auto spinner = Toast::show(nullptr, "Loading", 0, true);
  ASSERT_EQ(ui.toasts().size(), 2u);
  EXPECT_TRUE(spinner->activityIndicator()->isAnimating());
  ui.advance(2.1);
  ASSERT_EQ(ui.toasts().size(), 1u);
  EXPECT_EQ(ui.toasts()[0]->text(), "Loading");
  spinner->hide();
  EXPECT_TRUE(ui.toasts().empty());
}

TEST(UiTiming, PictureArrivingForAnEarlierUrlIsDropped) {
  UiTestDriver ui;
  std::map<std::string, std::function<void(std::shared_ptr<UiImage>)>> pending;
  // Keeps each completion under its URL instead of calling it, so the test decides when and in
  // which order the pictures arrive.
  setImageFetch([&](const std::string& url, std::function<void(std::shared_ptr<UiImage>)> done) {
    pending[url] = std::move(done);
  });
  auto placeholder = UiImage::solid({10, 10}, Color::black());
  auto view = std::make_shared<ImageView>(Rect{0, 0, 80, 80});
  view->setImageUrl("thumb://row1", placeholder);
  view->setImageUrl("thumb://row2", placeholder);  // the cell was reused for another row
  auto row1 = UiImage::solid({10, 10}, Color::white());
  auto row2 = UiImage::solid({10, 10}, Color{1, 0, 0, 1});
  // The view now waits for row2, so row1's late picture must leave the placeholder in place.
  pending["thumb://row1"](row1);
  EXPECT_EQ(view->image(), placeholder);
  pending["thumb://row2"](row2);
  EXPECT_EQ(view->image(), row2);
  // The fetch function is set outside the view and refers to the local map, so it must be taken
  // out before the map is destroyed.
  setImageFetch(nullptr);
}

TEST(UiTiming, DelegatesAndTargetsAreWeak) {
  UiTestDriver ui;
  // Declared outside the block so that it can still be asked once the owner's last strong pointer
  // has gone.
  std::weak_ptr<TableViewDataSource> gone;
  {
    struct Owner : TableViewDataSource {
      std::shared_ptr<TableView> table = std::make_shared<TableView>(Rect{0, 0, 320, 100});
      int tableViewNumberOfRowsInSection(TableView&, int) override { return 1; }
      std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView&, IndexPath) override {
        return std::make_shared<TableViewCell>();
      }
    };
    auto owner = std::make_shared<Owner>();
    // The owner holds the table strongly. If the table held its data source strongly too, neither
    // would ever be freed.
    owner->table->setDataSource(owner);  // the table points back at its owner
    gone = owner;
  }
  EXPECT_TRUE(gone.expired());  // no cycle kept it alive
}

}  // namespace
}  // namespace platform::ui
