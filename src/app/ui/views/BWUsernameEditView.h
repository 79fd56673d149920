// A small panel for entering a new user name: a name field and an apply button. A name that is
// not blank goes to the delegate as typed; storing it (and any further check) is the
// delegate's. Hiding the panel ends editing.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/controls/Control.h"
#include "platform/ui/controls/TextField.h"
#include "platform/ui/view/ImageView.h"

class BWUsernameEditView;

class BWUsernameEditViewDelegate {
 public:
  virtual ~BWUsernameEditViewDelegate() = default;
  virtual void usernameEditSaveName(BWUsernameEditView& editor, const std::string& name) = 0;
};

class BWUsernameEditView : public platform::ui::View {
 public:
  static constexpr const char* kNibName = "BWUsernameEditView";
  // Built in code: its own background, field and button.
  static std::shared_ptr<BWUsernameEditView> make(platform::ui::Rect frame);
  using View::View;
  const char* className() const override { return "BWUsernameEditView"; }

  void awakeFromNib() override {
    View::awakeFromNib();
    setupUi();
  }
  void setupUi();
  void clickSave();
  void setHidden(bool hidden) override;

  std::weak_ptr<BWUsernameEditViewDelegate> delegate;
  std::weak_ptr<platform::ui::ImageView> imgBackground;
  std::weak_ptr<platform::ui::TextField> txtUsername;
  std::weak_ptr<platform::ui::Button> btnApply;
};

void BWRegisterUsernameEditViewNib();
