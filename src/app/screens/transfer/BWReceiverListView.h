// The list of every receiver, opened from the radar's see-more slot: a rounded panel with a
// header (title and close button) over a table of receivers in arrival order, each device
// once. A tap on a row chooses the receiver. A receiver whose id another address announces too
// says so under its name (it is reached at its own address all the same).
#pragma once

#include <memory>

#include "app/screens/transfer/BWReceiverListViewDelegate.h"
#include "app/screens/transfer/BWReceiverSet.h"
#include "platform/ui/controls/Control.h"
#include "platform/ui/text/Label.h"
#include "platform/ui/view/ImageView.h"
#include "platform/ui/view/TableView.h"

class BWReceiverListHeader : public platform::ui::View {
 public:
  BWReceiverListHeader();
  const char* className() const override { return "BWReceiverListHeader"; }
  std::function<void()> onClose;
  void clickClose() {
    if (onClose) onClose();
  }
  void layoutSubviews() override;
  void draw(platform::ui::Painter& painter, const platform::ui::Rect& bounds) override;

  std::shared_ptr<platform::ui::Label> lblTitle;
  std::shared_ptr<platform::ui::Button> btnClose;
};

class BWReceiverListCell : public platform::ui::TableViewCell {
 public:
  static constexpr const char* kReuseId = "BWReceiverListCell";
  BWReceiverListCell();
  const char* className() const override { return "BWReceiverListCell"; }
  const BWUserInfoPtr& userInfo() const { return mUserInfo; }
  void setUserInfo(const BWUserInfoPtr& user);
  void layoutSubviews() override;

  std::shared_ptr<platform::ui::ImageView> imgAvatar, imgDevice;
  std::shared_ptr<platform::ui::Label> lblUsername;
  // Under the name, only while the device's id is also announced from another address.
  std::shared_ptr<platform::ui::Label> lblConflict;

 private:
  BWUserInfoPtr mUserInfo;
};

class BWReceiverListView : public platform::ui::View,
                           public platform::ui::TableViewDataSource,
                           public platform::ui::TableViewDelegate {
 public:
  // Made by the interface file "BWReceiverListView".
  static std::shared_ptr<BWReceiverListView> make();
  BWReceiverListView();
  const char* className() const override { return "BWReceiverListView"; }

  std::weak_ptr<BWReceiverListViewDelegate> delegate;

  void addReceiver(const BWUserInfoPtr& user);
  void removeReceiver(const BWUserInfoPtr& user);
  void removeAll();
  const std::vector<BWUserInfoPtr>& displayUsers() const { return mDisplayUsers; }
  void receiverListHeaderClosed();

  int tableViewNumberOfRowsInSection(platform::ui::TableView&, int section) override;
  std::shared_ptr<platform::ui::TableViewCell> tableViewCellForRowAtIndexPath(
      platform::ui::TableView&, platform::ui::IndexPath ip) override;
  void tableViewDidSelectRowAtIndexPath(platform::ui::TableView&,
                                        platform::ui::IndexPath ip) override;

  void layoutSubviews() override;

  std::shared_ptr<platform::ui::View> pannel;
  std::shared_ptr<BWReceiverListHeader> header;
  std::shared_ptr<platform::ui::TableView> tableView;

 private:
  void setupUi();
  void refresh();

  BWReceiverSet mUsers;
  std::vector<BWUserInfoPtr> mDisplayUsers;
};

// Registers "BWReceiverListView", "BWReceiverListHeader" and "BWReceiverListCell".
void BWRegisterReceiverListViewNibs();
