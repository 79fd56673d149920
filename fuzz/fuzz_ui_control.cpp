// Requests to the window's control socket, as its connection thread hands them to the main
// loop: each line of the input is one request to ControlSocket::handle, against a small screen
// (a button, a text field and a label under outlets) of the test driver's application. Every
// request gets one reply line, a JSON object that says whether it was done and, when not, why.
// Seeds: the requests of the socket's own list, some of them broken.
//
// A "png" request writes wherever its path says: only a bare file name is passed on, written
// in the scratch folder, the process's working folder.
#include <json/json.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "platform/ui/controls/Control.h"
#include "platform/ui/controls/TextField.h"
#include "platform/ui/testing/ControlSocket.h"
#include "platform/ui/testing/UiTestDriver.h"
#include "platform/ui/text/Label.h"

namespace ui = platform::ui;
using fuzz::check;

namespace {

// The request as the socket reads it (the same reader's settings); null when it is none.
std::unique_ptr<Json::Value> readRequest(const std::string& line) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["stackLimit"] = 20;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  auto value = std::make_unique<Json::Value>();
  std::string errors;
  try {
    if (!reader->parse(line.data(), line.data() + line.size(), value.get(), &errors)) return {};
  } catch (const std::exception&) {
    return {};
  }
  return value;
}

// Whether the request may run here: a picture goes only to a file of the working folder.
bool harmless(const std::string& line) {
  const auto request = readRequest(line);
  if (!request || !request->isObject()) return true;
  const Json::Value& cmd = (*request)["cmd"];
  if (!cmd.isString() || cmd.asString() != "png") return true;
  const Json::Value& path = (*request)["path"];
  if (!path.isString()) return true;
  const std::string name = path.asString();
  return !name.empty() && name.size() < 64 && name.find('/') == std::string::npos && name != "." &&
         name != ".." && name.find('\0') == std::string::npos;
}

void buildScreen(ui::testing::UiTestDriver& driver) {
  auto button = std::make_shared<ui::Button>(ui::Rect{20, 40, 120, 44});
  button->setOutlet("sendButton");
  button->setTitle("Send");
  driver.window().addSubview(button);
  auto field = std::make_shared<ui::TextField>();
  field->setFrame({20, 100, 280, 36});
  field->setOutlet("nameField");
  field->maxLength = 256;
  driver.window().addSubview(field);
  auto label = std::make_shared<ui::Label>();
  label->setFrame({20, 150, 280, 30});
  label->setOutlet("title");
  label->setText("Nearby");
  driver.window().addSubview(label);
}

}  // namespace

// The font libraries keep what they load for the life of the process, some of it no longer
// pointed to (as tests/lsan.supp says for the tests): not a leak of the requests.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libpangoft2\nleak:libglib-2.0.so\n";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quietLogs();
  check(::chdir(fuzz::Scratch::root().c_str()) == 0, "the scratch folder is the working one");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  ui::testing::UiTestDriver driver;
  buildScreen(driver);
  ui::ControlSocket control(driver.app(), driver.renderer());
  std::size_t at = 0;
  while (at < input.size()) {
    const std::size_t end = std::min(input.find('\n', at), input.size());
    const std::string line(input.substr(at, end - at));
    at = end + 1;
    // (A longer line is dropped by the connection before it is a request.)
    if (line.size() > ui::ControlSocket::kMaxLine || !harmless(line)) continue;
    const std::string reply = control.handle(line);
    check(reply.find('\n') == std::string::npos, "a reply is one line", reply);
    const auto answer = readRequest(reply);
    check(answer && answer->isObject() && (*answer)["ok"].isBool(),
          "a reply is an object that says ok or not", reply);
    if (!(*answer)["ok"].asBool()) {
      check((*answer)["error"].isString() && !(*answer)["error"].asString().empty(),
            "a refusal says why", reply);
    }
  }
  driver.settle();
  return 0;
}
