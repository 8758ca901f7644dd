#pragma once
// The driver's process entry: cuts the command line into the driver's words
// and one segment per "--algo", parses the driver options, answers help,
// sets the run up, creates the algos and runs them.
#include <string>
#include <utility>
#include <vector>

// One (index of a literal "--algo", index where its segment ends) per algo,
// in command-line order; a segment ends at the next "--algo" or at argc.
std::vector<std::pair<int, int>> cut_algo_segments(int argc, char** argv);

// Every word, argv[0] first, joined by single blanks.
std::string join_command_line(int argc, char** argv);

// The whole process; returns 0 after a complete run and ends the process
// itself (exit, quick_exit) on every other outcome.
int driver_main(int argc, char** argv);
