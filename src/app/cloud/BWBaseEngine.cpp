/*
 * Asks a JSON service over HTTP and brings the outcome to the main queue. GET and POST share one
 * method: it builds the request on the caller's thread, performs it and parses the reply on a pool
 * thread, then posts a single task that runs either the completion or the error handler. A missing
 * service address takes the same way out through the main queue.
 */
#include "app/cloud/BWBaseEngine.h"

#include <json/reader.h>

#include <exception>
#include <utility>
#include <vector>

#include "core/common/Log.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/http/HttpClient.h"

namespace {

constexpr const char* kTag = "BWBaseEngine";
// Bounds the parser's recursion, so a deeply nested reply cannot exhaust the stack of a pool
// thread.
constexpr int kMaxReplyDepth = 64;

// "host:8080//" gains the scheme and loses both slashes; urlForPath relies on that when it puts in
// its own.
std::string withScheme(std::string address) {
  if (address.find("://") == std::string::npos) address = "http://" + address;
  while (!address.empty() && address.back() == '/') address.pop_back();
  return address;
}

}  // namespace

// mServiceAddress reads mHasAddress and moves the argument away, and members are initialised in
// the order the class declares them, so mHasAddress must be declared first. An empty address stays
// empty instead of becoming a bare scheme.
BWBaseEngine::BWBaseEngine(std::string serviceAddress, Options options)
    : mHasAddress(!serviceAddress.empty()),
      mServiceAddress(mHasAddress ? withScheme(std::move(serviceAddress)) : std::string()),
      mOptions(std::move(options)) {}

std::shared_ptr<platform::dispatch::Dispatcher> BWBaseEngine::dispatcher() const {
  return mOptions.dispatcher ? mOptions.dispatcher : platform::dispatch::Dispatcher::shared();
}

// "list", "/list" and "//list" give the same URL, with one slash after the service address. An
// empty path gives the address and a slash.
std::string BWBaseEngine::urlForPath(const std::string& path) const {
  std::size_t from = 0;
  while (from < path.size() && path[from] == '/') ++from;
  return mServiceAddress + "/" + path.substr(from);
}

std::optional<Json::Value> BWBaseEngine::parseReply(const std::string& body) {
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  // Must follow strictMode, which sets a stack limit of its own.
  builder["stackLimit"] = kMaxReplyDepth;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  // The reader throws, rather than returning false, when the nesting passes the stack limit;
  // caught here, that becomes an ordinary unreadable reply.
  try {
    if (!reader->parse(body.data(), body.data() + body.size(), &value, &errors)) {
      return std::nullopt;
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // The completion can count on an object or an array, never a bare number or null.
  if (!value.isObject() && !value.isArray()) return std::nullopt;
  return value;
}

// Any method other than POST carries its parameters in the URL.
void BWBaseEngine::executeWithPathParamsHttpMethodOnCompletionOnError(
    const std::string& path, const std::optional<Params>& params, const std::string& method,
    Completion completion, ErrorHandler onError) {
  // Without a host the path alone would be taken for one: nothing is asked.
  if (!mHasAddress) {
    failWithMessage(std::move(onError), "No network!");
    return;
  }
  platform::http::ClientRequest request;
  request.method = method;
  request.url = urlForPath(path);
  request.connectTimeout = mOptions.connectTimeout;
  request.timeout = mOptions.timeout;
  request.maxReplyBytes = mOptions.maxReplyBytes;
  // A redirect is not followed: a 302 reply ends as an error by the status test below.
  request.maxRedirects = 0;
  request.cancel = mOptions.cancel;
  request.headers.emplace_back("Accept", "application/json");
  std::string form;
  // Missing and empty parameters are alike: a POST then has an empty body, and a GET gets no
  // question mark.
  if (params && !params->empty()) {
    form = platform::http::formEncode({params->begin(), params->end()});
  }
  if (method == "POST") {
    request.body = form;
    request.headers.emplace_back("Content-Type",
                                 "application/x-www-form-urlencoded; charset=utf-8");
  } else if (!form.empty()) {
    // The question mark is added without looking for one, so a path given with parameters must not
    // hold a query already.
    request.url += "?" + form;
  }

  auto dispatch = dispatcher();
  // The pool task holds the dispatcher weakly, so a slow request does not keep alive the
  // dispatcher it runs on.
  std::weak_ptr<platform::dispatch::Dispatcher> weak = dispatch;
  // The lambda is mutable because the handlers are moved on into the second task.
  dispatch->global().async([weak, request = std::move(request),
                            completion = std::move(completion),
                            onError = std::move(onError)]() mutable {
    const platform::http::ClientReply reply = platform::http::perform(request);
    std::optional<Json::Value> parsed;
    std::optional<BWError> error;
    if (!reply.delivered) {
      LogMgr::info(kTag, "%s %s failed: %s", request.method.c_str(), request.url.c_str(),
                   reply.error.c_str());
      error = BWError(BWErrorCode::HttpError, reply.error);
    } else if (reply.status >= 300) {
      LogMgr::info(kTag, "%s %s answered %ld", request.method.c_str(), request.url.c_str(),
                   reply.status);
      // The body of such a reply is not parsed, so the handler learns nothing of what the service
      // wrote.
      error = BWError(BWErrorCode::HttpError);
    } else if (!(parsed = parseReply(reply.body))) {
      LogMgr::info(kTag, "%s %s answered a body that is not JSON", request.method.c_str(),
                   request.url.c_str());
      // An empty body ends here as well, so a 204 without content is an error to the caller.
      error = BWError(BWErrorCode::HttpError);
    }
    // When the dispatcher is gone there is no main queue to report to, and neither handler runs.
    auto target = weak.lock();
    if (!target) return;
    target->main().async([completion = std::move(completion), onError = std::move(onError),
                          parsed = std::move(parsed), error = std::move(error)]() mutable {
      // Without an error the reply was parsed, so parsed holds a value when the completion takes
      // it.
      if (error) {
        if (onError) onError(*error);
      } else if (completion) {
        completion(std::move(*parsed));
      }
    });
  });
}

void BWBaseEngine::getWithPathParamsOnCompletionOnError(const std::string& path,
                                                        const std::optional<Params>& params,
                                                        Completion completion,
                                                        ErrorHandler onError) {
  executeWithPathParamsHttpMethodOnCompletionOnError(path, params, "GET", std::move(completion),
                                                     std::move(onError));
}

void BWBaseEngine::postWithPathParamsOnCompletionOnError(const std::string& path,
                                                         const std::optional<Params>& params,
                                                         Completion completion,
                                                         ErrorHandler onError) {
  executeWithPathParamsHttpMethodOnCompletionOnError(path, params, "POST", std::move(completion),
                                                     std::move(onError));
}

// Posted rather than called directly, so the handler runs on the main queue like those of a sent
// request.
void BWBaseEngine::failWithMessage(ErrorHandler onError, std::string message) {
  dispatcher()->main().async([onError = std::move(onError), message = std::move(message)] {
    if (onError) onError(BWError(BWErrorCode::HttpError, message));
  });
}
