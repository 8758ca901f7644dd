// Realignment targets from reads' CIGARs and known-site records: which
// loci become events, how events merge into targets, and what limits the
// evidence (adapter read-through, interval lists, unusable alleles).
#include "algo/realign/realign_targets.h"

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "reads/read.h"
#include "support/sam_reads.h"

namespace {

// Runs TargetSearch over small sets of reads and known sites and compares the targets it finds.
// samRow writes SAM lines that SamReads turns into reads, Known turns short "POS REF ALT" strings
// into VCFEvent records, and spans cuts the targets down to four positions that can be compared
// and printed. A search object is reset first; further search calls on it then continue from the
// step before. The allele classes that decide which known sites count are tested on their own at
// the end.
struct Known {
  std::vector<std::unique_ptr<std::string>> lines;
  std::vector<VCFEvent> events;
  std::vector<const VCFEvent*> view;

  // "POS REF ALT" records of contig c1.
  explicit Known(const std::vector<std::string>& records) {
    // Reserving the full size keeps emplace_back from moving events that are already parsed to new
    // storage.
    events.reserve(records.size());
    for (const std::string& r : records) {
      std::string pos = r.substr(0, r.find(' '));
      std::string rest = r.substr(r.find(' ') + 1);
      std::string ref = rest.substr(0, rest.find(' '));
      std::string alt = rest.substr(rest.find(' ') + 1);
      // Each line lives in a heap string of its own, so when lines grows only the pointers move
      // and the characters given to parse stay where they are.
      lines.push_back(std::make_unique<std::string>("c1\t" + pos + "\tid" + pos + "\t" + ref + "\t" + alt + "\t.\t.\t."));
      events.emplace_back();
      EXPECT_EQ(events.back().parse(lines.back()->data()), 0);
    }
    // The pointers are taken only once events has its final size; growing it later would leave
    // them dangling.
    for (const VCFEvent& e : events) view.push_back(&e);
  }
};

struct Span {
  // Positions are 0-based, while the SAM and VCF text of the cases is 1-based. An eventStart and
  // eventStop of -1 mean that the target has no interval to realign.
  int eventStart, eventStop, start, stop;
  bool operator==(const Span&) const = default;
};

// Lets gtest print the spans of a failed comparison as positions instead of raw bytes.
std::ostream& operator<<(std::ostream& o, const Span& s) {
  return o << "[" << s.eventStart << "," << s.eventStop << "] start " << s.start << " stop " << s.stop;
}

std::string samRow(const std::string& name, int flag, int pos, const std::string& cigar, int mpos, int isize) {
  // SEQ must be as long as the CIGAR says, so only operations that consume read bases are added:
  // 50M2D50M gives 100 and 50M3I50M gives 103.
  int len = 0;
  for (uint32_t w : testrec::parse_cigar(cigar))
    if (bam_cigar_type(bam_cigar_op(w)) & 1) len += static_cast<int>(w >> 4);
  return name + "\t" + std::to_string(flag) + "\tc1\t" + std::to_string(pos) + "\t60\t" + cigar + "\t=\t" +
         std::to_string(mpos) + "\t" + std::to_string(isize) + "\t" + std::string(len, 'A') + "\t*\n";
}

std::vector<Span> spans(const std::vector<TargetEvent>& targets) {
  std::vector<Span> out;
  for (const TargetEvent& t : targets)
    out.push_back({t.eventStart, t.eventStop, static_cast<int>(t.start), static_cast<int>(t.stop)});
  return out;
}

TEST(RealignTargetsTest, EventsFromReadsAndKnownSites) {
  const std::string header = "@SQ\tSN:c1\tLN:100000\n";
  // A read at 1001 starts at 0-based 1000, so 50M ends at 1049 and a 2D after it covers 1050 and
  // 1051. With 90M the deletion starts at 1090: an insert size of 80 ends the evidence at 1080 and
  // drops it, while 200 reaches 1200 and keeps it. In 20M2D100M2D20M the deletions at 1020 and
  // 1122 become one target, 1020 to 1123.
  struct Case {
    const char* name;
    std::string sam;
    std::vector<std::string> known;
    std::vector<Span> expected;
  } cases[] = {
      {"50M2D50M: the two deleted loci", samRow("r", 0, 1001, "50M2D50M", 0, 0), {}, {{1050, 1051, 1050, 1050}}},
      {"50M3I50M: the locus before the insertion", samRow("r", 0, 1001, "50M3I50M", 0, 0), {},
       {{1049, 1050, 1049, 1050}}},
      {"known A>AT without reads", "", {"1101 A AT"}, {{1100, 1101, 1100, 1101}}},
      {"known deletion without reads", "", {"1101 ACT A"}, {{1100, 1102, 1100, 1100}}},
      {"known substitution without reads: no evidence", "", {"1101 A G"}, {}},
      {"symbolic-only ALT ignored", samRow("r", 0, 1001, "200M", 0, 0), {"1101 A <DEL>"}, {}},
      {"breakend ALT ignored", samRow("r", 0, 1001, "200M", 0, 0), {"1101 A A[c1:5000["}, {}},
      {"one base and a symbolic allele: mixed", samRow("r", 0, 1001, "200M", 0, 0), {"1101 A G,<DEL>"},
       {{1100, 1100, 1100, 1100}}},
      {"substitutions 9 apart form one target", samRow("r", 0, 1001, "200M", 0, 0), {"1101 A G", "1110 C T"},
       {{1100, 1109, 1100, 1100}}},
      {"substitutions 10 apart: no interval", samRow("r", 0, 1001, "200M", 0, 0), {"1101 A G", "1111 C T"},
       {{-1, -1, 1100, 1100}}},
      {"insert size 80: nothing past start + 80", samRow("r", 0x63, 1001, "90M2D10M", 1021, 80), {}, {}},
      {"insert size 200: the deletion counts", samRow("r", 0x63, 1001, "90M2D10M", 1021, 200), {},
       {{1090, 1091, 1090, 1090}}},
      {"same-strand pair: no adapter limit", samRow("r", 0x43, 1001, "90M2D10M", 1021, 80), {},
       {{1090, 1091, 1090, 1090}}},
      {"event below the last farestPos merges", samRow("r", 0, 1001, "20M2D100M2D20M", 0, 0), {},
       {{1020, 1123, 1020, 1020}}},
      {"duplicates show nothing", samRow("r", 0x400, 1001, "50M2D50M", 0, 0), {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    samtext::SamReads reads(header + c.sam);
    std::list<Read*> list;
    // The search works on plain pointers; reads keeps ownership and must outlive the list.
    for (auto& r : reads.reads) list.push_back(r.get());
    Known known(c.known);
    TargetSearch search;
    search.reset(false, nullptr, 0, 100000);
    std::vector<TargetEvent> targets;
    search.search("c1", 900, 1400, known.view, list, targets);
    EXPECT_EQ(spans(targets), c.expected);
  }
}

TEST(RealignTargetsTest, StepsContinueTheTargetTheyHoldAndIntervalsLimitEvents) {
  const std::string header = "@SQ\tSN:c1\tLN:100000\n";
  samtext::SamReads reads(header + samRow("a", 0, 1001, "50M2D50M", 0, 0) + samRow("b", 0, 3001, "50M2D50M", 0, 0));
  std::list<Read*> list;
  for (auto& r : reads.reads) list.push_back(r.get());
  Known none({});
  {
    SCOPED_TRACE("a step ending inside the reads' span keeps merging");
    TargetSearch search;
    search.reset(false, nullptr, 0, 100000);
    std::vector<TargetEvent> targets;
    // The step ends between the two deleted loci, 1050 and 1051. The next call must extend the
    // target this one holds; a fresh start would give two targets or cut the first short.
    search.search("c1", 900, 1051, none.view, list, targets);
    search.search("c1", 1051, 4000, none.view, list, targets);
    EXPECT_EQ(spans(targets), (std::vector<Span>{{1050, 1051, 1050, 1050}, {3050, 3051, 3050, 3050}}));
  }
  {
    SCOPED_TRACE("only loci inside the intervals");
    // The first read's deletion at 1050 lies before the interval and is dropped, while the
    // second's at 3050 is inside.
    std::vector<Interval> intervals = {{"c1", 2000, 3100}};
    TargetSearch search;
    search.reset(true, &intervals, 0, 100000);
    std::vector<TargetEvent> targets;
    search.search("c1", 900, 4000, none.view, list, targets);
    EXPECT_EQ(spans(targets), (std::vector<Span>{{3050, 3051, 3050, 3050}}));
  }
  {
    SCOPED_TRACE("a contig without intervals has no targets");
    TargetSearch search;
    // true with no list means that intervals are in use but this contig has none, so nothing may
    // be found. With false, as above, the null list sets no limit.
    search.reset(true, nullptr, 0, 100000);
    std::vector<TargetEvent> targets;
    search.search("c1", 900, 4000, none.view, list, targets);
    EXPECT_TRUE(targets.empty());
  }
}

// A class holds for all ALT alleles together: G beside AT is mixed, and so is G beside <DEL>. A
// symbolic or breakend allele makes the record unusable only when it stands alone.
TEST(RealignTargetsTest, AlleleClasses) {
  struct Case {
    const char* ref;
    std::vector<std::string_view> alts;
    int expected;
  } cases[] = {
      {"A", {}, kAlleleNone},         {"A", {"G"}, kAlleleSnp},       {"AC", {"GT"}, kAlleleMnp},
      {"A", {"AT"}, kAlleleIndel},    {"ACT", {"A"}, kAlleleIndel},   {"A", {"G", "AT"}, kAlleleMixed},
      {"A", {"<DEL>"}, kAlleleUnusable}, {"A", {".A"}, kAlleleUnusable}, {"A", {"G]c1:5]"}, kAlleleUnusable},
      {"A", {"G", "<DEL>"}, kAlleleMixed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ref) + " " + (c.alts.empty() ? "" : std::string(c.alts[0])));
    EXPECT_EQ(classifyAlleles(c.ref, static_cast<int>(std::string_view(c.ref).size()), c.alts), c.expected);
  }
}

}  // namespace
