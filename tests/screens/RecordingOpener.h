// What the screens' tests put in place of the desktop's opener: the files handed to it, as
// "preview PATH", "play PATH" or "open PATH" (offered to another application), with whether
// the desktop previews their type and whether another application takes them.
#pragma once

#include <string>
#include <vector>

#include "app/foundation/utils/BWUtils.h"

namespace screen_support {

class RecordingOpener : public BWFileOpener {
 public:
  bool canPreview(const std::string&) override { return previewable; }
  void preview(const std::string& path) override { calls.push_back("preview " + path); }
  void playVideo(const std::string& path, const VideoParameters&) override {
    calls.push_back("play " + path);
  }
  bool openWithOtherApplication(const std::string& path) override {
    calls.push_back("open " + path);
    return handsOver;
  }
  bool previewable = true;
  bool handsOver = true;
  std::vector<std::string> calls;
};

}  // namespace screen_support
