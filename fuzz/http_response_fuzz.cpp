// Arbitrary server answers through the HTTP client's response readers, and
// arbitrary challenge values through the proxy-authentication parser. The
// first byte picks HEAD or GET; the rest is what the server sends before it
// closes the connection.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "base/http/connection.h"
#include "base/http/http_redact.h"
#include "base/http/http_url.h"
#include "base/http/http_wire.h"
#include "base/http/proxy_opener.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const bool head = data[0] & 1;
  const std::string stream(reinterpret_cast<const char*>(data + 1), size - 1);

  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  // The server side writes everything and closes, as a peer that stops
  // early; small answers fit the socket buffer and need no thread.
  auto serve = [fd = fds[1], &stream] {
    size_t off = 0;
    while (off < stream.size()) {
      ssize_t n = send(fd, stream.data() + off, stream.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    close(fd);
  };
  std::thread server;
  if (stream.size() <= 64 * 1024)
    serve();
  else
    server = std::thread(serve);
  {
    Connection conn(fds[0]);
    HTTPResponse response;
    if (read_status_line(conn, response) && read_headers(conn, response.headers) &&
        (head || read_body(conn, response))) {
      (void)conn.readable();
    }
    auto challenge = response.headers.find("proxy-authenticate");
    std::vector<AuthChallenge> challenges;
    if (challenge != response.headers.end()) (void)parse_auth_challenges(challenge->second, challenges);
    for (const auto& [name, value] : response.headers) (void)redact_header_value(name, value);
    // Drain what the readers left, so the writer never blocks on a full socket.
    std::string rest;
    while (conn.readSome(rest, 1 << 16) > 0) rest.clear();
  }
  if (server.joinable()) server.join();

  std::vector<AuthChallenge> challenges;
  (void)parse_auth_challenges(stream, challenges);
  (void)url_decode(stream);
  (void)redact_url(stream);
  return 0;
}
