// Uploading of decoded pictures to textures for the picture view: planar YUV 4:2:0 as three
// single-channel textures converted to RGB by the fragment shader, or packed RGB as one
// texture.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/media/mvMovieFrames.h"

// A texture's size as last specified: a picture of the same size replaces its pixels in place
// rather than making the texture anew.
struct mvTextureSize {
  unsigned width = 0;
  unsigned height = 0;
};

class mvMovieGLRenderer {
 public:
  virtual ~mvMovieGLRenderer() = default;
  // A picture was uploaded.
  virtual bool isValid() const = 0;
  virtual const char* fragmentShader() const = 0;
  virtual void resolveUniforms(uint32_t program) = 0;
  // Uploads the picture; a frame of the other format is ignored.
  virtual void setFrame(const mvVideoFrame& frame) = 0;
  // Binds the textures; false when nothing was uploaded yet.
  virtual bool prepareRender() = 0;
};

class mvMovieGLRenderer_RGB : public mvMovieGLRenderer {
 public:
  ~mvMovieGLRenderer_RGB() override;
  bool isValid() const override { return mTexture != 0; }
  const char* fragmentShader() const override;
  void resolveUniforms(uint32_t program) override;
  void setFrame(const mvVideoFrame& frame) override;
  bool prepareRender() override;

 private:
  uint32_t mTexture = 0;
  mvTextureSize mSize;
  int mUniformSampler = -1;
};

class mvMovieGLRenderer_YUV : public mvMovieGLRenderer {
 public:
  ~mvMovieGLRenderer_YUV() override;
  bool isValid() const override { return mTextures[0] != 0; }
  const char* fragmentShader() const override;
  void resolveUniforms(uint32_t program) override;
  void setFrame(const mvVideoFrame& frame) override;
  bool prepareRender() override;

 private:
  uint32_t mTextures[3] = {0, 0, 0};
  mvTextureSize mSizes[3];
  int mUniformSamplers[3] = {-1, -1, -1};
  int mUniformRange = -1;
  bool mFullRange = false;
};
