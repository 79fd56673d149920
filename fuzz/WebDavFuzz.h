// What the WebDAV targets share: the served folder an input starts from, with the service on
// it, and what must hold around the folder once the input is done.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "app/web/WebDAVServer.h"

namespace fuzz {

// A served folder in the scratch folder, made anew with an empty property store, and a WebDAV
// service on it that refuses hidden names and calls its delegate at once. The folder
// "outside" (plantOutside, once per process) is read as it stands before the input.
struct ServedDav {
  std::filesystem::path base = Scratch::root();
  std::filesystem::path served = Scratch::fresh("served");
  std::filesystem::path outside = base / "outside";
  std::map<std::string, std::string> outsideBefore;
  std::shared_ptr<WebDAVServer> server;

  ServedDav() {
    const std::filesystem::path store = base / "properties.db";
    std::filesystem::remove(store);
    makeTree();
    outsideBefore = snapshot(outside);
    server = WebDAVServer::initWithUploadDirectory(served.string(), store.string());
    check(server != nullptr, "a WebDAV server opens on the scratch folder");
    server->setRefuseHiddenItems(true);
    server->setDelegateExecutor([](std::function<void()> call) { call(); });
  }

  // Once the service is gone: what lies outside the served folder is as it was, and nothing
  // but the property store was made beside it.
  void checkNothingAround() const {
    check(snapshot(outside) == outsideBefore, "nothing outside the served folder changes");
    for (const auto& entry : std::filesystem::directory_iterator(base)) {
      const std::string name = entry.path().filename();
      check(name == "served" || name == "outside" || name.rfind("properties.db", 0) == 0,
            "nothing is made beside the served folder", name);
    }
  }

 private:
  // The fixed tree: files at depth, an empty folder, and a hidden file the service may
  // neither list nor serve.
  void makeTree() const {
    std::filesystem::create_directories(served / "docs" / "deep");
    std::filesystem::create_directories(served / "empty");
    std::ofstream(served / "a.txt") << "alpha\n";
    std::ofstream(served / "docs" / "b.txt") << "bravo bravo bravo\n";
    std::ofstream(served / "docs" / "deep" / "c.bin") << std::string(300, 'c');
    std::ofstream(served / ".hidden") << "hidden\n";
  }
};

}  // namespace fuzz
