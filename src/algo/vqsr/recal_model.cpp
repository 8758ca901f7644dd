/*
 * Turns the scores of a recalibration file into filter verdicts on variant records. Parameters are
 * parsed first, load then opens the recal file and reads the tranches, loadWindow indexes the
 * recal records of one region, and apply joins a record to its recal entry and adds a filter
 * chosen from the score. A RecordView carries the editable filters and INFO from parse through
 * apply to write, which takes the other columns from the event itself. Bad parameters are printed
 * and returned as false, unusable files throw on load, and a record that does not fit the recal
 * file throws in apply.
 */
#include "algo/vqsr/recal_model.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "algo/vqsr/variant_datum.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/parse_number.h"
#include "base/string_split.h"
#include "vcf/vcf_cache.h"
#include "vcf/vcf_header.h"

namespace {

// The filter texts that stand for no failed filter; addFilter replaces them instead of appending
// to them.
bool isPassLike(const std::string& v) { return v.empty() || v == "." || !strcasecmp(v.c_str(), "PASS"); }

void printError(const char* message) { std::fputs(message, stderr); }

// An allele column as a message shows it: a long deletion's REF is cut.
std::string shownAlleles(const char* text) {
  // A REF of 45 bases is shown as its first 40 and three dots.
  constexpr size_t kShown = 40;
  const size_t n = std::strlen(text);
  return n <= kShown ? std::string(text) : std::string(text, kShown) + "...";
}

void appendColumn(std::string& out, const VCFEvent& e, int k) {
  out += '\t';
  out.append(e.column(k), e.columnLength(k));
}

}  // namespace

// Keeps a pointer to the event, not a copy, because write still reads the unchanged columns from
// it: the event must outlive the view's use. Filters and INFO are cleared first, so one view can
// serve record after record.
void RecordView::parse(const VCFEvent& e) {
  event = &e;
  typeMask = variantTypeMask(eventColumn(e, 1), eventColumn(e, 2), nullptr);
  filters.clear();
  split_string_list(eventColumn(e, 4), ";", filters);
  info.clear();
  VCFFieldIterator it;
  for (it.init(&e, -1); it.index >= 0; it.next()) {
    std::vector<std::string>& values = info[std::string(it.key, static_cast<size_t>(it.keyLen))];
    // Cleared because the key may have occurred before: a repeated key ends up with the values of
    // its last occurrence.
    values.clear();
    if (it.value && it.valueLen > 0) values = split_by_char(std::string(it.value, static_cast<size_t>(it.valueLen)), ',');
  }
}

// Only the first filter decides between replacing and appending. PASS with the verdict LOW_VQSLOD
// becomes LOW_VQSLOD, q10 becomes q10;LOW_VQSLOD, and a verdict already in the list is not added
// twice.
void RecordView::addFilter(const std::string& verdict) {
  if (filters.empty() || isPassLike(filters.front())) {
    filters.assign(1, verdict);
    return;
  }
  for (const std::string& f : filters)
    if (f == verdict) return;
  filters.push_back(verdict);
}

void RecordView::write(std::string& out) const {
  const VCFEvent& e = *event;
  out += e.line;
  out += '\t';
  // The stored start is 0-based, the VCF position 1-based.
  out += std::to_string(static_cast<unsigned long>(e.start) + 1);
  for (int k = 0; k < 4; ++k) appendColumn(out, e, k);
  out += '\t';
  if (filters.empty()) out += "PASS";
  for (size_t i = 0; i < filters.size(); ++i) {
    if (i) out += ';';
    out += filters[i];
  }
  out += '\t';
  if (info.empty()) out += '.';
  bool first = true;
  // The map is sorted, so entries come out in key order and not in the order of the input line.
  for (const auto& [key, values] : info) {
    if (!first) out += ';';
    first = false;
    out += key;
    // No value, or a single empty one, prints as a bare flag without an equals sign.
    if (values.empty() || (values.size() == 1 && values[0].empty())) continue;
    out += '=';
    for (size_t i = 0; i < values.size(); ++i) {
      if (i) out += ',';
      out += values[i];
    }
  }
  // FORMAT and the samples, which the line keeps tab-separated.
  for (int k = 6; k < 8 && static_cast<uint32_t>(k) < e.ncol; ++k) appendColumn(out, e, k);
  out += '\n';
}

