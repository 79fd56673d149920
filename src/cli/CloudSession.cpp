#include "cli/CloudSession.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "app/cloud/BWAnalysiser.h"
#include "app/cloud/BWAvataManager.h"
#include "app/cloud/BWBrindlowEngine.h"
#include "app/foundation/BWThreadUtils.h"
#include "app/service/network/BWNetworkManager.h"

namespace brindlow::cli {

namespace {

std::mutex gMutex;
bool gConfigured = true;
// Ends the cloud configuration request when the command ends first.
const auto gCancel = std::make_shared<std::atomic<bool>>(false);
std::vector<std::function<void()>> gWaiting;

void configured() {
  std::vector<std::function<void()>> waiting;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    gConfigured = true;
    waiting.swap(gWaiting);
  }
  for (auto& fn : waiting) fn();
}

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

CloudSession::CloudSession(Command command) : mScreen(screenOf(command)) {
  BWAnalysiser::setup();
  // The statistics upload and the feedback pass look at the internet state.
  BWNetworkManager::defaultNetworkManager()->updateNetworkInfo();
  BWBaseEngine::Options options;
  options.cancel = gCancel;
  BWBrindlowEngine engine(options);
  if (engine.hasServiceAddress()) {
    {
      std::lock_guard<std::mutex> lock(gMutex);
      gConfigured = false;
    }
    engine.getCloudConfig(configured);
  }
  BWAnalysiser::enterView(mScreen);
}

CloudSession::~CloudSession() { end(); }

void CloudSession::end() {
  if (mEnded) return;
  mEnded = true;
  BWAnalysiser::exitView(mScreen);
  BWAvataManager::defaultManager()->postCacheAndWait(kFlushWait);
  // What is still under way would only hold the process's end.
  gCancel->store(true);
}

void CloudSession::whenConfigured(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gConfigured) {
      gWaiting.push_back(std::move(fn));
      return;
    }
  }
  BWThreadUtils::mainAsyncRun(std::move(fn));
}

}  // namespace brindlow::cli
