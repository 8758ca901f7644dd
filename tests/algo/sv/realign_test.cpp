// The realignment step with stand-in mapping commands (scripts that write a
// given SAM text): the FASTQ records, how each SAM line is read back, the
// command's argument vector and exit status, and the temporary files.
#include "algo/sv/realign.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <random>

#include "algo/sv/packed_seq.h"
#include "algo/sv/sv_seq_test_util.h"
#include "algo/sv/sv_state_test_util.h"
#include "base/exception.h"
#include "support/process.h"

namespace {

using svtest::StateRun;

SVCandidate candidate(const std::string& name, const std::string& p1, const std::string& p2, int posA, int posB) {
  SVCandidate e;
  e.name = name;
  e.probe1 = p1;
  e.probe2 = p2;
  e.posA = posA;
  e.posB = posB;
  e.refBase = 'A';
  return e;
}

std::string samLine(const std::string& name, int flag, const std::string& contig, int pos) {
  return name + "\t" + std::to_string(flag) + "\t" + contig + "\t" + std::to_string(pos) + "\t60\t10M\t*\t0\t0\t" +
         "ACGTACGTAC\t*\n";
}

class Realign : public testing::Test {
 protected:
  void SetUp() override {
    // Folder and reference names with a space and a quote: one argument each.
    folder = dir.file("map it's");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    reference = folder + "/ref one.fa";
    write_file(reference, ">c1\nACGT\n");
    settings.reference = reference;
    settings.tempPrefix = folder + "/sv out_map_tmp";
    std::mt19937 rng(4);
    clip = svtest::randomText(rng, 50);
    anchor = svtest::randomText(rng, 40);
  }
  // A mapper that keeps its arguments and FASTQ, says something on standard
  // error, prints `sam` and exits with `status`.
  void standIn(const std::string& sam, int status = 0, bool header = true) {
    write_file(dir.file("given.sam"), (header ? "@HD\tVN:1.6\n" : "") + sam);
    const std::string script = dir.file("mapper.sh");
    write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + dir.file("args") + "'\ncat > '" + dir.file("seen.fq") +
                           "'\necho mapper-diagnostics >&2\ncat '" + dir.file("given.sam") + "'\nexit " +
                           std::to_string(status) + "\n");
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    settings.command = "  " + script + "\tone  two ";
  }
  bool tempFilesGone() const {
    return !std::ifstream(settings.tempPrefix + ".fq") && !std::ifstream(settings.tempPrefix + ".sam");
  }
  // The step on `run`; what it wrote to the SV file and to standard error.
  // With `thrown`, a RuntimeError's text is kept there instead of failing.
  std::pair<std::string, std::string> realign(StateRun& run, std::string* thrown = nullptr) {
    testing::internal::CaptureStderr();
    std::string text = run.records([&](SvCallState& s) {
      try {
        realignCandidates(s, settings);
      } catch (const RuntimeError& e) {
        if (!thrown) throw;
        *thrown = e.what();
      }
    });
    return {text, testing::internal::GetCapturedStderr()};
  }

  TempDir dir;
  std::string folder, reference, clip, anchor;
  RealignSettings settings;
};

TEST_F(Realign, FastqRecordsInOrderAndTheArgumentVector) {
  StateRun run(5);
  run.state.IS = {candidate("c1", "AAAA", "", 10, 20)};
  run.state.ID = {candidate("c1", "CCCC", "GGGG", 10, 20)};
  run.state.DS = {candidate("c2", "TTTT", "", 10, 20)};
  run.state.DD = {candidate("c2", "ACAC", "GTGT", 10, 20)};
  run.table["chr1_random"] = {svtest::breakend('R', 500, clip, anchor, run.pool, 9, 540)};
  standIn("");
  const auto [text, err] = realign(run);
  EXPECT_EQ(err, "");  // the command's standard error goes to /dev/null
  EXPECT_EQ(read_file(dir.file("seen.fq")),
            "@IS_c1_0\nAAAA\n+\nAAAA\n@ID_L_0\nCCCC\n+\nCCCC\n@ID_R_0\nGGGG\n+\nGGGG\n@DS_c2_0\nTTTT\n+\nTTTT\n"
            "@DD_L_0\nACAC\n+\nACAC\n@DD_R_0\nGTGT\n+\nGTGT\n@RS_chr1_random_0\n" +
                clip + "\n+\n" + clip + "\n");
  EXPECT_EQ(read_file(dir.file("args")), "one\ntwo\n" + reference + "\n");
  EXPECT_TRUE(tempFilesGone());
  // An empty SAM applies nothing but the lists are written.
  EXPECT_EQ(run.state.counter, 4u);
}

