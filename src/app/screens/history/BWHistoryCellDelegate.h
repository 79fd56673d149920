// What a history row asks of its list when a command of its panel is chosen; each call names
// the row's cell.
#pragma once

class BWHistoryCell;

class BWHistoryCellDelegate {
 public:
  virtual ~BWHistoryCellDelegate() = default;
  // Erase the record from the history (its files stay).
  virtual void earseRecord(BWHistoryCell& cell) = 0;
  // Open what the record transferred.
  virtual void viewItem(BWHistoryCell& cell) = 0;
  // Import the received contact into the address book.
  virtual void importItem(BWHistoryCell& cell) = 0;
};
