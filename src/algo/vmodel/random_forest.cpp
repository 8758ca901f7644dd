// The forest library's random trees behind RandomForest: reading and writing
// their file-storage text in memory, and the vote count of one row.
#include "algo/vmodel/random_forest.h"

#include <cfloat>
#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/ml.hpp>

#include "algo/vmodel/forest_yaml.h"
#include "base/errfmt.h"
#include "base/exception.h"

// Wraps OpenCV's random trees so that a forest can be loaded, trained, written as text and asked
// for votes. readText and train build a new forest in a local pointer, put it into the Impl and
// then call setLabelColumn, which decides whether the forest can score at all. positiveFractions
// relies on that column and turns vote counts into fractions of the tree count. trainTreeText
// touches no object: it hands its one-tree forest back as text. Except in readText, which words
// its own error, library exceptions pass through guarded.
struct RandomForest::Impl {
  cv::Ptr<cv::ml::RTrees> trees;
  int labelColumn = -1;  // the vote column of class label 1
};

RandomForest::RandomForest() : impl_(std::make_unique<Impl>()) {}
RandomForest::~RandomForest() = default;
RandomForest::RandomForest(const RandomForest& other) : impl_(std::make_unique<Impl>(*other.impl_)) {}
RandomForest& RandomForest::operator=(const RandomForest& other) {
  *impl_ = *other.impl_;
  return *this;
}
// Moving hands over the Impl itself and leaves the source without one. A moved-from forest may be
// destroyed or move-assigned to, while copying it, empty() and the other members need an Impl.
RandomForest::RandomForest(RandomForest&&) noexcept = default;
RandomForest& RandomForest::operator=(RandomForest&&) noexcept = default;

namespace {

// Only cv::Exception is translated. A RuntimeError thrown inside f, such as "Failed to train
// model", reaches the caller unchanged.
template <typename F>
auto guarded(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const cv::Exception& e) {
    throw forestLibraryError(e);
  }
}

// The class labels in the order of the vote columns: the first row of the
// vote table of no rows. (The library counts each vote in the column
// numbered by the class label, so only labels 0 and 1 may be voted on.)
std::vector<int> votedLabels(const cv::ml::RTrees& trees) {
  cv::Mat none(0, trees.getVarCount(), CV_32F);
  cv::Mat votes;
  trees.getVotes(none, votes, 0);
  std::vector<int> labels;
  // A regression forest's table does not hold integers, and at<int> would misread it, so such a
  // forest yields no labels.
  if (votes.type() != CV_32S || votes.rows < 1) return labels;
  for (int j = 0; j < votes.cols; ++j) labels.push_back(votes.at<int>(0, j));
  return labels;
}

void setLabelColumn(const cv::Ptr<cv::ml::RTrees>& trees, int& column) {
  // Reset first, so that each early return leaves the forest marked as unable to score instead of
  // keeping the previous forest's column.
  column = -1;
  if (!trees || trees->empty() || !trees->isClassifier()) return;
  // The match must be exact: labels {0, 1} give column 1, while {0, 1, 2} or {1} leave -1 and
  // positiveFractions then throws.
  if (votedLabels(*trees) == std::vector<int>{0, 1}) column = 1;
}

}  // namespace

