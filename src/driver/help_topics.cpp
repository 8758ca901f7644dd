#include "driver/help_topics.h"

#include <cstdio>
#include <cstdlib>
#include <map>

#include "algo/algo.h"
#include "algo/option_parser.h"
#include "base/errfmt.h"
#include "base/exception.h"

namespace {

std::map<std::string, HelpTopicFn>& topic_registry() {
  static std::map<std::string, HelpTopicFn> topics;
  return topics;
}

void print_topic_list() {
  std::fputs("\nFor algo or other help information, type\n", stderr);
  for (const std::string& t : list_help_topics(false)) std::fprintf(stderr, "  driver --help %s\n", t.c_str());
}

const HelpTopicRegistration algo_topic("algo", printAlgoHelp);

}  // namespace

void register_help_topic(const char* name, HelpTopicFn fn) { topic_registry()[name] = fn; }

std::vector<std::string> list_help_topics(bool all) {
  std::vector<std::string> names;
  for (const auto& [name, fn] : topic_registry()) {
    if (all || name.empty() || name[0] != '_') names.push_back(name);
  }
  return names;
}

HelpTopicFn find_help_topic(const std::string& name) {
  auto it = topic_registry().find(name);
  return it == topic_registry().end() ? nullptr : it->second;
}

void print_usage(const char* program, const OptionParser& parser) {
  std::fprintf(stderr, "Usage: %s [options] --algo <algo_name> [algo_options]\n", program);
  parser.printUsage(stderr, "\nOptions:\n");
  print_topic_list();
}

void answer_help_topic(int count, char** words) {
  if (HelpTopicFn fn = find_help_topic(words[0])) {
    fn(count, words);
    throw ExitStatus(0);
  }
  QM_FMT_REGISTER("Unknown --help %s\n");
  std::fprintf(stderr, "Unknown --help %s\n", words[0]);
  print_topic_list();
  throw ExitStatus(1);
}
