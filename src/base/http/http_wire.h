#pragma once
// The wire steps of one exchange, shared by the client and the CONNECT
// exchange of the proxy opener. Each returns false on failure and leaves
// in the response what it had parsed so far.
#include <map>
#include <string>

#include "base/http/connection.h"
#include "base/http/http_client.h"

// Request line (always HTTP/1.1), header fields in map order, blank line,
// body; then flushes.
[[nodiscard]] bool write_request(Connection& conn, const HTTPRequest& request);
// "HTTP/1.1", "HTTP/1.0" or "HTTP/0.9", a blank, the code, a blank, the
// reason (possibly empty).
[[nodiscard]] bool read_status_line(Connection& conn, HTTPResponse& response);
// Fields up to the empty line (or the end of the stream); names
// lower-cased, repeated names joined with ",", folded lines appended.
[[nodiscard]] bool read_headers(Connection& conn, std::map<std::string, std::string>& headers);
// The counted body, then the chunked body when "transfer-encoding" is
// exactly "chunked"; neither: empty.
[[nodiscard]] bool read_body(Connection& conn, HTTPResponse& response);
[[nodiscard]] bool read_content(Connection& conn, std::string& content, long count);
// Chunks up to the last (size 0) chunk and its trailer; the stream ending
// anywhere before that is a truncated body and fails.
[[nodiscard]] bool read_chunked(Connection& conn, std::string& content);

// A decimal content length: digits only (trailing blanks allowed), at most 2^31 - 1; else -1.
long parse_content_length(const std::string& text);
// The hexadecimal size at the start of a chunk-size line (extensions after
// ";" or blanks ignored): at least one digit, at most 2^31 - 1; else -1.
long parse_chunk_size(const std::string& line);
