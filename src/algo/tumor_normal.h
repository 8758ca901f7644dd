#pragma once
// The checks every tumour/normal algo makes of the two samples it is told
// to compare and of the inputs that hold them. They run before any output
// is opened: a wrong name or a short input ends the run with one message
// instead of calls made from the wrong reads, or from none.
#include <cstdint>
#include <string>

class IntervalList;
struct ReadGroupInfo;
struct ReadHeader;

// One sample named as both tumour and normal would be compared with itself
// (or leave the other role without reads). An empty normal is a
// tumour-only run. Throws InvalidArgument "ALGO: the tumor and normal
// samples must differ, but both are named "NAME"".
void check_tumor_normal_differ(const std::string& algo, const std::string& tumor, const std::string& normal);

// A read group whose SM is empty names no sample: in a tumour-only run its
// reads would pass for the normal's, which has no name either. Throws
// InvalidArgument "ALGO: read group "ID" of input PATH has an empty SM tag:
// its reads belong to no sample" (without " of input PATH" when the group
// comes from no input).
void check_read_group_named(const std::string& algo, const ReadGroupInfo& rg);

// After the read groups were searched: index -1 is a sample not found. An
// empty normal is a tumour-only run. Throws InvalidArgument "ALGO: tumor
// sample SM tag "NAME" is not present in the bam file" (the tumour first),
// or the same of the normal.
void check_samples_present(const std::string& algo, const std::string& tumor, int32_t tumorIndex,
                           const std::string& normal, int32_t normalIndex);

// Every input must hold every contig of the run that any input holds: a
// tumour or normal file without it would be read as no coverage there and
// turn the calls on it into none. The run covers the contigs with an
// interval, or every contig without intervals. Throws InvalidArgument
// "ALGO: input PATH has no contig NAME, which the run covers".
void check_inputs_cover_run(const std::string& algo, const ReadHeader& header, const IntervalList* intervals);
