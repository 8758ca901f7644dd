/*
 * Writes argument words into one line and cuts such a line back into words. The writer quotes a
 * word only when it has to, and the splitter picks its reading from a word's first characters, so
 * the two must change together: an escape added to the writer fails in the reader until it is
 * known there too. Paths take a separate, one-way route that escapes control bytes and adds no
 * quotes.
 */
#include "base/command_words.h"

#include <algorithm>
#include <cstdio>

namespace {

bool is_control(char c) {
  // Where char is signed, a byte such as 0xC3 is negative and would pass the test below 0x20; the
  // cast keeps UTF-8 text out of the escapes.
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f;
}

// $'...' with every byte that needs it escaped.
std::string ansi_quoted(std::string_view word) {
  std::string out = "$'";
  for (char c : word) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (is_control(c)) {
          // Backslash, x, two digits and the terminator. The digits are always two, so byte 0x01
          // followed by the character 2 becomes \x012 and reads back as those two.
          char hex[5];
          std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
          out += hex;
        } else {
          out += c;
        }
    }
  }
  out += '\'';
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The $'...' word that starts at `at` (at its '$'), into `word`; `at` ends
// past the closing quote. False for an escape this form never writes, or
// no closing quote.
bool read_ansi_quoted(std::string_view line, size_t& at, std::string& word) {
  for (at += 2; at < line.size(); ++at) {
    const char c = line[at];
    if (c == '\'') {
      ++at;
      return true;
    }
    if (c != '\\') {
      word += c;
      continue;
    }
    if (++at >= line.size()) return false;
    switch (line[at]) {
      case '\\': word += '\\'; break;
      case '\'': word += '\''; break;
      case 't': word += '\t'; break;
      case 'n': word += '\n'; break;
      case 'r': word += '\r'; break;
      case 'x': {
        int value = 0, digits = 0;
        // Looks one character ahead and stops with `at` on the last digit, which the outer loop
        // then steps over. For \x1f the value goes 1, then 1 * 16 + 15 = 31.
        for (int h; digits < 2 && at + 1 < line.size() && (h = hex_value(line[at + 1])) >= 0; ++digits, ++at)
          value = value * 16 + h;
        if (digits == 0) return false;
        word += static_cast<char>(value);
        break;
      }
      default:
        return false;
    }
  }
  return false;
}

}  // namespace

std::string command_word(std::string_view word) {
  const bool control = std::any_of(word.begin(), word.end(), is_control);
  // The empty test must come first, since word[0] needs a character.
  const bool quoted = word.empty() || control || word.find(' ') != std::string_view::npos || word[0] == '\'' ||
                      word.substr(0, 2) == "$'";
  if (!quoted) return std::string(word);
  // '...' holds any byte but ' itself.
  if (control || word.find('\'') != std::string_view::npos) return ansi_quoted(word);
  return "'" + std::string(word) + "'";
}

std::string command_words(int argc, const char* const* argv) {
  std::string out;
  for (int i = 0; i < argc; ++i) {
    if (i > 0) out += ' ';
    out += command_word(argv[i]);
  }
  return out;
}

std::string algo_command_line(const std::string& driverWords, int argc, const char* const* argv) {
  // driverWords is already quoted; passing it through command_word again would make it a single
  // word.
  std::string out = driverWords + " --algo";
  for (int i = 0; i < argc; ++i) out += " " + command_word(argv[i]);
  return out;
}

bool split_command_words(std::string_view line, std::vector<std::string>& words) {
  words.clear();
  size_t at = 0;
  while (at < line.size()) {
    if (line[at] == ' ') {
      ++at;
      continue;
    }
    std::string word;
    bool closed = true;
    if (line[at] == '\'') {
      const size_t close = line.find('\'', at + 1);
      closed = close != std::string_view::npos;
      if (closed) {
        word = line.substr(at + 1, close - at - 1);
        at = close + 1;
      }
    } else if (line.substr(at, 2) == "$'") {
      closed = read_ansi_quoted(line, at, word);
    } else {
      // The last word has no blank after it: find gives npos, which min turns into the line's
      // length.
      const size_t end = std::min(line.find(' ', at), line.size());
      words.emplace_back(line.substr(at, end - at));
      at = end;
      continue;
    }
    // A quoted word ends at its closing quote.
    if (!closed || (at < line.size() && line[at] != ' ')) {
      words.clear();
      return false;
    }
    words.push_back(std::move(word));
  }
  return true;
}

std::string header_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (!is_control(c)) {
      out += c;
      continue;
    }
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
    out += hex;
  }
  return out;
}
