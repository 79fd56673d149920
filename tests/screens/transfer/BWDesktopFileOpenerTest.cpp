#include "app/ui/desktop/BWDesktopFileOpener.h"

#include "platform/locale/LocalizedFormat.h"
#include "platform/ui/controls/Toast.h"
#include "screens/transfer/TransferTestSupport.h"

namespace transfer_test {
namespace {

class FileOpening : public TransferScreens {
 protected:
  void SetUp() override {
    TransferScreens::SetUp();
    BWDesktopFileOpener::Desktop d;
    d.defaultApplication =
        [](const std::string& path) -> std::optional<platform::open::DesktopApp> {
      if (path.size() > 4 && path.substr(path.size() - 4) == ".txt")
        return platform::open::DesktopApp{"ed.desktop", "Editor"};
      return std::nullopt;
    };
    d.applications = [](const std::string& path) {
      std::vector<platform::open::DesktopApp> apps;
      if (path.find(".odt") != std::string::npos)
        apps = {{"w.desktop", "Writer"}, {"x.desktop", "X\x1b[2J"}};
      return apps;
    };
    // The desktop names a program for every text, but none takes a "refused" one (xdg-open
    // ends with a failure).
    d.openWithDefault = [this](const std::string& path) {
      sharing.record("default " + fs::path(path).filename().string());
      return path.find("refused") == std::string::npos;
    };
    // Nor does a program chosen for it start, nor the file manager show its folder.
    d.openWith = [this](const std::string& id, const std::string& path) {
      sharing.record("with " + id);
      return path.find("refused") == std::string::npos;
    };
    d.showInFolder = [this](const std::string& path) {
      sharing.record("folder " + fs::path(path).filename().string());
      return path.find("refused") == std::string::npos;
    };
    BWUtils::setFileOpener(std::make_shared<BWDesktopFileOpener>(d));
    main = std::make_shared<BWMainController>();
    driver.setRoot(main);
    driver.settle();
  }
  void TearDown() override {
    BWUtils::setFileOpener(nullptr);
    TransferScreens::TearDown();
  }
  fs::path file(const std::string& name) {
    const fs::path p = home.path() / name;
    testing_support::writeText(p, "x");
    return p;
  }
};

// A type with a default application previews with it; a type others declare is offered in a
// sheet with "Show in folder"; a type nobody takes, or a missing file, opens nothing.
TEST_F(FileOpening, PreviewOpenInAndNothing) {
  EXPECT_TRUE(BWUtils::previewOrOpenFile(file("a.txt").string()));
  driver.settle();
  EXPECT_TRUE(sharing.called("default a.txt"));

  EXPECT_TRUE(BWUtils::previewOrOpenFile(file("b.odt").string()));
  auto alerts = driver.alerts();
  ASSERT_EQ(alerts.size(), 1u);
  std::vector<std::string> titles;
  for (const auto& a : alerts.front()->actions()) titles.push_back(a.title);
  ASSERT_EQ(titles.size(), 4u);
  EXPECT_EQ(titles[0], "Writer");
  EXPECT_EQ(titles[1].find('\x1b'), std::string::npos);
  EXPECT_EQ(titles[2], BWLocalizedString("show_in_folder"));
  EXPECT_TRUE(render("open-in-sheet"));
  ASSERT_TRUE(driver.pressAlertButton(BWLocalizedString("show_in_folder")));
  driver.settle();
  EXPECT_TRUE(sharing.called("folder b.odt"));

  EXPECT_FALSE(BWUtils::previewOrOpenFile(file("c.unknownkind").string()));
  EXPECT_FALSE(BWUtils::previewOrOpenFile((home.path() / "missing.txt").string()));
  EXPECT_TRUE(driver.alerts().empty());
}

// A preview that no program takes is not a silent nothing: a toast names the file.
TEST_F(FileOpening, APreviewNoProgramTakesSaysSo) {
  EXPECT_TRUE(BWUtils::previewOrOpenFile(file("refused \x1b[2J.txt").string()));
  driver.settle();
  EXPECT_TRUE(sharing.called("default refused \x1b[2J.txt"));
  const auto toasts = driver.toasts();
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0]->text(),
            BWNoProgramOpensText((home.path() / "refused \x1b[2J.txt").string()));
  EXPECT_NE(toasts[0]->text().find("refused"), std::string::npos);
  EXPECT_EQ(toasts[0]->text().find('\x1b'), std::string::npos);
}

// "Open with" a program that does not start, and "Show in folder" that no file manager answers,
// each say so in a toast naming the file (and the program).
TEST_F(FileOpening, AChosenProgramOrAFolderThatDoesNotOpenSaysSo) {
  const fs::path refused = file("refused notes.odt");
  struct Case {
    std::string button, call, said;
  } cases[] = {
      {"Writer", "with w.desktop",
       ui::formatLocalized(BWLocalizedString("open_with_failed"),
                           {std::string("refused notes.odt"), std::string("Writer")})},
      {BWLocalizedString("show_in_folder"), "folder refused notes.odt",
       ui::formatLocalized(BWLocalizedString("show_in_folder_failed"),
                           {std::string("refused notes.odt")})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    ui::Toast::hideAll();
    driver.settle();
    ASSERT_TRUE(BWUtils::previewOrOpenFile(refused.string()));
    ASSERT_TRUE(driver.pressAlertButton(c.button));
    driver.settle();
    EXPECT_TRUE(sharing.called(c.call));
    const auto toasts = driver.toasts();
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0]->text(), c.said);
  }
}

}  // namespace
}  // namespace transfer_test
