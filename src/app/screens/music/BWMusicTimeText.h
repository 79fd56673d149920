// The time labels of the music screens: "mm:ss" below an hour, "h:mm:ss" from one hour on, so a
// long recording never shows the minutes within its hour as if they were its length. Whole
// seconds, rounded down; a negative or unknown time shows as "00:00".
#pragma once

#include <string>

std::string BWMusicTimeText(double seconds);
