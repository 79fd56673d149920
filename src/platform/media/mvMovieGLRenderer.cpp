#include "platform/media/mvMovieGLRenderer.h"

#include <GLES2/gl2.h>

namespace {

void specifyTexture(GLuint texture, GLenum format, unsigned width, unsigned height,
                    const uint8_t* pixels) {
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), static_cast<GLsizei>(width),
               static_cast<GLsizei>(height), 0, format, GL_UNSIGNED_BYTE, pixels);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

}  // namespace

mvMovieGLRenderer_RGB::~mvMovieGLRenderer_RGB() {
  if (mTexture) glDeleteTextures(1, &mTexture);
}

const char* mvMovieGLRenderer_RGB::fragmentShader() const {
  return "varying highp vec2 v_texcoord;\n"
         "uniform sampler2D s_texture;\n"
         "void main() {\n"
         "  gl_FragColor = texture2D(s_texture, v_texcoord);\n"
         "}\n";
}

void mvMovieGLRenderer_RGB::resolveUniforms(uint32_t program) {
  mUniformSampler = glGetUniformLocation(program, "s_texture");
}

void mvMovieGLRenderer_RGB::setFrame(const mvVideoFrame& frame) {
  if (frame.format() != mvVideoFrameFormat::RGB) return;
  const auto& rgb = static_cast<const mvVideoFrameRGB&>(frame);
  // Rows are uploaded as they lie: a line size wider than the picture would shear it.
  if (rgb.width == 0 || rgb.height == 0 || rgb.linesize != rgb.width * 3 ||
      rgb.rgb.size() < static_cast<size_t>(rgb.linesize) * rgb.height) {
    return;
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (!mTexture) glGenTextures(1, &mTexture);
  specifyTexture(mTexture, GL_RGB, rgb.width, rgb.height, rgb.rgb.data());
}

bool mvMovieGLRenderer_RGB::prepareRender() {
  if (!mTexture) return false;
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, mTexture);
  glUniform1i(mUniformSampler, 0);
  return true;
}

mvMovieGLRenderer_YUV::~mvMovieGLRenderer_YUV() {
  if (mTextures[0]) glDeleteTextures(3, mTextures);
}

const char* mvMovieGLRenderer_YUV::fragmentShader() const {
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
  mUniformSamplers[0] = glGetUniformLocation(program, "s_texture_y");
  mUniformSamplers[1] = glGetUniformLocation(program, "s_texture_u");
  mUniformSamplers[2] = glGetUniformLocation(program, "s_texture_v");
  mUniformRange = glGetUniformLocation(program, "u_range");
}

void mvMovieGLRenderer_YUV::setFrame(const mvVideoFrame& frame) {
  if (frame.format() != mvVideoFrameFormat::YUV) return;
  const auto& yuv = static_cast<const mvVideoFrameYUV&>(frame);
  const unsigned width = yuv.width;
  const unsigned height = yuv.height;
  const size_t chroma = static_cast<size_t>(width / 2) * (height / 2);
  if (width < 2 || height < 2 || yuv.luma.size() < static_cast<size_t>(width) * height ||
      yuv.chromaB.size() < chroma || yuv.chromaR.size() < chroma) {
    return;
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (!mTextures[0]) glGenTextures(3, mTextures);
  specifyTexture(mTextures[0], GL_LUMINANCE, width, height, yuv.luma.data());
  specifyTexture(mTextures[1], GL_LUMINANCE, width / 2, height / 2, yuv.chromaB.data());
  specifyTexture(mTextures[2], GL_LUMINANCE, width / 2, height / 2, yuv.chromaR.data());
  mFullRange = yuv.fullRange;
}

bool mvMovieGLRenderer_YUV::prepareRender() {
  if (!mTextures[0]) return false;
  for (int i = 0; i < 3; ++i) {
    glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + i));
    glBindTexture(GL_TEXTURE_2D, mTextures[i]);
    glUniform1i(mUniformSamplers[i], i);
  }
  // Video-range samples are stretched to full range before the conversion.
  if (mFullRange) {
    glUniform3f(mUniformRange, 0.0f, 1.0f, 1.0f);
  } else {
    glUniform3f(mUniformRange, 16.0f / 255.0f, 255.0f / 219.0f, 255.0f / 224.0f);
  }
  return true;
}
