// The help list, an answer, the vote and about drawn to PNG files in the build tree
// (gallery-png/screens/info) at 375x667, a desktop window and a maximised one, besides the
// 320x568 pictures the screens' own tests draw. At every size each list, answer and form keeps
// to the readable column.
#include <gtest/gtest.h>

#include "../../app/ui/ShellTestSupport.h"
#include "app/screens/info/BWAboutController.h"
#include "app/screens/info/BWFaqViewController.h"
#include "app/screens/info/BWQuestionViewController.h"
#include "app/screens/info/BWVoteViewController.h"
#include "screens/ScreenGallery.h"
#include "screens/WideWindowCheck.h"

namespace ui = platform::ui;

namespace {

// The name goes into both the PNG's file name and the test's name. It must contain an 'x', because
// the name generator at the end replaces that one character.
struct Size {
  const char* name;
  ui::ScreenSpec spec;
};

class InfoRender : public shell_test::ShellUiTest, public ::testing::WithParamInterface<Size> {
 protected:
  InfoRender() : driver(GetParam().spec) {}
  void TearDown() override {
    // Takes the screens down and settles the driver before the base fixture tears down, so that
    // controllers still letting go find the shell's test set-up in place.
    driver.setRoot(nullptr);
    driver.settle();
    shell_test::ShellUiTest::TearDown();
  }
  // The screen presented over a plain first screen, drawn, and checked not blank.
  void render(std::shared_ptr<ui::ViewController> screen, const std::string& name) {
    // The checks here are fatal to this function only: after a failed ASSERT the test body goes on
    // with its column check and the next screen.
    auto first = std::make_shared<ui::ViewController>();
    driver.setRoot(first);
    driver.settle();
    first->presentViewController(std::move(screen), false);
    driver.settle();
    driver.advance(1);
    driver.settle();
    const auto file = screen_gallery::folder("info") / (name + "-" + GetParam().name + ".png");
    ASSERT_TRUE(driver.renderPng(file)) << name;
    // Reads the picture back from disk, so the blank check covers the file that was written and
    // not just the frame in memory.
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
  const double width = driver.window().bounds().size.width;
  using screen_gallery::keepsToReadableColumn;
  // The test keeps its own reference to each screen. render() moves only its copy into the
  // presentation, so the outlets can still be measured afterwards.
  auto faq = std::make_shared<BWFaqViewController>();
  render(faq, "faq-list");
  EXPECT_TRUE(keepsToReadableColumn(faq->tableView.get(), width)) << "the questions";
  auto answer = std::make_shared<BWQuestionViewController>();
  // The question is chosen before render() presents the screen, so the number is there by the time
  // the view is drawn.
  answer->setQuestionNum(4);
  render(answer, "faq-answer");
  EXPECT_TRUE(keepsToReadableColumn(answer->answerView.get(), width)) << "the answer";
  auto vote = std::make_shared<BWVoteViewController>();
  render(vote, "vote");
  EXPECT_TRUE(keepsToReadableColumn(vote->btnCommit.get(), width)) << "the vote's button";
  auto about = std::make_shared<BWAboutController>();
  render(about, "about");
  EXPECT_TRUE(keepsToReadableColumn(about->tableView.get(), width)) << "about's list";
}

INSTANTIATE_TEST_SUITE_P(Sizes, InfoRender,
                         ::testing::Values(Size{"320x480", ui::ScreenSpec::desktop(320, 480, 2)},
                                           Size{"375x667", ui::ScreenSpec::phone47()},
                                           Size{"1024x700", ui::ScreenSpec::desktop(1024, 700, 1)},
                                           Size{"1366x768", ui::ScreenSpec::desktop(1366, 768, 1)},
                                           Size{"1920x1080",
                                                ui::ScreenSpec::desktop(1920, 1080, 1)}),
                         [](const ::testing::TestParamInfo<Size>& size) {
                           // GoogleTest allows only letters, digits and underscores in a
                           // parameter's name. "320x480" therefore becomes "S320_480", while the
                           // picture keeps the plain form, as in "faq-list-320x480.png".
                           std::string name = size.param.name;
                           return "S" + name.replace(name.find('x'), 1, "_");
                         });

}  // namespace
