// The error value passed to error callbacks, and the names of transfer result codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/channel/wire/ErrorCode.h"

// Result codes: the sharing core's transfer results (sdk::channel::ErrorCode, whose
// numbers peers and the history know) under the application's names, and the
// application's own codes from 200 on. BWError::codeName gives the names the strings
// tables use.
namespace BWErrorCode {
inline constexpr std::int32_t Success = sdk::channel::ERROR_CODE_SUCCESS;
inline constexpr std::int32_t GeneralError = sdk::channel::ERROR_CODE_GENERAL_ERROR;
inline constexpr std::int32_t NetworkError = sdk::channel::ERROR_CODE_NETWORK_ERROR;
// The core's download error; the HTTP engines report it too, and it is named "NetworkError".
inline constexpr std::int32_t HttpError = sdk::channel::ERROR_CODE_DOWNLOAD_ERROR;
inline constexpr std::int32_t UploadError = sdk::channel::ERROR_CODE_UPLOAD_ERROR;
inline constexpr std::int32_t BadFile = sdk::channel::ERROR_CODE_BAD_FILE;
inline constexpr std::int32_t FileNotFound = sdk::channel::ERROR_CODE_FILE_NOT_FOUND;
inline constexpr std::int32_t PeerDisconnected = sdk::channel::ERROR_CODE_PEER_DISCONNECTED;
inline constexpr std::int32_t NotEnoughSpace = sdk::channel::ERROR_CODE_NOT_ENOUGH_SPACE;
inline constexpr std::int32_t Canceled = sdk::channel::ERROR_CODE_CANCELED;
inline constexpr std::int32_t TargetNotSupportReceiveCollection =
    sdk::channel::ERROR_CODE_TARGET_NOT_SUPPORT_RECEIVE_COLLECTION;
inline constexpr std::int32_t TargetNotSupportFileType =
    sdk::channel::ERROR_CODE_TARGET_NOT_SUPPORT_FILE_TYPE;
inline constexpr std::int32_t CannotCreateFile = sdk::channel::ERROR_CODE_CANNOT_CREATE_FILE;
inline constexpr std::int32_t LocalDisconnected = sdk::channel::ERROR_CODE_LOCAL_DISCONNECTED;
inline constexpr std::int32_t TooManyFiles = sdk::channel::ERROR_CODE_TOO_MANY_FILES;
inline constexpr std::int32_t UrlFormatError = sdk::channel::ERROR_CODE_URL_FORMAT_ERROR;
inline constexpr std::int32_t SaveFailed = 201;
inline constexpr std::int32_t SysAuthFailed = 211;
inline constexpr std::int32_t SystemError = 300;
inline constexpr std::int32_t Unfinished = 1001;
inline constexpr std::int32_t FileDeleted = 2001;
}  // namespace BWErrorCode

class BWError {
 public:
  explicit BWError(std::int32_t code) : mErrorCode(code) {}
  BWError(std::int32_t code, std::string message) : mErrorCode(code), mMessage(std::move(message)) {}

  std::int32_t errorCode() const { return mErrorCode; }
  void setErrorCode(std::int32_t code) { mErrorCode = code; }
  const std::string& message() const { return mMessage; }
  void setMessage(std::string message) { mMessage = std::move(message); }

  // Where the file of a failed save now lies (it was moved aside), when it was.
  const std::optional<std::string>& filePath() const { return mFilePath; }
  void setFilePath(std::optional<std::string> path) { mFilePath = std::move(path); }

  // The localized text of a result code: none for -1 (success), otherwise the text of the key
  // "trans_error_<name>" (see codeName).
  static std::optional<std::string> toString(std::int32_t code);

  // The name of a result code: "GeneralError", "NetworkError" (1 and 2), ..., "UNKNOWN" for a
  // code without a name. Code 13 is "LocalDisconnected " with a trailing blank, as the
  // strings tables spell its key.
  static std::string codeName(std::int32_t code);
  // "trans_error_" followed by the name of the code.
  static std::string localizationKey(std::int32_t code);

 private:
  std::int32_t mErrorCode;
  std::string mMessage;
  std::optional<std::string> mFilePath;
};
