/*
 * Builds the name panel and passes an entered name to its delegate. Both ways of creating it, make
 * and the nib factory, use buildParts to create the subviews and set the outlets, and setupUi then
 * fills in the texts and background. A tap on the apply button reaches clickSave, which hands over
 * the name but neither stores it nor hides the panel.
 */
#include "app/ui/views/BWUsernameEditView.h"

#include "app/foundation/text/BWString.h"
#include "app/foundation/utils/BWLocalized.h"
#include "platform/ui/view/Storyboard.h"

using platform::ui::Button;
using platform::ui::Color;
using platform::ui::ImageView;
using platform::ui::Rect;
using platform::ui::TextField;

namespace {

// The panel's parts, wired to the editor; setupUi gives them their texts and looks.
void buildParts(BWUsernameEditView& editor) {
  // The field and button leave 16 points on each side: a 280-point panel gives them 248. The
  // button ends at 64 + 40 = 104, so the panel should be taller than that.
  const Rect b = editor.bounds();
  auto background = std::make_shared<ImageView>(b);
  background->setOutlet("imgBackground");
  background->setAutoresizingMask(platform::ui::AutoresizingFlexibleWidth |
                                  platform::ui::AutoresizingFlexibleHeight);
  editor.addSubview(background);
  editor.imgBackground = background;

  auto field = std::make_shared<TextField>(Rect{16, 16, b.size.width - 32, 36});
  field->setOutlet("txtUsername");
  field->setBackgroundColor(Color::white());
  field->setCornerRadius(4);
  field->setBorder(Color::rgb(200, 200, 204), 1);
  editor.addSubview(field);
  editor.txtUsername = field;

  auto apply = std::make_shared<Button>(Rect{16, 64, b.size.width - 32, 40});
  apply->setOutlet("btnApply");
  apply->setBackgroundColor(Color::rgb(8, 133, 205));
  apply->setCornerRadius(4);
  apply->setTitleColor(Color::white());
  // The editor must already be held by a shared_ptr for this to yield a usable pointer, so the
  // parts are built after make_shared and not in the constructor.
  std::weak_ptr<platform::ui::View> weak = editor.weak_from_this();
  apply->addAction(platform::ui::TouchUpInside, [weak](platform::ui::Control&) {
    // The pointer has the base type, but it was taken from this editor, so the downcast holds.
    if (auto e = weak.lock()) static_cast<BWUsernameEditView&>(*e).clickSave();
  });
  editor.addSubview(apply);
  editor.btnApply = apply;
}

}  // namespace

std::shared_ptr<BWUsernameEditView> BWUsernameEditView::make(Rect frame) {
  auto editor = std::make_shared<BWUsernameEditView>(frame);
  buildParts(*editor);
  // Must follow buildParts: setupUi writes through the outlets and skips those not set.
  editor->setupUi();
  return editor;
}

void BWUsernameEditView::setupUi() {
  if (auto background = imgBackground.lock()) {
    background->setImage(platform::ui::UiImage::named("bg_dialog_light_gray")->stretchable(0, 10));
  }
  if (auto apply = btnApply.lock()) apply->setTitle(BWLocalizedString("apply"));
  if (auto field = txtUsername.lock()) field->placeholder = BWLocalizedString("hint_nickname");
}

void BWUsernameEditView::clickSave() {
  auto field = txtUsername.lock();
  if (!field || BWString::isEmpty(field->text())) return;  // blank: nothing, no message
  const std::string name = field->text();
  // Keeps the editor alive until the delegate returns, even if the delegate drops the last other
  // reference to it.
  auto keep = shared_from_this();
  if (auto d = delegate.lock()) d->usernameEditSaveName(*this, name);
}

void BWUsernameEditView::setHidden(bool hidden) {
  View::setHidden(hidden);
  if (!hidden) return;
  // Resigns only if this field has the focus, leaving an editing session elsewhere alone.
  if (auto field = txtUsername.lock(); field && field->isFirstResponder())
    field->resignFirstResponder();
}

void BWRegisterUsernameEditViewNib() {
  platform::ui::Storyboard::shared().registerNib(BWUsernameEditView::kNibName, [](void*) {
    auto editor = std::make_shared<BWUsernameEditView>(Rect{0, 0, 280, 120});
    editor->setOutlet("usernameEditView");
    buildParts(*editor);  // awakeFromNib then runs setupUi
    return std::vector<std::shared_ptr<platform::ui::View>>{editor};
  });
}
