// The drop-down list of the file page's folder stack: the Documents folder ("explore_file")
// on top, then every folder walked into except the current one, each one step further
// indented; picking a row returns to that folder.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/view/TableView.h"

class BWFolderSelectViewDelegate {
 public:
  virtual ~BWFolderSelectViewDelegate() = default;
  // The folder picked (none: the Documents folder, index -1) and its place in the stack.
  virtual void folderSelectViewSelectIndex(const std::optional<std::string>& path, int index) = 0;
};

class BWFolderSelectView : public platform::ui::TableView,
                           public platform::ui::TableViewDataSource,
                           public platform::ui::TableViewDelegate {
 public:
  static constexpr double kRowHeight = 36;
  static constexpr double kIndent = 12;

  explicit BWFolderSelectView(platform::ui::Rect frame) : TableView(frame) {}
  // A list with its set-up done: its own data source and delegate, a hairline border.
  static std::shared_ptr<BWFolderSelectView> create(platform::ui::Rect frame);
  const char* className() const override { return "BWFolderSelectView"; }

  // The page's own stack (shared, not copied).
  std::shared_ptr<std::vector<std::string>> folderStack;
  std::weak_ptr<BWFolderSelectViewDelegate> selectDelegate;

  int tableViewNumberOfRowsInSection(platform::ui::TableView&, int) override;
  std::shared_ptr<platform::ui::TableViewCell> tableViewCellForRowAtIndexPath(
      platform::ui::TableView&, platform::ui::IndexPath ip) override;
  void tableViewDidSelectRowAtIndexPath(platform::ui::TableView&,
                                        platform::ui::IndexPath ip) override;
};
