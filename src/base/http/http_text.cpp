#include "base/http/http_text.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>

#include "base/errfmt.h"
#include "base/http/http_client.h"

std::string http_text(const char* format, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  va_start(ap, format);
  std::vsnprintf(big.data(), big.size(), format, ap);
  va_end(ap);
  big.resize(static_cast<size_t>(n));
  return big;
}

std::string to_lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

void http_fail(HTTPResponse& response, const std::string& detail) {
  response.status = 400;
  response.message = QM_FMT("Failed to open connection");
  response.content = detail;
  response.failure = detail.substr(0, detail.find_last_not_of('\n') + 1);
}
