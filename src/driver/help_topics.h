#pragma once
// The driver's help topics ("driver --help TOPIC ...") and its usage text.
// Topics register themselves by name from their own source files, so a
// subsystem adds its topic by adding a file under src/driver/.
#include <string>
#include <vector>

class OptionParser;

// argv[0] is the topic word, the rest are the words that follow it.
using HelpTopicFn = void (*)(int argc, char** argv);

// Inserts or replaces a topic. Names beginning with "_" are answered but not listed.
void register_help_topic(const char* name, HelpTopicFn fn);

// Topic names in byte order; hidden ones only when `all`.
std::vector<std::string> list_help_topics(bool all);

// The topic's function, or null.
HelpTopicFn find_help_topic(const std::string& name);

// The usage: the synopsis with `program`, the visible options, the topics.
void print_usage(const char* program, const OptionParser& parser);

// Answers "--help WORD ...": runs the topic and ends the run with status 0,
// or names the unknown word with the topic list and ends it with 1 (both
// through ExitStatus). words[0] is the topic word.
[[noreturn]] void answer_help_topic(int count, char** words);

// A global of this type registers one topic at start-up.
struct HelpTopicRegistration {
  HelpTopicRegistration(const char* name, HelpTopicFn fn) { register_help_topic(name, fn); }
};
