// Scenes and transitions, and interface files as builder functions.
//
// A scene is a controller made by a factory registered under its identifier. A transition is
// found by (source controller class, identifier) and names the destination scene and its kind:
// push onto the source's navigation stack, present modally, or return to the screen of that
// scene already in the stack. The source's prepareForSegue runs before the destination loads
// its view.
//
// An interface file is a builder function registered by name (a tablet looks for "<name>_ipad"
// first); it makes the views, wires the owner's outlets and actions, and every view made then
// gets awakeFromNib.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/view/Controller.h"

namespace platform::ui {

enum class SegueKind { Push, Modal, ReturnToExisting };

struct Segue {
  std::string identifier;
  ViewController* source = nullptr;
  std::shared_ptr<ViewController> destination;
  SegueKind kind = SegueKind::Push;
};

class Storyboard {
 public:
  using SceneFactory = std::function<std::shared_ptr<ViewController>()>;
  using NibBuilder = std::function<std::vector<std::shared_ptr<View>>(void* owner)>;

  static Storyboard& shared();

  void registerScene(const std::string& id, SceneFactory factory);
  bool hasScene(const std::string& id) const { return mScenes.count(id) != 0; }
  // The ids of every scene registered, in order.
  std::vector<std::string> sceneIds() const {
    std::vector<std::string> ids;
    for (const auto& scene : mScenes) ids.push_back(scene.first);
    return ids;
  }
  // A new controller of the scene (awakeFromNib called, view not loaded); null if unknown.
  std::shared_ptr<ViewController> instantiate(const std::string& id) const;

  void registerTransition(const std::string& sourceClass, const std::string& identifier,
                          const std::string& destinationScene, SegueKind kind);
  // Whether a transition of the identifier leaves screens of the class.
  bool hasTransition(const std::string& sourceClass, const std::string& identifier) const {
    return mTransitions.count({sourceClass, identifier}) != 0;
  }
  // Runs the transition; false (and a log line) when there is none for the source's class.
  bool performSegue(ViewController& source, const std::string& identifier, void* sender);
  // Called with every segue before it runs (the source's prepareForSegue is called too).
  std::function<void(Segue&, void* sender)> prepareHook;

  void registerNib(const std::string& name, NibBuilder builder);
  bool hasNib(const std::string& name) const { return mNibs.count(name) != 0; }
  // The views of the interface file, built for the owner; empty when it is unknown.
  std::vector<std::shared_ptr<View>> loadNibNamed(const std::string& name, void* owner) const;

  void clear();

 private:
  std::map<std::string, SceneFactory> mScenes;
  std::map<std::pair<std::string, std::string>, std::pair<std::string, SegueKind>> mTransitions;
  std::map<std::string, NibBuilder> mNibs;
};

}  // namespace platform::ui
