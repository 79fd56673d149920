#include "cli/CloudSession.h"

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
  BWBrindlowEngine engine;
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
