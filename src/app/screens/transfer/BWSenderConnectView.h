// The connect banner of the scan screen: what happens to the connection with the chosen
// receiver ("connecting_to" with a turning indicator, "berejected_by", "disconnected_by").
#pragma once

#include <memory>

#include "app/foundation/database/BWUserInfo.h"
#include "platform/ui/text/Label.h"
#include "platform/ui/view/ImageView.h"

class BWSenderConnectView : public platform::ui::View {
 public:
  // Made by the interface files "BWSenderConnect" and "BWSenderConnect_ipad".
  BWSenderConnectView();
  const char* className() const override { return "BWSenderConnectView"; }

  void connecting(const BWUserInfoPtr& user);
  void beRejected(const BWUserInfoPtr& user);
  // The last user's name; without one, the name is left empty.
  void beDisconnected();
  const BWUserInfoPtr& user() const { return mUser; }

  void layoutSubviews() override;

  std::shared_ptr<platform::ui::ActivityIndicator> indicatorView;
  std::shared_ptr<platform::ui::Label> lblInfo;

 private:
  void show(const std::string& key, bool busy);
  BWUserInfoPtr mUser;
};

void BWRegisterSenderConnectViewNibs();
