// The utilities that reach the screens: the idle timer, interface files, the plain alert and
// the standard button look.
#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "app/foundation/utils/BWUtils.h"

namespace {

class BWUtilsUiTest : public shell_test::ShellUiTest {};

TEST_F(BWUtilsUiTest, IdleTimerSwitch) {
  shell_test::ShellUi ui;
  EXPECT_FALSE(ui.app().idleTimerDisabled());
  BWUtils::disableScreenSaver(true);
  EXPECT_TRUE(ui.app().idleTimerDisabled());
  BWUtils::disableScreenSaver(false);
  EXPECT_FALSE(ui.app().idleTimerDisabled());
}

TEST_F(BWUtilsUiTest, InterfaceFileGivesItsFirstViewBuiltForTheOwner) {
  shell_test::ShellUi ui;
  int owner = 0;
  void* seen = nullptr;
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
  ui.pressKey(platform::ui::Key::Escape);
  EXPECT_TRUE(ui.alerts().empty());
}

TEST_F(BWUtilsUiTest, ButtonLook) {
  platform::ui::Button button;
  BWUtils::setupButton(button);
  auto normal = button.backgroundImageForState(platform::ui::StateNormal);
  auto pressed = button.backgroundImageForState(platform::ui::StateHighlighted);
  ASSERT_TRUE(normal && pressed);
  EXPECT_EQ(normal->name(), "btn_normal");
  EXPECT_EQ(pressed->name(), "btn_pressed");
  EXPECT_EQ(normal->caps().left, 4);
  EXPECT_EQ(normal->caps().top, 19);
  EXPECT_FALSE(normal->isPlaceholder());
}

}  // namespace

#include "app/content/BWAssetItem.h"
#include "fixtures/MediaFiles.h"
#include "platform/files/FileOps.h"

namespace {

class RecordingOpener : public BWFileOpener {
 public:
  bool canPreview(const std::string&) override { return false; }
  void preview(const std::string&) override {}
  void playVideo(const std::string&, const VideoParameters&) override {}
  bool openWithOtherApplication(const std::string& path) override {
    opened.push_back(path);
    return accepts;
  }
  std::vector<std::string> opened;
  bool accepts = true;
};

TEST_F(BWUtilsUiTest, LibraryItemGoesToAnotherApplicationAsItsOwnFile) {
  shell_test::ShellUi ui;
  const auto root = mHome.path() / "Pictures";
  std::filesystem::create_directories(root);
  auto jpeg = testing_support::splitPicture(20, 10).encodeJpeg(80);
  ASSERT_TRUE(jpeg && platform::files::writeAtomically(root / "a.jpg", *jpeg));
  auto library = std::make_shared<platform::photos::PhotoLibrary>(root, mHome.path() / "index.db");
  auto groups = library->scan();
  ASSERT_TRUE(groups && !groups->empty() && !(*groups)[0].assets.empty());
  auto asset = std::make_shared<BWAsset>(BWAsset{library, (*groups)[0].assets[0], false});
  auto opener = std::make_shared<RecordingOpener>();
  BWUtils::setFileOpener(opener);
  platform::ui::ViewController screen;

  struct Case {
    const char* name;
    bool withAsset;
    bool accepts;
    bool removeFile;
    bool result;
  } cases[] = {{"taken", true, true, false, true},
               {"nothing takes it", true, false, false, false},
               {"no library file", false, true, false, false},
               {"file gone", true, true, true, false}};
  for (const auto& c : cases) {
    opener->opened.clear();
    opener->accepts = c.accepts;
    if (c.removeFile) std::filesystem::remove(root / "a.jpg");
    BWAssetItem item(2);
    if (c.withAsset) item.setAsset(asset);
    EXPECT_EQ(BWUtils::openFileByOtherAppWithAssetWithController(item, screen), c.result) << c.name;
    if (c.withAsset && !c.removeFile) {
      EXPECT_EQ(opener->opened, std::vector<std::string>{(root / "a.jpg").string()}) << c.name;
    } else {
      EXPECT_TRUE(opener->opened.empty()) << c.name;
    }
  }
  BWUtils::setFileOpener(nullptr);
}

}  // namespace
