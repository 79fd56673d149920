/*
 * Builds sample screens, chosen by name, into a window. buildScreen first installs a root
 * controller and then, for the alert, sheet and toast, shows the overlay on top of the controls
 * screen. The controls and table screens share one report callback and send it short texts such as
 * "tap send" or "select 0.1" as they are used. An empty callback is allowed, and each sender
 * checks for it.
 */
#include "GalleryScreens.h"

#include "platform/ui/controls/Alert.h"
#include "platform/ui/controls/TextField.h"
#include "platform/ui/controls/Toast.h"
#include "platform/ui/view/CollectionView.h"
#include "platform/ui/view/Controller.h"
#include "platform/ui/view/ImageView.h"

namespace gallery {

using namespace platform::ui;

namespace {

using Report = std::function<void(const std::string&)>;

std::shared_ptr<Label> label(Rect f, const std::string& text, int lines, LineBreak brk, const char* outlet) {
  auto l = std::make_shared<Label>(f);
  l->setText(text);
  l->setNumberOfLines(lines);
  l->setLineBreak(brk);
  l->setFont({"Sans", 14, false});
  l->setOutlet(outlet);
  return l;
}

class ControlsScreen : public ViewController {
 public:
  explicit ControlsScreen(Report r) : mReport(std::move(r)) { title = "Controls"; }
  const char* className() const override { return "ControlsScreen"; }
  // The controls fill the whole screen; the screens pushed over them bring their bar back.
  void viewWillAppear(bool) override {
    if (auto* nav = navigationController()) nav->setNavigationBarHidden(true);
  }
  void viewDidLoad() override {
    View& v = *view();
    // A 10 by 10 square set back by 5 each way, so its centre lies on (kSwatchX, kSwatchY).
    auto swatch = std::make_shared<View>(Rect{kSwatchX - 5, kSwatchY - 5, 10, 10});
    swatch->setBackgroundColor(swatchColour());
    swatch->setOutlet("swatch");
    v.addSubview(swatch);
    v.addSubview(label({10, 4, 280, 20}, "Brindlow controls", 1, LineBreak::TruncateTail, "titleLabel"));
    v.addSubview(label({10, 28, 300, 40},
                       "A long Latin label that wraps onto a second line and is then cut short with an ellipsis at its end",
                       2, LineBreak::WordWrap, "latinWrapped"));
    v.addSubview(label({10, 70, 140, 20}, "Ellipsized label that does not fit", 1, LineBreak::TruncateTail,
                       "latinEllipsized"));
    // Chinese is written without spaces, so this text has to wrap between characters, unlike the
    // Latin one above.
    v.addSubview(label({10, 92, 300, 40}, "中文标签会在这里换行，然后在第二行的末尾被截断显示省略号，测试汉字的排版效果", 2,
                       LineBreak::WordWrap, "cjkWrapped"));
    v.addSubview(label({160, 70, 150, 20}, "繁體中文標籤過長時省略", 1, LineBreak::TruncateTail, "cjkEllipsized"));

    const char* states[] = {"Normal", "Highlighted", "Disabled", "Selected"};
    for (int i = 0; i < 4; ++i) {
      // A step of 76 with a width of 72 leaves gaps of 4: the buttons start at 10, 86, 162 and
      // 238, and the last ends at 310.
      auto b = std::make_shared<Button>(Rect{10.0 + i * 76, 140, 72, 36});
      b->setTitle(states[i]);
      // The state name is the title for the normal state; the buttons put into the highlighted and
      // selected states below have "Pressed" and "Chosen" for those.
      b->setTitle("Pressed", StateHighlighted);
      b->setTitle("Chosen", StateSelected);
      b->setTitleColor(Color::white());
      b->setFont({"Sans", 12, false});
      b->setBackgroundImage(UiImage::named("btn_bg")->stretchable(10, 10));
      b->setBackgroundImage(UiImage::named("btn_bg_pressed")->stretchable(10, 10), StateHighlighted);
      b->setOutlet(std::string("button") + states[i]);
      if (i == 1) b->setHighlighted(true);
      if (i == 2) b->setEnabled(false);
      if (i == 3) b->setSelected(true);
      v.addSubview(b);
    }
    auto send = std::make_shared<Button>(Rect{10, 184, 300, 44});
    send->setTitle("Send");
    send->setTitleColor(Color::white());
    send->setFont({"Sans", 17, true});
    send->setBackgroundImage(UiImage::named("btn_bg")->stretchable(10, 10));
    send->setBackgroundImage(UiImage::named("btn_bg_pressed")->stretchable(10, 10), StateHighlighted);
    send->setOutlet("sendButton");
    // Captures a copy of the callback and not this, so the action doesn't depend on the
    // controller's lifetime.
    send->addAction(TouchUpInside, [r = mReport](Control&) { if (r) r("tap send"); });
    v.addSubview(send);

    auto field = std::make_shared<TextField>(Rect{10, 236, 300, 36});
    field->placeholder = "Device name";
    field->setBorder(Color::rgb(200, 200, 205), 1);
    field->setCornerRadius(6);
    field->setOutlet("nameField");
    field->addAction(EditingChanged, [r = mReport](Control& c) {
      if (r) r("text " + static_cast<TextField&>(c).text());
    });
    v.addSubview(field);
    auto filled = std::make_shared<TextField>(Rect{10, 278, 300, 36});
    filled->setText("Brindlow 的 iPhone");
    filled->setBorder(Color::rgb(200, 200, 205), 1);
    filled->setCornerRadius(6);
    filled->setOutlet("filledField");
    v.addSubview(filled);

    auto on = std::make_shared<Switch>(Rect{10, 324, 51, 31});
    on->setOn(true);
    on->setOutlet("switchOn");
    v.addSubview(on);
    auto off = std::make_shared<Switch>(Rect{70, 324, 51, 31});
    off->setOutlet("switchOff");
    v.addSubview(off);
    auto spinner = std::make_shared<ActivityIndicator>();
    spinner->setFrame({140, 324, 30, 30});
    spinner->startAnimating();
    // Must come before the stop, or the stopped spinner would be hidden.
    spinner->hidesWhenStopped = false;
    spinner->stopAnimating();  // drawn still, so frames stay comparable
    v.addSubview(spinner);
    auto check = std::make_shared<ImageView>(UiImage::named("ic_check"));
    check->setFrame({190, 324, 24, 24});
    check->setOutlet("checkImage");
    v.addSubview(check);
    auto missing = std::make_shared<ImageView>(UiImage::named("no_such_artwork"));
    missing->setFrame({230, 324, 32, 32});
    missing->setOutlet("missingImage");
    v.addSubview(missing);

    auto push = std::make_shared<Button>(Rect{10, 370, 300, 40});
    push->setTitle("Show table");
    push->setOutlet("pushButton");
    push->setBorder(Color::rgb(0, 122, 255), 1);
    push->setCornerRadius(8);
    // The controller holds its view, the view the button and the button this action; a strong
    // pointer here would close the ring and none would be freed. If the controller is gone or off
    // its stack, the tap does nothing.
    std::weak_ptr<ViewController> weak = weak_from_this();
    push->addAction(TouchUpInside, [weak, r = mReport](Control&) {
      auto self = weak.lock();
      if (!self || !self->navigationController()) return;
      if (r) r("push table");
      self->navigationController()->pushViewController(makeTable(r), true);
    });
    v.addSubview(push);
  }
  // Only declared here: Rows, which it creates, is defined further down.
  static std::shared_ptr<ViewController> makeTable(Report r);

