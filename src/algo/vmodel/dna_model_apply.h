#pragma once
// Applying a genotype model to VCF records: the loaded model (Model), the
// per-thread scorer (Predictor) that turns a window of records into feature
// rows, scores them with the two classifiers and merges their class
// probabilities into one six-genotype vector per record (Prediction), and
// the rewriting of the scored records (ML_PROB and MLrejected in a VCF, ML
// and GT in a gVCF).
//
// Calling order: Model::load once; addHeaderLines and the ploidy (getPloidy
// on the first data record) once each; then per window and thread
// Predictor::predict followed by Predictor::writeRecords (or formatRecords
// on the predicting thread and writeRescored on the writing one).
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "algo/vmodel/dna_model_data.h"
#include "genome/debug_locations.h"
#include "genome/locus.h"
#include "ml/gbt_model.h"
#include "vcf/vcf_cache.h"

class VCFHeader;
class VCFWriter;

class DNAModelApply : public Algo {
 public:
  class Streamer;  // model_streamer.h
  class Engine;    // model_apply_algo.h

  // The loaded model and the settings taken from the input's header. Read
  // only once prediction starts, by any number of threads.
  class Model {
   public:
    // Loads and checks the model file against the input header; every
    // failure throws with `name` first.
    void load(const std::string& path, const VCFHeader& header, const std::string& name);
    // The two halves of load: the model file alone (the costly part, which a
    // streamer does while its input's header is still being written), then
    // the checks and settings that need the header.
    void loadFile(const std::string& path, const std::string& name);
    void checkHeader(const VCFHeader& header, const std::string& name);

    std::string model_ID;
    DNAModelData data;
    std::map<std::string, std::string> params;
    bool hasDb = false;
    uint64_t version = 0;
    int ploidy = 0;  // set by the owner from the first record
    bool gvcf = false;
    int debugLevel = 0;
    DebugLocations debug;
    // The two classifiers, parsed and checked at load; immutable, so the
    // predictors of all threads share them.
    std::shared_ptr<const GbtModel> snpBooster;
    std::shared_ptr<const GbtModel> indelBooster;
  };

  struct Prediction {
    static constexpr uint32_t kDebug = 0x80000000u;
    int32_t index = 0;  // into the window's records
    int32_t row = -1;   // feature row while collecting; then alt1 * 65536 + alt2
    uint32_t flags = 0;
    int16_t count = 0;  // classifier outputs merged in
    int16_t cls = 0;    // chosen genotype slot 0-5
    double prob[6] = {0, 0, 0, 0, 0, 0};

    int first() const { return row >> 16; }
    int second() const { return row & 0xFFFF; }
  };

  // A window's rewritten records as text, with each record's end in the
  // text and its index span, so that the costly formatting can happen on
  // the thread that predicted the window and the writer only copies bytes.
  struct RescoredText {
    struct Line {
      size_t end;  // one past the record's newline in `text`
      Locus start, stop;
    };
    std::string text;
    std::vector<Line> lines;
    void clear() {
      text.clear();
      lines.clear();
    }
  };
  // Writes the records of `text` in order, indexing each; the writer is
  // positioned on the window's contig.
  static void writeRescored(VCFWriter& writer, const RescoredText& text, const std::string& name);

  // One per thread that predicts: its buffers are reused window after window.
  class Predictor {
   public:
    Predictor(const std::string* name, const VCFHeader* header, const Model* model);

    // Scores the records starting in [begin, end) of one contig's records
    // (in file order, with at least 1000 bases of margin each side, which
    // serve as neighbours only); appends one entry per such record.
    void predict(const char* contig, Locus begin, Locus end, const std::vector<const VCFCache::Event*>& records,
                 std::vector<Prediction>& out);
    // One window for predictWindows: predict's arguments.
    struct Window {
      const char* contig;
      Locus begin, end;
      const std::vector<const VCFCache::Event*>* records;
      std::vector<Prediction>* out;
    };
    // Scores several windows as predict scores each, with one pass of each
    // classifier over the rows of all of them: a forest then streams
    // through the cache once for the batch instead of once a window.
    // Returns how many windows are scored; a window whose records fail
    // ends the batch, the windows before it are scored and `error` holds
    // its failure.
    size_t predictWindows(const std::vector<Window>& windows, std::exception_ptr& error);
    // Merges one matrix's class probabilities (four per row) into the
    // entries its rows came from.
    void mergePredictions(const std::vector<double>& output, const std::vector<int>& rowMap,
                          std::vector<Prediction>& entries) const;
    // Rewrites the records of the entries, in entry order, into `out`
    // (emptied first).
    void formatRecords(const std::vector<const VCFCache::Event*>& records, const std::vector<Prediction>& entries,
                       RescoredText& out) const;
    // Rewrites and writes the records of the entries, in entry order; the
    // writer is positioned on the window's contig.
    void writeRecords(VCFWriter& writer, const std::vector<const VCFCache::Event*>& records,
                      const std::vector<Prediction>& entries);

   private:
    // predict's two halves: the feature rows of one window (appended to
    // the matrices, each row bound to its entry), then the scoring of
    // every row gathered.
    void collectRows(const char* contig, Locus begin, Locus end, const std::vector<const VCFCache::Event*>& records,
                     std::vector<Prediction>& out);
    void scoreRows();
    void clearRows();
    void mergeRow(const double* p, Prediction& e) const;
    void debugRow(const Prediction& e, int pass, const char* contig, const DNAModelData::Record& r,
                  const std::vector<double>& row) const;

    const std::string* name_;
    const VCFHeader* header_;
    const Model* model_;
    std::vector<DNAModelData::Record> batch_;
    std::vector<double> snpMatrix_, indelMatrix_, row_;
    std::vector<Prediction*> snpRows_, indelRows_;
    std::vector<double> output_;
    RescoredText text_;
  };

  // The ploidy of the record (GT alleles of the header's first sample),
  // which must be 1 or 2.
  static int getPloidy(const VCFCache::Event& record, const VCFHeader& header, const DNAModelData& data,
                       const std::string& name);
  // Declares the fields the rewriting writes; with a command line (already
  // quoted), also the line that records it.
  static void addHeaderLines(VCFHeader& header, const Model& model, const std::string& name,
                             const std::string& commandLine);

  // The algo (model_apply_algo.cpp): -m model [-v input.vcf] output.vcf.
  DNAModelApply(AlgoContext* ctx, int argc, char** argv);
  ~DNAModelApply() override;
  void start() override;
  void finish() override;
  void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
  std::unique_ptr<Algo::Engine> newEngine(const AlgoContext& threadCtx, int algoIndex) override;

  std::string inputPath;   // empty: standard input (streaming only)
  std::string outputPath;
  std::string modelPath;
  std::unique_ptr<VCFHeader> header;  // traversal mode
  std::unique_ptr<VCFCache> reader;
  std::unique_ptr<VCFWriter> writer;
  std::string commandLine;  // quoted
  Model model;
  std::unique_ptr<Streamer> streamer;
};
