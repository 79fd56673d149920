// The interface files of the history's rows: "BWHistorySendCell", "BWHistoryReceiveCell" and
// "BWHistorySection", each building one row with its outlets wired.
#pragma once

void BWRegisterHistoryNibs();
