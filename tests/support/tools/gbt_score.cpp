// Prints the class probabilities of rows under a tree model in LightGBM's
// text format, through src/ml; the second-opinion check holds them against
// an evaluator in Python.
//
//   gbt_score MODEL ROWS    ROWS: one row a line, values separated by blanks
//                           ("nan" for a missing value); output: one line a
//                           row, the probabilities as "%.17g"
//   gbt_score --rate MODEL ROWS
//                           no probabilities: the rows are read first, then
//                           scored on this thread three times; prints the
//                           best rate as "rows_per_second N" (the
//                           benchmark's side)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/exception.h"
#include "ml/gbt_model.h"

namespace {

std::string read_all(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw RuntimeError(std::string("cannot open ") + path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One row of `width` values from a line of ROWS.
void parse_row(const std::string& line, std::size_t width, double* row) {
  std::istringstream fields(line);
  std::string word;
  std::size_t n = 0;
  while (fields >> word) {
    if (n == width) throw RuntimeError("a row longer than the model's features: " + line);
    char* end = nullptr;
    row[n++] = word == "nan" ? NAN : std::strtod(word.c_str(), &end);
    if (word != "nan" && *end != '\0') throw RuntimeError("not a number: " + word);
  }
  if (n != width) throw RuntimeError("a row shorter than the model's features: " + line);
}

void print_rate(const GbtModel& model, std::ifstream& rows) {
  const std::size_t width = model.num_features();
  std::vector<double> values;
  std::string line;
  while (std::getline(rows, line)) {
    values.resize(values.size() + width);
    parse_row(line, width, values.data() + values.size() - width);
  }
  const std::size_t count = values.size() / width;
  std::vector<double> out(count * static_cast<std::size_t>(model.num_classes()));
  double best = 0;
  double checksum = 0;
  for (int pass = 0; pass < 3; ++pass) {
    const auto start = std::chrono::steady_clock::now();
    model.predict_rows(values.data(), count, out.data());
    checksum += out[0];
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::max(best, static_cast<double>(count) / took.count());
  }
  std::printf("rows_per_second %.0f\n", best);
  std::fprintf(stderr, "%zu rows, checksum %.6f\n", count, checksum);
}

}  // namespace

int main(int argc, char** argv) {
  const bool rate = argc == 4 && std::string(argv[1]) == "--rate";
  if (argc != 3 && !rate) {
    std::fprintf(stderr, "usage: gbt_score [--rate] MODEL ROWS\n");
    return 2;
  }
  try {
    const GbtModel model = GbtModel::load(read_all(argv[rate ? 2 : 1]));
    std::ifstream rows(argv[rate ? 3 : 2]);
    if (!rows) throw RuntimeError(std::string("cannot open ") + argv[rate ? 3 : 2]);
    if (rate) {
      print_rate(model, rows);
      return 0;
    }
    // Odd rows one by one, all rows as a block: both ways must agree with
    // the evaluator.
    const std::size_t width = model.num_features();
    const auto k = static_cast<std::size_t>(model.num_classes());
    std::vector<double> values;
    std::string line;
    while (std::getline(rows, line)) {
      values.resize(values.size() + width);
      parse_row(line, width, values.data() + values.size() - width);
    }
    const std::size_t count = values.size() / width;
    std::vector<double> out(count * k);
    model.predict_rows(values.data(), count, out.data());
    for (std::size_t r = 1; r < count; r += 2) model.predict(values.data() + r * width, out.data() + r * k);
    for (std::size_t r = 0; r < count; ++r) {
      for (std::size_t c = 0; c < k; ++c) std::printf(c ? " %.17g" : "%.17g", out[r * k + c]);
      std::printf("\n");
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gbt_score: %s\n", e.what());
    return 1;
  }
  return 0;
}
