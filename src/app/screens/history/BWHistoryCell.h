// The rows of the transfer history. BWHistoryCell shows one record: its thumbnail, name, size
// (or error text, or a contact's number) and the peer, in a bubble beside an avatar, and offers
// the record's commands (erase, view, import) on a panel that pops up over the whole window at
// the row's button. BWHistorySendCell is a sent record's row (this device's avatar, "send_to"
// and the receiver), BWHistoryReceiveCell a received one's (the sender's avatar, "recv_from"
// and the sender); both are built by their interface files of the same names.
//
// The panel lies on the window: a full-window button takes every touch outside it (so the list
// can be neither scrolled nor tapped while it shows) and closes it without a command; a
// command's button closes it and, once the closing animation has ended, hands the command to
// the delegate. The command acts on the record the panel was opened for, even when the row's
// cell has meanwhile been given another row.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/library/BWShareRecord.h"
#include "app/screens/history/BWHistoryCellDelegate.h"
#include "platform/ui/controls/Control.h"
#include "platform/ui/text/Label.h"
#include "platform/ui/view/ImageView.h"
#include "platform/ui/view/TableView.h"

class BWHistoryCell : public platform::ui::TableViewCell {
 public:
  // The tags of the panel's buttons; the full-window button around the panel has tag 0.
  enum : int { kCommandNone = 0, kCommandErase = 1, kCommandView = 2, kCommandImport = 3 };
  struct Command {
    int tag;
    std::string icon;      // image name
    std::string titleKey;  // localized title
    bool operator==(const Command&) const = default;
  };

  static constexpr double kCommandHeight = 30;
  static constexpr double kCommandWidth = 120;
  static constexpr double kPanelWidth = 127;
  // The room the panel's frame takes beyond its commands: the arrow and the border.
  static constexpr double kPanelArrow = 9.5;
  static constexpr double kPanelMargin = 18;
  static constexpr double kOpenSeconds = 0.3;

  explicit BWHistoryCell(std::string reuseIdentifier);
  const char* className() const override { return "BWHistoryCell"; }

  // The row's own look; subclasses add theirs. Called once the interface file has built the
  // row (awakeFromNib).
  virtual void setupUi();
  void awakeFromNib() override;

  // Fills the row from the record; subclasses add the peer line and the avatar.
  virtual void setShareRecord(const BWShareRecordPtr& record);
  const BWShareRecordPtr& shareRecord() const { return mShareRecord; }

  // The commands the panel offers for the record, top to bottom.
  static std::vector<Command> commandsForRecord(const BWShareRecord& record);

  // Opens the command panel at the anchor (the row's button; none: the window's top left
  // corner). Nothing happens while a panel of this row is open, or when the row is in no
  // window or shows no record.
  void showEditCommand(platform::ui::View* anchor);
  // A button of the open panel, or the full-window button, was pressed: the panel closes and,
  // after the close, the command of the button's tag reaches the delegate.
  void action(platform::ui::Control& button);

  // The open panel (null while closed): the full-window button, the panel's background, and
  // whether it opened below its anchor.
  std::shared_ptr<platform::ui::Button> panelButton() const { return mBgButton; }
  std::shared_ptr<platform::ui::ImageView> panelBackground() const { return mBgImageView; }
  bool panelOpensBelow() const { return mOpensBelow; }
  // The record the open panel (or the one closing now) was opened for.
  const BWShareRecordPtr& panelRecord() const { return mPanelRecord; }

  std::weak_ptr<BWHistoryCellDelegate> delegate;
  // YES while the command panel is open.
  bool bEdit = false;

  // Outlets, wired by the interface file.
  std::weak_ptr<platform::ui::ImageView> imgAvatar;
  std::weak_ptr<platform::ui::View> pannel;
  std::weak_ptr<platform::ui::ImageView> pannelBackground;
  std::weak_ptr<platform::ui::ImageView> imgThumbnail;
  std::weak_ptr<platform::ui::Label> lblTitle;
  std::weak_ptr<platform::ui::Label> lblStatus;
  std::weak_ptr<platform::ui::Label> lblUser;
  std::weak_ptr<platform::ui::Button> actionButton;

  // Rows show no selection and no separator: the bubble is the row.
  void draw(platform::ui::Painter& painter, const platform::ui::Rect& bounds) override;

 protected:
  // The bubble's side: a sent record's bubble leans to the right, towards this device's avatar.
  virtual bool bubbleOnRight() const = 0;
  void layoutSubviews() override;

 private:

  BWShareRecordPtr mShareRecord;
  BWShareRecordPtr mPanelRecord;
  std::shared_ptr<platform::ui::Button> mBgButton;
  std::shared_ptr<platform::ui::ImageView> mBgImageView;
  std::function<void(int tag)> mCloseBlock;
  bool mOpensBelow = true;
};

class BWHistorySendCell : public BWHistoryCell {
 public:
  static constexpr const char* kIdentifier = "BWHistorySendCell";
  BWHistorySendCell() : BWHistoryCell(kIdentifier) {}
  const char* className() const override { return "BWHistorySendCell"; }
  void setupUi() override;
  void setShareRecord(const BWShareRecordPtr& record) override;

 protected:
  bool bubbleOnRight() const override { return true; }
};

class BWHistoryReceiveCell : public BWHistoryCell {
 public:
  static constexpr const char* kIdentifier = "BWHistoryReceiveCell";
  BWHistoryReceiveCell() : BWHistoryCell(kIdentifier) {}
  const char* className() const override { return "BWHistoryReceiveCell"; }
  void setupUi() override;
  void setShareRecord(const BWShareRecordPtr& record) override;

 protected:
  bool bubbleOnRight() const override { return false; }
};

// The picture of a named image given in the phone's form, with or without ".png".
std::shared_ptr<platform::ui::UiImage> BWHistoryImageNamed(const std::string& name);
