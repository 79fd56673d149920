// The receiver's accept prompt: the sender's avatar, the question with its name, and the
// accept and reject buttons. It holds the asking user itself, so an answer always reaches the
// user it was asked about.
#pragma once

#include <memory>

#include "app/foundation/database/BWUserInfo.h"
#include "platform/ui/controls/Control.h"
#include "platform/ui/text/Label.h"
#include "platform/ui/view/ImageView.h"

class BWAcceptUserViewDelegate {
 public:
  virtual ~BWAcceptUserViewDelegate() = default;
  virtual void onAccept(const BWUserInfoPtr& user) = 0;
  virtual void onRefuse(const BWUserInfoPtr& user) = 0;
};

class BWAcceptUserView : public platform::ui::View {
 public:
  // Made by the interface file "BWAcceptUserView".
  BWAcceptUserView();
  const char* className() const override { return "BWAcceptUserView"; }

  std::weak_ptr<BWAcceptUserViewDelegate> delegate;
  const BWUserInfoPtr& requestUser() const { return mRequestUser; }
  void setRequestUser(const BWUserInfoPtr& user);
  void accept();
  void refuse();

  void layoutSubviews() override;

  std::shared_ptr<platform::ui::ImageView> imgBackground, imgAvatar;
  std::shared_ptr<platform::ui::Label> lblInformation;
  std::shared_ptr<platform::ui::Button> btnYes, btnNo;

 private:
  BWUserInfoPtr mRequestUser;
};

void BWRegisterAcceptUserViewNib();
