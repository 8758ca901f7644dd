#pragma once
// The text form of PairHMM parameter settings that callers take from their
// command lines: "name=value,...".
#include <map>
#include <string>

class PairHMM;

// "name=value,..." into a map, a later name replacing an earlier one; false
// when an item has no '=', an empty value, or a value that is not a number
// up to the item's end. A trailing ',' is allowed.
bool parse_phmm_params(const std::string& text, std::map<std::string, double>& out);

// Hands the settings of text (empty: none) to hmm. Throws InvalidArgument
// "OWNER: invalid phmm_param format TEXT" when the text does not parse, and
// "OWNER: invalid phmm_param settings TEXT" when the model refuses them.
void apply_phmm_params(PairHMM& hmm, const std::string& owner, const std::string& text);
