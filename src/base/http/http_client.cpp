/*
 * Runs one HTTP request to its final answer. send repeats a cycle of signing, exchanging and
 * deciding what the status asks for, and leaves each exchange to perform, which gets a connection
 * from the opener, writes the request, reads the answer in parts and hands the connection back for
 * reuse. Both the request and the response are changed in place: redirects rewrite the request's
 * address fields, and each pass overwrites the previous answer. A false result means that no
 * complete answer was read or that a redirect was refused, with the reason in the response's
 * failure text.
 */
#include "base/http/http_client.h"

#include <openssl/err.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "base/errfmt.h"
#include "base/http/http_opener.h"
#include "base/http/http_redact.h"
#include "base/http/http_text.h"
#include "base/http/http_wire.h"

namespace {

// Counts the first exchange too, so at most four redirects and 429 retries are followed, and both
// kinds draw on the same budget.
constexpr int kPasses = 5;

// The text of the TLS library's error queue, emptied.
std::string tls_error_text() {
  // ERR_get_error removes the oldest entry of the calling thread's queue, so the loop ends with
  // the queue empty. Each entry becomes one line; perform relies on the newline to cut out the
  // first one for its failure text.
  std::string out;
  char buf[256];
  while (unsigned long e = ERR_get_error()) {
    ERR_error_string_n(e, buf, sizeof buf);
    out += buf;
    out += '\n';
  }
  return out;
}

// Other 3xx statuses, such as 304, go back to the caller as the final answer.
bool is_redirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307; }

// Why an exchange that broke off at step read no complete answer.
void describe_failure(const Connection& conn, HTTPResponse& response, const char* step, int io_ms) {
  // Tested first, because a time-out can strike in any step and would otherwise be reported as a
  // short body or a malformed answer. An io_ms of 2500 is shown as 2.5 s.
  if (conn.timedOut()) {
    response.timed_out = true;
    response.failure = http_text(QM_FMT("timed out after %g s while %s"), io_ms / 1000.0, step);
    return;
  }
  // A count of -1 stands for an unknown length and rules out the "cut short" text. With a declared
  // length of 1000 and 400 bytes in the content, the message says 400 of 1000.
  auto length = response.headers.find("content-length");
  long count = length == response.headers.end() ? -1 : parse_content_length(length->second);
  if (std::strcmp(step, "reading the body") == 0 && count >= 0 && response.content.size() < static_cast<size_t>(count))
    response.failure = http_text(QM_FMT("response body cut short: got %zu of %ld bytes"), response.content.size(), count);
  else if (conn.ended())
    response.failure = http_text(QM_FMT("connection closed by the server while %s"), step);
  else
    response.failure = http_text(QM_FMT("malformed answer or failed connection while %s"), step);
}

}  // namespace

void HTTPAuth::sign(HTTPRequest&) {}

void HTTPAuth::onRedirect(HTTPRequest& request, HTTPResponse& response) {
  auto it = response.headers.find("location");
  if (it == response.headers.end()) return;
  const std::string& location = it->second;
  size_t sep = location.find("://");
  // A location without a scheme replaces the path alone; scheme, host and port stay those of the
  // server that answered.
  if (sep == std::string::npos) {
    request.path = location;
    return;
  }
  request.scheme = location.substr(0, sep);
  std::string rest = location.substr(sep + 3);
  size_t colon = rest.find(':');
  size_t slash = rest.find('/');
  // A colon counts as the port separator only before the first slash. After the scheme,
  // "store:8443/a" gives host store, port 8443 and path /a, while in "store/a:b" the colon belongs
  // to the path.
  if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) {
    request.port = rest.substr(colon + 1, slash == std::string::npos ? std::string::npos : slash - colon - 1);
    request.host = rest.substr(0, colon);
  } else {
    // An empty port selects the scheme's service; the old port must not carry over to the new
    // host.
    request.port.clear();
    request.host = rest.substr(0, slash);
  }
  // An absolute location without a path names the root: an empty path
  // would make the request line invalid.
  request.path = slash == std::string::npos ? std::string("/") : rest.substr(slash);
}

// Constructor and destructor are defined here because the class header merely forward-declares
// HTTPOpener, and unique_ptr needs the complete type to delete it.
HTTPClient::HTTPClient() = default;
HTTPClient::~HTTPClient() = default;

// Ranges from 0 to 990 ms: process 4217 waits 170 ms, and one whose id ends in 00 does not wait.
int http_retry_pause_ms() { return static_cast<int>(getpid() % 100) * 10; }

