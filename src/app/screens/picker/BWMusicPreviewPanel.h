// What a music table needs of the music preview panel (the first view of the interface file
// "MusicPlayerView", "MusicPlayerView_ipad" on a tablet): the panel plays a play list over the
// window and offers a tick for the song it plays, which it passes back to the table
// (BWPickMusicTableView setSelectedFromPreview).
#pragma once

#include <memory>

#include "app/media/BWMusicPlayList.h"
#include "platform/ui/view/View.h"

class BWPickMusicTableView;

class BWMusicPreviewPanel {
 public:
  virtual ~BWMusicPreviewPanel() = default;
  // Set in this order by the table that opens it.
  virtual void setMusicTableView(std::weak_ptr<BWPickMusicTableView> table) = 0;
  virtual void initlize() = 0;
  virtual void setAutoPlay(bool autoPlay) = 0;
  // Starts playing the list's current song.
  virtual void setMusicPlayList(const BWMusicPlayListPtr& list) = 0;
  // The inner view that slides up from below the screen.
  virtual std::shared_ptr<platform::ui::View> playerView() const = 0;
};
