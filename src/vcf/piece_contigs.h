#pragma once
// A merge of the pieces of a sharded run places every piece by the contigs
// its header lists and their lengths: where a shard ends, whether it ends
// at its contig's end, which piece comes next. A piece whose header lacks
// them cannot be placed, and a set with a piece missing would merge into a
// short output without a word.
#include <string>
#include <vector>

// Refuses, before a merge by `algo` writes anything, a piece among `paths`
// (a partial file with the raw edge blocks of a sharded run) whose header
// has no ##contig line for the contig of its first edge block, or no
// length for a contig of its shard. Throws RuntimeError naming the file and
// the contig; files that cannot be read are left to the merge to name.
void check_piece_contigs(const std::string& algo, const std::vector<std::string>& paths);
