// Receives the serving of offered files by this device's web server, keyed by the share
// id of the offered record. Total is the length the response serves; read what it has
// read so far (for a member of an album or folder, counted from the member's start
// position within the whole collection). When a serving ends, whole or cut short, the bytes
// of the file it delivered are told (onSendServed) before its completion or error.
#pragma once

#include <cstdint>
#include <string>

#include "core/channel/wire/ErrorCode.h"

namespace sdk::channel {

// The cookie of an error of serving whose file is no longer the one offered (another size or
// modification time): the record fails (ERROR_CODE_BAD_FILE) at once; its receiver is
// refused the file and fails it alike.
inline constexpr const char* kSendFileChangedCookie = "file changed";

class ISendFileListener {
 public:
  virtual ~ISendFileListener() = default;
  virtual void onSendStart(const std::string& key, int64_t total, int64_t read) = 0;
  virtual void onSendProgress(const std::string& key, int64_t total, int64_t read) = 0;
  virtual void onSendCompleted(const std::string& key, int64_t total, int64_t read) = 0;
  // The serving delivered the bytes [from, to) of the file, which is `total` bytes long.
  virtual void onSendServed(const std::string& key, int64_t total, int64_t from, int64_t to) = 0;
  virtual void onSendError(const std::string& key, ErrorCode code, const std::string& cookie) = 0;
};

}  // namespace sdk::channel
