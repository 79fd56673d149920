// Results of transfers: passed to listeners, stored in the history and sent to the
// peer in "content_item_error".
#pragma once

#include <cstdint>

namespace sdk::channel {

enum ErrorCode : int32_t {
  ERROR_CODE_SUCCESS = -1,
  ERROR_CODE_GENERAL_ERROR = 0,
  ERROR_CODE_NETWORK_ERROR = 1,
  ERROR_CODE_DOWNLOAD_ERROR = 2,
  ERROR_CODE_UPLOAD_ERROR = 3,
  ERROR_CODE_BAD_FILE = 4,
  ERROR_CODE_FILE_NOT_FOUND = 5,
  ERROR_CODE_PEER_DISCONNECTED = 6,
  ERROR_CODE_NOT_ENOUGH_SPACE = 7,
  ERROR_CODE_CANCELED = 8,
  ERROR_CODE_TARGET_NOT_SUPPORT_RECEIVE_COLLECTION = 9,
  ERROR_CODE_TARGET_NOT_SUPPORT_FILE_TYPE = 11,
  ERROR_CODE_CANNOT_CREATE_FILE = 12,
  ERROR_CODE_LOCAL_DISCONNECTED = 13,
  ERROR_CODE_TOO_MANY_FILES = 100,
  ERROR_CODE_URL_FORMAT_ERROR = 102,
};

// "Success", "GeneralError", ... as the peers and logs know them ("LocalDisconnected "
// keeps its trailing blank); "UNKNOWN" for any other value.
const char* errorCodeToString(int32_t code);

}  // namespace sdk::channel
