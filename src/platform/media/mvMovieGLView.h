// The picture view of the video player: decoded pictures drawn with OpenGL ES 2.0 into an
// SDL2 window (the offscreen driver when there is no display), scaled by the content mode
// and turned upright by the video stream's display rotation. What was drawn can be read
// back as an image.
//
// Main thread only; the view's GL context is made current at every draw.
#pragma once

#include <array>
#include <memory>
#include <optional>

#include "platform/image/Image.h"
#include "platform/media/mvMovieDecoder.h"
#include "platform/media/mvMovieGLRenderer.h"

struct SDL_Window;

enum class mvContentMode { AspectFit, AspectFill };

class mvMovieGLView {
 public:
  // A view of width x height pixels for the decoder's pictures; it asks the decoder for
  // YUV pictures and falls back to RGB. None when the window, the context, the frame buffer
  // or the shaders cannot be made. `visible`: a window on the display rather than hidden.
  static std::unique_ptr<mvMovieGLView> initWithFrameDecoder(
      int width, int height, std::shared_ptr<mvMovieDecoder> decoder, bool visible = false);
  // Readies, ahead of the first view, what every view of the process needs: the video
  // subsystem and the GL driver (its first context is what costs, a tenth of a second and
  // more with a software renderer), held for as long as the result lives. A view made
  // meanwhile starts at once. Null when nothing could be readied (a view then pays as usual).
  static std::shared_ptr<void> prepare();
  ~mvMovieGLView();
  mvMovieGLView(const mvMovieGLView&) = delete;
  mvMovieGLView& operator=(const mvMovieGLView&) = delete;

  // Draws the frame (uploading it first), or again the last uploaded picture when none, and
  // shows it in the window when the window is on the display.
  void render(const std::shared_ptr<mvVideoFrame>& frame);
  void setContentMode(mvContentMode mode);
  mvContentMode contentMode() const { return mContentMode; }
  // Reads the drawable's size again (after a resize) and redraws.
  void layoutSubviews();

  int backingWidth() const { return mBackingWidth; }
  int backingHeight() const { return mBackingHeight; }
  const std::array<float, 8>& vertices() const { return mVertices; }
  bool usesYUV() const { return mYUV; }
  // The last uploaded picture as drawn, first row at the top.
  std::optional<platform::Image> snapshot();

  // The corners (bottom-left, bottom-right, top-left, top-right as x, y pairs in -1..1) of a
  // picture of width x height, turned by `rotation` degrees clockwise, in a backing of
  // backingWidth x backingHeight. A picture or backing without size fills the view.
  static std::array<float, 8> cornersFor(unsigned width, unsigned height, int backingWidth,
                                         int backingHeight, mvContentMode mode, int rotation);
  // The texture coordinates of those corners for the rotation.
  static std::array<float, 8> texCoordsFor(int rotation);

  mvMovieGLView() = default;

 private:
  bool setUp(int width, int height, bool visible);
  bool loadShaders();
  void updateVertices();
  void makeCurrent() const;
  // Draws into the frame buffer without showing it.
  void draw(const std::shared_ptr<mvVideoFrame>& frame);

  std::shared_ptr<mvMovieDecoder> mDecoder;
  std::unique_ptr<mvMovieGLRenderer> mRenderer;
  SDL_Window* mWindow = nullptr;
  void* mContext = nullptr;
  bool mVideoStarted = false;
  bool mVisible = false;
  bool mYUV = false;
  uint32_t mProgram = 0;
  int mUniformMatrix = -1;
  int mBackingWidth = 0;
  int mBackingHeight = 0;
  int mRotation = 0;
  mvContentMode mContentMode = mvContentMode::AspectFit;
  std::array<float, 8> mVertices{-1, -1, 1, -1, -1, 1, 1, 1};
  std::array<float, 8> mTexCoords{0, 1, 1, 1, 0, 0, 1, 0};
};
