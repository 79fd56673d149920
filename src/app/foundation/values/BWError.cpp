/*
 * Turns a numeric result code into text for the user in three steps: toString turns success away,
 * localizationKey puts the prefix before the name from codeName, and BWLocalizedString looks the
 * key up.
 */
#include "app/foundation/values/BWError.h"

#include "app/foundation/utils/BWLocalized.h"

// The names are parts of lookup keys, not texts to show, so respelling one, even by a blank, asks
// the strings table for another key.
std::string BWError::codeName(std::int32_t code) {
  switch (code) {
    case BWErrorCode::GeneralError: return "GeneralError";
    case BWErrorCode::NetworkError: return "NetworkError";
    case BWErrorCode::HttpError: return "NetworkError";
    case BWErrorCode::UploadError: return "UploadError";
    case BWErrorCode::BadFile: return "BadFile";
    case BWErrorCode::FileNotFound: return "FileNotFound";
    case BWErrorCode::PeerDisconnected: return "PeerDisconnected";
    case BWErrorCode::NotEnoughSpace: return "NotEnoughSpace";
    case BWErrorCode::Canceled: return "Canceled";
    case BWErrorCode::TargetNotSupportReceiveCollection: return "TargetNotSupportReceiveCollection";
    case BWErrorCode::TargetNotSupportFileType: return "TargetNotSupportFileType";
    case BWErrorCode::CannotCreateFile: return "CannotCreateFile";
    case BWErrorCode::LocalDisconnected: return "LocalDisconnected ";
    case BWErrorCode::TooManyFiles: return "TooManyFiles";
    case BWErrorCode::UrlFormatError: return "UrlFormatError";
    case BWErrorCode::SaveFailed: return "SaveFailed";
    case BWErrorCode::SysAuthFailed: return "SysAuthFailed";
    case BWErrorCode::SystemError: return "SystemError";
    case BWErrorCode::Unfinished: return "Unfinished";
    case BWErrorCode::FileDeleted: return "FileDeleted";
    // Success has no case and lands here too, so localizationKey(Success) gives
    // "trans_error_UNKNOWN"; toString avoids that by returning before the lookup.
    default: return "UNKNOWN";
  }
}

std::string BWError::localizationKey(std::int32_t code) { return "trans_error_" + codeName(code); }

std::optional<std::string> BWError::toString(std::int32_t code) {
  if (code == BWErrorCode::Success) return std::nullopt;
  return BWLocalizedString(localizationKey(code));
}
