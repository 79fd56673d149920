// The file-type pictures of the files screens, the picker and the history: for each picture
// ("ico_pdf_large.png", a file in the images folder) the extensions it stands for, in the
// order they are looked up (the first row naming an extension gives its picture). Every
// picture named here is drawn by tools/FileTypeArtwork.cpp.
#pragma once

#include <string>
#include <vector>

struct BWFileIconRow {
  std::string icon;
  std::vector<std::string> extensions;
};

const std::vector<BWFileIconRow>& BWFileIconTable();
