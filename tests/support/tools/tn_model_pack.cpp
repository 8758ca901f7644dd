// Packs two forests saved by the forest library (file-storage texts under
// "my_model") into a TN model file, for the benchmarks and harnesses that
// train their forests outside the toolkit.
//
//   tn_model_pack OUT CUTOFF SNP_FEATURES SNP_FOREST INDEL_FEATURES INDEL_FOREST
//                 FEATURES: the type's feature expressions joined by ','
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "algo/vmodel/tn_model.h"
#include "base/exception.h"

namespace {

std::string read_all(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw RuntimeError(std::string("cannot open ") + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TNModel::TypeModel type_model(const std::string& features, const char* forest, float cutoff) {
  TNModel::TypeModel m;
  std::stringstream list(features);
  for (std::string f; std::getline(list, f, ',');) m.features.push_back(f);
  m.cutoff = cutoff;
  m.modelType = "RF";
  m.forest.readText(read_all(forest));
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s OUT CUTOFF SNP_FEATURES SNP_FOREST INDEL_FEATURES INDEL_FOREST\n", argv[0]);
    return 2;
  }
  try {
    const float cutoff = std::strtof(argv[2], nullptr);
    writeTNModelFile(argv[1], {type_model(argv[3], argv[4], cutoff), type_model(argv[5], argv[6], cutoff)});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
