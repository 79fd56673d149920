// A screen that can start playing as soon as it is shown (the music list, the music player):
// whoever opens it says beforehand whether it should.
#pragma once

class BWAutoPlaying {
 public:
  virtual ~BWAutoPlaying() = default;
  // YES starts playing when the screen is shown.
  virtual void setAutoPlay(bool autoPlay) = 0;
};
