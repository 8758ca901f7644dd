// Opening the input gVCFs and merging their headers into the output header:
// inputs are opened in contiguous ranges on the pool (opening thousands of
// indexed files is the slow part), and the range headers are merged in
// input order on the calling thread, so the sample columns follow the input
// order whatever the pool size.
#include <cstdio>
#include <cstring>
#include <exception>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "algo/gvcftyper/gvcftyper.h"
#include "base/coop/thread_coop.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/invariant.h"
#include "base/sysinfo.h"
#include "genome/fasta.h"
#include "vcf/vcf_header.h"

namespace {

// One pool task's private results. Each task merges into its own header, so no lock is needed, and
// the calling thread joins the ranges afterwards.
struct RangeState {
  VCFHeader header;
  // Indexed by the sample columns of this range's header, not by those of the output header.
  std::vector<int> ploidies;
  // A half-open range of input indexes; equal ends mean that the task has no inputs.
  size_t first = 0, end = 0;
  std::exception_ptr error;  // a pool task must not throw: the failure waits here
};

bool has_gvcf_block_item(const VCFHeader& header) {
  for (const std::string& item : header.items())
    if (item.compare(0, 9, "GVCFBlock") == 0) return true;
  return false;
}

// Number of alleles of a GT value ("." counts as one).
int gt_ploidy(const char* v, size_t len) {
  if (len == 1 && v[0] == '.') return 1;
  // Ploidy is one more than the number of separators: "0/1" and "./." give 2, "0|1|2" gives 3.
  int n = 1;
  for (size_t i = 0; i < len; ++i)
    if (v[i] == '/' || v[i] == '|') ++n;
  return n;
}

// The ploidy of each sample column from the first record's GT values.
void first_record_ploidies(const VCFCache::Event* ev, const std::vector<int>& columns, std::vector<int>& ploidies) {
  // Without a record, or without a sample column in it, the ploidies keep the default they were
  // sized with.
  if (!ev || ev->ncol < 8) return;
  const char* format = ev->column(6);
  // The place of GT among the FORMAT keys, counted from 0: "GT:DP" gives 0. Without GT the
  // function leaves the defaults alone.
  int gtAt = -1, k = 0;
  for (const char* p = format; *p;) {
    const char* e = std::strchr(p, ':');
    size_t n = e ? static_cast<size_t>(e - p) : std::strlen(p);
    if (n == 2 && std::memcmp(p, "GT", 2) == 0) gtAt = k;
    ++k;
    if (!e) break;
    p = e + 1;
  }
  if (gtAt < 0) return;
  const char* s = ev->column(7);
  // The sample columns follow one another in a single tab-separated string, in the order of the
  // columns map. A negative entry is a sample without an output column and is stepped over.
  for (size_t col = 0; col < columns.size() && s && *s; ++col) {
    const char* tab = std::strchr(s, '\t');
    const char* colEnd = tab ? tab : s + std::strlen(s);
    if (columns[col] >= 0) {
      const char* v = s;
      // Skips the fields before GT. A sample with fewer fields than FORMAT reaches colEnd, and its
      // ploidy stays as it was.
      for (int i = 0; i < gtAt && v < colEnd; ++i) {
        const char* c = static_cast<const char*>(std::memchr(v, ':', colEnd - v));
        v = c ? c + 1 : colEnd;
      }
      if (v < colEnd) {
        const char* c = static_cast<const char*>(std::memchr(v, ':', colEnd - v));
        size_t len = (c ? c : colEnd) - v;
        ploidies[columns[col]] = gt_ploidy(v, len);
      }
    }
    s = tab ? tab + 1 : nullptr;
  }
}

// Opens and checks inputs [first, end) and merges their headers into header. Several calls may run
// at once: each writes only its own elements of caches and sampleMaps, so both vectors must have
// their full size beforehand, while header and ploidies must belong to one call alone.
void openInputRange(const std::vector<std::string>& paths, size_t first, size_t end,
                    std::vector<std::unique_ptr<VCFCache>>& caches, VCFHeader& header,
                    std::vector<std::vector<int>>& sampleMaps, std::vector<int>& ploidies,
                    const std::vector<Contig>& contigs, const std::map<std::string, int>& ids) {
  std::vector<char> buf;
  for (size_t a = first; a < end; ++a) {
    const std::string& path = paths[a];
    caches[a] = std::make_unique<VCFCache>(path.c_str(), GenomeIndex::Param{});
    VCFHeader h;
    const VCFCache::Event* ev = caches[a]->getFirstRecord(h, buf);
    // Every record of a gVCF is a sample's data: one the run cannot reach
    // (a contig the reference lacks) ends it.
    if (!caches[a]->checkContigs(contigs, ids, true, true))
      throw InvalidArgument("contigs in vcf " + path + " are not compatible with the reference");
    if (h.getSamples().empty()) throw InvalidArgument("Input file " + path + " has no sample columns");
    size_t cursor = 0;
    bool nonRef = h.getDef("ALT", "NON_REF", cursor) != nullptr;
    // The search position is moved by getDef, so it goes back to 0 before looking for another
    // definition.
    cursor = 0;
    bool end_ = h.getDef("INFO", "END", cursor) != nullptr;
    if (!nonRef || !end_ || !has_gvcf_block_item(h))
      throw InvalidArgument("Input file " + path + " is not a gvcf file");
    // Fills the input's map from its own sample columns to those of the header merged so far.
    if (!header.merge(h, sampleMaps[a])) throw InvalidArgument("Incompatible input file " + path);
    std::vector<int>& cols = sampleMaps[a];
    int top = -1;
    for (int c : cols) top = std::max(top, c);
    // Grows to cover the highest column used, with 2 as the default ploidy: columns {3, 4} after a
    // size of 3 give a size of 5, and earlier entries stay.
    if (top >= 0 && static_cast<int>(ploidies.size()) < top + 1) ploidies.resize(top + 1, 2);
    first_record_ploidies(ev, cols, ploidies);
  }
}

long rss_mb() { return peak_rss_bytes() >> 20; }

}  // namespace

