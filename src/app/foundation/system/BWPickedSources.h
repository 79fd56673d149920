// Files and folders a user picked for sending from outside the application's own folders,
// served where they are: nothing is copied into the home before it is offered.
//
// Each pick is named by a stored path of its own, "BWPicked:<token>/<name>", where <name>
// is the name the user gave (a link keeps its own name; its target is what is read) and
// <token> a digest of the real path of the folder that holds it. The same pick from the same
// place gets the same name in every run, so a receiver that kept part of it resumes, and
// no path of this device travels to a peer. Below a picked folder, its entries are
// "BWPicked:<token>/<name>/<relative path>".
//
// Only what was picked in this process resolves: any other token, or a name that was not
// picked under a known token, is refused. Picks live as long as the process.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

class BWPickedSources {
 public:
  static constexpr const char* kBase = "BWPicked:";

  // Registers the file or folder at the path (absolute, normalised) and returns its stored
  // path; empty when it cannot be resolved. A link at the path is followed to its target.
  static std::string add(const std::filesystem::path& path);

  // The absolute path a stored path of this kind stands for: nullopt for any other text, the
  // empty text for one that is refused (not picked here, or with a ".." or NUL component).
  static std::optional<std::string> absolutePath(const std::string& stored);
  // The stored path of an absolute path that is a picked file or lies below a picked folder;
  // nullopt for any other path.
  static std::optional<std::string> storedPath(const std::string& absolute);

  // Whether the real (canonical) path is a picked file, or lies below a picked folder with no
  // hidden component below it: what may be served from outside the application's folders.
  static bool holdsRealPath(const std::filesystem::path& real);

  // Forgets every pick (for tests).
  static void clear();
};
