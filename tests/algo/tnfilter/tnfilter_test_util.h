#pragma once
// Hand-written VCF data lines as the somatic filters see them: a header
// with a tumour and a normal sample, one line turned into its record view
// by VariantGetter, and the registered filters run over it.
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/calling/variant_getter.h"
#include "algo/tnfilter/somatic_clustering.h"
#include "algo/tnfilter/tn_filter_base.h"
#include "algo/tnfilter/tn_filter_registry.h"
#include "vcf/vcf_event.h"
#include "vcf/vcf_header.h"
#include "vcf/vcf_record.h"

namespace tnf {

inline const VCFHeader& header() {
  static const VCFHeader h = [] {
    VCFHeader out;
    std::string text = "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTUMOR\tNORMAL\n";
    size_t pos = 0;
    if (!out.read(text, pos)) throw std::runtime_error("test header");
    return out;
  }();
  return h;
}

// One data line and its record view; the record's alleles point into the
// line, so the object stays where it was made.
class Line {
 public:
  explicit Line(const std::string& text) : buf_(text.begin(), text.end()) {
    buf_.push_back(0);
    if (ev_.parse(buf_.data()) != 0) throw std::runtime_error("bad test line " + text);
    getter_ = std::make_unique<VariantGetter>(ev_, header(), rec_);
  }
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;
  const VariantGetter& get() const { return *getter_; }
  VCFRecord& record() { return rec_; }

 private:
  std::vector<char> buf_;
  VCFEvent ev_;
  VCFRecord rec_;
  std::unique_ptr<VariantGetter> getter_;
};

// "chr1 POS . REF ALT . FILTER INFO FORMAT TUMOR NORMAL" with GT first in
// FORMAT; `fmt`, `tumor` and `normal` add keys and values after it.
inline std::string line(const std::string& ref, const std::string& alt, const std::string& info,
                        const std::string& fmt = "", const std::string& tumor = "", const std::string& normal = "",
                        int pos = 100, const std::string& filter = ".") {
  auto more = [](const std::string& s) { return s.empty() ? s : ":" + s; };
  return "chr1\t" + std::to_string(pos) + "\t.\t" + ref + "\t" + alt + "\t.\t" + filter + "\t" +
         (info.empty() ? "." : info) + "\tGT" + more(fmt) + "\t0/1" + more(tumor) + "\t0/0" + more(normal);
}

inline std::unique_ptr<Line> parse(const std::string& text) { return std::make_unique<Line>(text); }


// Every registered filter with its defaults (or `params` where the id has an entry).
inline std::vector<std::unique_ptr<TNFilter>> all_filters(
    const std::map<std::string, TNFilterParams>& params = {}, const std::string& normal = "NORMAL") {
  // One model shared by every filter, as in the predicting pass.
  static SomaticClustering model = [] {
    SomaticClustering m(1e6);
    m.setShared(true);
    return m;
  }();
  TNFilterContext ctx{"TUMOR", normal, &model};
  std::vector<std::unique_ptr<TNFilter>> out;
  for (const auto& [id, builder] : tn_filter_registry()) {
    auto p = params.find(id);
    out.push_back(builder->create(p == params.end() ? TNFilterParams{} : p->second, ctx, id));
  }
  return out;
}

// The filter probabilities of one record: the filters that gave a list.
inline RecordFilterProbs predict_all(const std::vector<std::unique_ptr<TNFilter>>& filters, const VariantGetter& g) {
  RecordFilterProbs out;
  static const std::vector<unsigned char> noBases;
  for (const auto& f : filters) {
    std::vector<double> p = f->predict(g, noBases, 0);
    if (!p.empty()) out.push_back({f.get(), std::move(p)});
  }
  return out;
}

// A filter whose lists the test gives; it remembers the threshold it saw.
class Probe : public TNFilterBase {
 public:
  Probe(const std::string& id, int type, bool perAllele) : TNFilterBase(id, "probe", type, perAllele) {}
  std::vector<double> predict(const VariantGetter&, const std::vector<unsigned char>&, Locus) const override {
    return {};
  }
  std::vector<std::string> alleleStatus(const std::vector<double>& probs, double threshold) const override {
    seen = threshold;
    return TNFilterBase::alleleStatus(probs, threshold);
  }
  mutable double seen = -1;
};

}  // namespace tnf
