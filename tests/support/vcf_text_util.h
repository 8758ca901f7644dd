#pragma once
// VCF text as runs are compared: without the lines that carry the date and
// the command line of the run.
#include <string>

inline std::string without_command_line(const std::string& text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    size_t end = nl == std::string::npos ? text.size() : nl + 1;
    if (text.compare(at, 22, "##QuillmarCommandLine.") != 0) out.append(text, at, end - at);
    at = end;
  }
  return out;
}
