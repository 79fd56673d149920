// The transfers that run in this process now, by history id. The history's reader stores a row
// it finds new or running as failed ("Unfinished"): such a row was left by a run of the program
// that ended during its transfer. A transfer that still runs here is no such row, and is left
// as it is, however often the history is opened meanwhile.
//
// Who starts a transfer notes it here with a question that tells whether it still runs; the
// question is asked from any thread (the history's reader asks it from its own), so it reads
// only what may be read from there. An entry whose question once answers no is forgotten.
#pragma once

#include <functional>
#include <string>

class BWRunningTransfers {
 public:
  using StillRunning = std::function<bool()>;

  BWRunningTransfers() = delete;

  // Notes the transfer of the history id (a later note for the same id replaces the earlier).
  static void add(const std::string& historyId, StillRunning stillRunning);
  // Whether the transfer of the history id was noted here and still runs.
  static bool isRunning(const std::string& historyId);
  // How many transfers are noted (finished ones not yet asked for included).
  static std::size_t count();
};