RecalModel::RecalModel(std::string modelName) : name(std::move(modelName)) {}

// The copy gets its own reader and its own tranches, since unique_ptr cannot share them. The
// window's records and index are not taken over, so the copy needs its own loadWindow before
// apply.
RecalModel::RecalModel(const RecalModel& src)
    : name(src.name),
      keyPrefix(src.keyPrefix),
      params(src.params),
      varType(src.varType),
      recal(src.recal),
      tranchesFile(src.tranchesFile),
      reader(src.reader ? std::make_unique<VCFCache>(*src.reader) : nullptr),
      sensitivity(src.sensitivity),
      vqslodCutoff(src.vqslodCutoff),
      noScoredSite_(src.noScoredSite_) {
  for (const std::unique_ptr<Tranche>& t : src.tranches) tranches.push_back(std::make_unique<Tranche>(*t));
}

RecalModel::~RecalModel() = default;

// An error is printed and the loop goes on, so that one call reports every bad or missing
// parameter.
bool RecalModel::parseParams(const std::map<std::string, std::string>& values) {
  params = values;
  bool ok = true;
  for (const auto& [key, value] : params) {
    const char* k = key.c_str();
    const char* v = value.c_str();
    if (key == "var_type") {
      if (!strcasecmp(v, "SNP")) varType = kModelSnp;
      else if (!strcasecmp(v, "INDEL")) varType = kModelIndel;
      else if (!strcasecmp(v, "BOTH")) varType = kModelBoth;
      else {
        printError(ERRFMT("%s: Invalid %s value %s\n", name.c_str(), k, v));
        ok = false;
      }
    } else if (key == "recal") {
      // A model without a recal file could join nothing: refused here, so
      // that every model has a reader.
      if (value.empty()) {
        printError(ERRFMT("%s: Invalid %s value %s\n", name.c_str(), k, v));
        ok = false;
      }
      recal = value;
    } else if (key == "tranches_file") {
      tranchesFile = value;
    } else if (key == "sensitivity") {
      const double lo = 0, hi = 100;
      const int rc = parse_double_clamped(v, &lo, &hi, &sensitivity);
      if (rc == EINVAL) {
        printError(ERRFMT("%s: Invalid %s value %s\n", name.c_str(), k, v));
        ok = false;
      } else if (rc != 0) {
        char loText[32], hiText[32];
        std::snprintf(loText, sizeof loText, "%f", lo);
        std::snprintf(hiText, sizeof hiText, "%f", hi);
        printError(ERRFMT("%s: %s val %s is out of range [%s, %s]\n", name.c_str(), k, v, loText, hiText));
        // Drops whatever the parse stored, so that a refused value does not count as set.
        sensitivity = kUnset;
        ok = false;
      }
    } else if (key == "vqslod_cutoff") {
      if (parse_double(v, &vqslodCutoff) != 0) {
        printError(ERRFMT("%s: Invalid %s value %s\n", name.c_str(), k, v));
        vqslodCutoff = kUnset;
        ok = false;
      }
    } else {
      printError(ERRFMT("%s: Unknown param %s\n", name.c_str(), k));
      ok = false;
    }
  }
  for (const char* required : {"recal", "var_type", "tranches_file"}) {
    // Presence alone is tested here; an empty recal was already refused in the loop above.
    if (params.count(required)) continue;
    printError(ERRFMT("%s: Missing param %s\n", name.c_str(), required));
    ok = false;
  }
  return ok;
}

