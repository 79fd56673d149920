// The utilities that reach the screens: the idle timer, interface files, the plain alert and
// the standard button look.
#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "app/foundation/utils/BWUtils.h"

namespace {

// Each test calls one static method of BWUtils and reads the effect where it lands: on the
// application, the alert list, the storyboard or a button. A ShellUi is made first where the call
// needs a running application. Interface files registered here go into the shared Storyboard,
// which the base TearDown clears.
class BWUtilsUiTest : public shell_test::ShellUiTest {};

TEST_F(BWUtilsUiTest, IdleTimerSwitch) {
  shell_test::ShellUi ui;
  EXPECT_FALSE(ui.app().idleTimerDisabled());
  // Both directions are tried, so a method that ignored its argument would fail one of them.
  BWUtils::disableScreenSaver(true);
  EXPECT_TRUE(ui.app().idleTimerDisabled());
  BWUtils::disableScreenSaver(false);
  EXPECT_FALSE(ui.app().idleTimerDisabled());
}

TEST_F(BWUtilsUiTest, InterfaceFileGivesItsFirstViewBuiltForTheOwner) {
  shell_test::ShellUi ui;
  // Only the address matters: it shows that the owner passed to loadNibNamed reaches the builder
  // unchanged.
  int owner = 0;
  void* seen = nullptr;
  // The builder holds references to locals of this test, so it must not run after the test ends.
  platform::ui::Storyboard::shared().registerNib("Two", [&](void* o) {
    seen = o;
    auto first = std::make_shared<platform::ui::View>();
    first->setTag(1);
    auto second = std::make_shared<platform::ui::View>();
    second->setTag(2);
    return std::vector<std::shared_ptr<platform::ui::View>>{first, second};
  });
  platform::ui::Storyboard::shared().registerNib(
      "Empty", [](void*) { return std::vector<std::shared_ptr<platform::ui::View>>{}; });
  auto view = BWUtils::loadNibNamed("Two", &owner);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->tag(), 1);
  EXPECT_EQ(seen, &owner);
  // A file that builds no views and a name never registered both give null instead of failing.
  EXPECT_EQ(BWUtils::loadNibNamed("Empty", nullptr), nullptr);
  EXPECT_EQ(BWUtils::loadNibNamed("Unknown", nullptr), nullptr);
}

TEST_F(BWUtilsUiTest, AlertHasTheAppNameAndOneButton) {
  shell_test::ShellUi ui;
  BWUtils::alert("Something to know");
  ASSERT_EQ(ui.alerts().size(), 1u);
  const auto& a = *ui.alerts()[0];
  EXPECT_EQ(a.title(), "Brindlow");
  EXPECT_EQ(a.message(), "Something to know");
  ASSERT_EQ(a.actions().size(), 1u);
  EXPECT_EQ(a.actions()[0].title, "Got it");
  // Escape must close the alert even though its single button is not a cancel choice the caller
  // asked for.
  ui.pressKey(platform::ui::Key::Escape);
  EXPECT_TRUE(ui.alerts().empty());
}

TEST_F(BWUtilsUiTest, ButtonLook) {
  platform::ui::Button button;
  BWUtils::setupButton(button);
  auto normal = button.backgroundImageForState(platform::ui::StateNormal);
  auto pressed = button.backgroundImageForState(platform::ui::StateHighlighted);
  // Both images are dereferenced below, so a missing one has to stop the test here.
  ASSERT_TRUE(normal && pressed);
  EXPECT_EQ(normal->name(), "btn_normal");
  EXPECT_EQ(pressed->name(), "btn_pressed");
  EXPECT_EQ(normal->caps().left, 4);
  EXPECT_EQ(normal->caps().top, 19);
  EXPECT_FALSE(normal->isPlaceholder());
}

}  // namespace
