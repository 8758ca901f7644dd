/*
 * Turns parsed VCF lines into typed records and rows of numbers. A line's alleles are cut in
 * place, without copying their text, and the other columns are converted and split into the
 * record's fields. The feature table checks its keys against the header once, when it is built,
 * and can then fill a row either from such a record or directly from a line. Both ways use the
 * same layout, with INFO values first and then one group of FORMAT values per sample in header
 * order.
 */
#include "algo/calling/variant_getter.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/errfmt.h"
#include "base/exception.h"
#include "base/string_split.h"

namespace {

// A symbolic allele such as <DEL> becomes one code of length 1. The length test leaves "<>" as
// plain text.
Allele allele_of(const char* text, int len) {
  if (len > 2 && text[0] == '<' && text[len - 1] == '>') return Allele(encodeSymbolicAllele(text, len), 1);
  return Allele(text, len);
}

// Columns count from ID: 0 is ID, 1 REF, 2 ALT, 3 QUAL, 4 FILTER and 5 INFO.
std::string column_text(const VCFCache::Event& ev, int k) { return std::string(ev.column(k), ev.columnLength(k)); }

}  // namespace

void lineAlleles(const VCFCache::Event& line, Allele& ref, std::vector<Allele>& alts) {
  alts.clear();
  const char* refText = line.column(1);
  int refLen = static_cast<int>(line.columnLength(1));
  if (refLen == 0) refLen = static_cast<int>(std::strlen(refText));
  ref = allele_of(refText, refLen);
  const char* alt = line.column(2);
  int altLen = static_cast<int>(line.columnLength(2));
  if (!(altLen == 1 && alt[0] == '.')) {
    int from = 0;
    // The loop runs one step past the text so that the last allele is closed like the others:
    // "G,<DEL>" gives the pieces [0, 1) and [2, 7).
    for (int i = 0; i <= altLen; ++i) {
      if (i == altLen || alt[i] == ',') {
        alts.push_back(allele_of(alt + from, i - from));
        from = i + 1;
      }
    }
  }
}

// Clears the record first, so one record can serve line after line. A "." in ID or FILTER leaves
// the field empty, and in QUAL it becomes NaN.
VariantGetter::VariantGetter(const VCFCache::Event& line, const VCFHeader& header, VCFRecord& rec) : record(&rec) {
  rec.clear();
  rec.chrom = line.line;
  rec.pos = static_cast<int32_t>(line.start);
  rec.end = static_cast<int32_t>(line.end);
  std::string id = column_text(line, 0);
  if (id != ".") rec.id = id;
  lineAlleles(line, rec.ref, rec.alts);
  std::string qual = column_text(line, 3);
  rec.qual = qual == "." ? NAN : std::strtod(qual.c_str(), nullptr);
  std::string filter = column_text(line, 4);
  if (filter != ".")
    for (const std::string& f : split_by_char(filter, ';')) rec.filters.insert(f);
  VCFFieldIterator it;
  // Index -1 walks the INFO column; indices from 0 up walk the samples. The walk ends when the
  // iterator's index turns negative.
  for (it.init(&line, -1); it.index >= 0; it.next()) {
    std::string key(it.key, it.keyLen);
    if (key == ".") continue;
    if (!it.value)
      rec.setInfoFlag(key, true);
    else
      rec.info[key] = split_by_char(std::string(it.value, it.valueLen), ',');
  }
  const auto& samples = header.getSamples();
  for (size_t i = 0; i < samples.size(); ++i) {
    for (it.init(&line, static_cast<int>(i)); it.index >= 0; it.next()) {
      std::string key(it.key, it.keyLen);
      // a sample column shorter than FORMAT leaves its last keys without values
      if (!it.value || it.valueLen == 0) continue;
      std::string value(it.value, it.valueLen);
      // A missing value is left out of the record, but a GT of "." is kept, so the genotype itself
      // stays present.
      if (value == "." && key != "GT") continue;
      rec.format[samples[i]][key] = split_by_char(value, ',');
    }
  }
}

