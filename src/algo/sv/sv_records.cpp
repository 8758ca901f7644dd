/*
 * Formats the SV VCF and candidate FASTQ lines, and scores the clustered pairs that become VCF
 * records. The two passes, emitBreakendPairs and emitInsertions, walk their maps in key and
 * position order, measure how far an entry lies from the nearest call, score it with the QualScore
 * ramps, look up the REF base and pass the result to a record writer. Both work on a caller's
 * group table, through which written breakends are retired, and on counters the caller owns, which
 * number the records. The header has to be written before any record, because writing it sets the
 * switch for the normal sample's column.
 */
#include "algo/sv/sv_records.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "algo/sv/packed_seq.h"
#include "base/errfmt.h"
#include "base/timer.h"
#include "genome/fasta.h"

namespace {

// Stands for "no call on that side". As a distance it is far beyond the 600 at which the distance
// ramp reaches 0, so it adds nothing to a score.
constexpr int64_t kNoCall = 2147483647;

std::string upper(std::string_view s) {
  std::string u(s);
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char may hold.
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// One header line as data. The texts are pasted in without escaping, so a description must not
// contain a double quote.
struct MetaRow {
  const char* kind;
  const char* id;
  const char* number;  // null: an ALT line, without Number and Type
  const char* type;
  const char* description;
};

// The lines both header texts share, in order.
const MetaRow kCommonRows[] = {
    {"INFO", "CIPOS", "2", "Integer", "Confidence interval around POS for imprecise variants"},
    {"INFO", "CIEND", "2", "Integer", "Confidence interval around END for imprecise variants"},
    {"INFO", "END", "1", "Integer", "End position of the variant described in this record"},
    {"INFO", "IMPRECISE", "0", "Flag", "Imprecise structural variation"},
    {"INFO", "SVTYPE", "1", "String", "Type of structural variant"},
    {"INFO", "SVLEN", ".", "Integer", "Difference in length between REF and ALT alleles"},
    {"INFO", "SOMATIC", "0", "Flag", "Somatic mutation in primary"},
    {"INFO", "VAF", "1", "Float", "Variant Allele Frequency"},
    {"INFO", "DPR", "1", "Float", "Avg Depth in Region (+/- 1bp)"},
    {"INFO", "MATEID", "1", "String", "Breakend mate"},
    {"FORMAT", "GT", "1", "String", "Genotype"},
    // The records carry AD; declared, readers take it as the integers it is.
    {"FORMAT", "AD", "R", "Integer", "Allelic depths for the ref and alt alleles in the order listed"},
};
const MetaRow kPlainAlts[] = {{"ALT", "BND", nullptr, nullptr, "Breakend"},
                              {"ALT", "INS", nullptr, nullptr, "Insertion"}};
// Used when synMode is not 0; the choice between the two ALT lists is the only difference between
// the header texts.
const MetaRow kSynAlts[] = {{"ALT", "INV", nullptr, nullptr, "Inversion"},
                            {"ALT", "DUP", nullptr, nullptr, "Duplication"},
                            {"ALT", "DEL", nullptr, nullptr, "Deletion"},
                            {"ALT", "INS", nullptr, nullptr, "Insertion"}};

std::string metaLine(const MetaRow& r) {
  std::string line = std::string("##") + r.kind + "=<ID=" + r.id;
  if (r.number) line += std::string(",Number=") + r.number + ",Type=" + r.type;
  return line + ",Description=\"" + r.description + "\">\n";
}

// Ends at FORMAT without a tab or newline, so that writeSvHeader can append the sample names to
// the same line.
std::string buildHeader(int synMode) {
  std::string h = "##fileformat=VCFv4.1\n";
  for (const MetaRow& r : kCommonRows) h += metaLine(r);
  if (synMode == 0)
    for (const MetaRow& r : kPlainAlts) h += metaLine(r);
  else
    for (const MetaRow& r : kSynAlts) h += metaLine(r);
  return h + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
}

// The placeholder has to match the record's FORMAT: imprecise records carry GT alone, the others
// GT:AD. It brings its own leading tab, so without a normal sample the empty string leaves no
// stray column.
const char* normalColumn(const SvVcfOut& out, bool imprecise) {
  if (!out.normalColumn) return "";
  return imprecise ? "\t./." : "\t./.:.";
}

// Expects a support above 0. The cast comes before the division, so 7 over 2 gives 3.5 and not 3.
double mapqMean(const PointMtStruct& b) { return static_cast<double>(b.mapqSum) / b.support; }

}  // namespace

// A ramp's largest effect is weight * (hi - lo). Ramp 0, for example, gives at most 34 * 11/34 =
// 11, and a mapping quality mean of 23 gives 17 * 11/34 = 5.5.
QualScore::QualScore() {
  ramp[0] = {6, 40, 11.0 / 34.0};
  ramp[1] = {20, 40, 0.1};
  ramp[2] = {10, 20, 1.4};
  ramp[3] = {0, 2, -15};
  ramp[4] = {0, 10, 3.2};
  // Read with a negated distance: a call at distance 0 gives 600/60 = 10, one at 300 gives 5, and
  // one at 600 or more gives 0.
  ramp[5] = {-600, 0, 1.0 / 60.0};
  // Read with a negated span: ends up to 500 apart give 10, 750 apart give 5, and 1000 or more
  // apart give 0.
  ramp[6] = {-1000, -500, 0.02};
  ramp[7] = {5, 10, 0.2};
  // A penalty that grows by 1.5 per base of offset and stops at -30 from 20 bases on.
  ramp[8] = {0, 20, -1.5};
  ramp[9] = {20, 50, 1.0 / 3.0};
}

uint32_t svTypeBit(std::string_view name) {
  const std::string u = upper(name);
  if (u == "INV") return kSvInv;
  if (u == "DEL") return kSvDel;
  if (u == "DUP") return kSvDup;
  if (u == "FUS") return kSvFus;
  if (u == "ALL") return kSvAll;
  std::fprintf(stderr, "%s\n", ERRFMT("unrecognized SV Type: %s", u.c_str()));
  return 0;
}

uint32_t parseSvTypeList(std::string_view text, int synMode) {
  if (text.empty()) return synMode != 0 ? (kSvDel | kSvInv | kSvDup) : kSvFus;
  uint32_t added = 0, removed = 0;
  bool all = false;
  size_t at = 0;
  // The test is <= so that the name after the last comma is read too. A trailing comma therefore
  // yields an empty name, which svTypeBit reports as unrecognized and counts as 0.
  while (at <= text.size()) {
    size_t comma = text.find(',', at);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view name = text.substr(at, comma - at);
    const bool minus = !name.empty() && name[0] == '-';
    if (minus) name.remove_prefix(1);
    const uint32_t bit = svTypeBit(name);
    if (bit == kSvAll)
      all = true;
    else if (minus)
      removed |= bit;
    else
      added |= bit;
    at = comma + 1;
  }
  // "ALL,-DUP" gives 15 without 4, which is 11. The order of names does not matter, as the sets
  // are combined only here.
  return all ? (kSvAll & ~removed) : added;
}

// The names come in this table's order, whatever order the option used.
std::string svTypeLine(uint32_t types) {
  std::string line = "SV detections with ";
  const std::pair<uint32_t, const char*> names[] = {{kSvDel, "DEL"}, {kSvInv, "INV"}, {kSvDup, "DUP"},
                                                    {kSvFus, "FUS"}};
  for (const auto& [bit, name] : names)
    if (types & bit) line += std::string(name) + " ";
  return line + "\n";
}

const std::string& svHeaderText(int synMode) {
  // Both texts are built once, on the first call, and live until the program ends, so the returned
  // reference stays valid.
  static const std::string plain = buildHeader(0), syn = buildHeader(1);
  return synMode != 0 ? syn : plain;
}

void writeSvHeader(SvVcfOut& out, int synMode, const std::string& tumor, const std::string& normal) {
  // Records read this switch later; setting it here keeps their column count equal to the
  // header's.
  out.normalColumn = !normal.empty();
  std::fputs(svHeaderText(synMode).c_str(), out.file);
  std::fprintf(out.file, "\t%s", tumor.c_str());
  if (out.normalColumn) std::fprintf(out.file, "\t%s", normal.c_str());
  std::fputc('\n', out.file);
}

// Truncation rounds halves up only for values that are not negative, which holds for the two
// scoring functions because they clamp at 0. 19.5 prints as 20, 19.4 as 19.
int roundedQual(double qual) { return static_cast<int>(qual + 0.5); }

std::string svFilterText(double qual, double passScore) {
  // Both sides are rounded before the comparison, so the verdict agrees with the printed QUAL:
  // 19.6 passes a score of 20, while 19.4 gets "q20".
  const int pass = roundedQual(passScore);
  return roundedQual(qual) >= pass ? std::string("PASS") : "q" + std::to_string(pass);
}

void writeInsertionRecord(SvVcfOut& out, const std::string& contig, int pos, char refBase, double qual,
                          double passScore, int refCount, int altCount, int32_t& insCounter) {
  std::fprintf(out.file, "%s\t%d\tins_%d\t%c\t<%s>\t%d\t%s\tSVTYPE=%s;SOMATIC\tGT:AD\t./.:%d,%d%s\n",
               contig.c_str(), pos, insCounter, refBase, "INS", roundedQual(qual),
               svFilterText(qual, passScore).c_str(), "INS", refCount, altCount, normalColumn(out, false));
  // The caller's counter moves on by one per record, which keeps the ins_N identifiers distinct
  // across calls that share it.
  ++insCounter;
}

void breakendPairAlts(bool bnd1IsL, bool bnd2IsR, const std::string& insSeq1, const std::string& insSeq2,
                      const std::string& contig1, int pos1, char ref1, const std::string& contig2, int pos2,
                      char ref2, std::string& alt1, std::string& alt2) {
  // The bracket in one record describes the mate's side, so b1 depends on breakend 2 and b2 on
  // breakend 1. With an R-side breakend 1 at chr1:100 (base G), an L-side breakend 2 at chr1:500
  // (base T) and no inserted bases, the texts are G[chr1:500[ and ]chr1:100]T.
  const char b1 = bnd2IsR ? ']' : '[';
  const char b2 = bnd1IsL ? '[' : ']';
  // An L-side breakend keeps the bases after its junction, so its mate's
  // bracket comes first; an R-side one keeps those before.
  auto alt = [](bool bracketFirst, char bracket, const std::string& contig, int pos, const std::string& seq,
                char base) {
    const std::string mate = bracket + contig + ":" + std::to_string(pos) + bracket;
    return bracketFirst ? mate + seq + base : base + seq + mate;
  };
  alt1 = alt(bnd1IsL, b1, contig2, pos2, insSeq1, ref1);
  alt2 = alt(!bnd2IsR, b2, contig1, pos1, insSeq2, ref2);
}

void writeBreakendPair(SvVcfOut& out, bool bnd1IsL, bool bnd2IsR, const std::string& insSeq1,
                       const std::string& insSeq2, const std::string& contig1, double qual, double passScore,
                       const std::string& contig2, int pos1, int pos2, char ref1, char ref2, int support1,
                       int depth1, int support2, int depth2, uint32_t& bndCounter) {
  std::string alt1, alt2;
  breakendPairAlts(bnd1IsL, bnd2IsR, insSeq1, insSeq2, contig1, pos1, ref1, contig2, pos2, ref2, alt1, alt2);
  const std::string filter = svFilterText(qual, passScore);
  const int q = roundedQual(qual);
  const uint32_t n = bndCounter;
  // Both records share this format. They differ in the order of n and n + 1, so that each one's
  // MATEID names the other's ID.
  const char* line = "%s\t%d\tbnd_%u\t%c\t%s\t%d\t%s\tSVTYPE=BND;MATEID=bnd_%u;SOMATIC\tGT:AD\t./.:%d,%d%s\n";
  // AD is the depth left after the supporting reads, then the support: depth 30 with support 8
  // prints 22,8. The clamp keeps the first number from going negative when support exceeds depth.
  std::fprintf(out.file, line, contig1.c_str(), pos1, n, ref1, alt1.c_str(), q, filter.c_str(), n + 1,
               std::max(0, depth1 - support1), support1, normalColumn(out, false));
  std::fprintf(out.file, line, contig2.c_str(), pos2, n + 1, ref2, alt2.c_str(), q, filter.c_str(), n,
               std::max(0, depth2 - support2), support2, normalColumn(out, false));
  // A pair uses two numbers, so the next one starts at n + 2.
  bndCounter += 2;
}

void writeImpreciseRecord(SvVcfOut& out, const char* svType, const std::string& contig, int a, int b,
                          uint32_t& counter, char refBase) {
  // The two positions may come in either order. For 500 and 100 the record has POS 100, END 501
  // and SVLEN 401.
  const int lo = std::min(a, b);
  const int end = std::max(a, b) + 1;
  std::fprintf(out.file,
               "%s\t%d\t.\t%c\t<%s>\t%d\tPASS\tCIPOS=%d,%d;IMPRECISE;SVTYPE=%s;SVLEN=%d;SOMATIC;CIEND=%d,%d;END=%d"
               "\tGT\t./.%s\n",
               contig.c_str(), lo, refBase, svType, 100, -100, 100, svType, end - lo, -100, 100, end,
               normalColumn(out, true));
  // The record's ID is a dot, so this counter only tallies records and never appears in the line.
  ++counter;
}

// Adds up independent ramp terms, taking the weaker breakend wherever both have a value, so one
// strong end cannot hide a poor one.
double breakendPairQual(const BNDIndex& pair, int64_t d, const QualScore& q, int resolveMode) {
  const PointMtStruct& b1 = *pair.bnd1;
  const PointMtStruct& b2 = *pair.bnd2;
  // Ends on different contigs have no span; the large negative value lies below the ramp's start
  // and makes its term 0. The subtraction is done in 64 bits, so it stays signed when pos2 is the
  // smaller.
  const double span = pair.contig1 == pair.contig2
                          ? -static_cast<double>(std::llabs(static_cast<int64_t>(pair.pos2) - pair.pos1))
                          : -2147483647.0;
  double offsetTerm = q.ramp[8].at(pair.offset);
  // In this mode the offset penalty is at most 3 points instead of 30.
  if (resolveMode == 0) offsetTerm /= 10;
  const double sum = q.ramp[0].at(std::min(mapqMean(b1), mapqMean(b2))) +
                     q.ramp[1].at(std::min(b1.lenAfter, b2.lenAfter)) +
                     q.ramp[2].at(std::min<int64_t>(pair.leftExt, pair.rightExt)) + q.ramp[3].at(0) +
                     q.ramp[4].at(0) + q.ramp[5].at(static_cast<double>(-d)) + q.ramp[6].at(span) +
                     q.ramp[7].at(std::min(b1.support, b2.support)) + offsetTerm;
  // The offset penalty can outweigh the other terms, so the sum is clamped at 0, which roundedQual
  // relies on.
  return std::max(0.0, sum);
}

double insertionQual(const BNDIndex& ins, int64_t dB, int64_t dF, const QualScore& q) {
  const PointMtStruct& b1 = *ins.bnd1;
  const PointMtStruct& b2 = *ins.bnd2;
  // Each side is scored by its better evidence, a near call or its extension, and the sum below
  // takes the weaker side. With leftExt 50 and no call behind, xb is 5 * 3.2 = 16; with rightExt 0
  // and a call at distance 0, xf is 10; so 10 is added.
  const double xb = std::max(q.ramp[5].at(static_cast<double>(-dB)), q.ramp[4].at(ins.leftExt / 10));
  const double xf = std::max(q.ramp[5].at(static_cast<double>(-dF)), q.ramp[4].at(ins.rightExt / 10));
  const double sum = q.ramp[0].at(std::min(mapqMean(b1), mapqMean(b2))) +
                     q.ramp[1].at(std::min(b1.lenAfter, b2.lenAfter)) +
                     q.ramp[9].at(std::min(b1.lenBefore, b2.lenBefore)) + q.ramp[3].at(0) +
                     q.ramp[7].at(std::min(b1.support, b2.support)) +
                     q.ramp[8].at(std::llabs(static_cast<int64_t>(b1.pos) - b2.pos)) / 10 + std::min(xb, xf);
  return std::max(0.0, sum);
}

char svRefBase(FAHandle* reference, const std::string& contig, int64_t pos, char fallback) {
  // A position below 1 has to be refused here, since pos - 1 would wrap around in the unsigned
  // cast below.
  if (!reference || pos < 1) return fallback;
  char base = 0;
  const uint32_t at = static_cast<uint32_t>(pos - 1);
  // The 1-based position becomes the one-base half-open range [pos - 1, pos). Any result but
  // exactly 1 means no usable base.
  if (reference->fetch(contig.c_str(), at, at + 1, &base) != 1) return fallback;
  // An ambiguity code of the reference is no VCF base: REF and the breakend
  // ALT that repeats it take N, as the small-variant records do.
  switch (base) {
    case 'A': case 'C': case 'G': case 'T': return base;
    default: return 'N';
  }
}

// On side L this is the junction base. Otherwise it is the complement of the last base of the two
// joined parts: with lenBefore 30 and lenAfter 20 that is index 49.
char insertionFallbackBase(const PointMtStruct& b1) {
  if (b1.side == 'L') return junctionBase(b1);
  const int last = static_cast<int>(b1.lenBefore) + b1.lenAfter - 1;
  return complementBase("ACGT"[packedBase(b1.seq, last)]);
}

// A call exactly at pos counts in both directions and gives 0. With calls at 100 and 220 on the
// list searched, pos 150 gives 70 for side L and 50 for side R.
int64_t calledDistance(const CalledPositions& called, const std::string& contig, uint32_t pos, char side) {
  if (side == 'L') {
    auto c = called[1].find(contig);
    if (c == called[1].end()) return kNoCall;
    // lower_bound finds the first call at or after pos.
    auto next = c->second.lower_bound(pos);
    return next == c->second.end() ? kNoCall : static_cast<int64_t>(next->first) - pos;
  }
  auto c = called[0].find(contig);
  if (c == called[0].end()) return kNoCall;
  // upper_bound finds the first call after pos, so the entry before it is the last one at or
  // before pos. If it is the first entry, nothing precedes it and std::prev must not be called.
  auto after = c->second.upper_bound(pos);
  if (after == c->second.begin()) return kNoCall;
  return static_cast<int64_t>(pos) - std::prev(after)->first;
}

void emitBreakendPairs(BreakendPairMap& pairs, const CalledPositions& called, SvVcfOut& out, int64_t dcMargin,
                       GroupTable& groups, const QualScore& q, double passScore, int resolveMode,
                       FAHandle* reference, const std::vector<const Contig*>& contigs, uint32_t& bndCounter) {
  // The timer is looked up once, on the first call, and reused afterwards.
  static TimerStat* const timer = get_timer("DCBNDTrav");
  TimerScope scope(timer);
  for (auto& [key, byPos] : pairs)
    for (auto& [pos, list] : byPos)
      for (BNDIndex* p : list) {
        PointMtStruct& b1 = *p->bnd1;
        PointMtStruct& b2 = *p->bnd2;
        if (!breakend_active(b1, groups) || !breakend_active(b2, groups) || p->pairCount1 != 0) continue;
        const std::string& contig1 = contigs[p->contig1]->name;
        const std::string& contig2 = contigs[p->contig2]->name;
        // The second end is measured only if the first has no call closer than dcMargin, and d
        // keeps the distance that qualified. With a margin of 500 and distances of 300 and 10, the
        // score uses 300. A distance equal to the margin does not qualify.
        int64_t d = calledDistance(called, contig1, p->pos1, b1.side);
        if (d >= dcMargin) {
          d = calledDistance(called, contig2, static_cast<uint32_t>(p->pos2), b2.side);
          if (d >= dcMargin) continue;
        }
        // Both ends are retired as soon as the pair is accepted, so the check at the top of the
        // loop can turn down later pairs that use them. Map order thus decides which of several
        // competing pairs is written.
        breakend_retire(b1, groups);
        breakend_retire(b2, groups);
        const double qual = breakendPairQual(*p, d, q, resolveMode);
        writeBreakendPair(out, b1.side == 'L', b2.side == 'R', p->insSeq1, p->insSeq2, contig1, qual, passScore,
                          contig2, static_cast<int>(p->pos1), p->pos2,
                          svRefBase(reference, contig1, p->pos1, junctionBase(b1)),
                          svRefBase(reference, contig2, p->pos2, junctionBase(b2)), b1.support,
                          static_cast<int>(b1.depth), b2.support, static_cast<int>(b2.depth), bndCounter);
      }
  // Runs after the loops so that skipped pairs are freed as well. The map then holds null
  // pointers, and this pass must not be run on it again.
  deleteBreakendPairs(pairs);
}

void deleteBreakendPairs(BreakendPairMap& pairs) {
  for (auto& [key, byPos] : pairs)
    for (auto& [pos, list] : byPos)
      for (BNDIndex*& p : list) {
        delete p;
        p = nullptr;
      }
}

void emitInsertions(InsertionMap& insertions, const CalledPositions& called, SvVcfOut& out, int64_t dcMargin,
                    GroupTable& groups, const QualScore& q, double passScore, int32_t& insCounter,
                    int64_t minReadPairSupport, FAHandle* reference, const std::vector<const Contig*>& contigs) {
  static TimerStat* const timer = get_timer("DCINSTrav");
  TimerScope scope(timer);
  for (auto& [key, byPos] : insertions)
    for (auto& [pos, list] : byPos)
      for (BNDIndex& ins : list) {
        PointMtStruct& b1 = *ins.bnd1;
        PointMtStruct& b2 = *ins.bnd2;
        if (!breakend_active(b1, groups) || !breakend_active(b2, groups)) continue;
        const std::string& contig = contigs[ins.contig1]->name;
        // An insertion sits at one point, so both searches start from pos1: 'R' looks back and 'L'
        // looks forward, whatever sides its breakends have.
        const int64_t dB = calledDistance(called, contig, ins.pos1, 'R');
        const int64_t dF = calledDistance(called, contig, ins.pos1, 'L');
        // Each side needs its own backing, and the two may differ in kind. With a minimum of 3 and
        // a margin of 500, leftExt 4 backs the left and a call 120 ahead backs the right even if
        // rightExt is 0.
        const bool backed = (ins.leftExt >= minReadPairSupport || dB < dcMargin) &&
                            (ins.rightExt >= minReadPairSupport || dF < dcMargin);
        if (!backed) continue;
        breakend_retire(b1, groups);
        breakend_retire(b2, groups);
        const double qual = insertionQual(ins, dB, dF, q);
        // Sums both breakends, as the alternate count below does: depths 20 and 25 with supports 6
        // and 9 give 30. The first cast makes the sum 64-bit and signed, so support above depth
        // turns negative and is clamped instead of wrapping.
        const int refCount = std::max<int64_t>(0, int64_t(b1.depth) + b2.depth - b1.support - b2.support);
        writeInsertionRecord(out, contig, static_cast<int>(ins.pos1),
                             svRefBase(reference, contig, ins.pos1, insertionFallbackBase(b1)), qual, passScore,
                             refCount, b1.support + b2.support, insCounter);
      }
}

// Prefix "IS", middle "chr1" and index 7 give IS_chr1_7.
std::string candidateReadName(const char* prefix, const std::string& middle, int index) {
  return std::string(prefix) + "_" + middle + "_" + std::to_string(index);
}

void writeCandidateRecord(FILE* file, const std::string& name, const std::string& sequence) {
  // FASTQ needs a quality string as long as the sequence, and repeating the bases meets that at
  // any length.
  std::fprintf(file, "@%s\n%s\n+\n%s\n", name.c_str(), sequence.c_str(), sequence.c_str());
}

void writeCandidateReads(FILE* file, const std::vector<SVCandidate>& candidates, const char* prefix) {
  // The index is the candidate's place in the vector. It keeps names distinct when candidates
  // share a contig, and it leads back to the candidate as long as the vector's order is unchanged.
  for (size_t i = 0; i < candidates.size(); ++i)
    writeCandidateRecord(file, candidateReadName(prefix, candidates[i].name, static_cast<int>(i)),
                         candidates[i].probe1);
}

void writeCandidateReadPairs(FILE* file, const std::vector<SVCandidate>& candidates, const char* prefix) {
  for (size_t i = 0; i < candidates.size(); ++i) {
    // The two probes of a candidate are written one after the other under the same index, so L and
    // R can be matched by number. The candidate's own name is not part of the record.
    writeCandidateRecord(file, candidateReadName(prefix, "L", static_cast<int>(i)), candidates[i].probe1);
    writeCandidateRecord(file, candidateReadName(prefix, "R", static_cast<int>(i)), candidates[i].probe2);
  }
}
