/*
 * Checks how a numeric error code becomes a name, a localization key and a text for the user, and
 * that an error object keeps its code and message. The key is "trans_error_" plus the code's name,
 * and the text is looked up under that key in the strings folder set last. That folder is shared
 * state, so the lookup test sets it before it asks for texts.
 */
#include "app/foundation/values/BWError.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

#include "app/foundation/utils/BWLocalized.h"

namespace fs = std::filesystem;

TEST(BWError, CodeNamesAndKeys) {
  // Codes may share a name, as 1 and 2 do, and numbers without one give "UNKNOWN". The space that
  // ends the name of 13 is part of its key, so a strings table must carry it too.
  const std::pair<std::int32_t, const char*> cases[] = {
      {0, "GeneralError"}, {1, "NetworkError"}, {2, "NetworkError"}, {3, "UploadError"},
      {4, "BadFile"}, {5, "FileNotFound"}, {6, "PeerDisconnected"}, {7, "NotEnoughSpace"},
      {8, "Canceled"}, {9, "TargetNotSupportReceiveCollection"}, {10, "UNKNOWN"},
      {11, "TargetNotSupportFileType"}, {12, "CannotCreateFile"}, {13, "LocalDisconnected "},
      {14, "UNKNOWN"}, {100, "TooManyFiles"}, {101, "UNKNOWN"}, {102, "UrlFormatError"},
      {201, "SaveFailed"}, {211, "SysAuthFailed"}, {300, "SystemError"}, {1001, "Unfinished"},
      {2001, "FileDeleted"}, {-2, "UNKNOWN"}, {-1, "UNKNOWN"},
  };
  for (const auto& [code, name] : cases) {
    EXPECT_EQ(BWError::codeName(code), name) << code;
    EXPECT_EQ(BWError::localizationKey(code), std::string("trans_error_") + name) << code;
  }
}

TEST(BWError, ToStringLooksUpTheLocalizedTextOfTheKey) {
  const fs::path dir = fs::temp_directory_path() / ("bw-strings-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    // The inner block closes the stream, so the table is fully on disk before the folder is set.
    std::ofstream out(dir / "en.strings");
    out << "\"trans_error_NetworkError\" = \"Network error\";\n"
           "\"trans_error_LocalDisconnected \" = \"You are offline\";\n";
  }
  BWSetStringsFolder(dir);
  // -1 has no text at all, although its code name is "UNKNOWN" like that of 10, which answers with
  // its key.
  EXPECT_EQ(BWError::toString(-1), std::nullopt);
  EXPECT_EQ(BWError::toString(1), "Network error");
  EXPECT_EQ(BWError::toString(2), "Network error");
  EXPECT_EQ(BWError::toString(13), "You are offline");
  EXPECT_EQ(BWError::toString(10), "trans_error_UNKNOWN");  // no text: the key itself
  EXPECT_EQ(BWError::toString(201), "trans_error_SaveFailed");
  // Changing the folder drops the texts of the earlier one: code 1 now falls back to its key.
  BWSetStringsFolder(dir / "missing");
  EXPECT_EQ(BWError::toString(1), "trans_error_NetworkError");
  fs::remove_all(dir);
}

TEST(BWError, CarriesCodeAndMessage) {
  BWError plain(BWErrorCode::SaveFailed);
  EXPECT_EQ(plain.errorCode(), 201);
  EXPECT_EQ(plain.message(), "");
  BWError full(211, "asset write denied");
  EXPECT_EQ(full.errorCode(), BWErrorCode::SysAuthFailed);
  EXPECT_EQ(full.message(), "asset write denied");
  full.setMessage("other");
  full.setErrorCode(2001);
  EXPECT_EQ(full.message(), "other");
  EXPECT_EQ(full.errorCode(), BWErrorCode::FileDeleted);
}
