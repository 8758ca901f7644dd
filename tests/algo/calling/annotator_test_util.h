#pragma once
// Hand-built site contexts for the annotator tests and the INFO text of the
// fields an annotator wrote, in its table order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "algo/calling/annotator_kinds.h"
#include "algo/calling/variant_call_algo.h"
#include "vcf/vcf_header.h"

struct AnnotSite {
  std::deque<std::string> texts;  // allele and window bytes outlive the site
  std::vector<Allele> alts;
  Allele ref;
  std::vector<GenotypeLikelihoods> gls;
  std::vector<std::string> samples;
  std::vector<int> ids;
  std::vector<char> window;
  AlleleCountResult ac;
  AnnotationContext ctx;

  AnnotSite(const std::string& refText, const std::vector<std::string>& altTexts, size_t nSamples = 1) {
    texts.push_back(refText);
    ref = Allele(texts.back().c_str(), static_cast<int>(refText.size()));
    for (const auto& t : altTexts) {
      texts.push_back(t);
      alts.emplace_back(texts.back().c_str(), static_cast<int>(t.size()));
    }
    for (size_t s = 0; s < nSamples; ++s) {
      samples.push_back("s" + std::to_string(s + 1));
      ids.push_back(static_cast<int>(s));
    }
    gls.resize(nSamples);
    ctx.chrom = "chr1";
    ctx.pos = 99;
    ctx.ref = &ref;
    ctx.alleles = &alts;
    ctx.qual = 50;
    ctx.likelihoods = &gls;
    ctx.samples = &samples;
    ctx.sampleIds = &ids;
    ctx.sampleIndex = &ids;
    ctx.acResult = &ac;
    ctx.windowBases = &window;
    ctx.variantType = variant_type(ref, alts);
    ctx.gqMean = NAN;
    ctx.gqStddev = NAN;
  }
  // The reference window: `before` holds the anchor base last.
  void setWindow(const std::string& bases, uint32_t start) {
    window.assign(bases.begin(), bases.end());
    ctx.windowStart = start;
    ctx.windowEnd = start + static_cast<uint32_t>(bases.size());
  }
  // Sample s called with `counts` copies per allele, likelihoods certain.
  void call(size_t s, std::vector<int> counts, std::vector<double> lks = {0}) {
    gls[s].likelihoods = std::move(lks);
    if (ctx.genotypes.size() < gls.size()) ctx.genotypes.resize(gls.size());
    ctx.genotypes[s] = std::move(counts);
  }
};

// An annotator of the kind that serves `id`, with every ID of its table on.
inline std::unique_ptr<Annotator> annotator_for(const char* id, bool info = true, int gvcf = 0) {
  AnnotatorRegistry& r = info ? infoAnnotatorRegistry() : formatAnnotatorRegistry();
  // The generic builder: algo-specific ones registered for the same ID
  // serve no algo here.
  AnnotatorBuilder* b = best_annotator_builder(r, id, nullptr);
  auto a = b->create(gvcf);
  for (const AnnotationHeaderLine* l = a->lines; l->id; ++l) (l->kind == 1 ? a->infoIds : a->formatIds).insert(l->id);
  return a;
}

// "ID=v,v;FLAG;..." in the annotator's table order.
inline std::string info_text(const VCFRecord& rec, const Annotator& a) {
  std::string out;
  for (const AnnotationHeaderLine* l = a.lines; l->id; ++l) {
    auto it = rec.info.find(l->id);
    if (it == rec.info.end()) continue;
    if (!out.empty()) out += ';';
    out += l->id;
    for (size_t i = 0; i < it->second.size(); ++i) out += (i ? "," : "=") + it->second[i];
  }
  return out;
}

// The INFO text an annotator writes into an empty record for the context.
inline std::string annotated_info(Annotator& a, const AnnotationContext& ctx) {
  VCFRecord rec;
  a.annotate(rec, ctx);
  return info_text(rec, a);
}

// The ID sets an annotator of the kind serving `id` keeps after its header
// step, starting from the given ones.
struct HeaderSwapCase {
  int gvcf;
  std::set<std::string> info, format, wantInfo, wantFormat;
};

inline void expect_header_swaps(const char* id, const std::vector<HeaderSwapCase>& cases) {
  for (const HeaderSwapCase& c : cases) {
    SCOPED_TRACE(c.gvcf);
    auto a = annotator_for(id, true, c.gvcf);
    a->infoIds = c.info;
    a->formatIds = c.format;
    VCFHeader header;
    a->addHeaderLines(header);
    EXPECT_EQ(a->infoIds, c.wantInfo);
    EXPECT_EQ(a->formatIds, c.wantFormat);
  }
}
