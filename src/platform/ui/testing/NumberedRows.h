// Rows for a test's table: `count` rows titled "Row N" in cells reused under "row", and the
// rows the table selected, in order.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/view/TableView.h"

namespace platform::ui::testing {

struct NumberedRows : TableViewDataSource, TableViewDelegate {
  explicit NumberedRows(int rows) : count(rows) {}
  int count;
  std::vector<int> selected;

  int tableViewNumberOfRowsInSection(TableView&, int) override { return count; }
  std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView& t,
                                                                IndexPath ip) override {
    auto cell = t.dequeueReusableCell("row");
    if (!cell) cell = std::make_shared<TableViewCell>("row");
    cell->textLabel()->setText("Row " + std::to_string(ip.row));
    return cell;
  }
  void tableViewDidSelectRowAtIndexPath(TableView&, IndexPath ip) override {
    selected.push_back(ip.row);
  }
};

}  // namespace platform::ui::testing
