// A two-question survey answered with switches: whether a password for receiving is wanted,
// and whether received items should be imported. Submitting reports both answers as usage
// events, closes the screen and thanks the user.
#pragma once

#include <memory>

#include "app/ui/base/BWViewController.h"
#include "platform/ui/controls/Control.h"
#include "platform/ui/text/Label.h"

class BWVoteViewController : public BWViewController {
 public:
  static constexpr const char* kSceneId = "voteController";

  BWVoteViewController();
  const char* className() const override { return "BWVoteViewController"; }
  static void registerScene();

  void loadView() override;
  void viewDidLoad() override;

  // An answer in words under its question.
  void setPasswordValue(bool value);
  void setImportValue(bool value);

  void onSwitchPasswordChanged();
  void onSwitchImportChanged();
  void clickCommit();
  void clickBack();

  std::shared_ptr<platform::ui::Switch> switchPassword, switchImport;
  std::shared_ptr<platform::ui::Label> lblSwtichPasswordValue, lblSwitchImportValue;
  std::shared_ptr<platform::ui::Button> btnCommit;

 private:
  void layoutScreen();
  std::shared_ptr<platform::ui::View> mBanner;
  std::shared_ptr<platform::ui::Button> mBtnBack;
  std::shared_ptr<platform::ui::Label> mLblTitle, mLblPassword, mLblImport;
};
