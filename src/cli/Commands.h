// The commands of `brindlow`; each returns the process's exit code.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/content/BWContentObject.h"
#include "app/library/BWRecord.h"
#include "cli/CliOptions.h"

namespace brindlow::cli {

class CliRuntime;

// Waits for senders as a receiver; answers each connecting sender (accepted with --yes; on
// a terminal a y/n question, one at a time; without a terminal refused, with the reason) and reports every offered record to its end.
int runReceive(CliRuntime& runtime, const CommandLine& line);
// Finds the receiver, connects, sends the paths and waits for every result.
int runSend(CliRuntime& runtime, const CommandLine& line);
// Lists the users seen during the time-out: a table, or "peer" events with --json.
int runPeers(CliRuntime& runtime, const CommandLine& line);
// The transfer history, newest first.
int runHistory(CliRuntime& runtime, const CommandLine& line);
// The browser page or WebDAV over the Documents folder until Ctrl-C.
int runServe(CliRuntime& runtime, const CommandLine& line);
// Prints the settings (or one), or sets or removes one.
int runSettings(CliRuntime& runtime, const CommandLine& line);
// The feedback conversation after one pass for replies, or one text sent.
int runFeedback(CliRuntime& runtime, const CommandLine& line);
// The application's window (no command), or the window with documents to send (open).
int runApp(CliRuntime& runtime, const CommandLine& line);
// Lists a library of this device (see LibraryCommand.cpp).
int runLibrary(CliRuntime& runtime, const CommandLine& line);
// `library contacts`: the address book's contacts by section (JSON: group, id, name,
// number, size).
int runLibraryContacts(CliRuntime& runtime, const CommandLine& line);

// The address-book contacts named by record id or by name (in any case); empty with the
// error set when one is unknown or ambiguous, or the address book cannot be read.
std::vector<std::shared_ptr<BWContentObject>> contactObjectsOf(const std::vector<std::string>& wanted,
                                                               std::string* error);
// After a received item record completed: a contact is imported into the address book
// (every card of its file) and the outcome reported.
void importReceivedContact(CliRuntime& runtime, const BWRecordPtr& view);
// Plays a file through the movie player to its end, with its events on the output.
int runPlay(CliRuntime& runtime, const CommandLine& line);
// Plays the files as a play list through the music player until the list ends (mode list)
// or Ctrl-C, with its events on the output.
int runPlaylist(CliRuntime& runtime, const CommandLine& line);
// The station of the hotspot this device joined: its lists, thumbnails and downloads.
int runStation(CliRuntime& runtime, const CommandLine& line);

}  // namespace brindlow::cli
