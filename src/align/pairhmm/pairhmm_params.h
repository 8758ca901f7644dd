#pragma once
// The text form of PairHMM parameter settings that callers take from their
// command lines: "name=value,...".
#include <map>
#include <string>

// "name=value,..." into a map, a later name replacing an earlier one; false
// when an item has no '=', an empty value, or a value that is not a number
// up to the item's end. A trailing ',' is allowed.
bool parse_phmm_params(const std::string& text, std::map<std::string, double>& out);
