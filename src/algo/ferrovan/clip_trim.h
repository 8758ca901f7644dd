#pragma once
// Read-clip trimming before assembly. A homopolymer misread by the sequencer
// leaves the rest of the read out of phase with the reference: the bases
// after the run (in the read's sequencing direction) mismatch one after the
// other and would assemble into false haplotypes, so a clip whose tail past
// a long run holds several good-quality mismatches is cut back to its first
// one. Very long insertions and soft clips are cut down the same way.
#include <cstdint>
#include <vector>

#include "algo/haplotyper/haplotyper_types.h"
#include "genome/locus.h"
#include "reads/read_clip.h"

// Reference runs of one base at least this long count as homopolymers.
inline constexpr int kMinHomopolymer = 10;

// Cuts clips at the mismatches past the homopolymer run they overlap most:
// a forward read's clip ends before the first mismatch after the run, a
// reverse read's clip starts at the last mismatch before it, when at least
// minErrors bases of quality above minQual mismatch there and no given
// allele lies in the part cut off. ref holds the bases from refStart.
// The clips stay in read_clip_less order.
void clipStrErrors(std::vector<ReadClip>& clips, int minErrors, int minQual, const std::vector<unsigned char>& ref,
                   Locus refStart, const qm::VarMap* given);

// Soft clips longer than half keep the half next to the aligned bases;
// an insertion longer than twice half splits its clip in two, each keeping
// half of the inserted bases. The clips stay in read_clip_less order.
void trimLargeInsertions(std::vector<ReadClip>& clips, int half);
