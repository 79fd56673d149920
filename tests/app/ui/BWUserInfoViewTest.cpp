// The user header and the name editor: the totals line, the two callbacks, which names reach
// the editor's delegate, and hiding the editor while typing.
#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "app/foundation/database/BWUserInfo.h"
#include "app/foundation/system/BWUserDefaultUtils.h"
#include "app/foundation/text/BWString.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/ui/menu/BWShellScenes.h"
#include "app/ui/views/BWUserInfoView.h"
#include "app/ui/views/BWUsernameEditView.h"

namespace {

// Views are loaded by interface file name or built by make(), and the tests then drive them
// through their outlets, which are reached with lock(). SetUp calls BWRegisterShellScenes for each
// test because the base TearDown clears the shared Storyboard; the base SetUp comes first, as it
// sets the home, texts and images. The header is filled by updateInfo() and reports touches
// through two blocks, while the editor hands its text to a delegate. Taps go through the ShellUi
// window, so a view must be added to it before it can be tapped.
class BWUserInfoViewTest : public shell_test::ShellUiTest {
 protected:
  void SetUp() override {
    ShellUiTest::SetUp();
    BWRegisterShellScenes();
  }
};

// In the second case 3072 + 2048 gives 5120 bytes and 3 + 2 gives 5 files. The third case sums to
// 5000000001, which a 32-bit total would wrap to 705032705.
TEST_F(BWUserInfoViewTest, TotalsLineAddsSentAndReceived) {
  struct Case {
    const char* name;
    std::int32_t sentFiles;
    std::uint64_t sentBytes;
    std::int32_t receivedFiles;
    std::uint64_t receivedBytes;
    std::uint64_t bytes;
    int files;
  } cases[] = {
      {"nothing yet", 0, 0, 0, 0, 0, 0},
      {"three sent, two received", 3, 3072, 2, 2048, 5120, 5},
      {"beyond four gigabytes", 1, 5000000000ull, 1, 1, 5000000001ull, 2},
  };
  for (const auto& c : cases) {
    // The totals are kept in the user defaults under the application home, so a new home per case
    // makes them start at zero. Without it the three files of the second case would be counted
    // again in the third.
    testing_support::TempDir home;
    platform::AppHome::setRoot(home.path());
    shell_test::ShellUi ui;
    // A zero count is skipped, so the first case reads totals that were never written.
    if (c.sentFiles) BWUserDefaultUtils::increaseSendWithCountWithSize(c.sentFiles, c.sentBytes);
    if (c.receivedFiles)
      BWUserDefaultUtils::increaseReceivedWithCountWithSize(c.receivedFiles, c.receivedBytes);
    auto header =
        std::dynamic_pointer_cast<BWUserInfoView>(BWUtils::loadNibNamed("BWUserInfoView", nullptr));
    ASSERT_TRUE(header);
    header->updateInfo();
    // The size text comes from the same formatter as the application's, so this checks the sum and
    // the sentence, not how a size is written.
    const std::string expected =
        BWString::stringOfFileSize(c.bytes) + " shared in " + std::to_string(c.files) + " files";
    EXPECT_EQ(header->lblTransInfo.lock()->text(), expected) << c.name;
    EXPECT_EQ(header->lblUserName.lock()->text(), BWUserInfo::localUser()->userName()) << c.name;
    EXPECT_TRUE(header->btnAvatar.lock()->imageForState(platform::ui::StateNormal)) << c.name;
  }
}

TEST_F(BWUserInfoViewTest, HeaderButtonsRunTheirCallbacksWhenSet) {
  shell_test::ShellUi ui;
  auto header =
      std::dynamic_pointer_cast<BWUserInfoView>(BWUtils::loadNibNamed("BWUserInfoView", nullptr));
  ASSERT_TRUE(header);
  ui.window().addSubview(header);
  ui.settle();
  EXPECT_EQ(header->btnInvite.lock()->currentTitle(), "Invite friends");
  EXPECT_EQ(header->btnInvite.lock()->backgroundImageForState(platform::ui::StateNormal)->name(),
            "bg_button_seq");
  // No callbacks yet: the buttons do nothing.
  EXPECT_TRUE(ui.tap("btnAvatar"));
  EXPECT_TRUE(ui.tap("btnInvite"));
  std::vector<std::string> log;
  header->setClickAvatarBlock([&] { log.push_back("avatar"); });
  header->setClickInviteBlock([&] { log.push_back("invite"); });
  // The taps come in the opposite order to the setters. If the blocks were crossed, the log would
  // read avatar, invite.
  EXPECT_TRUE(ui.tap("btnInvite"));
  EXPECT_TRUE(ui.tap("btnAvatar"));
  EXPECT_EQ(log, (std::vector<std::string>{"invite", "avatar"}));

  auto cover = platform::ui::UiImage::named("main_image");
  header->setBackgroundImage(cover);
  EXPECT_EQ(header->backgroundImage(), cover);
}

TEST_F(BWUserInfoViewTest, TabletHeaderIsItsOwnFile) {
  shell_test::ShellUi ui(platform::ui::ScreenSpec::tabletScreen());
  auto header = BWUtils::loadNibNamed("BWUserInfoView", nullptr);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->frame().size.width, 768);
}

