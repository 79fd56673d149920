// The rows of file lists (the file picker page and the received-files browser): a file row
// (type icon or thumbnail, name, size, and a pick mark asked of its delegate, or a remove
// control instead) and a folder row (folder picture, name). Loaded from the interface files
// "BWPickFileCell" and "BWPickFolderCell", reused under the same identifiers.
#pragma once

#include <memory>
#include <string>

#include "app/content/BWContentContainer.h"
#include "app/content/BWFileItem.h"
#include "platform/ui/controls/Control.h"
#include "platform/ui/controls/Gesture.h"
#include "platform/ui/view/ImageView.h"
#include "platform/ui/view/TableView.h"

class BWPickFileCellDelegate {
 public:
  virtual ~BWPickFileCellDelegate() = default;
  // Whether the file at the stored path is picked.
  virtual bool isSelected(const std::string& path) = 0;
};

class BWPickFileCell : public platform::ui::TableViewCell {
 public:
  static constexpr const char* kNibName = "BWPickFileCell";
  static constexpr const char* kReuseId = "BWPickFileCell";
  static constexpr double kRowHeight = 56;

  BWPickFileCell() : TableViewCell(kReuseId) {}
  const char* className() const override { return "BWPickFileCell"; }

  const BWFileItemPtr& item() const { return mItem; }
  void setItem(const BWFileItemPtr& item);
  std::weak_ptr<BWPickFileCellDelegate> delegate;
  bool canRemoved() const { return mCanRemoved; }
  // YES hides the pick mark (a browser puts its remove control there).
  void setCanRemoved(bool canRemoved);
  // Nothing here: a user of the cell adds its own recogniser for long presses.
  void longPressView(platform::ui::GestureRecognizer&) {}
  std::shared_ptr<platform::ui::LongPressGestureRecognizer> longPressGesture() const {
    return mLongPress;
  }

  void setupUi();
  void awakeFromNib() override;
  void layoutSubviews() override;

  std::weak_ptr<platform::ui::Button> btnRadio;
  std::weak_ptr<platform::ui::ImageView> imgCover;
  std::weak_ptr<platform::ui::Label> lblTitle, lblArtist;

 private:
  BWFileItemPtr mItem;
  bool mCanRemoved = false;
  std::shared_ptr<platform::ui::LongPressGestureRecognizer> mLongPress;
};

class BWPickFolderCell : public platform::ui::TableViewCell {
 public:
  static constexpr const char* kNibName = "BWPickFolderCell";
  static constexpr const char* kReuseId = "BWPickFolderCell";

  BWPickFolderCell() : TableViewCell(kReuseId) {}
  const char* className() const override { return "BWPickFolderCell"; }

  const BWFolderPtr& item() const { return mItem; }
  void setItem(const BWFolderPtr& folder);

  void setupUi();
  void awakeFromNib() override;
  void layoutSubviews() override;

  std::weak_ptr<platform::ui::Label> lblTitle;
  std::weak_ptr<platform::ui::ImageView> imgThumbnail;

 private:
  BWFolderPtr mItem;
};

void BWRegisterPickFileCellNibs();
