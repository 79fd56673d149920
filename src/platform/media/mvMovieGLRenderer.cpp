/*
 * Uploads decoded pictures into GLES textures and supplies the fragment shader that draws them,
 * one renderer for packed RGB and one for planar YUV. The view links the shader, has the uniforms
 * resolved once, then for each new picture calls setFrame and, with the program in use,
 * prepareRender just before drawing. setFrame fills the textures and prepareRender binds them to
 * units and sets the uniforms, so the last picture can be redrawn without another upload. Each GL
 * call here, the destructors' included, needs the view's context to be current.
 */
#include "platform/media/mvMovieGLRenderer.h"

#include <GLES2/gl2.h>

#include "platform/dynload/GlesLibrary.h"

namespace dynload = platform::dynload;

namespace {

// Binds to whichever texture unit happens to be active, which is why prepareRender binds
// everything again before drawing. The caller must have checked that `pixels` holds width x height
// texels, since GL reads that many without knowing the buffer's size.
void specifyTexture(GLuint texture, mvTextureSize& size, GLenum format, unsigned width,
                    unsigned height, const uint8_t* pixels) {
  dynload::gles().glBindTexture(GL_TEXTURE_2D, texture);
  if (size.width == width && size.height == height) {
    // The next picture of a video: its pixels into the texture made for the first.
    dynload::gles().glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(width),
                                    static_cast<GLsizei>(height), format, GL_UNSIGNED_BYTE, pixels);
    return;
  }
  dynload::gles().glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format),
                               static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0, format,
                               GL_UNSIGNED_BYTE, pixels);
  size = {width, height};
  // GLES 2 samples a texture of non-power-of-two size as black unless it clamps at the edges and
  // uses a filter without mipmaps; the default minifying filter wants mipmaps. The settings belong
  // to the texture object, so the in-place path above need not repeat them.
  dynload::gles().glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  dynload::gles().glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  dynload::gles().glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  dynload::gles().glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

}  // namespace

mvMovieGLRenderer_RGB::~mvMovieGLRenderer_RGB() {
  if (mTexture) dynload::gles().glDeleteTextures(1, &mTexture);
}

const char* mvMovieGLRenderer_RGB::fragmentShader() const {
  return "varying highp vec2 v_texcoord;\n"
         "uniform sampler2D s_texture;\n"
         "void main() {\n"
         "  gl_FragColor = texture2D(s_texture, v_texcoord);\n"
         "}\n";
}

void mvMovieGLRenderer_RGB::resolveUniforms(uint32_t program) {
  mUniformSampler = dynload::gles().glGetUniformLocation(program, "s_texture");
}

void mvMovieGLRenderer_RGB::setFrame(const mvVideoFrame& frame) {
  if (frame.format() != mvVideoFrameFormat::RGB) return;
  const auto& rgb = static_cast<const mvVideoFrameRGB&>(frame);
  // Rows are uploaded as they lie: a line size wider than the picture would shear it.
  if (rgb.width == 0 || rgb.height == 0 || rgb.linesize != rgb.width * 3 ||
      rgb.rgb.size() < static_cast<size_t>(rgb.linesize) * rgb.height) {
    return;
  }
  // Rows are packed, while GL expects them to start at multiples of 4 bytes by default: at width 5
  // a row is 15 bytes and GL would step 16.
  dynload::gles().glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (!mTexture) dynload::gles().glGenTextures(1, &mTexture);
  specifyTexture(mTexture, mSize, GL_RGB, rgb.width, rgb.height, rgb.rgb.data());
}

bool mvMovieGLRenderer_RGB::prepareRender() {
  if (!mTexture) return false;
  dynload::gles().glActiveTexture(GL_TEXTURE0);
  dynload::gles().glBindTexture(GL_TEXTURE_2D, mTexture);
  dynload::gles().glUniform1i(mUniformSampler, 0);
  return true;
}

mvMovieGLRenderer_YUV::~mvMovieGLRenderer_YUV() {
  // The three names are generated in one call, so the first stands for all.
  if (mTextures[0]) dynload::gles().glDeleteTextures(3, mTextures);
}

