#pragma once
// What one genotyped region adds to the haplotype BAM: its candidate
// haplotypes as pseudo-reads and its reads as they were realigned to them,
// each tagged with the region ("ZH") and, for reads, the read's place in
// the region ("ZR"), so that a viewer can show why a call was made.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "assembly/haplotype.h"
#include "genome/interval.h"
#include "reads/read_clip.h"

class HapBamWriter;

// The mapping quality a read record gets from its likelihood row of nHaps
// cells: ten times the gap between its two best haplotypes, rounded, 0 for a
// read the likelihood model rejected; -1 for a read excluded before scoring,
// which keeps its own. The field holds 8 bits and 255 means "not
// available", so gaps past 25.4 and a row with one finite cell (a region of
// one haplotype) give 254.
int haplotype_bam_mapq(const double* row, size_t nHaps);

// Queues the region's records on writer, after writing those queued from
// earlier regions that start before the region's start minus
// regionExtension. haplotypes: the likelihood matrix's columns; ref: the
// reference haplotype among them; clips: the realigned clips, one matrix
// row each. Nothing happens when clips is empty. A read that was not
// realigned shows its own alignment, soft clips laid out with softClip.
// With wellModelled, only a realigned read it accepts shows its haplotype
// and its likelihood gap as MAPQ; any other scored read shows its own
// alignment with MAPQ 0 (a read not scored keeps its own MAPQ).
void write_haplotype_bam(HapBamWriter& writer, const Interval& region, int regionExtension,
                         const std::vector<const Haplotype*>& haplotypes, const Haplotype& ref,
                         const std::vector<ReadClip>& clips, const std::vector<double>& matrix,
                         bool softClip = true, const std::function<bool(size_t)>& wellModelled = {});
