// The error value passed to error callbacks, and the names of transfer result codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Result codes: the sharing core's transfer results (up to 102) and the application's own.
namespace BWErrorCode {
inline constexpr std::int32_t Success = -1;
inline constexpr std::int32_t GeneralError = 0;
inline constexpr std::int32_t NetworkError = 1;
inline constexpr std::int32_t HttpError = 2;  // reported by the HTTP engines; named "NetworkError"
inline constexpr std::int32_t UploadError = 3;
inline constexpr std::int32_t BadFile = 4;
inline constexpr std::int32_t FileNotFound = 5;
inline constexpr std::int32_t PeerDisconnected = 6;
inline constexpr std::int32_t NotEnoughSpace = 7;
inline constexpr std::int32_t Canceled = 8;
inline constexpr std::int32_t TargetNotSupportReceiveCollection = 9;
inline constexpr std::int32_t TargetNotSupportFileType = 11;
inline constexpr std::int32_t CannotCreateFile = 12;
inline constexpr std::int32_t LocalDisconnected = 13;
inline constexpr std::int32_t TooManyFiles = 100;
inline constexpr std::int32_t UrlFormatError = 102;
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
};
