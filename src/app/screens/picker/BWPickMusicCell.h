// A row of a music table: the song's cover, title and artist, its tick (the row's selection)
// or, in the music list's single-selection table, a remove button on local songs, and a
// playing mark while the shared player plays the song. Pressing and holding the row asks for
// the preview once per press. Loaded from the interface file "BWPickMusicCell".
#pragma once

#include <memory>

#include "app/content/BWMediaItem.h"
#include "platform/ui/controls/Control.h"
#include "platform/ui/controls/Gesture.h"
#include "platform/ui/view/ImageView.h"
#include "platform/ui/view/TableView.h"

class BWPickMusicCell;

class BWPickMusicCellDelegate {
 public:
  virtual ~BWPickMusicCellDelegate() = default;
  // The remove button, after the user confirmed.
  virtual void pickMusicCellButtonClicked(BWPickMusicCell& cell) = 0;
  virtual void pickMusicCellLongPressed(BWPickMusicCell& cell) = 0;
};

class BWPickMusicCell : public platform::ui::TableViewCell {
 public:
  static constexpr const char* kNibName = "BWPickMusicCell";
  static constexpr const char* kReuseId = "BWPickMusicCell";

  BWPickMusicCell() : TableViewCell(kReuseId) {}
  const char* className() const override { return "BWPickMusicCell"; }

  std::weak_ptr<BWPickMusicCellDelegate> delegate;
  const BWMediaItemPtr& music() const { return mMusic; }
  void setMusic(const BWMediaItemPtr& music);
  bool canRemoved() const { return mCanRemoved; }
  void setCanRemoved(bool canRemoved);
  bool playing() const { return mPlaying; }
  void setPlaying(bool playing);
  void setSelected(bool selected, bool animated) override;
  void clickRemoved();
  void longPressView(platform::ui::GestureRecognizer& recognizer);
  std::shared_ptr<platform::ui::LongPressGestureRecognizer> longPressGesture() const {
    return mLongPress;
  }

  void awakeFromNib() override;
  void layoutSubviews() override;

  std::weak_ptr<platform::ui::ImageView> imgCover, imgPlaying;
  std::weak_ptr<platform::ui::Label> lblTitle, lblArtist;
  std::weak_ptr<platform::ui::Button> btnRadio;

 private:
  BWMediaItemPtr mMusic;
  bool mCanRemoved = false;
  bool mPlaying = false;
  std::shared_ptr<platform::ui::LongPressGestureRecognizer> mLongPress;
};

void BWRegisterPickMusicCellNib();