VariantFeatureTable::VariantFeatureTable(const VCFHeader& header, const std::vector<std::string>& infoKeys,
                                         const std::vector<std::string>& formatKeys)
    : infoKeys_(infoKeys), formatKeys_(formatKeys), samples_(header.getSamples()) {
  const char *number, *type, *description;
  for (const std::string& k : infoKeys) {
    std::printf("%s\n", k.c_str());
    if (!header.getInfo(k.c_str(), &number, &type, &description))
      throw RuntimeError(ERRFMT("Unknown info field %s", k.c_str()));
    // Number must be exactly "1": a key declared as "A", "R" or "." is refused even if its lines
    // carry a single value.
    if (std::strcmp(number, "1") != 0) throw RuntimeError(ERRFMT("Cannot handle array info field %s", k.c_str()));
    if (std::strcmp(type, "Integer") != 0 && std::strcmp(type, "Float") != 0)
      throw RuntimeError(ERRFMT("Non-numeric info field %s", k.c_str()));
  }
  for (const std::string& k : formatKeys) {
    std::printf("%s\n", k.c_str());
    if (!header.getFormat(k.c_str(), &number, &type, &description))
      throw RuntimeError(ERRFMT("Unknown genotype field %s", k.c_str()));
    if (std::strcmp(number, "1") != 0)
      throw RuntimeError(ERRFMT("Cannot handle array genotype field %s", k.c_str()));
    if (std::strcmp(type, "Integer") != 0 && std::strcmp(type, "Float") != 0)
      throw RuntimeError(ERRFMT("Non-numeric genotype field %s", k.c_str()));
  }
}

// With 2 INFO and 3 FORMAT keys, key 2 of sample 1 goes to entry 2 + 1 * 3 + 2 = 7. Only the first
// value of a key is read.
void VariantFeatureTable::fill(const VCFRecord& record, std::vector<double>& out) const {
  out.assign(infoKeys_.size() + samples_.size() * formatKeys_.size(), NAN);
  for (size_t i = 0; i < infoKeys_.size(); ++i) {
    auto it = record.info.find(infoKeys_[i]);
    if (it != record.info.end() && !it->second.empty()) out[i] = std::strtod(it->second[0].c_str(), nullptr);
  }
  for (size_t s = 0; s < samples_.size(); ++s) {
    auto sit = record.format.find(samples_[s]);
    if (sit == record.format.end()) continue;
    for (size_t k = 0; k < formatKeys_.size(); ++k) {
      auto it = sit->second.find(formatKeys_[k]);
      if (it != sit->second.end() && !it->second.empty())
        out[infoKeys_.size() + s * formatKeys_.size() + k] = std::strtod(it->second[0].c_str(), nullptr);
    }
  }
}

void VariantFeatureTable::fill(const VCFCache::Event& line, std::vector<double>& out) const {
  out.assign(infoKeys_.size() + samples_.size() * formatKeys_.size(), NAN);
  std::string info = column_text(line, 5);
  for (const std::string& field : split_by_char(info, ';')) {
    size_t eq = field.find('=');
    // Flags have no '=' and give no number. If a key occurs twice, the later value wins.
    if (eq == std::string::npos) continue;
    std::string key = field.substr(0, eq);
    for (size_t i = 0; i < infoKeys_.size(); ++i)
      if (infoKeys_[i] == key) out[i] = std::strtod(field.c_str() + eq + 1, nullptr);
  }
  VCFFieldIterator it;
  for (size_t s = 0; s < samples_.size(); ++s) {
    for (it.init(&line, static_cast<int>(s)); it.index >= 0; it.next()) {
      if (!it.value || it.valueLen == 0) continue;
      std::string key(it.key, it.keyLen);
      for (size_t k = 0; k < formatKeys_.size(); ++k)
        if (formatKeys_[k] == key)
          out[infoKeys_.size() + s * formatKeys_.size() + k] = std::strtod(std::string(it.value, it.valueLen).c_str(), nullptr);
    }
  }
}
