#pragma once
// Insertion candidates from linked breakends. An insertion whose sequence
// also aligns elsewhere shows as a piece aligned away from the site with
// a link at each of its ends back to the flanks; clustering leaves a piece
// cluster and two link clusters. Each well-supported piece cluster with
// links at both ends whose far ends meet on one primary contig with
// opposite orientations yields an insertion at the site, which then folds
// into the closest existing link candidate or joins the list.
#include <deque>

#include "algo/sv/longread/sv_cluster.h"
#include "algo/sv/longread/sv_stage_records.h"

// Extends and updates `candidates` in place; prints "Recovered sv : N" at
// every debug level, the rest above debug 1.
void generate_sv(const SvCluster& clustering, std::deque<SVCandidateWithReads>& candidates);
