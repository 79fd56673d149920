/*
 * Shows a decoder's pictures in an SDL window through GLES 2, or draws them in a hidden window to
 * be read back as an image. initWithFrameDecoder settles the picture format with the decoder,
 * picks the matching renderer, and setUp then creates window, context and program in that order.
 * render draws and presents; draw alone uploads the picture, if one is given, and paints a
 * textured rectangle over black. The rectangle's corners depend on picture size, drawable size,
 * content mode and rotation, and are recomputed when the mode or the layout changes. The texture
 * coordinates depend on rotation alone and are set once.
 */
#include "platform/media/mvMovieGLView.h"

#include <SDL.h>
#include <GLES2/gl2.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/dynload/GlesLibrary.h"
#include "platform/dynload/SdlLibrary.h"

namespace dynload = platform::dynload;

namespace {

const char* kVertexShader =
    "attribute vec4 position;\n"
    "attribute vec2 texcoord;\n"
    "uniform mat4 modelViewProjectionMatrix;\n"
    "varying vec2 v_texcoord;\n"
    "void main() {\n"
    "  gl_Position = modelViewProjectionMatrix * position;\n"
    "  v_texcoord = texcoord.xy;\n"
    "}\n";

// The orthographic projection of the cube -1..1: the identity with z negated.
const GLfloat kProjection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1};

// Gives 0 on failure, with nothing left to delete; otherwise the caller owns the shader.
GLuint compileShader(GLenum type, const char* source) {
  const GLuint shader = dynload::gles().glCreateShader(type);
  if (shader == 0 || shader == GL_INVALID_ENUM) return 0;
  dynload::gles().glShaderSource(shader, 1, &source, nullptr);
  dynload::gles().glCompileShader(shader);
  GLint status = GL_FALSE;
  dynload::gles().glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
  if (status != GL_TRUE) {
    dynload::gles().glDeleteShader(shader);
    return 0;
  }
  return shader;
}

// Without a display the window lives on the offscreen driver (software rendering).
void chooseVideoDriver() {
  // A driver named in the environment wins. The hint below has to be set before the video
  // subsystem starts, since SDL picks its driver then.
  if (std::getenv("SDL_VIDEODRIVER")) return;
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!x11 || !*x11) && (!wayland || !*wayland))
    dynload::sdl().SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
}

}  // namespace

// Corners of the picture's rectangle in clip space, x then y, ordered bottom left, bottom right,
// top left, top right for a triangle strip; texCoordsFor uses the same order. A 1920 x 1080
// picture in an 800 x 800 drawable has scales 0.417 and 0.741: AspectFit takes the smaller and
// gives w = 1, h = 0.5625, leaving bars; otherwise the larger gives w = 1.78, h = 1, and the sides
// are clipped.
std::array<float, 8> mvMovieGLView::cornersFor(unsigned width, unsigned height, int backingWidth,
                                               int backingHeight, mvContentMode mode,
                                               int rotation) {
  // A quarter turn shows the picture's height across the window, so the proportions are those of
  // the turned picture.
  if (rotation == 90 || rotation == 270) std::swap(width, height);
  // Without a usable size the rectangle fills the drawable, which also avoids dividing by zero.
  if (width == 0 || height == 0 || backingWidth <= 0 || backingHeight <= 0) {
    return {-1, -1, 1, -1, -1, 1, 1, 1};
  }
  const float sW = static_cast<float>(backingWidth) / static_cast<float>(width);
  const float sH = static_cast<float>(backingHeight) / static_cast<float>(height);
  const float s = mode == mvContentMode::AspectFit ? std::min(sW, sH) : std::max(sW, sH);
  const float w = static_cast<float>(width) * s / static_cast<float>(backingWidth);
  const float h = static_cast<float>(height) * s / static_cast<float>(backingHeight);
  return {-w, -h, w, -h, -w, h, w, h};
}

std::array<float, 8> mvMovieGLView::texCoordsFor(int rotation) {
  // The picture's first row is its top (texture row 0); turning clockwise brings its left
  // column to the top (90), its last row to the top (180), its right column to the top (270).
  switch (rotation) {
    case 90: return {1, 1, 1, 0, 0, 1, 0, 0};
    case 180: return {1, 0, 0, 0, 1, 1, 0, 1};
    case 270: return {0, 0, 0, 1, 1, 0, 1, 1};
    default: return {0, 1, 1, 1, 0, 0, 1, 0};
  }
}

