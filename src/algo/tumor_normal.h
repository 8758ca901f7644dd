#pragma once
// The checks every tumour/normal algo makes of the inputs that hold its two
// samples. They run before any output is opened: a short input ends the run
// with one message instead of calls made from no reads.
#include <string>

class IntervalList;
struct ReadHeader;

// Every input must hold every contig of the run that any input holds: a
// tumour or normal file without it would be read as no coverage there and
// turn the calls on it into none. The run covers the contigs with an
// interval, or every contig without intervals. Throws InvalidArgument
// "ALGO: input PATH has no contig NAME, which the run covers".
void check_inputs_cover_run(const std::string& algo, const ReadHeader& header, const IntervalList* intervals);
