// The interface files of the media picker: its pages, their rows, headers and cells, the
// selected-items panel and the media type bar.
#pragma once

#include <memory>

namespace platform::ui {
class Button;
}

void BWRegisterPickerNibs();

// The round mark of a row that can be picked (selected while the row is picked), named by
// the outlet.
std::shared_ptr<platform::ui::Button> BWMakePickerRadio(const char* outlet);
