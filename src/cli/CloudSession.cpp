#include "cli/CloudSession.h"

#include <atomic>

#include "app/cloud/BWAnalysiser.h"
#include "app/cloud/BWAvataManager.h"
#include "app/cloud/BWBrindlowEngine.h"
#include "app/network/BWNetworkManager.h"

namespace brindlow::cli {

namespace {

// Ends the cloud configuration request when the command ends first.
const auto gCancel = std::make_shared<std::atomic<bool>>(false);

}  // namespace

std::string CloudSession::screenOf(Command command) {
  switch (command) {
    case Command::Receive: return "BWReceiveProgressController";
    case Command::Send: return "BWSendProgressController";
    case Command::Peers: return "BWScanReceiverController";
    case Command::History: return "BWHistoryController";
    case Command::Serve: return "BWConnectPCViewController";
    case Command::Settings: return "BWSettingsController";
    case Command::Feedback: return "BWFeedbackController";
    default: return "BWMainController";
  }
}

bool CloudSession::hasSession(Command command) { return command != Command::Settings; }

CloudSession::CloudSession(Command command)
    : mScreen(screenOf(command)), mActive(hasSession(command)) {
  if (!mActive) return;
  BWAnalysiser::setup();
  // The statistics upload and the feedback pass look at the internet state.
  BWNetworkManager::defaultNetworkManager()->updateNetworkInfo();
  BWBaseEngine::Options options;
  options.cancel = gCancel;
  BWBrindlowEngine engine(options);
  if (engine.hasServiceAddress()) engine.getCloudConfig({});
  BWAnalysiser::enterView(mScreen);
}

CloudSession::~CloudSession() { end(); }

void CloudSession::end() {
  if (mEnded || !mActive) return;
  mEnded = true;
  BWAnalysiser::exitView(mScreen);
  BWAvataManager::defaultManager()->postCacheAndWait(kFlushWait);
  // What is still under way would only hold the process's end.
  gCancel->store(true);
}

}  // namespace brindlow::cli
