/*
 * Registers three probe topics during static initialization, then checks how the topic list is
 * sorted and filtered and how a help request is answered. Requests run in a child process because
 * answering one ends the process, so the tests read its exit status and stderr.
 */
#include "driver/help_topics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/run_in_child.h"

namespace {

// Prints the words it was given, so a test can see what reached the topic.
void echo_topic(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) std::fprintf(stderr, "[%s]", argv[i]);
  std::fputc('\n', stderr);
}

// Registered out of order on purpose.
const HelpTopicRegistration zz_topic("zz_probe_topic", echo_topic);
const HelpTopicRegistration hidden_topic("_probe_hidden", echo_topic);
const HelpTopicRegistration aa_topic("aa_probe_topic", echo_topic);

bool has(const std::vector<std::string>& v, const char* s) { return std::find(v.begin(), v.end(), s) != v.end(); }

TEST(HelpTopics, ListIsSortedAndHidesUnderscoreNames) {
  std::vector<std::string> shown = list_help_topics(false), all = list_help_topics(true);
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  // The three names without "probe" are not registered here; they must come from the code linked
  // into the test program.
  for (const char* t : {"aa_probe_topic", "algo", "cram_read_options", "cram_write_options", "zz_probe_topic"}) {
    EXPECT_TRUE(has(shown, t)) << t;
    EXPECT_TRUE(has(all, t)) << t;
  }
  EXPECT_FALSE(has(shown, "_probe_hidden"));
  EXPECT_TRUE(has(all, "_probe_hidden"));
}

TEST(HelpTopics, TopicGetsItsWordAndTheRest) {
  // A hidden topic is left out of the list but still answers when named.
  for (const char* topic : {"_probe_hidden", "zz_probe_topic"}) {
    SCOPED_TRACE(topic);
    ProcessResult r = run_in_child([&] {
      std::string words[] = {topic, "x", "y"};
      char* argv[] = {words[0].data(), words[1].data(), words[2].data()};
      answer_help_topic(3, argv);
      // Reached only if answer_help_topic returns; status 2 would then fail the check for 0.
      return 2;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "[" + std::string(topic) + "][x][y]\n");
  }
}

TEST(HelpTopics, UnknownTopicListsTheVisibleOnes) {
  ProcessResult r = run_in_child([] {
    std::string word = "nosuch";
    char* argv[] = {word.data()};
    answer_help_topic(1, argv);
    return 2;
  });
  EXPECT_EQ(r.status, 1);
  std::string expected = "Unknown --help nosuch\n\nFor algo or other help information, type\n";
  // Built from the live list, so newly registered topics, the probes included, need no edit here.
  for (const std::string& t : list_help_topics(false)) expected += "  driver --help " + t + "\n";
  EXPECT_EQ(r.err, expected);
  EXPECT_EQ(r.err.find("_probe_hidden"), std::string::npos);
}

}  // namespace