bool HTTPClient::send(HTTPRequest& request, HTTPResponse& response, HTTPAuth& auth) {
  request.headers["Host"] = request.host;
  request.headers["Connection"] = request.close ? "close" : "keep-alive";
  for (int pass = 0; pass < kPasses; ++pass) {
    response.headers.clear();
    response.content.clear();
    // Signing is repeated in each pass, since a redirect may have changed the host, path or
    // method. Header fields from the previous pass are still in the request, so a signer must cope
    // with finding its own there.
    auth.sign(request);
    if (!perform(request, response)) return false;
    if (is_redirect(response.status)) {
      if (pass + 1 == kPasses) {
        response.failure = http_text(QM_FMT("too many redirects (stopped after %d)"), kPasses);
        break;
      }
      // Copied before onRedirect, which overwrites these fields in the request.
      const std::string was_scheme = request.scheme, was_host = request.host;
      auth.onRedirect(request, response);
      // Signed fields and credentials must not leave TLS: a redirect from
      // https to anything else is refused.
      if (was_scheme == "https" && request.scheme != "https") {
        // The refusal replaces the redirect's status and content. The request has already been
        // rewritten by then and holds the refused target.
        response.status = 400;
        response.message = QM_FMT("Refused redirect");
        response.content = QM_FMT("Refused redirect from https to a plain connection\n");
        response.failure = QM_FMT("Refused redirect from https to a plain connection");
        return false;
      }
      // The server at the new host must see its own name.
      if (request.host != was_host) request.headers["Host"] = request.host;
      // 303 points at a resource to fetch, not one to send the body to again.
      if (response.status == 303 && request.method != "HEAD" && request.method != "GET") {
        // 301, 302 and 307 keep method and body as they are.
        request.method = "GET";
        request.body.clear();
        request.headers.erase("Content-Length");
      }
      continue;
    }
    if (response.status == 429) {
      // The last pass hands the 429 to the caller instead of sleeping before a retry that will not
      // come.
      if (pass + 1 == kPasses) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(http_retry_pause_ms()));
      continue;
    }
    return true;
  }
  // Reached when the passes are used up. The last answer was complete, so the result is true, and
  // callers must look at the status as well.
  return true;
}

bool HTTPClient::perform(HTTPRequest& request, HTTPResponse& response) {
  // Checked before connecting, because the opener adds TLS for "https" alone and would treat any
  // other scheme as plain.
  if (request.scheme != "http" && request.scheme != "https") {
    response.status = 400;
    response.message = std::string(QM_FMT("Unknown scheme ")) + request.scheme;
    response.failure = response.message;
    return false;
  }
  // Status 0 also serves as a signal: if it is still 0 after a failed connect, the opener gave no
  // reason and the TLS error queue is used instead.
  response.status = 0;
  response.headers.clear();
  response.content.clear();
  response.failure.clear();
  response.timed_out = false;
  // Built on first use and then kept. HTTPOpener loads the certificates and key when it is
  // constructed, so later changes to those fields need another setupOpener call.
  if (!opener) setupOpener();
  ERR_clear_error();
  std::unique_ptr<Connection> conn = opener->connect(request, response);
  if (!conn) {
    if (response.status == 0) {
      response.status = 400;
      response.message = QM_FMT("Failed to open connection");
      response.content = tls_error_text();
      response.failure = response.message;
      if (!response.content.empty()) response.failure += ": " + response.content.substr(0, response.content.find('\n'));
    }
    return false;
  }
  // The time-out bounds the whole exchange, not each wait alone: a peer
  // that sends a byte now and then must not keep the caller forever.
  const int io_ms = timeout_ms > 0 ? timeout_ms : http_timeouts().io_ms;
  // The clock starts once the connection stands, so connecting does not use up the exchange's
  // time.
  conn->setDeadline(io_ms);
  const char* step = nullptr;
  if (!write_request(*conn, request))
    step = "sending the request";
  else if (!read_status_line(*conn, response))
    step = "reading the status line";
  else if (!read_headers(*conn, response.headers))
    step = "reading the header";
  else if (request.method != "HEAD" && !read_body(*conn, response))
    step = "reading the body";
  if (step) {
    describe_failure(*conn, response, step, io_ms);
    return false;  // the connection closes here
  }
  // Lifts this exchange's bound before the connection may be pooled and outlive it.
  conn->setDeadline(0);
  opener->release(std::move(conn), request, response);
  return true;
}

std::string HTTPRequest::dumpText(const HTTPResponse& response) const {
  std::string out = http_text(QM_FMT("Request %s\n"), method.c_str());
  out += http_text(QM_FMT("HOST: %s\n"), host.c_str());
  out += http_text(QM_FMT("PATH: %s\n"), redact_url(path).c_str());
  for (const auto& [name, value] : headers)
    out += http_text(QM_FMT("%s: %s\n"), name.c_str(), redact_header_value(name, value).c_str());
  out += http_text(QM_FMT("Response %d %s\n"), response.status, response.message.c_str());
  for (const auto& [name, value] : response.headers) {
    std::string shown = name == "location" ? redact_url(value) : redact_header_value(name, value);
    out += http_text(QM_FMT("%s: %s\n"), name.c_str(), shown.c_str());
  }
  out += "\n" + redact_echoes(response.content, headers);
  return out;
}

void HTTPRequest::dump(const HTTPResponse& response) const {
  std::string text = dumpText(response);
  // The length is passed explicitly, so zero bytes in the content do not cut the output short.
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}
