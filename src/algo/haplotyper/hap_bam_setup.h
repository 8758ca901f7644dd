#pragma once
// The haplotype BAM output of the assembling callers (--bam_output), set up
// from the algo's constructor: its claims and its master writer.
#include <memory>
#include <string>

class Algo;
class HapBamWriter;

// Claims path, its index and the engines' parts beside it, and makes the
// master writer over the merged input header with a @PG record
// "quillmar-<algo>" of commandLine. Throws InvalidArgument for "-" (a BAM
// on standard output could not carry its index).
std::unique_ptr<HapBamWriter> make_haplotype_bam_writer(Algo& algo, const std::string& path,
                                                        const std::string& commandLine);
