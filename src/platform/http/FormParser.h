// Reads a form body (multipart/form-data or application/x-www-form-urlencoded) as it
// arrives, with a fixed working buffer: text fields are collected up to a size limit, file
// parts are handed to a listener chunk by chunk so that any size streams straight to disk.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/http/HttpServer.h"

struct MHD_PostProcessor;

namespace platform::http {

class FilePartListener {
 public:
  virtual ~FilePartListener() = default;
  // A file part begins (field name, file name as sent, content type). Answer false to stop.
  virtual bool beginFile(const std::string& field, const std::string& fileName,
                         const std::string& contentType) = 0;
  virtual bool fileData(const char* data, size_t size) = 0;
  // The part begun last has ended.
  virtual bool endFile() = 0;
};

class FormParser {
 public:
  // Text fields longer than `fieldLimit`, or more than `fieldCount` of them, or holding a
  // NUL byte, fail the parse.
  FormParser(const Request& request, FilePartListener* files, size_t fieldLimit = 64 * 1024,
             size_t fieldCount = 256);
  ~FormParser();
  FormParser(const FormParser&) = delete;
  FormParser& operator=(const FormParser&) = delete;

  // False when the request's content type is no form this parser reads.
  bool valid() const { return mValid; }
  // Feeds the next chunk; false once the body is malformed, too large or refused.
  bool feed(const char* data, size_t size);
  // Ends the body; false when it was incomplete or failed.
  bool finish();
  // The text fields read (the last value of a repeated name).
  const std::map<std::string, std::string>& fields() const { return mFields; }
  bool failed() const { return mFailed; }

 private:
  friend struct FormParserCallbacks;
  bool onValue(const char* key, const char* fileName, const char* contentType, const char* data,
               uint64_t offset, size_t size);
  bool closeFile();

  MHD_PostProcessor* mProcessor = nullptr;
  bool mValid = false;
  FilePartListener* mFiles;
  size_t mFieldLimit;
  size_t mFieldCount;
  std::map<std::string, std::string> mFields;
  bool mInFile = false;
  std::string mCurrentKey;
  std::string mCurrentFile;
  bool mStartedEmpty = false;
  bool mFailed = false;
};

}  // namespace platform::http
