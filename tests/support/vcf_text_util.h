#pragma once
// VCF text as runs are compared: without the lines that carry the date and
// the command line of the run; with its contig lines in another order.
#include <set>
#include <string>
#include <vector>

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

// The ID of a "##contig=<ID=...,...>" line; empty for any other line.
inline std::string contig_line_id(const std::string& line) {
  if (line.compare(0, 13, "##contig=<ID=") != 0) return "";
  return line.substr(13, line.find_first_of(",>", 13) - 13);
}

// The text with its header's contig lines in the order of `names`, where the
// first contig line stood, each as it was; the lines of contigs that `names`
// leaves out are dropped. The data lines stay as they are.
inline std::string with_contig_lines(const std::string& text, const std::vector<std::string>& names) {
  std::vector<std::string> lines;
  size_t at = 0, first = std::string::npos;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    size_t end = nl == std::string::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(at, end - at));
    if (first == std::string::npos && !contig_line_id(lines.back()).empty()) first = lines.size() - 1;
    at = end;
  }
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i == first)
      for (const std::string& name : names)
        for (const std::string& line : lines)
          if (contig_line_id(line) == name) out += line;
    if (contig_line_id(lines[i]).empty()) out += lines[i];
  }
  return out;
}

// The contigs of the header's contig lines, in their order.
inline std::vector<std::string> header_contigs(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size() && text[at] == '#';) {
    size_t nl = text.find('\n', at);
    std::string id = contig_line_id(text.substr(at, nl - at));
    if (!id.empty()) out.push_back(id);
    at = nl == std::string::npos ? text.size() : nl + 1;
  }
  return out;
}

// The contigs of the data lines, each once, in the order they first come.
inline std::vector<std::string> record_contigs(const std::string& text) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    if (text[at] != '#') {
      std::string contig = text.substr(at, text.find('\t', at) - at);
      if (seen.insert(contig).second) out.push_back(contig);
    }
    at = nl == std::string::npos ? text.size() : nl + 1;
  }
  return out;
}
