/*
 * Turns a form body, fed chunk by chunk to libmicrohttpd's post processor, into a map of text
 * fields and a series of listener calls for file parts. Each piece the processor decodes comes
 * back through a static callback into onValue, which has to work out from names and offsets where
 * one part ends and the next begins. A failure is remembered, so later chunks are turned away.
 */
#include "platform/http/FormParser.h"

#include <microhttpd.h>

#include <cstring>
#include <utility>

namespace platform::http {

namespace {
constexpr size_t kProcessorBuffer = 64 * 1024;
}

struct FormParserCallbacks {
  static MHD_Result iterate(void* cls, MHD_ValueKind, const char* key, const char* fileName,
                            const char* contentType, const char*, const char* data,
                            uint64_t offset, size_t size) {
    auto* parser = static_cast<FormParser*>(cls);
    return parser->onValue(key, fileName, contentType, data, offset, size) ? MHD_YES : MHD_NO;
  }
};

FormParser::FormParser(const Request& request, FilePartListener* files, size_t fieldLimit,
                       size_t fieldCount)
    : mFiles(files), mFieldLimit(fieldLimit), mFieldCount(fieldCount) {
  if (request.mConnection) {
    mProcessor = MHD_create_post_processor(request.mConnection, kProcessorBuffer,
                                           &FormParserCallbacks::iterate, this);
  }
  // Kept apart from the pointer, which finish clears: valid() still answers true afterwards.
  mValid = mProcessor != nullptr;
}

FormParser::~FormParser() {
  if (mProcessor) MHD_destroy_post_processor(mProcessor);
}

bool FormParser::feed(const char* data, size_t size) {
  if (mFailed || !mProcessor) return false;
  if (MHD_post_process(mProcessor, data, size) != MHD_YES) mFailed = true;
  return !mFailed;
}

bool FormParser::finish() {
  if (!mProcessor) return false;
  // Cleared first, so that neither a second finish nor the destructor destroys it again.
  MHD_PostProcessor* processor = std::exchange(mProcessor, nullptr);
  // Destroying the processor delivers what it still holds; it answers MHD_NO when the body
  // ended inside a part.
  if (MHD_destroy_post_processor(processor) != MHD_YES) mFailed = true;
  // Comes after the destroy, whose last pieces may still belong to the open file.
  if (!closeFile()) mFailed = true;
  return !mFailed;
}

bool FormParser::closeFile() {
  if (!mInFile) return true;
  // Cleared before the listener is told, so endFile is called once for a part even when it fails.
  mInFile = false;
  return mFiles ? mFiles->endFile() : true;
}

bool FormParser::onValue(const char* key, const char* fileName, const char* contentType,
                         const char* data, uint64_t offset, size_t size) {
  std::string name = key ? key : "";
  if (fileName) {
    bool same = mInFile && name == mCurrentKey && mCurrentFile == fileName;
    if (!same || offset == 0) {
      // Offset 0 normally begins a new part, even under the same names. After an empty piece at
      // offset 0, though, the next one at 0 continues that part: sizes 0 then 500, both at 0, make
      // one beginFile.
      if (!(same && offset == 0 && mStartedEmpty)) {
        if (!closeFile()) return false;
        mCurrentKey = name;
        mCurrentFile = fileName;
        mInFile = true;
        if (mFiles && !mFiles->beginFile(name, fileName, contentType ? contentType : "")) {
          mFailed = true;
          return false;
        }
      }
    }
    mStartedEmpty = size == 0 && offset == 0;
    if (size > 0 && mFiles && !mFiles->fileData(data, size)) {
      mFailed = true;
      return false;
    }
    return true;
  }
  if (!closeFile()) return false;
  auto it = mFields.find(name);
  if (offset == 0) {
    if (it == mFields.end()) {
      // Only a new name counts: with 256 held of 256, a repeated one still passes.
      if (mFields.size() >= mFieldCount) {
        mFailed = true;
        return false;
      }
      it = mFields.emplace(name, std::string()).first;
    } else {
      it->second.clear();
    }
  } else if (it == mFields.end()) {
    it = mFields.emplace(name, std::string()).first;
  }
  // Text fields name paths; a NUL would end the name early wherever it becomes a C string.
  if (size > 0 && std::memchr(data, '\0', size) != nullptr) {
    mFailed = true;
    return false;
  }
  // Bounds each field by itself: at a limit of 65536, 65530 held plus 6 passes, plus 7 fails.
  if (it->second.size() + size > mFieldLimit) {
    mFailed = true;
    return false;
  }
  if (size > 0) it->second.append(data, size);
  return true;
}

}  // namespace platform::http
