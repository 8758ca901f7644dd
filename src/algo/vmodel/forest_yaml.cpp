// Node-by-node copies of stored forests, and the join of one-tree forests
// into one forest document.
#include "algo/vmodel/forest_yaml.h"

#include <cstdio>

#include "algo/vmodel/forest_merge.h"
#include "base/exception.h"

namespace {

// A matrix as the library stores one: a map of its shape, element type and
// data.
bool isStoredMatrix(const cv::FileNode& node) {
  // The map test comes first, so that keys are looked up only in a map. All four keys must be
  // there: a map with just some of them is copied entry by entry like any other.
  return node.isMap() && !node["rows"].empty() && !node["cols"].empty() && !node["dt"].empty() && !node["data"].empty();
}

std::string ownName(const cv::FileNode& node) { return node.isNamed() ? node.name() : std::string(); }

}  // namespace

void readFloatList(const cv::FileNode& node, std::vector<float>& values) {
  if (isStoredMatrix(node)) {
    cv::Mat m;
    node >> m;
    cv::Mat f;
    // Whatever its shape and element type, the matrix becomes floats in row order: a 2x3
    // single-channel matrix of doubles turns into 6 rows of one value.
    m.reshape(1, static_cast<int>(m.total())).convertTo(f, CV_32F);
    values.assign(f.begin<float>(), f.end<float>());
  } else if (node.isSeq()) {
    values.resize(node.size());
    size_t k = 0;
    for (cv::FileNodeIterator it = node.begin(); it != node.end(); ++it) values[k++] = static_cast<float>(*it);
  }
}

void writeScalarNode(const cv::FileNode& node, cv::FileStorage& writer, const std::string& name) {
  // Integers and reals are written through different overloads, so that a count stays an integer
  // in the copy.
  if (node.isInt()) {
    writer.write(name, static_cast<int>(node));
  } else if (node.isReal()) {
    writer.write(name, static_cast<double>(node));
  } else if (node.isString()) {
    writer.write(name, static_cast<std::string>(node));
  } else {
    std::fputs("cannot parse YAML object\n", stderr);
  }
}

void copyNode(const cv::FileNode& node, cv::FileStorage& writer, const std::string& passedName) {
  if (node.isNone()) return;
  const std::string name = ownName(node);
  // This test must stay ahead of isMap(): a stored matrix is a map too, and would otherwise be
  // taken apart entry by entry.
  if (isStoredMatrix(node)) {
    cv::Mat m;
    node >> m;
    writer.write(name, m);
    return;
  }
  if (node.isSeq()) {
    const bool oneLine = name == "in" || name == "not_in" || name == "var_type";
    writer.startWriteStruct(name, cv::FileNode::SEQ | (oneLine ? cv::FileNode::FLOW : 0));
    // Passing the sequence's name down is how a map, itself unnamed as an element, learns that it
    // lies in "splits".
    for (cv::FileNodeIterator it = node.begin(); it != node.end(); ++it) copyNode(*it, writer, name);
    writer.endWriteStruct();
  } else if (node.isMap()) {
    writer.startWriteStruct(name, cv::FileNode::MAP | (passedName == "splits" ? cv::FileNode::FLOW : 0));
    for (cv::FileNodeIterator it = node.begin(); it != node.end(); ++it) copyNode(*it, writer, std::string());
    writer.endWriteStruct();
  } else {
    writeScalarNode(node, writer, name);
  }
}

namespace {

struct MergeTotals {
  double oobSum = 0;
  int trees = 0;
  std::vector<float> importance;
};

cv::FileNode forestNode(const cv::FileStorage& in, size_t index) {
  cv::FileNode forest = in.getFirstTopLevelNode();
  if (!forest.isMap()) throw RuntimeError("The forest text " + std::to_string(index) + " holds no forest");
  return forest;
}

// The first forest names the merged one and gives its layout keys.
void openMerged(const cv::FileNode& forest, cv::FileStorage& out, MergeTotals& totals) {
  // This map and the "trees" sequence opened below are still open on return: mergeForestTexts
  // appends to them and closes both, the inner one first.
  out.startWriteStruct(forest.name(), cv::FileNode::MAP);
  for (cv::FileNodeIterator it = forest.begin(); it != forest.end(); ++it) {
    const cv::FileNode child = *it;
    const std::string key = child.name();
    if (key == "trees") continue;
    // The three totals are held back, since their final values are known only after the last
    // forest.
    if (key == "ntrees")
      totals.trees += static_cast<int>(child);
    else if (key == "oob_error")
      totals.oobSum += static_cast<float>(child);
    else if (key == "var_importance")
      readFloatList(child, totals.importance);
    else
      copyNode(child, out, key);
  }
  out.startWriteStruct("trees", cv::FileNode::SEQ);
}

// Only the totals are taken from a later forest; its layout keys are not copied.
void addForest(const cv::FileNode& forest, MergeTotals& totals) {
  const int trees = static_cast<int>(forest["ntrees"]);
  totals.oobSum += static_cast<float>(forest["oob_error"]);
  totals.trees += trees;
  std::vector<float> importance;
  readFloatList(forest["var_importance"], importance);
  if (totals.importance.size() < importance.size()) totals.importance.resize(importance.size(), 0.0f);
  // An importance counts once per tree of its forest: 0.5 from a forest of 3 trees adds 1.5. A
  // list shorter than the totals adds to the leading entries only.
  for (size_t k = 0; k < importance.size(); ++k) totals.importance[k] += static_cast<float>(trees) * importance[k];
}

}  // namespace

std::string mergeForestTexts(const std::vector<std::string>& texts) {
  if (texts.empty()) throw RuntimeError("There are no forest texts to merge");
  try {
    // With MEMORY the name only picks the format; no file is created.
    cv::FileStorage out(".yaml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    MergeTotals totals;
    for (size_t i = 0; i < texts.size(); ++i) {
      // The nodes taken below refer to this storage, so the trees must be copied before it goes
      // out of scope at the end of the pass.
      cv::FileStorage in(texts[i], cv::FileStorage::READ | cv::FileStorage::MEMORY);
      const cv::FileNode forest = forestNode(in, i);
      if (i == 0)
        openMerged(forest, out, totals);
      else
        addForest(forest, totals);
      const cv::FileNode trees = forest["trees"];
      for (cv::FileNodeIterator it = trees.begin(); it != trees.end(); ++it) copyNode(*it, out, "trees");
    }
    out.endWriteStruct();
    // Two one-tree forests with errors 0.2 and 0.4 give 0.6 / 2 = 0.3. The importances are written
    // as sums, not divided.
    out.write("oob_error", totals.oobSum / totals.trees);
    out.write("ntrees", totals.trees);
    cv::write(out, "var_importance", totals.importance);
    out.endWriteStruct();
    return out.releaseAndGetString();
  } catch (const cv::Exception& e) {
    // The RuntimeError of forestNode is not caught here and keeps its own message.
    throw forestLibraryError(e);
  }
}

RuntimeError forestLibraryError(const cv::Exception& e) {
  return RuntimeError(std::string("the forest library failed: ") + e.what());
}
