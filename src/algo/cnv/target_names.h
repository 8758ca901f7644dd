#pragma once
// The refusal of a target list whose intervals carry no names, shared by the
// copy-number algos that take targets.
#include <string>

class IntervalList;

// "ALGO: Invalid target file format: ..." naming where the list got its
// first interval (its file and line when a file gave it), or its first file
// when none gave any: interval strings and VCFs name no targets, and every
// position would be off-target.
std::string unnamed_targets_message(const std::string& algo, const IntervalList& list);
