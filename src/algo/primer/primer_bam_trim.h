#pragma once
// Record-level edits of primer trimming, shared by the decoded-read and the
// raw-record front ends.
#include "sam/bam_record.h"

// Keeps query bases [qs, qe) aligned and clips the others: mode 1 soft
// clips, mode 2 hard clips (bases, qualities and BI/BD/OQ cut to match),
// mode 0 changes nothing. A record left without aligned bases becomes
// unmapped. Requires 0 <= qs <= qe <= read length.
bool bam1_trim(bam1_t* b, int qs, int qe, int mode);

// MAPQ 0, PROPER_PAIR cleared, UNMAP set, CIGAR removed; contig, position
// and mate fields stay.
void bam1_set_unmapped(bam1_t* b);
