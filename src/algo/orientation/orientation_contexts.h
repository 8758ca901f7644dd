#pragma once
// The vocabulary of the read-orientation model: base indexes, complements,
// the 64 trinucleotide contexts and the 32 canonical ones (each context and
// its reverse complement share one set of priors), and the alt keys that
// name a one-alt-read site by context, alt base and read orientation.
// All tables are built on first use and only read afterwards, so any
// thread may read them.
#include <cstdint>
#include <string>
#include <vector>

// The read-orientation model and its tables. Its own namespace: the metrics
// and somatic families have types and tables of the same names.
namespace orientation {

// 0..3 for A, C, G, T, 4 for N and 5 for D, either case; 78 for any other
// byte. A value above 3 means the byte is not one of A, C, G, T.
uint8_t base_index(char c);

// The complementary base (upper case); N for N, D and any other byte.
char complement_base(char c);
std::string reverse_complement(const std::string& s);

// AAA, AAC, ..., TTT.
const std::vector<std::string>& all_contexts();
// The contexts that sort before their reverse complement, in order.
const std::vector<std::string>& canonical_contexts();
// The canonical form of one of the 64 contexts; empty for any other text.
const std::string& canonical_context(const std::string& context);

// "ACG_T_F1R2": a one-alt-read site of context ACG whose alt read shows T
// and is in F1R2 orientation.
std::string alt_key(const std::string& context, char alt, bool f1r2);
// Per context in order, per alt base A, C, G, T other than the middle base,
// the F1R2 key and then the F2R1 key: 384 keys over all contexts, 192 over
// the canonical ones.
const std::vector<std::string>& all_alt_keys();
const std::vector<std::string>& canonical_alt_keys();
// The key that counts the same artifact seen from the other strand: the
// reverse complement of the context, the complement of the alt base and the
// other orientation ("ACG_T_F1R2" <-> "CGT_A_F2R1").
std::string partner_alt_key(const std::string& key);

}  // namespace orientation
