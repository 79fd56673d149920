/*
 * Gives each transfer result a fixed text through a single switch, with a fallback for numbers
 * outside the enum.
 */
#include "core/channel/wire/ErrorCode.h"

namespace sdk::channel {

// The texts are string literals, so the pointer stays valid and must not be freed. The codes have
// gaps: 10 and 101 yield "UNKNOWN". Success is -1 and 0 is a general error, so a test against zero
// does not detect success.
const char* errorCodeToString(int32_t code) {
  switch (code) {
    case ERROR_CODE_SUCCESS: return "Success";
    case ERROR_CODE_GENERAL_ERROR: return "GeneralError";
    case ERROR_CODE_NETWORK_ERROR: return "NetworkError";
    case ERROR_CODE_DOWNLOAD_ERROR: return "DownloadError";
    case ERROR_CODE_UPLOAD_ERROR: return "UploadError";
    case ERROR_CODE_BAD_FILE: return "BadFile";
    case ERROR_CODE_FILE_NOT_FOUND: return "FileNotFound";
    case ERROR_CODE_PEER_DISCONNECTED: return "PeerDisconnected";
    case ERROR_CODE_NOT_ENOUGH_SPACE: return "NotEnoughSpace";
    case ERROR_CODE_CANCELED: return "Canceled";
    case ERROR_CODE_TARGET_NOT_SUPPORT_RECEIVE_COLLECTION:
      return "TargetNotSupportReceiveCollection";
    case ERROR_CODE_TARGET_NOT_SUPPORT_FILE_TYPE: return "TargetNotSupportFileType";
    case ERROR_CODE_CANNOT_CREATE_FILE: return "CannotCreateFile";
    case ERROR_CODE_LOCAL_DISCONNECTED: return "LocalDisconnected ";
    case ERROR_CODE_TOO_MANY_FILES: return "TooManyFiles";
    case ERROR_CODE_URL_FORMAT_ERROR: return "UrlFormatError";
    default: return "UNKNOWN";
  }
}

}  // namespace sdk::channel