void RecalModel::load() {
  if (hasSensitivity() && vqslodCutoff != kUnset)
    throw InvalidArgument(ERRFMT("%s: Cannot set both %ssensitivity and %svqslod_cutoff\n", name.c_str(),
                                 keyPrefix.c_str(), keyPrefix.c_str()));
  // With neither setting given, scores are held against a cutoff of 0.
  if (!hasSensitivity() && vqslodCutoff == kUnset) vqslodCutoff = 0.0;
  if (!recal.empty()) {
    reader = std::make_unique<VCFCache>(recal.c_str(), GenomeIndex::Param());
    checkRecal();
  }
  tranches = readTranches(tranchesFile.c_str());
  // Counted before the selection below, so that the errors can tell a file without tranches from
  // one whose tranches all fall short.
  const size_t read = tranches.size();
  // Taken now because the selection below moves the tranches out and leaves null pointers behind.
  const double highest = tranches.empty() ? 0.0 : tranches.front()->ts;
  if (!tranches.empty() && hasSensitivity()) {
    TrancheList kept;
    // With tranches of 99.9, 99 and 90 and a sensitivity of 99, the first two stay. The last one
    // kept is then the passing tranche of filterValue.
    for (std::unique_ptr<Tranche>& t : tranches)
      if (t->ts >= sensitivity) kept.push_back(std::move(t));
    tranches = std::move(kept);
  }
  // A file that scores nothing needs no tranche; it was said once already.
  if (!tranches.empty() || noScoredSite_) return;
  // With a sensitivity the tranches make every verdict: without one every
  // record would pass.
  if (hasSensitivity() && read == 0)
    throw InvalidArgument(ERRFMT("%s: No tranche in the tranches file %s for %ssensitivity %g\n", name.c_str(),
                                 tranchesFile.c_str(), keyPrefix.c_str(), sensitivity));
  if (hasSensitivity())
    throw InvalidArgument(ERRFMT("%s: No tranche in the tranches file %s reaches %ssensitivity %g (the highest is "
                                 "%.2f)\n",
                                 name.c_str(), tranchesFile.c_str(), keyPrefix.c_str(), sensitivity, highest));
  // Without a sensitivity filterValue uses the cutoff alone, so a lack of tranches is no error.
  std::fprintf(stderr, QM_FMT("Warning: no tranche in the tranches file %s\n"), tranchesFile.c_str());
}

void RecalModel::checkRecal() {
  VCFHeader header;
  std::vector<char> buf;
  const VCFEvent* first = reader->getFirstRecord(header, buf);
  const char *number, *type, *description;
  if (!header.getInfo("VQSLOD", &number, &type, &description))
    throw InvalidArgument(ERRFMT("%s: The recal file %s defines no INFO VQSLOD: it is no recalibration file of "
                                 "VarCal\n",
                                 name.c_str(), recal.c_str()));
  // Testing the first record catches a wrong file at load time; apply tests each further record as
  // it is joined.
  if (first) {
    const std::string fault = recalRecordFault(*first);
    if (!fault.empty())
      throw InvalidArgument(ERRFMT("%s: The recal file %s is no recalibration file of VarCal: its first record, at "
                                   "%s:%lu, has %s\n",
                                   name.c_str(), recal.c_str(), first->line, static_cast<unsigned long>(first->start) + 1,
                                   fault.c_str()));
    return;
  }
  size_t cursor = 0;
  if (!header.getItem(kNoScoredSiteKey, cursor))
    throw InvalidArgument(ERRFMT("%s: The recal file %s has no record\n", name.c_str(), recal.c_str()));
  // From here on load accepts an empty tranche list and apply lets records without a recal entry
  // through.
  noScoredSite_ = true;
  std::fprintf(stderr,
               QM_FMT("Warning: %s: VarCal scored no site for the recal file %s: the records are written without "
                      "verdicts\n"),
               name.c_str(), recal.c_str());
}

// The index is keyed by start without the contig, so the records given to apply must come from the
// window loaded last. Both containers are emptied first, which keeps recal records of the previous
// window from being matched.
void RecalModel::loadWindow(const char* contig, Locus begin, Locus end) {
  records_.clear();
  index_.clear();
  if (!reader) return;
  reader->setContig(contig);
  reader->advance(begin, end);
  reader->fetch(begin, end, records_);
  indexRecalRecords(records_, index_);
}

