// The help list, an answer, the vote and about drawn to PNG files in the build tree
// (gallery-png/screens/info) at 375x667 and a desktop window, besides the 320x568 pictures
// the screens' own tests draw.
#include <gtest/gtest.h>

#include "../../app/ui/ShellTestSupport.h"
#include "app/screens/info/BWAboutController.h"
#include "app/screens/info/BWFaqViewController.h"
#include "app/screens/info/BWQuestionViewController.h"
#include "app/screens/info/BWVoteViewController.h"
#include "screens/ScreenGallery.h"

namespace ui = platform::ui;

namespace {

struct Size {
  const char* name;
  ui::ScreenSpec spec;
};

class InfoRender : public shell_test::ShellUiTest, public ::testing::WithParamInterface<Size> {
 protected:
  InfoRender() : driver(GetParam().spec) {}
  void TearDown() override {
    driver.setRoot(nullptr);
    driver.settle();
    shell_test::ShellUiTest::TearDown();
  }
  // The screen presented over a plain first screen, drawn, and checked not blank.
  void render(std::shared_ptr<ui::ViewController> screen, const std::string& name) {
    auto first = std::make_shared<ui::ViewController>();
    driver.setRoot(first);
    driver.settle();
    first->presentViewController(std::move(screen), false);
    driver.settle();
    driver.advance(1);
    driver.settle();
    const auto file = screen_gallery::folder("info") / (name + "-" + GetParam().name + ".png");
    ASSERT_TRUE(driver.renderPng(file)) << name;
    auto image = platform::Image::decodeFile(file);
    ASSERT_TRUE(image) << name;
    EXPECT_TRUE(screen_gallery::showsSomething(*image)) << name;
  }

  shell_test::ShellUi driver;
};

TEST_P(InfoRender, EveryInfoScreen) {
  ASSERT_TRUE(platform::AppHome::ensureFolders());
  BWFaqViewController::registerScene();
  BWAboutController::registerScene();
  BWVoteViewController::registerScene();
  render(std::make_shared<BWFaqViewController>(), "faq-list");
  auto answer = std::make_shared<BWQuestionViewController>();
  answer->setQuestionNum(4);
  render(answer, "faq-answer");
  render(std::make_shared<BWVoteViewController>(), "vote");
  render(std::make_shared<BWAboutController>(), "about");
}

INSTANTIATE_TEST_SUITE_P(Sizes, InfoRender,
                         ::testing::Values(Size{"375x667", ui::ScreenSpec::phone47()},
                                           Size{"1024x700", ui::ScreenSpec{1024, 700, 1, false}}),
                         [](const ::testing::TestParamInfo<Size>& size) {
                           return std::string(size.param.name) == "375x667" ? "Phone47" : "Desktop";
                         });

}  // namespace
