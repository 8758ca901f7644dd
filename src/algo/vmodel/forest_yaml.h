#pragma once
// Copying the library's stored forests node by node, for the forest
// merge: a YAML node tree from one file storage into another, with the
// model file's layout (short lists and split records on one line,
// everything else in block style), and a list of floats read from a node.
// Only the forest sources include this header.
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "base/exception.h"

// The project's error for one the library raised: its own exception is no
// Exception, and would end the process in terminate.
RuntimeError forestLibraryError(const cv::Exception& e);

// Fills `values` from a sequence (read as floats, in order) or from a
// stored matrix; any other node leaves them as they were.
void readFloatList(const cv::FileNode& node, std::vector<float>& values);

// Appends `node` to `writer`, under its own name when it is a map entry.
// `passedName` is the name of the sequence holding it, if any: the maps
// inside a sequence named "splits" go on one line, as do the sequences
// named "in", "not_in" and "var_type". A stored matrix is copied whole.
void copyNode(const cv::FileNode& node, cv::FileStorage& writer, const std::string& passedName);

// Appends the value of an integer, real or string node, named `name`
// (empty inside a sequence); prints "cannot parse YAML object" on standard
// error and writes nothing for any other node.
void writeScalarNode(const cv::FileNode& node, cv::FileStorage& writer, const std::string& name);