const char* mvMovieGLRenderer_YUV::fragmentShader() const {
  // Luma is shifted and scaled by u_range.x and u_range.y, chroma is centred on 0 and scaled by
  // u_range.z, then the BT.601 weights give RGB. Full red has y 0.299 and v 0.5, so r = 0.299 +
  // 1.402 * 0.5 = 1.
  return "varying highp vec2 v_texcoord;\n"
         "uniform sampler2D s_texture_y;\n"
         "uniform sampler2D s_texture_u;\n"
         "uniform sampler2D s_texture_v;\n"
         "uniform highp vec3 u_range;\n"
         "void main() {\n"
         "  highp float y = (texture2D(s_texture_y, v_texcoord).r - u_range.x) * u_range.y;\n"
         "  highp float u = (texture2D(s_texture_u, v_texcoord).r - 0.5) * u_range.z;\n"
         "  highp float v = (texture2D(s_texture_v, v_texcoord).r - 0.5) * u_range.z;\n"
         "  highp float r = y + 1.402 * v;\n"
         "  highp float g = y - 0.344 * u - 0.714 * v;\n"
         "  highp float b = y + 1.772 * u;\n"
         "  gl_FragColor = vec4(r, g, b, 1.0);\n"
         "}\n";
}

void mvMovieGLRenderer_YUV::resolveUniforms(uint32_t program) {
  mUniformSamplers[0] = dynload::gles().glGetUniformLocation(program, "s_texture_y");
  mUniformSamplers[1] = dynload::gles().glGetUniformLocation(program, "s_texture_u");
  mUniformSamplers[2] = dynload::gles().glGetUniformLocation(program, "s_texture_v");
  mUniformRange = dynload::gles().glGetUniformLocation(program, "u_range");
}

void mvMovieGLRenderer_YUV::setFrame(const mvVideoFrame& frame) {
  if (frame.format() != mvVideoFrameFormat::YUV) return;
  const auto& yuv = static_cast<const mvVideoFrameYUV&>(frame);
  const unsigned width = yuv.width;
  const unsigned height = yuv.height;
  const size_t chroma = static_cast<size_t>(width / 2) * (height / 2);
  // Below 2 pixels a side the halved chroma planes would be empty. A rejected picture leaves the
  // textures as they were, so the previous one stays on screen.
  if (width < 2 || height < 2 || yuv.luma.size() < static_cast<size_t>(width) * height ||
      yuv.chromaB.size() < chroma || yuv.chromaR.size() < chroma) {
    return;
  }
  dynload::gles().glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (!mTextures[0]) dynload::gles().glGenTextures(3, mTextures);
  specifyTexture(mTextures[0], mSizes[0], GL_LUMINANCE, width, height, yuv.luma.data());
  specifyTexture(mTextures[1], mSizes[1], GL_LUMINANCE, width / 2, height / 2, yuv.chromaB.data());
  specifyTexture(mTextures[2], mSizes[2], GL_LUMINANCE, width / 2, height / 2, yuv.chromaR.data());
  // Kept until prepareRender, because glUniform acts on the program in use and none need be in use
  // here.
  mFullRange = yuv.fullRange;
}

bool mvMovieGLRenderer_YUV::prepareRender() {
  if (!mTextures[0]) return false;
  for (int i = 0; i < 3; ++i) {
    dynload::gles().glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + i));
    dynload::gles().glBindTexture(GL_TEXTURE_2D, mTextures[i]);
    dynload::gles().glUniform1i(mUniformSamplers[i], i);
  }
  // Video-range samples are stretched to full range before the conversion.
  if (mFullRange) {
    dynload::gles().glUniform3f(mUniformRange, 0.0f, 1.0f, 1.0f);
  } else {
    // Luma 16 maps to 0 and 235 to (235 - 16) / 219 = 1; the 224 steps of chroma from 16 to 240
    // are widened to a span of 1.
    dynload::gles().glUniform3f(mUniformRange, 16.0f / 255.0f, 255.0f / 219.0f, 255.0f / 224.0f);
  }
  return true;
}
