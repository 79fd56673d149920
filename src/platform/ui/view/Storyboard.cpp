/*
 * Keeps scenes, transitions and interface builders in maps by name and runs them on request.
 * performSegue looks up the transition, gets the destination from instantiate or from the
 * navigation stack, lets prepareHook and then the source's prepareForSegue see the segue, and
 * shows the destination last. Registering a key again replaces its entry.
 */
#include "platform/ui/view/Storyboard.h"

#include "platform/log/PlatformLog.h"
#include "platform/ui/view/Application.h"
#include "platform/ui/view/UiThread.h"

namespace platform::ui {
namespace {

// The parent wakes before its children. The loop runs over a copy of the list, since awakeFromNib
// may add or remove subviews.
void awakeTree(View& v) {
  v.awakeFromNib();
  for (auto& s : std::vector(v.subviews())) awakeTree(*s);
}

}  // namespace

Storyboard& Storyboard::shared() {
  static Storyboard board;
  return board;
}

void Storyboard::clear() {
  mScenes.clear();
  mTransitions.clear();
  mNibs.clear();
  prepareHook = nullptr;
}

void Storyboard::registerScene(const std::string& id, SceneFactory factory) {
  mScenes[id] = std::move(factory);
}

std::shared_ptr<ViewController> Storyboard::instantiate(const std::string& id) const {
  auto it = mScenes.find(id);
  if (it == mScenes.end()) {
    logWarning("UI", "no scene \"%s\"", id.c_str());
    return nullptr;
  }
  auto c = it->second();
  if (!c) return nullptr;
  // Set before awakeFromNib so that it can be read there; a ReturnToExisting transition later
  // finds the screen by it.
  c->sceneId = id;
  c->awakeFromNib();
  return c;
}

void Storyboard::registerTransition(const std::string& sourceClass, const std::string& identifier,
                                    const std::string& destinationScene, SegueKind kind) {
  mTransitions[{sourceClass, identifier}] = {destinationScene, kind};
}

bool Storyboard::performSegue(ViewController& source, const std::string& identifier, void* sender) {
  checkUiThread("Storyboard::performSegue");
  auto it = mTransitions.find({source.className(), identifier});
  if (it == mTransitions.end()) {
    logWarning("UI", "no transition \"%s\" from %s", identifier.c_str(), source.className());
    return false;
  }
  const auto& [sceneId, kind] = it->second;
  // The hooks and the change of screen may release the source, which is still used below.
  auto keep = source.shared_from_this();
  Segue segue{identifier, &source, nullptr, kind};
  // A source that is itself a navigation controller uses its own stack, otherwise the stack it is
  // in.
  NavigationController* nav = dynamic_cast<NavigationController*>(&source);
  if (!nav) nav = source.navigationController();
  if (kind == SegueKind::ReturnToExisting) {
    // The screen of that scene already in the stack: back to it, closing what covers it.
    if (!nav) return false;
    // The first match counted from the start of the stack wins, if a scene is there more than
    // once.
    for (auto& c : nav->viewControllers()) {
      if (c->sceneId != sceneId) continue;
      segue.destination = c;
      if (prepareHook) prepareHook(segue, sender);
      source.prepareForSegue(segue, sender);
      if (nav->presentedViewController()) nav->dismissViewController(false);
      nav->popToViewController(c.get(), true);
      return true;
    }
    logWarning("UI", "transition \"%s\": no screen of scene \"%s\" to return to", identifier.c_str(),
               sceneId.c_str());
    return false;
  }
  segue.destination = instantiate(sceneId);
  // A scene that is unknown, or whose factory gives null, ends here before the hooks hear of the
  // segue.
  if (!segue.destination) return false;
  if (prepareHook) prepareHook(segue, sender);
  source.prepareForSegue(segue, sender);  // before the destination loads its view
  // A push from a source without a navigation stack is presented instead.
  if (kind == SegueKind::Push && nav) {
    nav->pushViewController(segue.destination, true);
  } else {
    source.presentViewController(segue.destination, true);
  }
  return true;
}

void Storyboard::registerNib(const std::string& name, NibBuilder builder) {
  mNibs[name] = std::move(builder);
}

std::vector<std::shared_ptr<View>> Storyboard::loadNibNamed(const std::string& name, void* owner) const {
  auto* app = Application::current();
  auto it = mNibs.end();
  if (app && app->screen().tablet) it = mNibs.find(name + "_ipad");
  if (it == mNibs.end()) it = mNibs.find(name);
  if (it == mNibs.end()) {
    logWarning("UI", "no interface file \"%s\"", name.c_str());
    return {};
  }
  auto views = it->second(owner);
  for (auto& v : views) {
    // A null view is skipped here but stays in the returned list.
    if (v) awakeTree(*v);
  }
  return views;
}

}  // namespace platform::ui
