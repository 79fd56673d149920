// What the album grid takes from the screen that opens it ("receiver_view_album",
// "history_view_album"), before it appears: the photo-library album to show, by name, and
// which kinds of its assets to list.
#pragma once

#include <string>

class BWViewAlbumControllerInput {
 public:
  virtual ~BWViewAlbumControllerInput() = default;
  virtual void setAlbumName(const std::string& name) = 0;
  virtual void setShowImage(bool show) = 0;
  virtual void setShowVideo(bool show) = 0;
};
