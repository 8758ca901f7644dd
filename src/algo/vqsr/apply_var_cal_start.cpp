// ApplyVarCal's start: the models loaded and the output header written:
// the input's header lines in their order,
// with every FILTER and INFO definition (the input's, the recal files' and
// the models' verdicts) gathered at the end sorted by ID, and the recal
// files' command lines with this run's own after the input's command-line
// block (or right before #CHROM when it has none), and the contig lines in
// the reference's order, in which the records are written.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <list>
#include <string_view>
#include <vector>

#include "algo/vqsr/apply_var_cal.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "io/bgzf/bgzf_handle.h"
#include "io/iohandle.h"
#include "vcf/vcf_cache.h"
#include "vcf/vcf_header.h"

namespace {

// Header lines by ID; the first definition of an ID wins.
using DefinitionMap = std::map<std::string, std::string>;

// A header text being read line by line.
class HeaderText {
 public:
  HeaderText(const std::string& algo, const std::string& path) : algo_(algo), path_(path) {
    errno = 0;
    handle_.reset(open_iohandle_gz(path.c_str(), "r"));
    if (!handle_) throw RuntimeError(algo + ": Failed to open file " + path + ", " + std::strerror(errno));
  }

  // The next line, newline included; false at the end of the file.
  bool next(std::string& line) {
    line.clear();
    char piece[4096];
    while (true) {
      errno = 0;
      const ssize_t n = handle_->read_until(piece, sizeof piece - 1, '\n');
      if (n < 0)
        throw RuntimeError(algo_ + ": Failed to read from file " + path_ + ", " +
                           std::strerror(handle_->error() ? handle_->error() : errno));
      if (n == 0) break;
      line.append(piece, static_cast<size_t>(n));
      if (piece[n - 1] == '\n') break;
    }
    return !line.empty();
  }

  // Fails on an error the handle kept; closes it.
  void close() {
    if (handle_->error()) throw RuntimeError(algo_ + ": " + handle_->errorString());
    (void)handle_->close();
    handle_.reset();
  }

 private:
  std::string algo_;
  std::string path_;
  std::unique_ptr<IOHandle> handle_;
};

bool startsWith(const std::string& line, const char* prefix) { return line.rfind(prefix, 0) == 0; }

void addDefinition(DefinitionMap& defs, const std::string& line) {
  std::string text = line;
  if (text.empty() || text.back() != '\n') text += '\n';
  defs.emplace(headerLineId(line), std::move(text));
}

// Puts the contig lines in the order the records are written in, the
// reference's (contig_line_order), in the places those lines held.
void orderContigLines(std::vector<std::string>& lines, const std::vector<Contig>& contigs) {
  std::vector<size_t> at;
  std::vector<std::string> ids;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!startsWith(lines[i], "##contig=")) continue;
    at.push_back(i);
    ids.push_back(headerLineId(lines[i]));
  }
  const std::vector<size_t> order = contig_line_order(std::vector<std::string_view>(ids.begin(), ids.end()), contigs);
  std::vector<std::string> ordered;
  for (size_t k : order) ordered.push_back(lines[at[k]]);
  for (size_t k = 0; k < at.size(); ++k) lines[at[k]] = std::move(ordered[k]);
}

// The FILTER lines of one model's verdicts.
void addModelFilters(const RecalModel& m, DefinitionMap& filters) {
  char buf[4096];
  if (m.hasSensitivity()) {
    const TrancheList& t = m.tranches;
    for (size_t i = 0; i + 1 < t.size(); ++i) {
      std::snprintf(buf, sizeof buf,
                    "##FILTER=<ID=%s,Description=\"Truth sensitivity tranche level for %s model at VQS Lod: %f <= x "
                    "< %f\">\n",
                    t[i]->name.c_str(), modelTypeName(t[i]->model), t[i]->minVQSLod, t[i + 1]->minVQSLod);
      addDefinition(filters, buf);
    }
    if (!t.empty()) {
      std::snprintf(buf, sizeof buf,
                    "##FILTER=<ID=%s+,Description=\"Truth sensitivity tranche level for %s model at VQS Lod < %f\">\n",
                    t[0]->name.c_str(), modelTypeName(t[0]->model), t[0]->minVQSLod);
      addDefinition(filters, buf);
    }
  } else {
    std::snprintf(buf, sizeof buf, "##FILTER=<ID=LOW_VQSLOD,Description=\"VQSLOD < %f\">\n", m.vqslodCutoff);
    addDefinition(filters, buf);
  }
  addDefinition(filters, "##FILTER=<ID=PASS,Description=\"Passed all filters\">\n");
}

}  // namespace

