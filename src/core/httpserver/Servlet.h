// A named handler that the embedded web server hands requests to.
#pragma once

#include <string>

namespace httpserver {

class Servlet {
 public:
  explicit Servlet(std::string name) : mName(std::move(name)) {}
  virtual ~Servlet() = default;
  Servlet(const Servlet&) = delete;
  Servlet& operator=(const Servlet&) = delete;

  const std::string& getName() const { return mName; }
  // The service entry for a request URL (path and query). The base handles nothing.
  virtual void service(const std::string& url) { (void)url; }

 private:
  std::string mName;
};

}  // namespace httpserver