// Leaves the readers open, the sample maps pointing at output columns, and the header stripped of
// what only gVCFs need. The order matters: samples must be merged before duplicates are judged,
// and definitions removed before the annotations are collected from the header.
void GVCFtyper::mergeVCFHeaders() {
  std::vector<Contig> contigs;
  std::map<std::string, int> ids;
  ctx->reference->getContigs(contigs, ids);
  const size_t n = inputs.size();
  readers.clear();
  // Sized before any task starts, because the tasks store into elements by index and a later
  // resize would move them.
  readers.resize(n);
  sampleMaps.assign(n, {});
  thread_coop* pool = ctx->pool;
  if (pool && pool->thread_count() > 0) {
    const bool loud = n > 100;
    if (loud) std::fprintf(stderr, QM_FMT("Preparing input files (mem %ldMB)\n"), rss_mb());
    const size_t k = static_cast<size_t>(pool->thread_count());
    const size_t q = (n + k - 1) / k;
    // The first r ranges take q inputs and the rest q - 1. For 10 inputs and 4 threads q = 3 and r
    // = 10 - 4 * 2 = 2, so the ranges hold 3, 3, 2 and 2.
    const size_t r = q == 0 ? 0 : n - k * (q - 1);
    std::vector<RangeState> ranges(k);
    std::vector<std::future<void>> futures;
    size_t at = 0;
    for (size_t j = 0; j < k; ++j) {
      RangeState& s = ranges[j];
      s.header = header;
      s.first = at;
      at += j < r ? q : (q > 0 ? q - 1 : 0);
      s.end = std::min(at, n);
      thread_coop::task_type t([this, &s, &contigs, &ids] {
        try {
          openInputRange(inputs, s.first, s.end, readers, s.header, sampleMaps, s.ploidies, contigs, ids);
        } catch (...) {
          s.error = std::current_exception();
        }
      });
      futures.push_back(t.get_future());
      pool->enqueue(std::move(t));
    }
    // Waits for all tasks before any failure is rethrown: they hold references to ranges, contigs
    // and ids, which live in this function's frame.
    for (auto& f : futures) {
      thread_coop::work(pool, 0);
      f.wait();
    }
    for (auto& f : futures) f.get();
    // Goes through the ranges in input order, so with several failures the one reported doesn't
    // depend on which task ended first.
    for (RangeState& s : ranges)
      if (s.error) std::rethrow_exception(s.error);
    if (loud) std::fprintf(stderr, QM_FMT("Merging input headers (mem %ldMB)\n"), rss_mb());
    for (RangeState& s : ranges) {
      if (s.first >= s.end) continue;
      std::vector<int> columns;
      if (!header.merge(s.header, columns))
        throw InvalidArgument(name + ": Incompatible input file " + inputs[s.first]);
      // The maps still point at the range header's columns. With columns {5, 6}, an entry of 1
      // becomes 6; negative entries stay as they are.
      for (size_t a = s.first; a < s.end; ++a)
        for (int& c : sampleMaps[a])
          if (c >= 0) c = columns[c];
      int top = -1;
      for (int c : columns) top = std::max(top, c);
      if (top >= 0 && static_cast<int>(ploidies.size()) < top + 1) ploidies.resize(top + 1, 2);
      for (size_t i = 0; i < s.ploidies.size() && i < columns.size(); ++i) ploidies[columns[i]] = s.ploidies[i];
    }
    if (loud) std::fprintf(stderr, QM_FMT("Input files ready (mem %ldMB)\n"), rss_mb());
  } else {
    // Here the inputs merge straight into the output header, so the sample maps are final and need
    // no second mapping.
    openInputRange(inputs, 0, n, readers, header, sampleMaps, ploidies, contigs, ids);
  }
  // The inputs' command lines are in the header now, beside this run's
  // own, which is marked as the writer's.
  settle_command_line_def(header, name);
  const std::vector<std::string>& samples = header.getSamples();
  ploidies.resize(samples.size(), 2);
  QM_REQUIRE(samples.size() == ploidies.size());

  std::map<std::string, int> counts;
  for (const std::string& s : samples) ++counts[s];
  bool duplicates = false;
  for (const auto& [s, c] : counts) duplicates |= c > 1;
  if (duplicates) {
    if (!param.uniquify_samples) {
      // Names each duplicate with its file before failing, so that one run shows them all.
      for (size_t a = 0; a < n; ++a)
        for (int c : sampleMaps[a])
          if (c >= 0 && counts[samples[c]] > 1)
            std::fprintf(stderr, QM_FMT("%s: sample name %s in %s is a duplicate\n"), name.c_str(),
                         samples[c].c_str(), inputs[a].c_str());
      throw InvalidArgument(name + ": Duplicate sample names");
    }
    header.uniquifySamples();
  }
  // The names are taken after uniquifySamples, so they are the final ones, and before the header's
  // sample list is cleared.
  sampleNames = header.getSamples();
  header.clearSamples();
  sampleIds.assign(sampleNames.size(), -1);
  sampleIndex.clear();

  // Keys are collected first, so that no item is removed while the list is being walked. The key
  // ends at the first "=": "GVCFBlock0-5=minGQ=0" gives "GVCFBlock0-5".
  std::vector<std::string> blockKeys;
  for (const std::string& item : header.items()) {
    if (item.compare(0, 9, "GVCFBlock") != 0) continue;
    size_t eq = item.find('=', 9);
    if (eq != std::string::npos) blockKeys.push_back(item.substr(0, eq));
  }
  for (const std::string& key : blockKeys) header.removeItem(key.c_str());
  // These go before the definitions are read below; otherwise END would become an INFO annotation
  // of the output.
  header.removeDef("ALT", "NON_REF");
  header.removeDef("FILTER", "LowQual");
  header.removeInfo("END");

  infoAnnotations.clear();
  formatAnnotations.clear();
  // Added by name, whether or not the inputs define them.
  for (const char* id : {"AC", "AF", "AN"}) addInfoAnnotation(id);
  std::vector<std::string> infoIds, formatIds;
  const auto& defs = header.definitions();
  if (auto it = defs.find("INFO"); it != defs.end())
    for (const VCFHeader::Def& d : it->second) infoIds.push_back(d.id);
  alleleSizedFormats.clear();
  if (auto it = defs.find("FORMAT"); it != defs.end())
    for (const VCFHeader::Def& d : it->second) {
      formatIds.push_back(d.id);
      // Keeps the last letter, A, R or G, for fields whose length depends on the alleles:
      // "Number=R" is stored as 'R'.
      for (const std::string& a : d.attributes)
        if (a == "Number=A" || a == "Number=R" || a == "Number=G") alleleSizedFormats[d.id] = a.back();
    }
  for (const std::string& id : infoIds) addInfoAnnotation(id.c_str());
  for (const std::string& id : formatIds) addFormatAnnotation(id.c_str());
  // The user's list is applied last, when all the annotations that the inputs offer are known.
  if (!annotationList.empty()) setAnnotations(annotationList);
}
