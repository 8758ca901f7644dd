/*
 * Puts primer matching into the read filter chain: each decoded read is wrapped in a lightweight
 * view, matched by the trimmer, and dropped, passed through or rebuilt. Rebuilding goes through
 * one BAM record kept between calls, so an instance must not run apply on two threads at once.
 */
#include "algo/primer/trim_primer_filter.h"

#include <algorithm>
#include <string>

#include "algo/primer/primer_bam_trim.h"
#include "base/errfmt.h"
#include "reads/filters/filter_registry.h"

void set_amplicon_tag(bam1_t* b, const std::string& tag, const Amplicon& a) {
  const std::string value = std::to_string(a.index);
  // The length counts the terminating NUL: index 12 is written as "12" with length 3.
  bam_aux_update(b, tag.c_str(), 'Z', static_cast<int>(value.size() + 1), value.c_str());
}

TrimPrimerReadTransform::TrimPrimerReadTransform() : trimmer_(new TrimPrimer("")) {}

TrimPrimerReadTransform::~TrimPrimerReadTransform() { bam_record_free(scratch_); }

bool TrimPrimerReadTransform::parseOptions(const char* options) {
  // The trimmer carries the label of every message.
  if (trimmer_->label() != name) {
    std::unique_ptr<TrimPrimer> t(new TrimPrimer(name));
    trimmer_ = std::move(t);
  }
  return trimmer_->parseOptions(options);
}

bool TrimPrimerReadTransform::init(const ReadHeader*, FAHandle* reference, thread_coop*) {
  return trimmer_->init(reference);
}

std::unique_ptr<ReadTransform> TrimPrimerReadTransform::clone(FAHandle*) const {
  auto f = std::make_unique<TrimPrimerReadTransform>();
  f->name = name;
  // The clone gets its own trimmer, and its scratch record stays null until its first match, so no
  // buffer is shared.
  f->trimmer_ = trimmer_->clone();
  return f;
}

void TrimPrimerReadTransform::printHelp(const char* name, FILE* out) {
  std::fprintf(out, "%s option:\n", name);
  std::fprintf(out, "\n  --read_filter %s,amplicon_table=STRING,trim_base_qual=INT,align_tol=INT\n", name);
  std::fputs("\n", out);
}

Read* TrimPrimerReadTransform::apply(Read* read) {
  TrimPrimer& t = *trimmer_;
  ReadLiteOnRead view(read);
  const PrimerDecision d = t.match(view);
  if (d.kind != PrimerDecision::MATCHED) return t.discard_unmatched != 0 ? nullptr : read;

  if (!scratch_) scratch_ = bam_record_new();
  read->toBam(scratch_);
  set_amplicon_tag(scratch_, t.amplicon_tag, *d.amplicon);
  int lead = 0, trail = 0;
  read->getSoftClips(lead, trail);
  int cs = 0, ce = 0;
  TrimPrimer::clipCounts(read->cigar, read->n_cigar, read->pos, lead, d.side, d.keepStart, d.keepEnd, cs, ce);
  const int len = read->len;
  // Either count can exceed the read when primers cover it, so both are capped before they are
  // used as offsets.
  cs = std::min(cs, len);
  ce = std::min(ce, len);
  if (t.clip == TrimPrimer::CLIP_NOT_GIVEN || t.clip == TrimPrimer::CLIP_LOW_BQ) {
    uint8_t* q = bam_get_qual(scratch_);
    const uint8_t v = static_cast<uint8_t>(t.trim_base_qual);
    std::fill(q, q + cs, v);
    std::fill(q + (len - ce), q + len, v);
  } else {
    // The kept range is [cs, len - ce). With len 100, cs 70 and ce 50 the maximum gives [70, 70),
    // empty instead of reversed.
    bam1_trim(scratch_, cs, std::max(cs, len - ce), t.clip);
  }
  int extra = 0;
  if (auto* br = dynamic_cast<BAMRead*>(read))
    extra = std::max(0, br->bam.m_data - br->bam.data_len - br->len);
  return new BAMRead(scratch_, read->rg, extra);
}

static TemplateReadFilterBuilder<TrimPrimerReadTransform> trim_primer_builder("TrimPrimerReadTransform",
                                                                              "__INTERNAL__");