// Pays the start-up costs ahead of the first view: the video subsystem, a hidden 1 x 1 window with
// a context, and one shader compilation. SDL counts subsystem starts, so video stays up while the
// caller holds the result. Null comes back only when the subsystem fails to start; a missing
// window or context still gives a holder.
std::shared_ptr<void> mvMovieGLView::prepare() {
  chooseVideoDriver();
  if (dynload::sdl().SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
  struct Ready {
    SDL_Window* window = nullptr;
    void* context = nullptr;
    // Runs for a partly filled holder too: the context goes before its window, and the subsystem
    // start is given back last.
    ~Ready() {
      if (context) dynload::sdl().SDL_GL_DeleteContext(context);
      if (window) dynload::sdl().SDL_DestroyWindow(window);
      dynload::sdl().SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
  };
  auto ready = std::make_shared<Ready>();
  dynload::sdl().SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
  dynload::sdl().SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
  dynload::sdl().SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
  ready->window =
      dynload::sdl().SDL_CreateWindow("Brindlow", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                      1, 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (ready->window) ready->context = dynload::sdl().SDL_GL_CreateContext(ready->window);
  if (ready->context) {
    // The shader compiler is the other first-time cost.
    dynload::sdl().SDL_GL_MakeCurrent(ready->window, ready->context);
    const GLuint shader = compileShader(GL_VERTEX_SHADER, kVertexShader);
    if (shader) dynload::gles().glDeleteShader(shader);
  }
  return ready;
}

std::unique_ptr<mvMovieGLView> mvMovieGLView::initWithFrameDecoder(
    int width, int height, std::shared_ptr<mvMovieDecoder> decoder, bool visible) {
  if (!decoder || width <= 0 || height <= 0) return nullptr;
  auto view = std::make_unique<mvMovieGLView>();
  view->mDecoder = std::move(decoder);
  // Asked before setUp, because the renderer chosen from the answer supplies the fragment shader
  // that setUp links.
  view->mYUV = view->mDecoder->setupVideoFrameFormat(mvVideoFrameFormat::YUV);
  if (view->mYUV) {
    view->mRenderer = std::make_unique<mvMovieGLRenderer_YUV>();
  } else {
    view->mRenderer = std::make_unique<mvMovieGLRenderer_RGB>();
  }
  view->mRotation = view->mDecoder->rotation();
  view->mTexCoords = texCoordsFor(view->mRotation);
  // On failure the view's destructor releases whatever setUp had already made.
  if (!view->setUp(width, height, visible)) return nullptr;
  return view;
}

bool mvMovieGLView::setUp(int width, int height, bool visible) {
  mVisible = visible;
  chooseVideoDriver();
  if (dynload::sdl().SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  mVideoStarted = true;
  // SDL reads these attributes when the window and context are created, so they come before both.
  dynload::sdl().SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
  dynload::sdl().SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
  dynload::sdl().SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
  dynload::sdl().SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  dynload::sdl().SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  dynload::sdl().SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  dynload::sdl().SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  mWindow = dynload::sdl().SDL_CreateWindow(
      "Brindlow", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
      SDL_WINDOW_OPENGL | (visible ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN));
  if (!mWindow) return false;
  mContext = dynload::sdl().SDL_GL_CreateContext(mWindow);
  if (!mContext) return false;
  if (dynload::sdl().SDL_GL_MakeCurrent(mWindow, mContext) != 0) return false;
  // In pixels, which may differ from the requested window size on a scaled display.
  dynload::sdl().SDL_GL_GetDrawableSize(mWindow, &mBackingWidth, &mBackingHeight);
  dynload::gles().glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (dynload::gles().glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
    return false;
  if (dynload::gles().glGetError() != GL_NO_ERROR) return false;
  if (!loadShaders()) return false;
  mVertices = {-1, -1, 1, -1, -1, 1, 1, 1};
  updateVertices();
  return true;
}

bool mvMovieGLView::loadShaders() {
  mProgram = dynload::gles().glCreateProgram();
  const GLuint vertex = compileShader(GL_VERTEX_SHADER, kVertexShader);
  const GLuint fragment = compileShader(GL_FRAGMENT_SHADER, mRenderer->fragmentShader());
  bool ok = vertex != 0 && fragment != 0 && mProgram != 0;
  if (ok) {
    dynload::gles().glAttachShader(mProgram, vertex);
    dynload::gles().glAttachShader(mProgram, fragment);
    // Locations take effect at the next link, so they are bound before it. draw feeds corners to 0
    // and texture coordinates to 1.
    dynload::gles().glBindAttribLocation(mProgram, 0, "position");
    dynload::gles().glBindAttribLocation(mProgram, 1, "texcoord");
    dynload::gles().glLinkProgram(mProgram);
    GLint linked = GL_FALSE;
    dynload::gles().glGetProgramiv(mProgram, GL_LINK_STATUS, &linked);
    ok = linked == GL_TRUE;
  }
  if (ok) {
    dynload::gles().glValidateProgram(mProgram);
    GLint valid = GL_FALSE;
    dynload::gles().glGetProgramiv(mProgram, GL_VALIDATE_STATUS, &valid);
    mUniformMatrix = dynload::gles().glGetUniformLocation(mProgram, "modelViewProjectionMatrix");
    mRenderer->resolveUniforms(mProgram);
    ok = valid == GL_TRUE;
  }
  // A shader attached to a program lives on until the program goes, so both can be released here
  // whether or not linking worked.
  if (vertex) dynload::gles().glDeleteShader(vertex);
  if (fragment) dynload::gles().glDeleteShader(fragment);
  if (!ok && mProgram) {
    dynload::gles().glDeleteProgram(mProgram);
    mProgram = 0;
  }
  return ok;
}

mvMovieGLView::~mvMovieGLView() {
  // The renderer's textures and the program can only be deleted in their own context, and another
  // view may have made its own current since.
  if (mContext && mWindow) dynload::sdl().SDL_GL_MakeCurrent(mWindow, mContext);
  mRenderer.reset();  // its textures go while the context is current
  if (mProgram) dynload::gles().glDeleteProgram(mProgram);
  if (mContext) {
    dynload::sdl().SDL_GL_MakeCurrent(mWindow, nullptr);
    dynload::sdl().SDL_GL_DeleteContext(mContext);
  }
  if (mWindow) dynload::sdl().SDL_DestroyWindow(mWindow);
  if (mVideoStarted) dynload::sdl().SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void mvMovieGLView::makeCurrent() const { dynload::sdl().SDL_GL_MakeCurrent(mWindow, mContext); }

void mvMovieGLView::updateVertices() {
  mVertices = cornersFor(mDecoder->frameWidth(), mDecoder->frameHeight(), mBackingWidth,
                         mBackingHeight, mContentMode, mRotation);
}

void mvMovieGLView::setContentMode(mvContentMode mode) {
  mContentMode = mode;
  updateVertices();
  // Redraws the picture already in the textures, so a paused video follows the new mode at once.
  if (mRenderer->isValid()) render(nullptr);
}

void mvMovieGLView::layoutSubviews() {
  makeCurrent();
  // The size must be fresh before updateVertices, which scales by it, and before render, which
  // sets the viewport from it.
  dynload::sdl().SDL_GL_GetDrawableSize(mWindow, &mBackingWidth, &mBackingHeight);
  updateVertices();
  render(nullptr);
}

void mvMovieGLView::render(const std::shared_ptr<mvVideoFrame>& frame) {
  draw(frame);
  if (mVisible) {
    dynload::sdl().SDL_GL_SwapWindow(mWindow);
  } else {
    // A hidden window has nothing to present; this waits until the drawing is complete.
    dynload::gles().glFinish();
  }
}

void mvMovieGLView::draw(const std::shared_ptr<mvVideoFrame>& frame) {
  makeCurrent();
  dynload::gles().glBindFramebuffer(GL_FRAMEBUFFER, 0);
  dynload::gles().glViewport(0, 0, mBackingWidth, mBackingHeight);
  dynload::gles().glClearColor(0, 0, 0, 1);
  dynload::gles().glClear(GL_COLOR_BUFFER_BIT);
  dynload::gles().glUseProgram(mProgram);
  // Upload comes before prepareRender, which binds the textures to their units. With no frame the
  // last picture is drawn again, and if there was none the window stays black.
  if (frame) mRenderer->setFrame(*frame);
  if (mRenderer->prepareRender()) {
    dynload::gles().glUniformMatrix4fv(mUniformMatrix, 1, GL_FALSE, kProjection);
    // The arrays are read from client memory when glDrawArrays runs, so both members must stay
    // unchanged until then. Two values per corner suffice: GL fills in z = 0 and w = 1.
    dynload::gles().glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, mVertices.data());
    dynload::gles().glEnableVertexAttribArray(0);
    dynload::gles().glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, mTexCoords.data());
    dynload::gles().glEnableVertexAttribArray(1);
    dynload::gles().glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  }
}

std::optional<platform::Image> mvMovieGLView::snapshot() {
  if (mBackingWidth <= 0 || mBackingHeight <= 0) return std::nullopt;
  // Drawn again: what a shown window's frame buffer holds after it was shown is undefined.
  draw(nullptr);
  dynload::gles().glBindFramebuffer(GL_FRAMEBUFFER, 0);
  const size_t row = static_cast<size_t>(mBackingWidth) * 4;
  std::vector<uint8_t> pixels(row * static_cast<size_t>(mBackingHeight));
  dynload::gles().glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // RGBA bytes are the one format that GLES 2 guarantees for reading, hence the fourth byte that
  // the copy below drops.
  dynload::gles().glReadPixels(0, 0, mBackingWidth, mBackingHeight, GL_RGBA, GL_UNSIGNED_BYTE,
                               pixels.data());
  // Also catches an error left by earlier GL calls, as the flag stays set until it is read.
  if (dynload::gles().glGetError() != GL_NO_ERROR) return std::nullopt;
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, mBackingWidth, mBackingHeight);
  if (!pixbuf) return std::nullopt;
  uint8_t* target = gdk_pixbuf_get_pixels(pixbuf);
  // May exceed width x 3, as pixbuf rows can be padded, so rows are stepped by this value.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  // The frame buffer's first row is the bottom of the picture.
  for (int y = 0; y < mBackingHeight; ++y) {
    // With a height of 4, y = 0 takes row 3 and y = 3 takes row 0.
    const uint8_t* source = pixels.data() + row * static_cast<size_t>(mBackingHeight - 1 - y);
    uint8_t* out = target + static_cast<ptrdiff_t>(y) * stride;
    for (int x = 0; x < mBackingWidth; ++x) {
      out[x * 3] = source[x * 4];
      out[x * 3 + 1] = source[x * 4 + 1];
      out[x * 3 + 2] = source[x * 4 + 2];
    }
  }
  return platform::Image::adopt(pixbuf);
}