void ApplyVarCal::writeCommandLineHeader(IOHandle* out, const std::vector<std::string>& taken) const {
  // Beside the command lines taken from the inputs, this run's line is
  // marked as the one of the run that wrote the file.
  VCFHeader own;
  VCFHeader::Reader reader(own);
  for (const std::string& line : taken) (void)reader.line(line);
  add_command_line_def(own, name, quoted_header_value(commandLine));
  const std::string line = own.defLine(("QuillmarCommandLine." + name).c_str(), name.c_str());
  if (out->write(line.data(), line.size()) < 0)
    throw RuntimeError(ERRFMT("%s: Failed to write to file %s, %s\n", name.c_str(), output.c_str(),
                              out->errorString()));
}

void ApplyVarCal::start() {
  if (ctx->mode == kModeHelp) return;
  Algo::start();
  // Every header is opened as text before the indexed readers, so that a
  // file that cannot be read is named as such.
  std::vector<std::unique_ptr<HeaderText>> recalHeaders;
  for (const std::unique_ptr<RecalModel>& m : models) recalHeaders.push_back(std::make_unique<HeaderText>(name, m->recal));
  HeaderText inputHeader(name, vcfPath);
  input = std::make_unique<VCFCache>(vcfPath.c_str(), GenomeIndex::Param());
  for (const std::unique_ptr<RecalModel>& m : models) m->load();
  {
    FailureCleanup::Creating creating;
    writer->open(output.c_str());
  }
  writer->setContigs(contigs);

  DefinitionMap infos, filters;
  std::vector<std::string> commandLines;
  std::string line;
  for (size_t i = 0; i < models.size(); ++i) {
    HeaderText& recalHeader = *recalHeaders[i];
    while (recalHeader.next(line) && !startsWith(line, "#CHROM")) {
      if (startsWith(line, "##INFO")) addDefinition(infos, line);
      else if (startsWith(line, "##QuillmarCommandLine")) commandLines.push_back(line);
    }
    recalHeader.close();
    addModelFilters(*models[i], filters);
  }

  IOHandle* out = writer->handle();
  auto put = [&](const std::string& text) {
    if (out->write(text.data(), text.size()) < 0)
      throw RuntimeError(ERRFMT("%s: Failed to write to file %s, %s\n", name.c_str(), output.c_str(),
                                out->errorString()));
  };
  std::vector<std::string> lines;  // the input's header lines
  bool commandLinesWritten = false;
  auto putCommandLines = [&] {
    for (const std::string& c : commandLines) put(c);
    std::vector<std::string> taken = commandLines;
    for (const std::string& l : lines)
      if (startsWith(l, "##QuillmarCommandLine")) taken.push_back(l);
    writeCommandLineHeader(out, taken);
    commandLinesWritten = true;
  };

  HeaderText& in = inputHeader;
  bool sawColumns = false;
  while (in.next(line)) {
    if (startsWith(line, "#CHROM")) {
      sawColumns = true;
      break;
    }
    lines.push_back(line);
  }
  orderContigLines(lines, contigs);
  bool inCommandBlock = false;
  for (const std::string& l : lines) {
    if (l.find("CommandLine.") != std::string::npos) {
      inCommandBlock = true;
    } else if (inCommandBlock && !commandLinesWritten) {
      putCommandLines();
    }
    if (startsWith(l, "##INFO")) addDefinition(infos, l);
    else if (startsWith(l, "##FILTER")) addDefinition(filters, l);
    else put(l);
  }
  for (const auto& [id, def] : filters) put(def);
  for (const auto& [id, def] : infos) put(def);
  if (!commandLinesWritten) putCommandLines();
  if (sawColumns) put(line.back() == '\n' ? line : line + '\n');
  in.close();
}
