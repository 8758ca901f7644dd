// Writes the genotype-model feature values of every line of a VCF or gVCF,
// as the predictor computes them: per contig, extraction, DB_present, the
// neighbourhood values, encoding and the row; a line that mirrors adds its
// mirrored row. The whole-line checks hold this against a re-implementation.
//
//   vmodel_dump VCF            one line per row: contig, POS, "row" or
//                              "mirror", then the 82 values ("%.17g")
//   vmodel_dump --count VCF    no rows: the records and their rate on
//                              standard error (the benchmark's side)
//   vmodel_dump --pack SNP_TEXT INDEL_TEXT FEATURES OUT
//                              a model file of the two tree-model texts (as
//                              src/ml saves them) over the comma-separated
//                              FEATURES, packed as the trainer packs
//   vmodel_dump --payload MODEL
//                              the document of a model file, unsealed
//   vmodel_dump --apply MODEL WINDOW VCF OUT
//                              the model applied window by window (WINDOW
//                              bases each, 1,000 bases of margin), the
//                              rescored records written to OUT
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "algo/calling/model_file.h"
#include "algo/calling/variant_getter.h"
#include "algo/vmodel/dna_model_apply.h"
#include "algo/vmodel/dna_model_data.h"
#include "algo/vmodel/model_document.h"
#include "base/exception.h"
#include "io/bgzf/bgzf_handle.h"
#include "io/gzip_handle.h"
#include "io/iohandle_open.h"
#include "io/line_reader.h"
#include "ml/gbt_model.h"
#include "vcf/vcf_header.h"
#include "vcf/vcf_record.h"
#include "vcf/vcf_writer.h"

#include <deque>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace {

struct Output {
  bool print = true;
  uint64_t rows = 0;
  double checksum = 0;
  std::string text;

  void row(const std::string& contig, const DNAModelData::Record& r, const char* kind) {
    const auto values = DNAModelData::featureValues(r);
    ++rows;
    if (!print) {
      for (double v : values) checksum += v;
      return;
    }
    char buf[40];
    text += contig;
    std::snprintf(buf, sizeof buf, "\t%d\t%s", r.pos + 1, kind);
    text += buf;
    for (double v : values) {
      if (std::isnan(v))
        std::strcpy(buf, "\tnan");
      else
        std::snprintf(buf, sizeof buf, "\t%.17g", v);
      text += buf;
    }
    text += '\n';
    if (text.size() > (1 << 20)) flush();
  }
  void flush() {
    std::fwrite(text.data(), 1, text.size(), stdout);
    text.clear();
  }
};

// One contig's records, scored window by window as the predictor does: a
// record is scored once every record within 1000 bases of it is held, and
// the records kept as context are those within 1000 bases of the next one
// to score. Encoding and mirroring leave the values the neighbourhood reads
// (position, QUAL, MQ, NBQ, GQ, ReadPosEndDist, AD_diff_DP) as they were.
class Batch {
 public:
  Batch(const DNAModelData& data, Output& out) : data_(data), out_(out) {}

  // A fresh record at the end, extracted in place; keep() holds it, drop()
  // takes it back (a line of type -1).
  DNAModelData::Record& next() { return records_.emplace_back(); }
  void drop() { records_.pop_back(); }
  void keep() {
    if (records_.size() - scored_ >= kChunk) score(false);
  }

  // Scores the rest (at the contig's end) and empties the batch.
  void finish(const std::string& contig, int dbPresent) {
    contig_ = contig;
    dbPresent_ = dbPresent;
    score(true);
    records_.clear();
    scored_ = 0;
  }

  void setContig(const std::string& contig, int dbPresent) {
    contig_ = contig;
    dbPresent_ = dbPresent;
  }

 private:
  static constexpr size_t kChunk = 4096;
  static constexpr int kReach = 1000;

  void score(bool all) {
    size_t limit = records_.size();
    if (!all)
      while (limit > scored_ && records_[limit - 1].pos + kReach >= records_.back().pos) --limit;
    if (limit == scored_) return;
    DNAModelData::setDbPresent(records_, dbPresent_);
    DNAModelData::addNeighborhoodFeatures(records_);
    for (size_t i = scored_; i < limit; ++i) {
      DNAModelData::Record& r = records_[i];
      data_.encodeRecord(r);
      out_.row(contig_, r, "row");
      if (data_.mirrorRecord(r)) {
        data_.encodeRecord(r);
        out_.row(contig_, r, "mirror");
      }
    }
    if (all) return;
    size_t keep = 0;
    while (keep < limit && records_[keep].pos < records_[limit].pos - kReach) ++keep;
    records_.erase(records_.begin(), records_.begin() + keep);
    scored_ = limit - keep;
  }

