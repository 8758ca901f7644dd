/*
 * Turns an option string into a haplotype mask or a two-character tag, and passes each read to a
 * ReadPhaser built from those settings and a VCF cache. The order is parseOptions(), which creates
 * the cache, then init(), which checks its contigs against the read header and builds the phaser,
 * then apply() per read. A clone gets its phaser at once from the settings already parsed. The
 * phaser holds plain pointers to the cache and the reference copy, so both must outlive it.
 */
#include "algo/phasing/phased_read_filter.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <map>

#include "base/errfmt.h"
#include "base/parse_number.h"
#include "base/string_split.h"
#include "reads/filters/filter_registry.h"
#include "sam/read_header.h"

PhasedReadFilter::~PhasedReadFilter() {
  // The phaser borrows the cache and the reference copy.
  phaser_.reset();
  vcf_.reset();
  reference_.reset();
}

// Until a phaser exists, reads pass through unchanged.
Read* PhasedReadFilter::apply(Read* read) { return phaser_ ? phaser_->process(read) : read; }

bool PhasedReadFilter::parseOptions(const char* options) {
  // Null options are accepted here even though no VCF is set; init() then refuses to start.
  if (!options) return true;
  bool ok = true;
  const char* label = name.c_str();
  for (const auto& [key, value] : read_filter_options(options)) {
    if (key == "phased_vcf") {
      vcf_.reset(new VCFCache(value.c_str(), GenomeIndex::Param()));
    } else if (key == "phase_select") {
      // Each phase_select starts from scratch, so a repeated one replaces the earlier choice
      // instead of adding to it. The tag forms leave the mask at 0.
      selectMask = 0;
      tag[0] = 'H';
      tag[1] = 'P';
      if (value.compare(0, 3, "tag") == 0) {
        if (value.size() == 3) continue;
        if (value.size() == 6 && value[3] == ':') {
          tag[0] = value[4];
          tag[1] = value[5];
        } else {
          std::fprintf(stderr, QM_FMT("%s: wrong format for phase_select=tag:TAG (default : HP)\n"), label);
          ok = false;
        }
        continue;
      }
      for (const std::string& phase : split_by_char(value, '+')) {
        // Out of the int range the value is clamped, as the message prints it.
        int64_t v = 0;
        if (parse_integer(phase.c_str(), 0, INT_MIN, INT_MAX, &v) == EINVAL) {
          std::fprintf(stderr, QM_FMT("%s: Invalid phase_select %s\n"), label, value.c_str());
          ok = false;
          // Leaves only the loop over phases: later options are still parsed, so one run can
          // report several errors.
          break;
        }
        if (v < 0 || v >= 32) {
          std::fprintf(stderr, QM_FMT("%s: Invalid phase %d\n"), label, static_cast<int>(v));
          ok = false;
          break;
        }
        // One bit per phase: "1+2" gives 2 | 4 = 6, and a repeated phase changes nothing.
        selectMask |= int32_t(1) << v;
      }
    } else if (key == "dbg") {
      debug = true;
    } else {
      print_unknown_option(name, key);
      ok = false;
    }
  }
  if (!vcf_) {
    std::fprintf(stderr, QM_FMT("%s: missing option phased_vcf\n"), label);
    ok = false;
  }
  return ok;
}

bool PhasedReadFilter::init(const ReadHeader* header, FAHandle* reference, thread_coop*) {
  if (!vcf_) {
    std::fprintf(stderr, QM_FMT("%s: missing option phased_vcf\n"), name.c_str());
    return false;
  }
  // Without a header the contig check runs against an empty list.
  static const ReadHeader kEmpty;
  const ReadHeader& h = header ? *header : kEmpty;
  std::map<std::string, int> index;
  for (size_t i = 0; i < h.contigs.size(); ++i) index[h.contigs[i].name] = static_cast<int>(i);
  if (!vcf_->checkContigs(h.contigs, index, false)) {
    std::fprintf(stderr, QM_FMT("%s: contigs in phased vcf are not compatible with the bam/cram input\n"),
                 name.c_str());
    return false;
  }
  reference_.reset(reference ? new FAHandle(*reference) : nullptr);
  phaser_.reset(new ReadPhaser(selectMask, tag, reference_.get(), vcf_.get(), debug));
  return true;
}

std::unique_ptr<ReadTransform> PhasedReadFilter::clone(FAHandle* reference) const {
  std::unique_ptr<PhasedReadFilter> f(new PhasedReadFilter());
  f->name = name;
  f->selectMask = selectMask;
  f->tag[0] = tag[0];
  f->tag[1] = tag[1];
  f->debug = debug;
  // The clone owns copies of the cache and reference, so its phaser never points into this filter.
  // The contig check is not repeated.
  if (vcf_) f->vcf_.reset(new VCFCache(*vcf_));
  f->reference_.reset(reference ? new FAHandle(*reference) : nullptr);
  if (f->vcf_) f->phaser_.reset(new ReadPhaser(selectMask, tag, f->reference_.get(), f->vcf_.get(), debug));
  return f;
}

void PhasedReadFilter::printHelp(const char* name, FILE* out) {
  std::fprintf(out, "%s option:\n", name);
  std::fprintf(out, "\n  --read_filter %s,phased_vcf=STRING,phase_select=INT\n", name);
  std::fputs("\n", out);
}

static TemplateReadFilterBuilder<PhasedReadFilter> phased_read_builder("PhasedReadFilter", "PhasedReadFilter");