 private:
  Report mReport;
};

class Rows : public ViewController, public TableViewDataSource, public TableViewDelegate {
 public:
  explicit Rows(Report r) : mReport(std::move(r)) { title = "Table"; }
  const char* className() const override { return "TableScreen"; }
  // Its bar holds the title and the way back.
  void viewWillAppear(bool) override {
    if (auto* nav = navigationController()) nav->setNavigationBarHidden(false);
  }
  // Makes the table itself the root view; viewDidLoad relies on that when it casts view().
  void loadView() override {
    auto t = std::make_shared<TableView>(Rect{0, 0, 320, 504});
    t->rowHeight = 57;
    t->setOutlet("table");
    t->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    setView(t);
  }
  void viewDidLoad() override {
    auto t = std::static_pointer_cast<TableView>(view());
    auto self = std::static_pointer_cast<Rows>(shared_from_this());
    t->setDataSource(std::static_pointer_cast<TableViewDataSource>(self));
    t->setTableDelegate(std::static_pointer_cast<TableViewDelegate>(self));
    // Comes after the data source is set, as the row has to exist before it can be selected.
    t->selectRowAtIndexPath({0, 1}, false, ScrollPosition::None);
  }
  // Said once its push has ended: from then on input reaches it where it stands.
  void viewDidAppear(bool) override {
    if (mReport) mReport("shown table");
  }
  void viewDidDisappear(bool) override {
    // Sent whenever the table disappears. Nothing here pushes a screen over it, so that means
    // leaving it.
    if (mReport) mReport("pop");
  }
  int numberOfSectionsInTableView(TableView&) override { return 4; }
  int tableViewNumberOfRowsInSection(TableView&, int) override { return 50; }
  // Section 0 gives "A section". The letters match the index titles below, and both go with a
  // section count of 4.
  std::string tableViewTitleForHeaderInSection(TableView&, int s) override {
    return std::string(1, char('A' + s)) + " section";
  }
  std::vector<std::string> sectionIndexTitlesForTableView(TableView&) override { return {"A", "B", "C", "D"}; }
  std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView& t, IndexPath ip) override {
    auto c = t.dequeueReusableCell("row");
    if (!c) c = std::make_shared<TableViewCell>("row");
    // A reused cell still holds its former row, so each part is set again. Numbers run on through
    // the sections: row 0 of section 1 is 1 * 50 + 0 + 1, "Photo 51"; the 50 must equal the row
    // count above.
    c->textLabel()->setText("Photo " + std::to_string(ip.section * 50 + ip.row + 1));
    c->detailTextLabel()->setText(ip.row % 2 ? "照片 · 2.4 MB" : "2.4 MB");
    // Red cycles through 90, 120, 150, 180 and 210 by row, staying below 256: row 7 gives 90 + 2 *
    // 30 = 150.
    c->imageView()->setImage(UiImage::solid({80, 80}, Color::rgb(90 + ip.row % 5 * 30, 140, 200), 2));
    return c;
  }
  // Reports the offset at the moment the drag ends, cut to a whole number, whether or not the list
  // glides on.
  void scrollViewDidEndDraggingWillDecelerate(ScrollView& sv, bool) override {
    if (mReport) mReport("scrolled " + std::to_string(int(sv.contentOffset().y)));
  }
  void scrollViewDidScroll(ScrollView& sv) override {
    // Lets through only movement that is neither a drag nor a glide, such as a jump set by code;
    // otherwise a drag would send a line per step.
    if (mReport && !sv.isDragging() && !sv.isDecelerating()) {
      mReport("scrolled " + std::to_string(int(sv.contentOffset().y)));
    }
  }
  void tableViewDidSelectRowAtIndexPath(TableView&, IndexPath ip) override {
    if (mReport) mReport("select " + std::to_string(ip.section) + "." + std::to_string(ip.row));
  }

