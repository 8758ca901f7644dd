#pragma once
// Breakend sequences compared as text: at one shift, around two junctions
// (the merge of duplicate breakends into groups), as suffix overlaps (the
// joining of two clip pairs across an inversion), and the probe texts of a
// breakend. Shift searches try shifts by distance from the junctions'
// alignment (0, +1, -1, +2, ...), so near-exact duplicates cost one test.
#include <string>
#include <string_view>

#include "algo/sv/breakend.h"
#include "algo/sv/packed_seq.h"

// s2's letter 0 under s1's letter `shift`. True on a mismatch, or when the
// overlap is shorter than minOverlap (an empty overlap with minimum 0
// matches).
bool compareAtShift(std::string_view s1, std::string_view s2, int shift, int& start1, int& start2, int& overlap,
                    int minOverlap);

// compareAtShift's placement, matching when at most one letter in
// `perMismatch` of the overlap differs: junction texts carry the read
// errors of the clips they were built from.
bool nearlyAgreesAtShift(std::string_view s1, std::string_view s2, int shift, int perMismatch);

// The length n - i of the first placement i (from n - |t| + 1 up) of t
// under s whose overlap matches; -1 when none does.
int findSuffixOverlap(std::string_view s, std::string_view t, int n);

// The merged text of s1 and s2 laid over each other at the first shift
// that fits, split at junction j1 of s1 (a1, b1) and j2 of s2 (a2, b2).
// True when no shift fits.
bool alignAtJunctions(std::string_view s1, std::string_view s2, int j1, int j2, std::string& a1, std::string& b1,
                      std::string& a2, std::string& b2);
// True when a shift of alignAtJunctions' search fits.
bool overlapsAtJunctions(std::string_view s1, int j1, std::string_view s2, int j2);

// The breakend's full sequence and its reverse complement, with junctions.
void probeTexts(const PointMtStruct& b, JunctionText& forward, JunctionText& reverse);

// When b1 and b2 (at ref1, ref2) tell one junction, directly or with b2
// reverse-complemented, puts both into one group (b1's, else b2's, else a
// new one) and re-packs each from the merged text split at its own
// junction. False, with nothing changed, when both are grouped already or
// the texts do not fit.
bool mergeDuplicateClips(PointMtStruct& b1, PointMtStruct& b2, GroupTable& groups, const BreakendRef& ref1,
                         const BreakendRef& ref2, WordPool& pool);

// Joins the clip pair (s1, t1) and (s2, t2) of the two junctions of an
// inversion into two texts with their junction offsets; plain when flag is
// 0. False when a pair's texts do not overlap. rc1 and rc2, when given, are
// the reverse complements of s1 and s2 (a caller trying many pairs keeps them).
bool joinInvertedClips(std::string_view s1, std::string_view s2, std::string_view t1, std::string_view t2, int c1,
                       int c2, int d1, int d2, std::string& out1, std::string& out2, int& pos1, int& pos2, int flag,
                       const std::string* rc1 = nullptr, const std::string* rc2 = nullptr);