void RecalModel::apply(RecordView& record) {
  const VCFEvent& input = *record.event;
  if (const VCFEvent* recalRecord = takeRecalRecord(index_, input)) {
    // takeRecalRecord has already required an END and a VQSLOD entry, so the fault left to find is
    // a score that is not a number.
    const std::string fault = recalRecordFault(*recalRecord);
    if (!fault.empty())
      throw RuntimeError(ERRFMT("%s: Corrupted recal file %s, record %s:%lu: %s\n", name.c_str(), recal.c_str(),
                                recalRecord->line, static_cast<unsigned long>(recalRecord->start) + 1, fault.c_str()));
    joinRecalInfo(*recalRecord, record.info);
  } else if (!noScoredSite_) {
    // VarCal scores every record of its type that its filters let through
    // in its intervals: a record it did not score means a recal file of
    // another call set, whose verdicts would be silently missing here.
    throw RuntimeError(ERRFMT("%s: The recal file %s has no record for %s:%lu %s %s: it was not made from this "
                              "call set (VarCal and ApplyVarCal need the same VCF, --interval, variant type and "
                              "--ignore_input_filters)\n",
                              name.c_str(), recal.c_str(), input.line, static_cast<unsigned long>(input.start) + 1,
                              shownAlleles(eventColumn(input, 1)).c_str(), shownAlleles(eventColumn(input, 2)).c_str()));
  }
  const auto lod = record.info.find("VQSLOD");
  // Reached when no site was scored and the input has no VQSLOD of its own: the record keeps its
  // filters.
  if (lod == record.info.end()) return;
  const char* text = lod->second.empty() ? "" : lod->second.front().c_str();
  record.addFilter(filterValue(std::strtod(text, nullptr)));
}

// Example with a sensitivity and two tranches, A with a threshold of -2 and B with 1.5: a score of
// 2 reaches B, the last, and passes; 0 reaches only A and gets A's name; -3 reaches neither and
// gets A's name with a plus sign.
std::string RecalModel::filterValue(double lod) const {
  if (hasSensitivity() && !tranches.empty()) {
    // Thresholds ascend from the first tranche to the last.
    for (size_t k = tranches.size(); k-- > 0;) {
      // Written as a negation so that a NaN score reaches no tranche.
      if (!(lod >= tranches[k]->minVQSLod)) continue;
      return k + 1 == tranches.size() ? std::string("PASS") : tranches[k]->name;
    }
    return tranches.front()->name + "+";
  }
  return lod < vqslodCutoff ? "LOW_VQSLOD" : "PASS";
}

// Returns the ID of a structured header line, or an empty string without one. The fields between
// the angle brackets are split at commas outside quotes, so ID= inside a quoted description is not
// taken for the field. In ##INFO=<ID=DP,Number=1> the first field ends at index 5 of the body, and
// the 2 characters after ID= give DP.
std::string headerLineId(const std::string& line) {
  const size_t open = line.find("=<");
  if (open == std::string::npos) return "";
  std::string body = line.substr(open + 2);
  if (!body.empty() && body.back() == '\n') body.pop_back();
  if (!body.empty() && body.back() == '>') body.pop_back();
  bool quoted = false;
  size_t from = 0;
  // Runs one step past the end so that the last field, which no comma closes, is tested too.
  for (size_t i = 0; i <= body.size(); ++i) {
    if (i < body.size()) {
      // A quote after a backslash belongs to the text and does not end it.
      if (body[i] == '"' && (i == 0 || body[i - 1] != '\\')) quoted = !quoted;
      if (body[i] != ',' || quoted) continue;
    }
    if (body.compare(from, 3, "ID=") == 0) return body.substr(from + 3, i - from - 3);
    from = i + 1;
  }
  return "";
}
