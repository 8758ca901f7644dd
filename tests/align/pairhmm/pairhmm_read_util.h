#pragma once
// Reads and clips made in memory for the likelihood tests, and an engine
// that records what a model loads into it.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "align/pairhmm/pairhmm_engine.h"
#include "reads/read_clip.h"

namespace pairhmm_test {

// A read over its own strings; BI and BD are optional.
class TestRead : public Read {
 public:
  TestRead(const std::string& readName, const std::string& seq, const std::vector<uint8_t>& qs, uint8_t mq,
           const char* bi = nullptr, const char* bd = nullptr)
      : name_(readName), seq_(seq), quals_(qs), bi_(bi ? bi : ""), bd_(bd ? bd : ""), hasBi_(bi), hasBd_(bd) {
    name = name_.c_str();
    bases = reinterpret_cast<const uint8_t*>(seq_.data());
    quals = quals_.data();
    len = static_cast<int32_t>(seq_.size());
    mapq = mq;
  }
  const char* getInsertionQuals() override { return hasBi_ ? bi_.c_str() : nullptr; }
  const char* getDeletionQuals() override { return hasBd_ ? bd_.c_str() : nullptr; }

 private:
  std::string name_, seq_;
  std::vector<uint8_t> quals_;
  std::string bi_, bd_;
  bool hasBi_, hasBd_;
};

inline ReadClip whole_clip(Read& r, Locus start = 100) {
  ReadClip c;
  c.read = &r;
  c.soff = 0;
  c.eoff = r.len;
  c.sloc = start;
  c.eloc = start + static_cast<Locus>(r.len);
  return c;
}

struct Loaded {
  int readLen, pos;
  int base, ins, del, gcp;
};

class RecordingEngine : public PairHMM::Engine {
 public:
  void setRead(int readLen, int pos, uint8_t baseQual, uint8_t insQual, uint8_t delQual, uint8_t gcp) override {
    loaded.push_back({readLen, pos, baseQual, insQual, delQual, gcp});
  }
  double computeReadLikelihood(int, const char*, int, const char*, bool) override { return 0; }
  bool doublePrecision() const override { return false; }
  std::vector<Loaded> loaded;
};

}  // namespace pairhmm_test