void RandomForest::readText(const std::string& text) {
  try {
    cv::FileStorage storage(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
    cv::FileNode node = storage["my_model"];
    if (node.empty()) throw RuntimeError("the text has no node my_model");
    cv::Ptr<cv::ml::RTrees> trees = cv::ml::RTrees::create();
    trees->read(node);
    storage.release();
    // The object changes only here, so a text that fails to parse or lacks the node leaves the
    // earlier forest in place.
    impl_->trees = trees;
    setLabelColumn(impl_->trees, impl_->labelColumn);
  } catch (const cv::Exception& e) {
    // a fragment of the reader's message, which names the file and type
    throw RuntimeError(std::string("the forest library refused it: ") + e.what());
  }
}

namespace {

std::string forestText(const cv::ml::RTrees* trees) {
  // With MEMORY no file is made; the name serves only to choose YAML by its extension.
  cv::FileStorage storage(".yml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
  storage << "my_model" << "{";
  // Without trees the node is still written, as an empty map.
  if (trees) trees->write(storage);
  storage << "}";
  return storage.releaseAndGetString();
}

}  // namespace

std::string RandomForest::writeText() const {
  return guarded([&] { return forestText(impl_->trees.get()); });
}

float RandomForest::missingStandIn() { return std::nextafter(FLT_MAX, 0.0f); }

void RandomForest::replaceMissing(float* values, size_t n) {
  const float standIn = missingStandIn();
  // Only NaN is replaced; infinities and FLT_MAX itself stay as they are.
  for (size_t i = 0; i < n; ++i)
    if (std::isnan(values[i])) values[i] = standIn;
}

std::vector<int32_t> RandomForest::drawSeeds(uint64_t state, size_t count) {
  cv::RNG rng(state);
  std::vector<int32_t> seeds;
  seeds.reserve(count);
  // The cast keeps the 32 bits: an output of 4294967295 is stored as -1, and converting it to the
  // uint32_t seed of trainTreeText gives 4294967295 again.
  for (size_t i = 0; i < count; ++i) seeds.push_back(static_cast<int32_t>(rng.next()));
  return seeds;
}

std::string RandomForest::trainTreeText(const float* rows, int n, int cols, const float* labels,
                                        const ForestParams& params, int activeVars, uint32_t seed) {
  return guarded([&] {
    // The library draws bootstrap rows and split variables from the calling
    // thread's generator.
    cv::theRNG() = cv::RNG(seed);
    // The matrix is a view of the caller's memory, not a copy, so rows must hold n * cols values
    // until training ends. The cast is there because the constructor takes a non-const pointer.
    cv::Mat samples(n, cols, CV_32F, const_cast<float*>(rows));
    cv::Mat responses(n, 1, CV_32F, const_cast<float*>(labels));
    cv::Mat varType(cols + 1, 1, CV_8U, cv::Scalar(cv::ml::VAR_ORDERED));
    // The extra last entry describes the response. The labels are floats, which the library would
    // otherwise take as ordered and fit by regression; marked categorical, they give a classifier
    // with a vote table.
    varType.at<uchar>(cols) = cv::ml::VAR_CATEGORICAL;
    cv::Ptr<cv::ml::RTrees> forest = cv::ml::RTrees::create();
    forest->setMaxDepth(params.maxDepth);
    forest->setMinSampleCount(params.minSampleCount);
    forest->setRegressionAccuracy(params.regressionAccuracy);
    forest->setUseSurrogates(false);
    forest->setMaxCategories(params.maxCategories);
    forest->setCalculateVarImportance(params.calcVarImportance);
    forest->setActiveVarCount(activeVars);
    // Only COUNT is set, so growth stops after one tree and the accuracy passed along does not act
    // as a stopping rule.
    forest->setTermCriteria(cv::TermCriteria(cv::TermCriteria::COUNT, 1, params.forestAccuracy));
    cv::Ptr<cv::ml::TrainData> data = cv::ml::TrainData::create(samples, cv::ml::ROW_SAMPLE, responses, cv::noArray(),
                                                                cv::noArray(), cv::noArray(), varType);
    if (!forest->train(data)) throw RuntimeError("Failed to train model");
    return forestText(forest.get());
  });
}

void RandomForest::train(const std::vector<float>& rows, int cols, const std::vector<int>& labels, int trees,
                         int maxDepth) {
  guarded([&] {
    const int n = static_cast<int>(labels.size());
    // The caller's rows are const, so missing values are replaced in a copy, which must outlive
    // the matrix that views it.
    std::vector<float> values(rows);
    replaceMissing(values.data(), values.size());
    cv::Mat samples(n, cols, CV_32F, values.data());
    // Integer responses are categorical by default, so no variable types are needed here, unlike
    // in trainTreeText.
    cv::Mat responses(n, 1, CV_32S, const_cast<int*>(labels.data()));
    cv::Ptr<cv::ml::RTrees> forest = cv::ml::RTrees::create();
    forest->setMaxDepth(maxDepth);
    forest->setMinSampleCount(2);
    forest->setCalculateVarImportance(false);
    forest->setTermCriteria(cv::TermCriteria(cv::TermCriteria::MAX_ITER, trees, 0));
    forest->train(cv::ml::TrainData::create(samples, cv::ml::ROW_SAMPLE, responses));
    impl_->trees = forest;
    setLabelColumn(impl_->trees, impl_->labelColumn);
  });
}

bool RandomForest::empty() const { return !impl_->trees || impl_->trees->empty(); }

int RandomForest::treeCount() const { return empty() ? 0 : static_cast<int>(impl_->trees->getRoots().size()); }

int RandomForest::variableCount() const { return empty() ? 0 : impl_->trees->getVarCount(); }

std::vector<int> RandomForest::classLabels() const {
  if (empty() || !impl_->trees->isClassifier()) return {};
  return guarded([&] { return votedLabels(*impl_->trees); });
}

float RandomForest::positiveFraction(const float* row, int cols) const {
  float p = 0;
  positiveFractions(row, 1, cols, &p);
  return p;
}

void RandomForest::positiveFractions(const float* rows, int n, int cols, float* out) const {
  // empty() is tested first. The same error also covers a forest whose labels are not exactly 0
  // and 1, even when the column count fits.
  if (empty() || impl_->labelColumn < 0 || cols != variableCount())
    throw RuntimeError(ERRFMT("A forest of %d variables cannot score a row of %d values", variableCount(), cols));
  // The buffer keeps its capacity between calls, and each thread has its own, so concurrent
  // scoring shares no scratch memory.
  thread_local std::vector<float> values;
  // The factors are widened before multiplying: 100000 rows of 30000 values are 3000000000, beyond
  // the range of int.
  values.assign(rows, rows + static_cast<size_t>(n) * static_cast<size_t>(cols));
  replaceMissing(values.data(), values.size());
  // The divisor is the number of trees: 37 votes out of 50 trees give 0.74.
  const float trees = static_cast<float>(treeCount());
  guarded([&] {
    cv::Mat samples(n, cols, CV_32F, values.data());
    cv::Mat votes;
    impl_->trees->getVotes(samples, votes, 0);
    // the first row of the table names the classes; one row per sample follows
    for (int i = 0; i < n; ++i) out[i] = static_cast<float>(votes.at<int>(i + 1, impl_->labelColumn)) / trees;
  });
}
