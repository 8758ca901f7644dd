#pragma once
// Failure texts of the client: formatted from registered literals (QM_FMT)
// without the "Error: " prefix, since they travel in the response.
#include <string>

class HTTPResponse;

// A byte-wise lower-cased copy (ASCII letters only).
std::string to_lower(std::string text);

std::string http_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Our own failure to open a connection: 400, "Failed to open connection",
// the detail in the content.
void http_fail(HTTPResponse& response, const std::string& detail);
