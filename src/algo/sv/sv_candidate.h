#pragma once
// A candidate the detection stages cannot place on their own and send
// through the external mapper: an inversion (IS, ID lists) or a deletion
// or duplication (DS, DD lists). A list owns its candidates by value.
#include <cstdint>
#include <string>
#include <vector>

struct SVCandidate {
  std::string probe1;  // first probe text sent for realignment
  std::string name;    // contig
  std::string probe2;  // second probe (ID, DD)
  int32_t support = 0;
  int32_t posA = 0;
  int32_t posB = 0;
  int32_t offsetA = 0;
  int32_t offsetB = 0;
  int32_t direction = 0;
  double mapqA = 0, mapqB = 0, mapqC = 0, mapqD = 0;
  float ratioA = 0, ratioB = 0;
  std::vector<float> coverageA;
  std::vector<float> coverageB;
  char refBase = 'N';
};