// Own contig beats any other; among those the nearest; the first on ties.
TEST_F(Realign, SingleClipHitsNearestOnItsOwnContig) {
  StateRun run(5);
  run.table["chr1_random"] = {svtest::breakend('R', 1000, clip, anchor, run.pool, 9, 540)};
  standIn(samLine("RS_chr1_random_0", 0, "c9", 1001) + samLine("RS_chr1_random_0", 0, "chr1_random", 1030) +
          samLine("RS_chr1_random_0", 0, "chr1_random", 1010) + samLine("RS_chr1_random_0", 0, "c9", 1000) +
          samLine("RS_chr1_random_0", 4, "chr1_random", 1001) + samLine("RS_chr1_random_0", 0, "chr1_random", 990));
  const auto [text, err] = realign(run);
  EXPECT_EQ(err, "");
  // R side on its own contig: Q = 1000, W = 1010: DEL over [1000, 1010).
  EXPECT_EQ(text.substr(0, text.find("\t<")), "chr1_random\t1000\t.\t" + clip.substr(0, 1));
  EXPECT_NE(text.find("SVTYPE=DEL;SVLEN=10;"), std::string::npos) << text;
  EXPECT_FALSE(breakend_active(run.table["chr1_random"][0], run.groups));
  EXPECT_TRUE(tempFilesGone());
}

