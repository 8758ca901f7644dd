#pragma once
// Genotype model files for the predictor's tests: small classifier texts of
// the shape the model needs (four classes over a feature list's columns),
// documents written into sealed model files, and VCF lines held as parsed
// views the way the block-cached reader hands them out.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "algo/calling/model_file.h"
#include "support/gbt_tree_text.h"
#include "vcf/vcf_event.h"

inline void write_model_doc(const std::string& path, const nlohmann::json& doc) {
  ASSERT_TRUE(write_model_file(path.c_str(), "##Created on 2026-01-01 by Quillmar Inc\n", doc.dump()));
}

// Tab-separated VCF data lines parsed in place; the views stay valid while
// the holder lives.
class ParsedLines {
 public:
  void add(const std::string& line) {
    std::vector<char>& buf = text_.emplace_back(line.begin(), line.end());
    buf.push_back(0);
    VCFEvent& ev = events_.emplace_back();
    ASSERT_EQ(ev.parse(buf.data()), 0) << line;
    views_.push_back(&ev);
  }
  const std::vector<const VCFEvent*>& views() const { return views_; }

 private:
  std::deque<std::vector<char>> text_;
  std::deque<VCFEvent> events_;
  std::vector<const VCFEvent*> views_;
};
