// Prints the class probabilities of rows under a tree model in LightGBM's
// text format, through src/ml; the second-opinion check holds them against
// an evaluator in Python.
//
//   gbt_score MODEL ROWS    ROWS: one row a line, values separated by blanks
//                           ("nan" for a missing value); output: one line a
//                           row, the probabilities as "%.17g"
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: gbt_score MODEL ROWS\n");
    return 2;
  }
  try {
    const GbtModel model = GbtModel::load(read_all(argv[1]));
    std::ifstream rows(argv[2]);
    if (!rows) throw RuntimeError(std::string("cannot open ") + argv[2]);
    std::vector<double> row(model.num_features());
    std::vector<double> out(static_cast<std::size_t>(model.num_classes()));
    std::string line;
    while (std::getline(rows, line)) {
      std::istringstream fields(line);
      std::string word;
      std::size_t n = 0;
      while (fields >> word) {
        if (n == row.size()) throw RuntimeError("a row longer than the model's features: " + line);
        char* end = nullptr;
        row[n++] = word == "nan" ? NAN : std::strtod(word.c_str(), &end);
        if (word != "nan" && *end != '\0') throw RuntimeError("not a number: " + word);
      }
      if (n != row.size()) throw RuntimeError("a row shorter than the model's features: " + line);
      model.predict(row.data(), out.data());
      for (std::size_t c = 0; c < out.size(); ++c) std::printf(c ? " %.17g" : "%.17g", out[c]);
      std::printf("\n");
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gbt_score: %s\n", e.what());
    return 1;
  }
  return 0;
}
