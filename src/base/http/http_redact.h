#pragma once
// Secrets never reach a message, a log line or a dump: these helpers give
// the printable form of header values, URLs and query strings.
#include <map>
#include <string>

extern const char* const kRedacted;  // "<redacted>"

// Authorization, Proxy-Authorization and any "*-Security-Token" field
// (names compared without regard to case) carry secrets.
bool is_secret_header(const std::string& name);
std::string redact_header_value(const std::string& name, const std::string& value);

// Values of query parameters that carry signatures, tokens or credentials.
std::string redact_query(const std::string& query);
// A URL or path with the password of its user part and the secret query
// values replaced.
std::string redact_url(const std::string& url);

// The text with every secret value the request carries (tokens, the
// signature of its Authorization field) replaced: services echo them in
// error bodies (a refused signature's canonical request holds the token).
std::string redact_echoes(const std::string& text, const std::map<std::string, std::string>& request_headers);
