// A screen that plays a play list it is given before it appears (the music player screen of
// "preview_music" and of the transfer screens).
#pragma once

#include "app/media/BWMusicPlayList.h"

class BWMusicPlayListTaking {
 public:
  virtual ~BWMusicPlayListTaking() = default;
  virtual void setMusicPlayList(const BWMusicPlayListPtr& list) = 0;
};
