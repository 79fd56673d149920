// How the command line names receivers and results.
#include "cli/RecordFields.h"

#include <gtest/gtest.h>

#include "core/channel/wire/ErrorCode.h"

namespace brindlow::cli {
namespace {

// `send --to` takes a receiver by its name in any case, or by its exact device id.
TEST(RecordFields, TheWantedReceiverByNameInAnyCaseOrById) {
  struct Case {
    const char* wanted;
    const char* name;
    const char* id;
    bool match;
  } cases[] = {
      {"Alice", "Alice", "dev-1", true},      {"alice", "Alice", "dev-1", true},
      {"ALICE", "alice", "dev-1", true},      {"Ali", "Alice", "dev-1", false},
      {"Alice ", "Alice", "dev-1", false},    {"dev-1", "Bob", "dev-1", true},
      {"DEV-1", "Bob", "dev-1", false},       {"", "", "dev-1", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.match, isWantedUser(c.wanted, c.name, c.id)) << c.wanted << " / " << c.name;
  }
}

TEST(RecordFields, ResultsAreNamedNotNumbered) {
  using namespace sdk::channel;
  EXPECT_EQ(errorName(ERROR_CODE_PEER_DISCONNECTED), "PeerDisconnected");
  EXPECT_EQ(errorName(ERROR_CODE_LOCAL_DISCONNECTED), "LocalDisconnected");
  EXPECT_EQ(errorName(ERROR_CODE_CANCELED), "Canceled");
  EXPECT_EQ(errorName(555), "Error555");
  EXPECT_EQ(errorText(ERROR_CODE_PEER_DISCONNECTED), "PeerDisconnected: the other device left");
  EXPECT_EQ(errorText(ERROR_CODE_PEER_DISCONNECTED, "Alice"), "PeerDisconnected: Alice left");
  EXPECT_EQ(errorText(ERROR_CODE_NOT_ENOUGH_SPACE, "Alice"), "NotEnoughSpace: not enough space");
  EXPECT_EQ(errorText(555), "Error555");
  // The application's own codes, which the history stores, have names too.
  EXPECT_EQ(errorName(1001), "Unfinished");
  EXPECT_EQ(errorText(1001), "Unfinished: the program ended during the transfer");
  EXPECT_EQ(errorName(201), "SaveFailed");
  EXPECT_EQ(errorName(ERROR_CODE_DOWNLOAD_ERROR), "DownloadError");
  EXPECT_EQ(userStatusName(2), "receiving");
}

}  // namespace
}  // namespace brindlow::cli