  const DNAModelData& data_;
  Output& out_;
  std::vector<DNAModelData::Record> records_;
  size_t scored_ = 0;  // records_[0, scored_) are context already written
  std::string contig_;
  int dbPresent_ = 0;
};

// A gzip member whose extra field starts with the BGZF subfield "BC".
bool starts_bgzf(const char* path) {
  unsigned char head[14] = {};
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  const size_t got = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  return got == sizeof head && head[0] == 0x1f && head[1] == 0x8b && (head[3] & 4) && head[12] == 'B' &&
         head[13] == 'C';
}

// bgzip output is inflated block by block (libdeflate); other gzip streams
// through zlib.
std::unique_ptr<IOHandle> open_vcf(const char* path) {
  const size_t n = std::strlen(path);
  const bool gz = n > 3 && std::strcmp(path + n - 3, ".gz") == 0;
  const bool bgzf = gz && starts_bgzf(path);
  IOHandle* raw = open_iohandle(path, "r");
  if (!raw) throw RuntimeError(std::string("vmodel_dump: cannot open ") + path + ": " + std::strerror(errno));
  if (bgzf) return std::make_unique<BGZFHandle>(raw, -1);
  if (gz) return std::make_unique<GzipHandle>(raw, -1);
  return std::unique_ptr<IOHandle>(raw);
}

uint64_t run(const char* path, Output& out) {
  DNAModelData data;
  data.setModel(20220112, {}, DNAModelData::defaultSnpFeatures(), DNAModelData::defaultIndelFeatures());
  std::unique_ptr<IOHandle> in = open_vcf(path);
  LineReader reader(in.get());
  std::string line, headerText, contig;
  VCFHeader header;
  bool inHeader = true;
  int dbPresent = 0;
  Batch batch(data, out);
  uint64_t lines = 0;
  for (;;) {
    const int got = reader.next(line);
    if (got < 0) throw RuntimeError(std::string("vmodel_dump: read error in ") + path);
    if (got == 0) break;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (inHeader) {
      headerText += line + "\n";
      if (line.rfind("#CHROM", 0) != 0) continue;
      size_t pos = 0;
      if (!header.read(headerText, pos)) throw RuntimeError(std::string("vmodel_dump: bad header in ") + path);
      DNAModelData::requireSample(header, "vmodel_dump", path);
      const char *number, *type, *description;
      dbPresent = header.getInfo("DB", &number, &type, &description) ? 1 : 0;
      inHeader = false;
      continue;
    }
    if (line.empty()) continue;
    // parsed in place: the line's own buffer ends in a NUL
    VCFEvent ev;
    if (ev.parse(line.data()) != 0) throw RuntimeError(std::string("vmodel_dump: bad line in ") + path);
    ++lines;
    if (contig != ev.line) {
      batch.finish(contig, dbPresent);
      contig = ev.line;
      batch.setContig(contig, dbPresent);
    }
    DNAModelData::Record& r = batch.next();
    data.extractRecord(ev, header, r);
    if (r.type == -1)
      batch.drop();
    else
      batch.keep();
  }
  batch.finish(contig, dbPresent);
  out.flush();
  return lines;
}

