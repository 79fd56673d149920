// The interface files of the media picker: its pages, their rows, headers and cells, the
// selected-items panel and the media type bar.
#pragma once

void BWRegisterPickerNibs();
