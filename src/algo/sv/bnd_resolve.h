#pragma once
// Resolution of paired breakends into records: each resolver walks its
// pair map in order, takes every pair whose two breakends are still
// active, retires both (so no later pass reuses them), scores the pair
// with the ramps of a QualScore and writes it, an insertion as one ins_
// line, any other pair as two bnd_ lines. A pair scoring at least the mark
// score also records its junctions as called, for the later stages that
// measure distances to calls.
#include <cstdint>
#include <string>
#include <vector>

#include "algo/sv/breakend.h"
#include "algo/sv/sv_records.h"

class FAHandle;

// Stands for "no nearby call" and "no read-pair count" in the ramps.
constexpr double kSvFarAway = 2147483647.0;

// The breakend-pair score: ramps 0-8 over the pair's evidence, with the
// read-pair counts and the same-contig test given. The offset term is a
// tenth unless resolveMode is set; a negative sum is 0.
double bndPairScore(const BNDIndex& p, double pairCount1, double pairCount2, bool sameContig, int resolveMode,
                    const QualScore& q);
// The insertion score: ramps 0, 1, 9, 3 (both counts), the weaker of the
// two extension terms (ramp 4 at extLeft and extRight, each no lower than
// ramp 5 at "no call"), 7 and a tenth of ramp 8 at the breakends' distance.
double insertionPairScore(const BNDIndex& p, double pairCount1, double pairCount2, double extLeft, double extRight,
                          const QualScore& q);

// The two breakends of a pair face one insertion: one contig, one L and one
// R, and d = L.pos - R.pos (signed) at least MinGap - margin when L lies
// before R, at most MaxGap + margin otherwise.
bool insertionLikePair(const BNDIndex& p, const std::string& name1, const std::string& name2, int MinGap, int MaxGap,
                       int isizeMargin);

// Retires both breakends and writes the pair as two bnd_ lines; marks its
// junctions in `called` (when given) if the score reaches markScore.
void writeResolvedPair(const BNDIndex& p, double score, GroupTable& groups, double markScore, double passScore,
                       CalledPositions* called, SvVcfOut& out, FAHandle* reference, const std::string& name1,
                       const std::string& name2, uint32_t& counter);
// Retires both breakends and writes the pair as one ins_ line at pos1 of
// contig; marks both junctions at pos1 when mark is set and the quality
// reaches markScore. fallbackLast: an R breakend's consensus base is its
// last base rather than its junction base.
void writeResolvedInsertion(const BNDIndex& p, double score, GroupTable& groups, bool mark, double markScore,
                            double passScore, CalledPositions& called, SvVcfOut& out, FAHandle* reference,
                            const std::string& contig, bool fallbackLast, int32_t& counter);

// checkPairs: only insertion-like pairs and pairs with case-sample read
// pairs are taken, and insertion-like ones mark nothing. called may be null
// (the second round marks nothing).
void ResolveBNDPairs(BreakendPairMap& pairs, GroupTable& groups, int MinGap, int MaxGap, int isize_margin,
                     int resolveMode, double markScore, double passScore, const QualScore& qualScore,
                     CalledPositions* calledPositions, SvVcfOut& out, FAHandle* reference,
                     const std::vector<const Contig*>& contigs, uint32_t& counter, bool checkPairs);
// checkSupport: only pairs with at most one read pair and both extensions
// at least minExt are taken.
void ResolveINSPairs(InsertionMap& pairs, SvVcfOut& out, GroupTable& groups, CalledPositions& calledPositions,
                     const QualScore& qualScore, double passScore, double markScore, int32_t& counter, unsigned minExt,
                     FAHandle* reference, const std::vector<const Contig*>& contigs, bool checkSupport);