class NameDelegate : public BWUsernameEditViewDelegate {
 public:
  void usernameEditSaveName(BWUsernameEditView&, const std::string& name) override {
    names.push_back(name);
  }
  // A list rather than the last name, so that no call at all can be told from a call with an empty
  // string.
  std::vector<std::string> names;
};

TEST_F(BWUserInfoViewTest, EditorHandsOnlyNonBlankNamesAsTyped) {
  struct Case {
    const char* typed;
    bool reaches;
  } cases[] = {{"", false},     {"   ", false}, {" \t\n ", false},
               {"  Ann", true}, {"Bob ", true}, {"名字", true}};
  shell_test::ShellUi ui;
  auto editor = std::dynamic_pointer_cast<BWUsernameEditView>(
      BWUtils::loadNibNamed("BWUsernameEditView", nullptr));
  ASSERT_TRUE(editor);
  EXPECT_EQ(editor->btnApply.lock()->currentTitle(), "Apply");
  EXPECT_EQ(editor->txtUsername.lock()->placeholder, "Your name");
  EXPECT_EQ(editor->imgBackground.lock()->image()->name(), "bg_dialog_light_gray");
  auto delegate = std::make_shared<NameDelegate>();
  editor->delegate = delegate;
  ui.window().addSubview(editor);
  for (const auto& c : cases) {
    // The delegate is shared by the cases, so names from the case before must go first.
    delegate->names.clear();
    editor->txtUsername.lock()->setText(c.typed);
    ASSERT_TRUE(ui.tap("btnApply"));
    // Blankness decides only whether the delegate is called; the text itself is not trimmed. "Bob
    // " has to arrive with its trailing space, while " \t\n " must not arrive at all.
    EXPECT_EQ(delegate->names,
              c.reaches ? std::vector<std::string>{c.typed} : std::vector<std::string>{})
        << "[" << c.typed << "]";
  }
}

TEST_F(BWUserInfoViewTest, HidingTheEditorEndsTyping) {
  shell_test::ShellUi ui;
  auto editor = BWUsernameEditView::make(platform::ui::Rect{20, 100, 280, 120});
  ui.window().addSubview(editor);
  ui.settle();
  auto field = editor->txtUsername.lock();
  ASSERT_TRUE(ui.tap(field.get()));
  // Without this the last check would also pass for a field that never had the focus.
  ASSERT_TRUE(field->isFirstResponder());
  std::shared_ptr<platform::ui::View> asView = editor;
  // This reaches the editor's own handling only if setHidden is virtual; a method that merely hid
  // the base's would be bypassed and the field would keep the focus.
  asView->setHidden(true);  // through the base, as any container hides it
  EXPECT_FALSE(field->isFirstResponder());
}

}  // namespace
