// The main screen's header: the home cover behind, this device's avatar (a button that opens
// the settings), its name, what it has shared so far, and the invitation button. It shows
// what updateInfo last read; the main screen refreshes it each time it comes back.
#pragma once

#include <functional>
#include <memory>

#include "platform/ui/controls/Control.h"
#include "platform/ui/text/Label.h"
#include "platform/ui/view/ImageView.h"

class BWUserInfoView : public platform::ui::View {
 public:
  static constexpr const char* kNibName = "BWUserInfoView";
  using View::View;
  const char* className() const override { return "BWUserInfoView"; }

  // The invitation button's look: "bg_button_seq" stretched by caps of 4, its title
  // "title_invite" shrinking to fit one line.
  void awakeFromNib() override;
  // Name, avatar, and the totals line from the local user and the transfer counters.
  void updateInfo();
  std::shared_ptr<platform::ui::UiImage> backgroundImage() const;
  void setBackgroundImage(std::shared_ptr<platform::ui::UiImage> image);

  void clickAvatar();
  void clickInvite();
  void setClickAvatarBlock(std::function<void()> block) { mClickAvatar = std::move(block); }
  void setClickInviteBlock(std::function<void()> block) { mClickInvite = std::move(block); }

  std::weak_ptr<platform::ui::ImageView> imgBackground;
  std::weak_ptr<platform::ui::Label> lblUserName, lblTransInfo;
  std::weak_ptr<platform::ui::Button> btnAvatar, btnInvite;

 private:
  std::function<void()> mClickAvatar, mClickInvite;
};

// The totals line: the localized "system_information_menu" with the size text of the bytes
// sent and received and the number of files sent and received.
std::string BWTransferTotalsText();

// Registers "BWUserInfoView" (a phone's 320 x 170 header) and "BWUserInfoView_ipad".
void BWRegisterUserInfoViewNibs();
