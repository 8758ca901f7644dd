#pragma once
// Joining one-tree forests into one forest: the trees are grown apart as
// one-tree forests (one per pool task) and joined by their stored texts.
#include <string>
#include <vector>

// The YAML text of one forest under "my_model" holding every tree of the
// one-forest texts given, in order: the first text's keys (class count,
// variable layout, training parameters) as it wrote them, then "trees",
// "oob_error" (the mean per tree), "ntrees" (the total) and
// "var_importance" (the sum of each forest's importance weighted by its
// tree count; an empty list when none was computed). Throws RuntimeError
// with the library's text when a text cannot be read or written.
std::string mergeForestTexts(const std::vector<std::string>& texts);