 private:
  Report mReport;
};

std::shared_ptr<ViewController> ControlsScreen::makeTable(Report r) { return std::make_shared<Rows>(std::move(r)); }

// A photo of the grid: a green frame shows it is selected.
struct GridCell : CollectionViewCell {
  GridCell() { setBackgroundColor(Color::rgb(120, 160, 210)); }
  void setSelected(bool s) override {
    CollectionViewCell::setSelected(s);
    // Width 0 takes the frame off again when the cell is deselected.
    setBorder(Color::rgb(52, 199, 89), s ? 4 : 0);
  }
};

class GridScreen : public ViewController, public CollectionViewDataSource, public CollectionViewDelegate {
 public:
  const char* className() const override { return "GridScreen"; }
  void loadView() override {
    FlowLayout l;
    // Four items fill a row: 4 * 78 + 3 * 2 = 318 of 320, and a fifth would need 398. The 30 items
    // make seven full rows and one of two.
    l.itemSize = {78, 78};
    l.minimumLineSpacing = l.minimumInteritemSpacing = 2;
    l.headerReferenceSize = {320, 44};
    auto g = std::make_shared<CollectionView>(Rect{0, 0, 320, 568}, l);
    g->setBackgroundColor(Color::white());
    // Needed by the two selections in viewDidLoad; with single selection the second would replace
    // the first.
    g->allowsMultipleSelection = true;
    g->setOutlet("grid");
    // The names registered here must match those the data source methods below ask for.
    g->registerCell("photo", [] { return std::make_shared<GridCell>(); });
    g->registerSupplementaryView(kCollectionElementKindSectionHeader, "header", [] {
      auto h = std::make_shared<CollectionReusableView>();
      auto t = std::make_shared<Label>(Rect{10, 0, 300, 44});
      t->setText("相机胶卷 Camera roll");
      t->setFont({"Sans", 15, true});
      h->addSubview(t);
      return h;
    });
    setView(g);
  }
  void viewDidLoad() override {
    auto g = std::static_pointer_cast<CollectionView>(view());
    auto self = std::static_pointer_cast<GridScreen>(shared_from_this());
    g->setDataSource(std::static_pointer_cast<CollectionViewDataSource>(self));
    g->setCollectionDelegate(std::static_pointer_cast<CollectionViewDelegate>(self));
    // Lays the items out once the data source is known and before selecting, so items 1 and 6 have
    // cells to mark: second in the first row, third in the second.
    g->layoutIfNeeded();
    g->selectItemAtIndexPath({0, 1}, false, ScrollPosition::None);
    g->selectItemAtIndexPath({0, 6}, false, ScrollPosition::None);
  }
  int collectionViewNumberOfItemsInSection(CollectionView&, int) override { return 30; }
  std::shared_ptr<CollectionViewCell> collectionViewCellForItemAtIndexPath(CollectionView& g, IndexPath ip) override {
    return g.dequeueReusableCell("photo", ip);
  }
  std::shared_ptr<CollectionReusableView> collectionViewViewForSupplementaryElementOfKindAtIndexPath(
      CollectionView& g, const std::string& kind, IndexPath ip) override {
    return g.dequeueReusableSupplementaryView(kind, "header", ip);
  }
};

class MenuScreen : public ViewController {
 public:
  const char* className() const override { return "MenuScreen"; }
  void viewDidLoad() override {
    view()->setBackgroundColor(Color::rgb(40, 44, 52));
    const char* items[] = {"Send", "Receive", "History", "连接电脑", "Settings"};
    for (int i = 0; i < 5; ++i) {
      // A step of 50 with a height of 44 leaves gaps of 6, from y = 80 to the last label at 280.
      auto l = std::make_shared<Label>(Rect{20, 80.0 + i * 50, 220, 44});
      l->setText(items[i]);
      l->setTextColor(Color::white());
      l->setFont({"Sans", 17, false});
      view()->addSubview(l);
    }
  }
};

std::shared_ptr<NavigationController> controlsStack(Report r) {
  return std::make_shared<NavigationController>(std::make_shared<ControlsScreen>(std::move(r)));
}

}  // namespace

