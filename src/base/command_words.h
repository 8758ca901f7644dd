#pragma once
// The command line of a run as the files it writes record it: in a VCF's
// command-line header line, a BAM's @PG CL field, a metrics file's first
// line. The words are joined by single blanks, and a word that could not be
// cut back out of the line, or that would break the line (a tab ends a SAM
// field, a newline a header line), is written between quotes as a POSIX
// shell reads it:
//   - an empty word, or one holding a blank, is written '...';
//   - one holding a control character (a tab, a newline), or a ' that a
//     '...' word cannot hold, is written $'...', with \t, \n, \r, \xHH for
//     the other control characters, \\ and \';
//   - a word starting with ' or $' is quoted too, so that a word written as
//     it stands never starts like a quoted one.
// Every other word is written as it stands (quotes, backslashes, commas
// included), as the lines of earlier versions wrote every word.
#include <string>
#include <string_view>
#include <vector>

// One word as a command line records it.
std::string command_word(std::string_view word);

// The words joined by single blanks, each as command_word writes it.
std::string command_words(int argc, const char* const* argv);

// The line of one algo of a run: the driver's words (as command_words
// wrote them), " --algo" and the algo's words (its name first).
std::string algo_command_line(const std::string& driverWords, int argc, const char* const* argv);

// The words of a line that command_words wrote, each as it was given; also
// the words of a line of an earlier version, whose words hold no blank.
// Blanks between words may repeat. False, `words` emptied, when a quoted
// word is not closed or runs on past its closing quote: the line is not in
// this form.
bool split_command_words(std::string_view line, std::vector<std::string>& words);

// A path as a header line shows it outside quotes (a VCF ##reference URL, a
// CRAM @SQ UR field): each control character written %XX, as a URL escapes
// it, so that no tab or newline breaks the line; every other byte as it
// stands.
std::string header_path(std::string_view path);
