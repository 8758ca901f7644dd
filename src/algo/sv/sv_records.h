#pragma once
// Every line the SV detection stages write: the two header texts of the SV
// VCF, its three record kinds (insertions ins_N, breakend pairs bnd_N with
// their mates, imprecise DEL/DUP/INV/FUS records), the FILTER rule, the
// QUAL model that scores insertions and breakend pairs from a QualScore,
// the sv_type list parser, the candidate FASTQ records, and the two passes
// that score and write the clustered pairs.
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "algo/sv/breakend.h"
#include "algo/sv/sv_candidate.h"

class FAHandle;

// A ramp turns a measured quantity x into a quality term: 0 while
// x <= lo, weight * (min(x, hi) - lo) above it (negative weight: a penalty).
struct QualRamp {
  double lo = 0, hi = 0, weight = 0;
  double at(double x) const { return x <= lo ? 0.0 : weight * ((x < hi ? x : hi) - lo); }
};

// The ten ramps of the SV quality model, with their fixed defaults; the
// scoring passes state which quantity each ramp reads.
struct QualScore {
  QualRamp ramp[10];
  QualScore();
};

// SV type bits of the sv_type list.
constexpr uint32_t kSvDel = 1, kSvInv = 2, kSvDup = 4, kSvFus = 8, kSvAll = 15;

// The bit of one name (any case): DEL, INV, DUP, FUS, or ALL for every
// bit. Anything else prints "Error: unrecognized SV Type: NAME" on standard
// error and yields 0.
uint32_t svTypeBit(std::string_view name);
// The sv_type option: empty -> DEL|INV|DUP in syn mode, FUS without; else a
// comma list of names, each optionally led by '-'. Without ALL the union of
// the unsigned names (signed ones are ignored); with ALL anywhere, every
// type minus the signed ones.
uint32_t parseSvTypeList(std::string_view text, int synMode);
// "SV detections with " and the enabled names, each followed by a space.
std::string svTypeLine(uint32_t types);

// The SV VCF stream and its normal-column switch, set when the header is
// written. With a normal sample every record carries a second sample column.
struct SvVcfOut {
  FILE* file = nullptr;
  bool normalColumn = false;
};

// The header text without its sample names or newline.
const std::string& svHeaderText(int synMode);
// Writes the header text, then the tumour column and, with a normal sample,
// the normal column; sets out.normalColumn.
void writeSvHeader(SvVcfOut& out, int synMode, const std::string& tumor, const std::string& normal);

// QUAL + 0.5 truncated: the printed QUAL.
int roundedQual(double qual);
// "PASS" when the rounded QUAL reaches the rounded pass score, else "q<pass>".
std::string svFilterText(double qual, double passScore);

void writeInsertionRecord(SvVcfOut& out, const std::string& contig, int pos, char refBase, double qual,
                          double passScore, int refCount, int altCount, int32_t& insCounter);
// The ALT texts of a breakend pair, bracket by bracket (no length cap: a
// long inserted sequence or contig name keeps its syntax).
void breakendPairAlts(bool bnd1IsL, bool bnd2IsR, const std::string& insSeq1, const std::string& insSeq2,
                      const std::string& contig1, int pos1, char ref1, const std::string& contig2, int pos2,
                      char ref2, std::string& alt1, std::string& alt2);
void writeBreakendPair(SvVcfOut& out, bool bnd1IsL, bool bnd2IsR, const std::string& insSeq1,
                       const std::string& insSeq2, const std::string& contig1, double qual, double passScore,
                       const std::string& contig2, int pos1, int pos2, char ref1, char ref2, int support1,
                       int depth1, int support2, int depth2, uint32_t& bndCounter);
// POS min(a, b), END max(a, b) + 1, QUAL 100, PASS, CIPOS/CIEND +-100.
void writeImpreciseRecord(SvVcfOut& out, const char* svType, const std::string& contig, int a, int b,
                          uint32_t& counter, char refBase);

// mapqMean of each breakend, lenAfter, extensions, distance d to the
// nearest earlier call, the span on one contig, support and offset (its
// term a tenth when resolveMode is 0).
double breakendPairQual(const BNDIndex& pair, int64_t d, const QualScore& q, int resolveMode);
// The same model for an insertion with the backward and forward distances
// to the nearest calls.
double insertionQual(const BNDIndex& ins, int64_t dB, int64_t dF, const QualScore& q);

// The base at 1-based pos of the contig, or `fallback` without a reference
// or a base there.
char svRefBase(FAHandle* reference, const std::string& contig, int64_t pos, char fallback);
// The fallback REF base of an insertion record from its first breakend.
char insertionFallbackBase(const PointMtStruct& b1);

// contig -> position -> pairs; the second-stage pair map.
using BreakendPairMap = std::map<std::string, std::map<unsigned, std::vector<BNDIndex*>>>;
// contig -> position -> insertion records.
using InsertionMap = std::map<std::string, std::map<unsigned, std::vector<BNDIndex>>>;

// Distance from a breakend at pos (side 'L': forward to the next call of
// side R, 'R': back to the last call of side L); 2,147,483,647 for none.
int64_t calledDistance(const CalledPositions& called, const std::string& contig, uint32_t pos, char side);

// Writes each pair of active breakends with no case-sample read pair whose
// either end lies within dcMargin of a call, then deletes every pair object
// (the map's pointers are left null).
void emitBreakendPairs(BreakendPairMap& pairs, const CalledPositions& called, SvVcfOut& out, int64_t dcMargin,
                       GroupTable& groups, const QualScore& q, double passScore, int resolveMode,
                       FAHandle* reference, const std::vector<const Contig*>& contigs, uint32_t& bndCounter);
// Deletes every pair object and nulls its pointer.
void deleteBreakendPairs(BreakendPairMap& pairs);
// Writes each insertion of active breakends whose ends are backed by read
// pairs or lie within dcMargin of a call.
void emitInsertions(InsertionMap& insertions, const CalledPositions& called, SvVcfOut& out, int64_t dcMargin,
                    GroupTable& groups, const QualScore& q, double passScore, int32_t& insCounter,
                    int64_t minReadPairSupport, FAHandle* reference, const std::vector<const Contig*>& contigs);

// Candidate FASTQ records: the bases serve as their own quality line.
std::string candidateReadName(const char* prefix, const std::string& middle, int index);
void writeCandidateRecord(FILE* file, const std::string& name, const std::string& sequence);
// prefix_<contig>_i with probe1 (IS, DS).
void writeCandidateReads(FILE* file, const std::vector<SVCandidate>& candidates, const char* prefix);
// prefix_L_i with probe1 and prefix_R_i with probe2 (ID, DD).
void writeCandidateReadPairs(FILE* file, const std::vector<SVCandidate>& candidates, const char* prefix);