std::vector<std::string> screenNames() {
  // Each name has a branch in buildScreen; a name added here needs one there too.
  return {"controls", "table", "grid", "alert", "sheet", "toast", "sidepanel"};
}

// A name that matches no branch leaves the window as it was.
void buildScreen(const std::string& name, Window& window, std::function<void(const std::string&)> report) {
  if (name == "controls" || name == "alert" || name == "sheet" || name == "toast") {
    auto nav = controlsStack(report);
    nav->setNavigationBarHidden(true);
    window.setRootViewController(nav);
  } else if (name == "table") {
    auto nav = controlsStack(report);
    window.setRootViewController(nav);
    // Pushed over the controls screen so that the table has something to go back to, and only
    // after the stack is installed.
    nav->pushViewController(ControlsScreen::makeTable(report), false);
  } else if (name == "grid") {
    window.setRootViewController(std::make_shared<GridScreen>());
  } else if (name == "sidepanel") {
    auto side = std::make_shared<SidePanelController>();
    side->setLeftPanel(std::make_shared<MenuScreen>());
    side->setCenterPanel(controlsStack(report));
    window.setRootViewController(side);
    side->showLeftPanel(false);
  }
  // The overlays come after the root is in place, since they are shown over it.
  if (name == "alert") {
    auto a = std::make_shared<Alert>("Receive files?", "Brindlow 的 iPhone wants to send you 3 photos (7.2 MB).");
    a->addAction({"Decline", AlertActionStyle::Cancel, {}});
    a->addAction({"Accept", AlertActionStyle::Default, {}});
    a->show();
  } else if (name == "sheet") {
    auto a = std::make_shared<Alert>("", "Share the selected items", AlertStyle::ActionSheet);
    a->addAction({"Send to a device", AlertActionStyle::Default, {}});
    a->addAction({"删除 Delete", AlertActionStyle::Destructive, {}});
    a->addAction({"Cancel", AlertActionStyle::Cancel, {}});
    a->show();
  } else if (name == "toast") {
    Toast::show(nullptr, "Preparing 12 photos…", 0, true);
  }
}

}  // namespace gallery