std::string read_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw RuntimeError(std::string("vmodel_dump: cannot open ") + path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void pack(char** argv) {
  nlohmann::json features = nlohmann::json::array();
  std::stringstream list(argv[2]);
  for (std::string name; std::getline(list, name, ',');) features.push_back(name);
  const std::string out = argv[3];
  nlohmann::json params{{"model_ID", ""}, {"algo_name", "Ferrovan"}, {"algo_param", ""},
                        {"SNP_features", features}, {"INDEL_features", features}};
  const char* keys[] = {"SNP_model", "INDEL_model"};
  for (int i = 0; i < 2; ++i) {
    const std::string saved = out + "." + keys[i] + ".txt";
    std::ofstream(saved, std::ios::binary) << GbtModel::load(read_text(argv[i])).save();
    params[keys[i]] = saved;
  }
  vmodel::packModel("vmodel_dump", params, "(arguments)", out);
}

// Windows of `window` bases over each contig's records, each scored with the
// records within 1,000 bases of it, as the shard engines fetch them.
void apply(const char* modelPath, Locus window, const char* path, const char* outPath) {
  std::unique_ptr<IOHandle> in = open_vcf(path);
  LineReader reader(in.get());
  std::string line, headerText;
  VCFHeader header;
  std::deque<std::string> texts;
  std::deque<VCFEvent> events;
  bool inHeader = true;
  for (;;) {
    const int got = reader.next(line);
    if (got < 0) throw RuntimeError(std::string("vmodel_dump: read error in ") + path);
    if (got == 0) break;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (inHeader) {
      headerText += line + "\n";
      if (line.rfind("#CHROM", 0) != 0) continue;
      size_t pos = 0;
      if (!header.read(headerText, pos)) throw RuntimeError(std::string("vmodel_dump: bad header in ") + path);
      inHeader = false;
      continue;
    }
    if (line.empty()) continue;
    std::string& text = texts.emplace_back(line);
    if (events.emplace_back().parse(text.data()) != 0)
      throw RuntimeError(std::string("vmodel_dump: bad line in ") + path);
  }
  const std::string name = "vmodel_dump";
  DNAModelApply::Model model;
  model.load(modelPath, header, name);
  if (!events.empty()) model.ploidy = DNAModelApply::getPloidy(events.front(), header, model.data, name);
  VCFHeader outHeader = header;
  DNAModelApply::addHeaderLines(outHeader, model, name, "\"vmodel_dump --apply\"");
  VCFWriter writer(name, GenomeIndex::Param{"vcf", false, false, false});
  writer.open(outPath);
  writer.writeHeader(outHeader);
  DNAModelApply::Predictor predictor(&name, &header, &model);
  size_t first = 0;
  while (first < events.size()) {
    size_t last = first;
    while (last < events.size() && std::strcmp(events[last].line, events[first].line) == 0) ++last;
    const char* contig = events[first].line;
    writer.beginContig(contig);
    size_t lo = first, hi = first;
    for (Locus begin = 0; begin <= events[last - 1].start; begin += window) {
      const Locus end = begin + window;
      while (lo < last && events[lo].start + 1000 < begin) ++lo;
      while (hi < last && events[hi].start < end + 1000) ++hi;
      std::vector<const VCFEvent*> records;
      for (size_t i = lo; i < hi; ++i) records.push_back(&events[i]);
      std::vector<DNAModelApply::Prediction> entries;
      predictor.predict(contig, begin, end, records, entries);
      predictor.writeRecords(writer, records, entries);
    }
    writer.closeContig();
    first = last;
  }
  writer.close();
}

}  // namespace

int main(int argc, char** argv) {
  Output out;
  int arg = 1;
  try {
    if (argc == 6 && std::strcmp(argv[1], "--pack") == 0) {
      pack(argv + 2);
      return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--payload") == 0) {
      std::string header, payload;
      if (!read_model_file(argv[2], header, payload)) return 1;
      std::fwrite(payload.data(), 1, payload.size(), stdout);
      return 0;
    }
    if (argc == 6 && std::strcmp(argv[1], "--apply") == 0) {
      apply(argv[2], static_cast<Locus>(std::stoul(argv[3])), argv[4], argv[5]);
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  if (arg < argc && std::strcmp(argv[arg], "--count") == 0) {
    out.print = false;
    ++arg;
  }
  if (arg + 1 != argc) {
    std::fprintf(stderr, "usage: vmodel_dump [--count] VCF | --pack SNP_TEXT INDEL_TEXT FEATURES OUT | --apply MODEL WINDOW VCF OUT\n");
    return 2;
  }
  try {
    const auto start = std::chrono::steady_clock::now();
    const uint64_t lines = run(argv[arg], out);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!out.print)
      std::fprintf(stderr, "lines %llu rows %llu seconds %.3f lines_per_second %.0f checksum %.6g\n",
                   static_cast<unsigned long long>(lines), static_cast<unsigned long long>(out.rows), seconds,
                   lines / seconds, out.checksum);
  } catch (const std::exception& e) {
    out.flush();
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
