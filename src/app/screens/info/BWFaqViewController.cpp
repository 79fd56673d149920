/*
 * Shows the questions in a table and opens the answer screen for the one tapped. viewDidLoad reads
 * the texts into one list, from which the row count, the cells and the row heights are all taken.
 * A tap leaves the row selected and starts the transition later; prepareForSegue then turns that
 * selection into a question number and clears it. registerScene has to run first, as it sets up
 * both screens and the transition between them.
 */
#include "app/screens/info/BWFaqViewController.h"

#include <algorithm>

#include "app/foundation/system/BWThreadUtils.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/screens/info/BWQuestionViewController.h"
#include "app/ui/BWWideWindow.h"
#include "app/ui/base/BWBanner.h"
#include "app/ui/base/BWScreenProfile.h"
#include "platform/ui/text/Text.h"
#include "platform/ui/view/Storyboard.h"

namespace ui = platform::ui;

namespace {

// Cells and height measurement share this font; if they differed, wrapped text would be cut off or
// leave empty room.
platform::Font questionFont() { return {"Sans", BWScreenProfile::isPad() ? 20.0 : 15.0, false}; }

}  // namespace

BWFaqViewController::BWFaqViewController() { sceneId = kSceneId; }

void BWFaqViewController::registerScene() {
  auto& board = ui::Storyboard::shared();
  board.registerScene(kSceneId, [] { return std::make_shared<BWFaqViewController>(); });
  // kShowQuestion is also the name the tap handler uses to start the transition. The answer screen
  // is registered here too, so registering this screen is enough.
  board.registerTransition("BWFaqViewController", kShowQuestion,
                           BWQuestionViewController::kSceneId, ui::SegueKind::Modal);
  BWQuestionViewController::registerScene();
}

void BWFaqViewController::loadView() {
  auto root = makeRootView(&BWFaqViewController::layoutScreen);
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  root->setBackgroundColor(ui::Color::white());
  setView(root);
  mBanner = BWAddBanner(*root);
  // The controller owns the button through its views, so the handler holds the controller weakly
  // to avoid a cycle.
  mBtnBack = BWAddBannerBack(*mBanner, "btnBack", [weak] {
    if (auto self = weak.lock()) static_cast<BWFaqViewController*>(self.get())->clickBack();
  });
  lblTitle = BWAddBannerTitle(*mBanner, isPad());
  tableView = std::make_shared<ui::TableView>(ui::Rect{0, 0, 320, 400});
  tableView->setOutlet("tableView");
  root->addSubview(tableView);
}

void BWFaqViewController::viewDidLoad() {
  BWViewController::viewDidLoad();
  showIOS7StatusBar();
  lblTitle->setText(BWLocalizedString("qa_title"));
  // Emptied first, so that running this again would not double the list.
  mQuestions.clear();
  // The text keys count from 1 and the rows from 0: row 0 shows qa_question1, row 5 qa_question6.
  for (int n = 1; n <= kQuestionCount; ++n) {
    mQuestions.push_back(BWLocalizedString("qa_question" + std::to_string(n)));
  }
  auto self = std::static_pointer_cast<BWFaqViewController>(shared_from_this());
  tableView->setDataSource(std::static_pointer_cast<ui::TableViewDataSource>(self));
  tableView->setTableDelegate(std::static_pointer_cast<ui::TableViewDelegate>(self));
  tableView->reloadData();
  layoutScreen();
}

void BWFaqViewController::layoutScreen() {
  if (!isViewLoaded() || !tableView) return;
  const ui::Rect b = view()->bounds();
  const double bottom = BWLayoutBanner(*mBanner, b.size.width, mBtnBack.get(), lblTitle.get());
  // The banner spans the window; the questions keep to a readable column.
  const BWColumn column = BWReadableColumn(b.size.width);
  // A banner taller than the view leaves the table a height of 0, not a negative one.
  tableView->setFrame({column.x, bottom, column.width, std::max(0.0, b.size.height - bottom)});
}

void BWFaqViewController::clickBack() { dismissViewController(true); }

int BWFaqViewController::tableViewNumberOfRowsInSection(ui::TableView&, int) {
  return int(mQuestions.size());
}

std::shared_ptr<ui::TableViewCell> BWFaqViewController::tableViewCellForRowAtIndexPath(
    ui::TableView& table, ui::IndexPath ip) {
  auto cell = table.dequeueReusableCell("qa_cell");
  if (!cell) cell = std::make_shared<ui::TableViewCell>("qa_cell");
  cell->setOutlet("qa_cell");
  const std::size_t row = std::size_t(std::max(0, ip.row));
  cell->textLabel()->setText(row < mQuestions.size() ? mQuestions[row] : std::string());
  cell->textLabel()->setFont(questionFont());
  // Line limit, wrapping and font must match the style measured in
  // tableViewHeightForRowAtIndexPath; change both together.
  cell->textLabel()->setNumberOfLines(0);
  cell->textLabel()->setLineBreak(ui::LineBreak::WordWrap);
  cell->setAccessoryType(ui::CellAccessory::DisclosureIndicator);
  return cell;
}

double BWFaqViewController::tableViewHeightForRowAtIndexPath(ui::TableView& table,
                                                             ui::IndexPath ip) {
  const std::size_t row = std::size_t(std::max(0, ip.row));
  // A row past the end has no text to measure and gets the table's usual height.
  if (row >= mQuestions.size()) return table.rowHeight;
  ui::TextStyle style;
  style.font = questionFont();
  style.numberOfLines = 0;
  style.lineBreak = ui::LineBreak::WordWrap;
  // The cell's text room: 15 points at either side and the disclosure arrow's 20.
  const double width = std::max(1.0, table.bounds().size.width - 50);
  // The usual row height is the minimum. In a table 320 wide the text is measured at 270, and a
  // text 60 high asks for 60 + 16 = 76.
  return std::max(table.rowHeight, ui::measureUiText(mQuestions[row], style, width).height + 16);
}

void BWFaqViewController::tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath) {
  // The answer opens on the next turn of the main loop, once the selection has been drawn.
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  // The row is not passed along: prepareForSegue reads it from the table, so the selection must
  // last until then.
  BWThreadUtils::mainAsyncRun([weak] {
    if (auto self = weak.lock()) self->performSegueWithIdentifier(kShowQuestion, self.get());
  });
}

void BWFaqViewController::prepareForSegue(ui::Segue& segue, void* sender) {
  BWViewController::prepareForSegue(segue, sender);
  auto* answer = dynamic_cast<BWQuestionViewController*>(segue.destination.get());
  if (!answer) return;
  const auto selected = tableView ? tableView->indexPathForSelectedRow() : std::nullopt;
  // Questions are numbered from 1, so row 2 opens question 3; with no selection the first question
  // is shown. The row is deselected only after its number has been read.
  answer->setQuestionNum(selected ? std::uint32_t(selected->row + 1) : 1u);
  if (selected) tableView->deselectRowAtIndexPath(*selected, false);
}