TEST_F(Realign, CandidateHitsMoveTheirEnds) {
  StateRun run(5);
  // Only the right junction was poorly mapped: its probe moves posA.
  SVCandidate is = candidate("c1", "ACGTACGTACGTACGTACGT", "", 3000, 1000);
  is.offsetA = 20;
  is.direction = 1;
  run.state.IS = {is};
  SVCandidate ds = candidate("c1", "ACGTACGTACGTACGTACGT", "", 1000, 3000);
  ds.direction = 1;
  run.state.DS = {ds};
  SVCandidate dd = candidate("c1", "ACGTACGTACGTACGTACGT", "ACGTACGTAC", 1000, 3000);
  dd.direction = 1;
  run.state.DD = {dd};
  standIn(samLine("IS_c1_0", 16, "c1", 1500) +  // reverse: ignored
          samLine("IS_c1_0", 0, "c2", 1500) +   // another contig: ignored
          samLine("IS_c1_0", 0, "c1", 2480) +   // v = 2500: nearer, taken
          samLine("DS_c1_0", 16, "c1", 1500) + samLine("DS_c1_0", 0, "c1", 2000) + samLine("XX_c1_0", 0, "c1", 5) +
          samLine("DD_L_0", 0, "c1", 1180) +  // v = 1200 (forward L adds probe1's length)
          samLine("DD_R_0", 0, "c1", 1400));  // v = 1400
  const auto [text, err] = realign(run);
  EXPECT_EQ(err, "Unrecognized SV prefix: XX\n");
  // IS: d = (v - posB) * direction = 1500 < offsetA + posA - posB: posA = v.
  EXPECT_EQ(run.state.IS[0].posA, 2500);
  EXPECT_EQ(run.state.DS[0].posB, 2000);
  EXPECT_EQ(run.state.DD[0].posA, 1200);
  EXPECT_EQ(run.state.DD[0].posB, 1400);
  EXPECT_NE(text.find("c1\t1000\t.\tA\t<INV>\t100\tPASS\tCIPOS=-100,100;IMPRECISE;SVTYPE=INV;SVLEN=1501;"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("c1\t1200\t.\tA\t<DEL>"), std::string::npos) << text;
}

// SAM that no mapper writes ends the step with the line and what is wrong
// with it: no record of any list, nothing else on standard error, no
// temporary file left. Read past, it left the run without the realigned
// records and nobody noticed.
TEST_F(Realign, MalformedSamEndsTheStep) {
  struct Case {
    const char* name;
    std::string sam;
    bool header;
    std::string err;
  };
  const std::string ten = "IS_c1_0\t0\tc1\t5\t60\t10M\t*\t0\t0\tACGT\n";
  const std::string bad = "Error: Realigning failed: " + dir.file("mapper.sh") + " wrote bad SAM: ";
  const Case cases[] = {
      {"ten fields", ten, true, bad + "line 2 has 10 fields, not 11 or more\n"},
      {"two-part name", samLine("IS_0", 0, "c1", 5), true, bad + "line 2: read name IS_0 was never sent\n"},
      {"index past the list", samLine("IS_c1_3", 0, "c1", 5), true, bad + "line 2: read name IS_c1_3 was never sent\n"},
      {"bad position", "IS_c1_0\t0\tc1\tx\t60\t10M\t*\t0\t0\tACGT\t*\n", true,
       bad + "line 2: POS 'x' is not a whole number in 0..2147483647\n"},
      {"flag past 16 bits", "IS_c1_0\t65536\tc1\t5\t60\t10M\t*\t0\t0\tACGT\t*\n", true,
       bad + "line 2: FLAG '65536' is not a whole number in 0..65535\n"},
      {"mapping quality 256", "IS_c1_0\t0\tc1\t5\t256\t10M\t*\t0\t0\tACGT\t*\n", true,
       bad + "line 2: MAPQ '256' is not a whole number in 0..255\n"},
      {"garbage", "this is no SAM\n", true, bad + "line 2 has 1 fields, not 11 or more\n"},
      {"no header", samLine("IS_c1_0", 0, "c1", 1480), false, bad + "no header before line 1\n"},
      {"nothing at all", "", false, bad + "no header\n"},
      {"record cut short", "IS_c1_0\t0\tc1\t1480\t60\t10M\t*\t0\t0\tACGTACGTAC\tIIII", true,
       bad + "line 2 is cut short (no line end)\n"},
      {"QUAL shorter than SEQ", "IS_c1_0\t0\tc1\t1480\t60\t10M\t*\t0\t0\tACGTACGTAC\tIIII\n", true,
       bad + "line 2: QUAL has 4 characters, SEQ 10\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StateRun run(5);
    run.state.IS = {candidate("c1", "ACGT", "", 1000, 3000)};
    standIn(c.sam, 0, c.header);
    std::string message;
    const auto [text, err] = realign(run, &message);
    EXPECT_EQ(message, c.err);
    EXPECT_EQ(text, "");
    EXPECT_EQ(err, "");
    EXPECT_TRUE(tempFilesGone());
  }
}

// A mapper that cannot start or fails ends the step with its error:
// nothing written, nothing on standard error besides, no temporary file
// left.
TEST_F(Realign, FailingCommandsEndTheStep) {
  struct Case {
    const char* name;
    std::string command;
    int status;
    std::string err;
  };
  standIn(samLine("IS_c1_0", 0, "c1", 1480), 1);
  const std::string script = settings.command;
  const Case cases[] = {
      {"missing program", "/no/such/mapper -t 2", 0,
       "Error: Realigning failed: /no/such/mapper: cannot start: No such file or directory\n"},
      {"exit 1", script, 1, "Error: Realigning failed: " + dir.file("mapper.sh") + ": exit status 1\n"},
      {"blank command", "  \t ", 0, "Error: Realigning failed: the mapping command is empty\n"},
  };
  auto failing = [&](StateRun& run) {
    std::string message;
    const auto [text, err] = realign(run, &message);
    EXPECT_EQ(text, "");
    EXPECT_EQ(err, "");
    EXPECT_TRUE(tempFilesGone());
    return message;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StateRun run(5);
    run.state.IS = {candidate("c1", "ACGT", "", 1000, 3000)};
    settings.command = c.command;
    EXPECT_EQ(failing(run), c.err);
  }
  // An unreadable reference stops the command before it starts.
  StateRun run(5);
  std::remove(dir.file("args").c_str());
  settings.command = script;
  settings.reference = folder;
  EXPECT_EQ(failing(run), "Error: Realigning failed: cannot read the reference " + folder + ": Is a directory\n");
  EXPECT_FALSE(std::ifstream(dir.file("args")));
}

// bwa as the mapping command (the harness's wrapper) on a small reference:
// the DS, DD and RS probes map back where their texts lie, the same on
// every run.
TEST_F(Realign, BwaPlacesTheProbes) {
  if (!have_tool("bwa")) GTEST_SKIP() << "no bwa";
  std::mt19937 rng(21);
  const std::string c1 = svtest::randomText(rng, 6000);
  write_file(reference, ">c1\n" + c1 + "\n");
  settings.command = "bash " + std::string(QM_SOURCE_DIR) + "/scripts/truth/sv_bwa_map.sh 1";
  std::string first;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    StateRun run(5);
    // DD: R's anchor ends at 1000, L's starts at 2001; DS: L's anchor.
    SVCandidate dd = candidate("c1", c1.substr(940, 60), c1.substr(2000, 60), 900, 2100);
    dd.direction = 1;
    SVCandidate ds = candidate("c1", c1.substr(2000, 60), "", 1000, 2500);
    ds.direction = 1;
    run.state.DD = {dd};
    run.state.DS = {ds};
    // RS: an R breakend at 3000 whose clip lies from 4001 on.
    run.table["c1"] = {svtest::breakend('R', 3000, c1.substr(4000, 60), c1.substr(2940, 60), run.pool, 9, 540)};
    const auto [text, err] = realign(run);
    EXPECT_EQ(err, "");
    EXPECT_EQ(run.state.DD[0].posA, 1001);
    EXPECT_EQ(run.state.DD[0].posB, 2001);
    EXPECT_EQ(run.state.DS[0].posB, 2001);
    EXPECT_NE(text.find("c1\t3000\t.\t" + c1.substr(4000, 1) + "\t<DEL>"), std::string::npos) << text;
    EXPECT_NE(text.find(";END=4001\t"), std::string::npos) << text;
    EXPECT_EQ(run.state.counter, 3u);
    if (round == 0) first = text;
    EXPECT_EQ(text, first);
  }
}

TEST_F(Realign, DebugKeepsTheCommandsStandardError) {
  StateRun run;
  standIn("");
  settings.debug = true;
  EXPECT_EQ(realign(run).second, "mapper-diagnostics\n");
}

TEST_F(Realign, UnopenableSamFails) {
  StateRun run;
  RealignMap realign;
  RealignHitMap hits;
  try {
    readRealignHits(dir.file("none.sam"), "mapper", realign, hits, run.state);
    ADD_FAILURE() << "a SAM file that is not there was read";
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(),
                 "Error: Realigning failed: cannot open the SAM output of mapper: No such file or directory\n");
  }
}

// Breakends that a written SV's text explains are not realigned.
TEST_F(Realign, ReportedSequencesExplainBreakends) {
  StateRun run;
  std::mt19937 rng(14);
  const std::string other = svtest::randomText(rng, 50);
  run.table["c1"] = {svtest::breakend('R', 100, clip, anchor, run.pool), svtest::breakend('L', 300, other, anchor, run.pool)};
  run.state.reported = {{anchor + clip, 40}};
  RealignMap chosen = selectRealignBreakends(run.state);
  ASSERT_EQ(chosen["c1"].size(), 1u);
  EXPECT_EQ(chosen["c1"][0], &run.table["c1"][1]);
  run.table["c1"][1].active = 0;
  EXPECT_TRUE(selectRealignBreakends(run.state).empty());
}

}  // namespace
