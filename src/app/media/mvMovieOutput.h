// Where a movie played outside the application's screens goes (the command line's `play`):
// the pictures to an OpenGL view of their own (a window on a display, offscreen without one),
// the sound to the shared audio output.
#pragma once

#include <memory>
#include <string>

#include "platform/media/mvMovieDecoder.h"

class mvMovieGLView;

class mvMovieOutput {
 public:
  mvMovieOutput();
  ~mvMovieOutput();
  mvMovieOutput(const mvMovieOutput&) = delete;
  mvMovieOutput& operator=(const mvMovieOutput&) = delete;

  // Opens the shared audio output; when no real device opens (and no driver was chosen), the
  // dummy driver, so that the player's clock still runs at an output's pace.
  static void activateAudio();

  // Readies the pictures' output ahead of the view while the file opens, for a file whose
  // name says it is a video: the view is then made at once and the sound does not wait for
  // it. Nothing for other files (a song never loads the GL driver). Main thread.
  void prepareFor(const std::string& path);
  // Makes the view for the decoder's pictures, the upright picture fitted into 1280x720. False
  // when no view can be made: the decoder then delivers RGB pictures and no snapshot is taken.
  bool open(const std::shared_ptr<mvMovieDecoder>& decoder);
  void render(const std::shared_ptr<mvVideoFrame>& frame);
  // Writes the picture shown last as a new PNG file (an existing file is never replaced).
  // False without a view or when the file cannot be written.
  bool snapshotPng(const std::string& file) const;
  void close();

 private:
  std::unique_ptr<mvMovieGLView> mView;
  std::shared_ptr<void> mPrepared;
};
