#include "app/shell/BWMediaSaveHintView.h"

#include <gtest/gtest.h>

#include "app/foundation/utils/BWLocalized.h"
#include "app/shell/BWAppDelegate.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/ui/testing/UiTestDriver.h"
#include "platform/ui/view/Animation.h"
#include "platform/ui/view/Storyboard.h"

namespace fs = std::filesystem;
namespace ui = platform::ui;

namespace {

class SaveHint : public ::testing::Test {
 protected:
  void SetUp() override {
    previous = platform::dispatch::Dispatcher::setShared(
        std::shared_ptr<platform::dispatch::Dispatcher>(&driver.dispatcher(), [](auto*) {}));
    BWSetStringsFolder(fs::path(BRINDLOW_SOURCE_DIR) / "resources" / "strings");
    BWSetStringsLanguage("en");
    BWMediaSaveHintView::registerInterfaceFile();
    delegate = std::make_unique<BWAppDelegate>(BWAppDelegate::Services{});
    delegate->window = std::shared_ptr<ui::Window>(&driver.window(), [](auto*) {});
    ASSERT_TRUE(delegate->applicationDidFinishLaunching());
    hint = delegate->saveHintView();
    ASSERT_TRUE(hint);
  }
  void TearDown() override {
    hint.reset();
    delegate.reset();
    platform::dispatch::Dispatcher::setShared(previous);
  }
  void post(int count) {
    platform::notify::NotificationCenter::defaultCenter().post(
        platform::notify::Notification(BWMediaSaveHintView::kCountChange, std::any(count), nullptr));
  }

  ui::testing::UiTestDriver driver;
  std::shared_ptr<platform::dispatch::Dispatcher> previous;
  std::unique_ptr<BWAppDelegate> delegate;
  std::shared_ptr<BWMediaSaveHintView> hint;
};

// The strip comes above ten waiting and stays until none waits; the text follows every count.
TEST_F(SaveHint, ShowsAboveTenAndStaysUntilNoneWaits) {
  struct Step {
    int count;
    bool shown;
  };
  const Step steps[] = {{1, false}, {10, false}, {11, true}, {1, true}, {30, true}, {0, false}, {5, false}};
  for (const Step& s : steps) {
    post(s.count);
    EXPECT_EQ(hint->isShown(), s.shown) << s.count;
    EXPECT_EQ(hint->superview() == delegate->statusWindow().get(), s.shown) << s.count;
    EXPECT_EQ(delegate->statusWindow()->hidden(), !s.shown) << s.count;
    EXPECT_NE(hint->hint()->text().find(std::to_string(s.count)), std::string::npos) << s.count;
  }
  // An object that is no count changes nothing.
  platform::notify::NotificationCenter::defaultCenter().post(platform::notify::Notification(
      BWMediaSaveHintView::kCountChange, std::any(std::string("12")), nullptr));
  EXPECT_FALSE(hint->isShown());
}

TEST_F(SaveHint, FadesInAndSlidesOnlyWhileInAWindow) {
  driver.advance(1.5);
  EXPECT_FALSE(hint->isAnimating());  // in no window: no slide
  post(11);
  EXPECT_EQ(hint->alpha(), 1.0);  // the model value; drawn from 0 over the fade
  driver.advance(0.1);
  EXPECT_TRUE(hint->isAnimating());
  EXPECT_EQ(hint->frame().size.width, 320);
  // One pass takes width / 300 s: the picture goes round again and again.
  driver.advance(320.0 / 300.0 + 0.05);
  EXPECT_TRUE(hint->isAnimating());
  post(0);
  driver.advance(2);
  EXPECT_FALSE(hint->isAnimating());  // the loop ends after the pass under way
}

}  // namespace
