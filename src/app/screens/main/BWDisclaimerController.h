// The first screen of the centre stack. At each launch it decides whether the user still has to
// accept the disclaimer: when not, it gives its place to the main screen at once; otherwise it
// shows the text with an agree toggle and a start button, and only the start button leads on.
// Either way the main screen ends up the root of the stack, so a return to the root lands there.
#pragma once

#include <memory>
#include <string>

#include "app/ui/base/BWViewController.h"
#include "platform/ui/controls/Control.h"
#include "platform/ui/text/Label.h"
#include "platform/ui/view/Controller.h"

class BWDisclaimerController : public BWViewController {
 public:
  static constexpr const char* kSceneId = "disclaimerController";
  static constexpr const char* kAcceptKey = "accept_disclaimer";

  BWDisclaimerController();
  const char* className() const override { return "BWDisclaimerController"; }

  // Whether a user of the language who stored the value must still accept (Chinese users never
  // see it; 1 or more is accepted).
  static bool needsDisclaimer(const std::string& language, std::int64_t accepted);
  // Registers the scene and its transition "start_main" to the main screen.
  static void registerScene();

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;

  void agreeValueChanged();
  void startApp();
  // Leaves only the top screen on the navigation stack.
  void popSelf();

 private:
  void allowPanelGestures();
  // Lays the title, body, agree toggle and start button out for the view's size.
  void layoutScreen();

  std::shared_ptr<platform::ui::Label> mLblTitle, mLblBodyText;
  std::shared_ptr<platform::ui::Button> mBtnAgree, mBtnStart;
};
