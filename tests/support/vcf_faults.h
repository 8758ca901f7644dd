#pragma once
// Faults the VCF format forbids, each planted into a valid VCF text, for the
// tables that run them through every reader: what tabix still indexes
// (so that an indexed reader gets as far as the line) but bcftools or the
// format refuses. A record fault goes into the last data line; the reader
// must name the file, that line's number and the fault. A header fault must
// be refused when the file is opened. A known-sites reader (a caller's
// dbSNP) skips or takes some of them instead: the records of the files
// other tools ship (conformance files, joint calls, gVCFs, bcftools output)
// break the rules in columns it never reads. A second table holds what the
// readers take, with a warning where the format frowns on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "support/process.h"

namespace vcffaults {

// What a known-sites reader does with a fault: it reads the line's layout
// and CHROM, POS, ID, REF and ALT alone, so a fault of QUAL, FILTER, INFO
// or the sample columns is taken, and a REF or ALT no call can match only
// makes the record useless.
enum class KnownSites { kRefused, kSkipped, kTaken };

struct Fault {
  const char* name;
  bool needsSamples;  // plants into sample columns: only for VCFs with samples
  std::string (*plant)(const std::string& vcf);
  const char* message;  // the refusal's text after the file (and line) it names
  bool header;          // refused at the header, not at the last line
  KnownSites knownSites = KnownSites::kRefused;
};

namespace detail {

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

inline std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

inline std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    size_t tab = line.find('\t', at);
    out.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
    if (tab == std::string::npos) return out;
    at = tab + 1;
  }
}

inline std::string tabbed(const std::vector<std::string>& f) {
  std::string out;
  for (size_t i = 0; i < f.size(); ++i) out += (i ? "\t" : "") + f[i];
  return out;
}

// The text with `def` added to the header, before the column line.
inline std::string withDef(const std::string& vcf, const std::string& def) {
  const size_t at = vcf.find("\n#CHROM") + 1;
  return vcf.substr(0, at) + def + "\n" + vcf.substr(at);
}

// The text with column k of the last data line changed by `edit`.
template <typename Edit>
std::string editLast(const std::string& vcf, size_t k, Edit edit) {
  std::vector<std::string> l = lines(vcf);
  std::vector<std::string> f = fields(l.back());
  edit(f[k]);
  l.back() = tabbed(f);
  return join(l);
}

// The text declaring fileformat `version` ("VCFv4.3") instead of its own.
inline std::string asVersion(const std::string& vcf, const std::string& version) {
  const size_t eol = vcf.find('\n');
  return "##fileformat=" + version + vcf.substr(eol);
}

inline std::string addInfo(const std::string& vcf, const std::string& def, const std::string& entry) {
  return editLast(withDef(vcf, def), 7, [&](std::string& info) { info = info == "." ? entry : info + ";" + entry; });
}

// A FORMAT key defined by `def` (none when empty) added to the last line, with `value` for its first sample.
inline std::string addFormat(const std::string& vcf, const std::string& def, const std::string& key,
                             const std::string& value) {
  std::vector<std::string> l = lines(def.empty() ? vcf : withDef(vcf, def));
  std::vector<std::string> f = fields(l.back());
  f[8] += ":" + key;
  for (size_t s = 9; s < f.size(); ++s) f[s] += ":" + (s == 9 ? value : std::string("."));
  l.back() = tabbed(f);
  return join(l);
}

// The text with the last line's entries of INFO key `key` (set or not)
// replaced by `entry`, put last.
inline std::string setInfo(const std::string& vcf, const std::string& key, const std::string& entry) {
  return editLast(vcf, 7, [&](std::string& info) {
    std::string kept;
    for (size_t from = 0; info != "." && from <= info.size();) {
      const size_t semi = std::min(info.find(';', from), info.size());
      const std::string e = info.substr(from, semi - from);
      if (e != key && e.compare(0, key.size() + 1, key + "=") != 0) kept += e + ";";
      from = semi + 1;
    }
    info = kept + entry;
  });
}

// The last line with ALT `alt` (empty: its first ALT allele alone), INFO
// `info`, and, when it has samples, FORMAT `format` with `first` for its
// first sample and `others` for the rest: a record shaped as another
// tool writes it, whatever the valid text held there.
inline std::string rewriteLast(const std::string& vcf, const std::string& alt, const std::string& info,
                               const std::string& format, const std::string& first, const std::string& others) {
  std::vector<std::string> l = lines(vcf);
  std::vector<std::string> f = fields(l.back());
  f[4] = alt.empty() ? f[4].substr(0, f[4].find(',')) : alt;
  f[7] = info;
  if (f.size() > 9) {
    f[8] = format;
    for (size_t s = 9; s < f.size(); ++s) f[s] = s == 9 ? first : others;
  }
  l.back() = tabbed(f);
  return join(l);
}

}  // namespace detail

inline const std::vector<Fault>& faults() {
  using namespace detail;
  static const std::vector<Fault> all = {
      {"CRLF line ends", false,
       [](const std::string& v) {
         std::string out;
         for (char c : v) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return out;
       },
       "its lines end in a carriage return", true},
      {"a sample named twice", true,
       [](const std::string& v) {
         std::vector<std::string> l = lines(v);
         for (std::string& line : l) {
           if (line.compare(0, 2, "##") == 0) continue;
           const std::string column = line[0] == '#' ? "QMS" : fields(line)[9];
           line += "\t" + column + "\t" + column;
         }
         return join(l);
       },
       "the sample name QMS appears twice in the #CHROM line", true},
      {"an INFO Type the format lacks", false,
       [](const std::string& v) { return withDef(v, "##INFO=<ID=QMT,Number=1,Type=Int,Description=\"t\">"); },
       "the INFO line of QMT has Type=Int, which is none of Integer, Float, Flag, Character and String", true},
      {"an INFO Number the format lacks", false,
       [](const std::string& v) { return withDef(v, "##INFO=<ID=QMT,Number=x,Type=Integer,Description=\"t\">"); },
       "the INFO line of QMT has Number=x, which is neither a count nor one of A, R, G and .", true},
      {"a FORMAT Number the format lacks", false,
       [](const std::string& v) { return withDef(v, "##FORMAT=<ID=QMD,Number=L,Type=Integer,Description=\"d\">"); },
       "the FORMAT line of QMD has Number=L, which is neither a count nor one of A, R, G, LA, LR, LG and .", true},
      // Local alleles are a sample's: INFO has none.
      {"an INFO Number over local alleles", false,
       [](const std::string& v) { return withDef(v, "##INFO=<ID=QMT,Number=LA,Type=Integer,Description=\"t\">"); },
       "the INFO line of QMT has Number=LA, which only FORMAT lines may have", true},
      {"an INFO line without Type", false,
       [](const std::string& v) { return withDef(v, "##INFO=<ID=QMT,Number=1,Description=\"t\">"); },
       "the INFO line of QMT has no Type", true},
      {"an INFO line without ID", false,
       [](const std::string& v) { return withDef(v, "##INFO=<Number=1,Type=Integer,Description=\"t\">"); },
       "an INFO line has no ID", true},
      {"a FORMAT Flag", false,
       [](const std::string& v) { return withDef(v, "##FORMAT=<ID=QMG,Number=0,Type=Flag,Description=\"g\">"); },
       "the FORMAT line of QMG has Type=Flag, which FORMAT fields cannot have", true},
      {"a carriage return ending the last line", false, [](const std::string& v) { return v.substr(0, v.size() - 1) + "\r\n"; },
       "the line ends in a carriage return", false},
      {"a sample value more than FORMAT keys", true,
       [](const std::string& v) { return editLast(v, 9, [](std::string& s) { s += ":7"; }); },
       "a sample has more values than FORMAT has keys", false, KnownSites::kTaken},
      {"an integer FORMAT value x,y", true,
       [](const std::string& v) {
         return addFormat(v, "##FORMAT=<ID=QMD,Number=R,Type=Integer,Description=\"d\">", "QMD", "x,y");
       },
       "FORMAT QMD of sample 1 value x is not of Type Integer", false, KnownSites::kTaken},
      {"a Number=R FORMAT value with one value too many", true,
       [](const std::string& v) {
         return addFormat(v, "##FORMAT=<ID=QMD,Number=R,Type=Integer,Description=\"d\">", "QMD", "1,2,3");
       },
       "FORMAT QMD of sample 1 has 3 values where Number=R asks for 2", false, KnownSites::kTaken},
      {"a FORMAT key twice", true,
       [](const std::string& v) {
         std::vector<std::string> l = lines(v);
         std::vector<std::string> f = fields(l.back());
         const std::string key = f[8].substr(0, f[8].find(':'));
         f[8] += ":" + key;
         for (size_t s = 9; s < f.size(); ++s) f[s] += ":" + f[s].substr(0, f[s].find(':'));
         l.back() = tabbed(f);
         return join(l);
       },
       "FORMAT is empty, or holds an empty key or a key twice", false, KnownSites::kTaken},
      {"an empty sample column", true,
       [](const std::string& v) { return editLast(v, 9, [](std::string& s) { s.clear(); }); },
       "a sample column is empty", false, KnownSites::kTaken},
      {"a Number=1 INFO value with two values", false,
       [](const std::string& v) {
         return addInfo(v, "##INFO=<ID=QMX,Number=1,Type=Integer,Description=\"x\">", "QMX=1,2");
       },
       "INFO QMX has 2 values where Number=1 asks for 1", false, KnownSites::kTaken},
      {"a Number=A INFO value with one value too many", false,
       [](const std::string& v) {
         return addInfo(v, "##INFO=<ID=QMA,Number=A,Type=Float,Description=\"a\">", "QMA=0.1,0.2");
       },
       "INFO QMA has 2 values where Number=A asks for 1", false, KnownSites::kTaken},
      {"an integer INFO value abc", false,
       [](const std::string& v) {
         return addInfo(v, "##INFO=<ID=QMX,Number=1,Type=Integer,Description=\"x\">", "QMX=abc");
       },
       "INFO QMX value abc is not of Type Integer", false, KnownSites::kTaken},
      {"a float INFO value 1.2.3", false,
       [](const std::string& v) {
         return addInfo(v, "##INFO=<ID=QMA,Number=A,Type=Float,Description=\"a\">", "QMA=1.2.3");
       },
       "INFO QMA value 1.2.3 is not of Type Float", false, KnownSites::kTaken},
      {"an INFO Flag with a value", false,
       [](const std::string& v) {
         return addInfo(v, "##INFO=<ID=QMG,Number=0,Type=Flag,Description=\"g\">", "QMG=1");
       },
       "INFO QMG is a Flag and takes no value", false, KnownSites::kTaken},
      {"an INFO key without its value", false,
       [](const std::string& v) {
         return addInfo(v, "##INFO=<ID=QMX,Number=1,Type=Integer,Description=\"x\">", "QMX");
       },
       "INFO QMX has no value", false, KnownSites::kTaken},
      {"an INFO key twice", false,
       [](const std::string& v) {
         return addInfo(v, "##INFO=<ID=QMX,Number=1,Type=Integer,Description=\"x\">", "QMX=1;QMX=2");
       },
       "INFO is empty, or holds a blank, an empty entry or a key twice", false, KnownSites::kTaken},
      // Key names became a grammar with VCFv4.3; older files only keep keys
      // that leave the line readable.
      {"an INFO key that is not a name in a VCFv4.3 file", false,
       [](const std::string& v) {
         return editLast(asVersion(v, "VCFv4.3"), 7, [](std::string& s) { s = s == "." ? "QM-X=1" : s + ";QM-X=1"; });
       },
       "INFO key QM-X is not a letter or '_' followed by letters, digits, '_' and '.', as VCFv4.3 asks", false, KnownSites::kTaken},
      {"a FORMAT key that is not a name in a VCFv4.4 file", true,
       [](const std::string& v) { return addFormat(asVersion(v, "VCFv4.4"), "", "G*S", "1"); },
       "FORMAT key G*S is not a letter or '_' followed by letters, digits, '_' and '.', as VCFv4.4 asks", false, KnownSites::kTaken},
      {"an INFO key with a ','", false,
       [](const std::string& v) { return editLast(v, 7, [](std::string& s) { s = s == "." ? "QM,X=1" : s + ";QM,X=1"; }); },
       "INFO key QM,X holds a ','", false, KnownSites::kTaken},
      {"a FORMAT key with a blank", true, [](const std::string& v) { return addFormat(v, "", "G S", "1"); },
       "FORMAT key G S holds a blank", false, KnownSites::kTaken},
      {"'.' among FORMAT keys", true, [](const std::string& v) { return addFormat(v, "", ".", "1"); },
       "FORMAT key . stands for no keys, so only as the whole FORMAT", false, KnownSites::kTaken},
      {"an empty INFO entry", false,
       [](const std::string& v) { return editLast(v, 7, [](std::string& s) { s += ";;QMZ"; }); },
       "INFO is empty, or holds a blank, an empty entry or a key twice", false, KnownSites::kTaken},
      {"QUAL abc", false, [](const std::string& v) { return editLast(v, 5, [](std::string& s) { s = "abc"; }); },
       "QUAL is neither '.' nor a number of at least 0", false, KnownSites::kTaken},
      {"a negative QUAL", false, [](const std::string& v) { return editLast(v, 5, [](std::string& s) { s = "-100"; }); },
       "QUAL is neither '.' nor a number of at least 0", false, KnownSites::kTaken},
      {"a digit in REF", false, [](const std::string& v) { return editLast(v, 3, [](std::string& s) { s += "1"; }); },
       "REF holds a character other than A, C, G, T and N", false, KnownSites::kSkipped},
      {"an ambiguity code as REF", false, [](const std::string& v) { return editLast(v, 3, [](std::string& s) { s = "B"; }); },
       "REF holds a character other than A, C, G, T and N", false, KnownSites::kSkipped},
      {"an empty ALT allele", false, [](const std::string& v) { return editLast(v, 4, [](std::string& s) { s += ","; }); },
       "an ALT allele is empty or none of bases (A, C, G, T, N), '*', a <symbolic> allele and a breakend", false,
       KnownSites::kSkipped},
      {"a digit in ALT", false, [](const std::string& v) { return editLast(v, 4, [](std::string& s) { s += "1"; }); },
       "an ALT allele is empty or none of bases (A, C, G, T, N), '*', a <symbolic> allele and a breakend", false,
       KnownSites::kSkipped},
      {"an ambiguity code as an ALT allele", false,
       [](const std::string& v) { return editLast(v, 4, [](std::string& s) { s = s == "." ? "R" : s + ",R"; }); },
       "an ALT allele is empty or none of bases (A, C, G, T, N), '*', a <symbolic> allele and a breakend", false,
       KnownSites::kSkipped},
      {"a blank in FILTER", false,
       [](const std::string& v) { return editLast(v, 6, [](std::string& s) { s = "PASS q10"; }); },
       "FILTER is empty, or holds a blank or an empty entry", false, KnownSites::kTaken},
      {"an empty ID entry", false, [](const std::string& v) { return editLast(v, 2, [](std::string& s) { s = "rs1;;rs2"; }); },
       "ID is empty, or holds a blank or an empty entry", false},
      // Records of the files other tools ship, shaped as they write them.
      {"a GT 0|1 on ALT '.', as a conformance file has it", true,
       [](const std::string& v) { return rewriteLast(v, ".", ".", "GT", "0|1", "0|0"); },
       "a GT allele index exceeds the number of ALT alleles", false, KnownSites::kTaken},
      {"a Flag written DB=0", false,
       [](const std::string& v) {
         return setInfo(withDef(v, "##INFO=<ID=DB,Number=0,Type=Flag,Description=\"dbSNP\">"), "DB", "DB=0");
       },
       "INFO DB is a Flag and takes no value", false, KnownSites::kTaken},
      {"an allele-specific AS_QD with a value per ALT under Number=1", false,
       [](const std::string& v) {
         return addInfo(v, "##INFO=<ID=AS_QD,Number=1,Type=Float,Description=\"q\">", "AS_QD=1.5,2.5");
       },
       "INFO AS_QD has 2 values where Number=1 asks for 1", false, KnownSites::kTaken},
      {"AS_RAW_MQ of '|'-separated values under Type=Float", false,
       [](const std::string& v) {
         return addInfo(v, "##INFO=<ID=AS_RAW_MQ,Number=1,Type=Float,Description=\"m\">",
                        "AS_RAW_MQ=7200.00|214229.00|0.00");
       },
       "INFO AS_RAW_MQ value 7200.00|214229.00|0.00 is not of Type Float", false, KnownSites::kTaken},
      {"AC=0 on ALT '.'", false,
       [](const std::string& v) {
         return rewriteLast(withDef(v, "##INFO=<ID=AC,Number=A,Type=Integer,Description=\"c\">"), ".", "AC=0", "GT",
                            "0/0", "0/0");
       },
       "INFO AC has 1 value where Number=A asks for 0", false, KnownSites::kTaken},
      {"a PL one value short of the genotypes", true,
       [](const std::string& v) {
         return rewriteLast(withDef(v, "##FORMAT=<ID=PL,Number=G,Type=Integer,Description=\"p\">"), "", ".",
                            "GT:PL", "0/1:0,10", "0/0:0,10,100");
       },
       "FORMAT PL of sample 1 has 2 values where Number=G asks for 3", false, KnownSites::kTaken},
      {"an AD one value short of the alleles", true,
       [](const std::string& v) {
         return rewriteLast(withDef(v, "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"a\">"), "", ".",
                            "GT:AD", "0/1:3", "0/0:3,0");
       },
       "FORMAT AD of sample 1 has 1 value where Number=R asks for 2", false, KnownSites::kTaken},
  };
  return all;
}

// What the file's version allows, or the format frowns on but other readers
// take, planted the same way: the run reads the file and warns once per
// header line it corrects.
struct Tolerated {
  const char* name;
  std::string (*plant)(const std::string& vcf);
  std::vector<std::string> warnings;  // each after "Warning: Header of vcf file FILE: "
  bool needsSamples = false;
};

inline const std::vector<Tolerated>& tolerated() {
  using namespace detail;
  static const std::vector<Tolerated> all = {
      {"INFO Flags with Number=A and Number=1, one of them set",
       [](const std::string& v) {
         return addInfo(withDef(v, "##INFO=<ID=QMH,Number=1,Type=Flag,Description=\"h\">"),
                        "##INFO=<ID=QMG,Number=A,Type=Flag,Description=\"g\">", "QMG");
       },
       {"the INFO line of QMH is a Flag with Number=1, not 0: it is read as a Flag without values",
        "the INFO line of QMG is a Flag with Number=A, not 0: it is read as a Flag without values"}},
      // Keys of population and annotation files, which declare VCFv4.2.
      {"INFO keys with '-', '+' and a leading digit in a VCFv4.2 file",
       [](const std::string& v) {
         return addInfo(withDef(withDef(asVersion(v, "VCFv4.2"),
                                        "##INFO=<ID=AF-afr,Number=1,Type=Float,Description=\"f\">"),
                                "##INFO=<ID=GERP++_RS,Number=1,Type=Float,Description=\"g\">"),
                        "##INFO=<ID=1000Gp3_AF,Number=1,Type=Float,Description=\"k\">",
                        "AF-afr=0.25;GERP++_RS=-1.5;1000Gp3_AF=0.1;AC-non_neuro-nfe-XX=3");
       },
       {}},
      {"a FORMAT key with '-' in a VCFv4.1 file",
       [](const std::string& v) {
         return addFormat(asVersion(v, "VCFv4.1"), "##FORMAT=<ID=AD-F,Number=.,Type=Integer,Description=\"a\">",
                          "AD-F", "3,1");
       },
       {}, true},
      // VCFv4.5 counts over the alleles a sample's LAA names, which the
      // header alone cannot give.
      {"FORMAT fields of Number LA, LR and LG beside LAA in a VCFv4.5 file",
       [](const std::string& v) {
         const std::string laa = addFormat(asVersion(v, "VCFv4.5"),
                                           "##FORMAT=<ID=LAA,Number=.,Type=Integer,Description=\"l\">", "LAA", "1");
         const std::string lec = addFormat(laa, "##FORMAT=<ID=LEC,Number=LA,Type=Integer,Description=\"e\">", "LEC", "2");
         const std::string lad = addFormat(lec, "##FORMAT=<ID=LAD,Number=LR,Type=Integer,Description=\"d\">", "LAD", "3,4");
         return addFormat(lad, "##FORMAT=<ID=LGP,Number=LG,Type=Float,Description=\"p\">", "LGP", "0.1,0.8,0.1");
       },
       {}, true},
      // What a writer leaves once the last FORMAT field is removed.
      {"FORMAT '.' with '.' samples",
       [](const std::string& v) {
         std::vector<std::string> l = lines(v);
         std::vector<std::string> f = fields(l.back());
         for (size_t k = 8; k < f.size(); ++k) f[k] = ".";
         l.back() = tabbed(f);
         return join(l);
       },
       {}, true},
  };
  return all;
}

// The number of the last line of `vcf` (lines counted from 1).
inline size_t lastLineNumber(const std::string& vcf) {
  size_t n = 0;
  for (char c : vcf) n += c == '\n';
  return n;
}

// The refusal of fault `f`, planted as `text`, by a reader that names its
// input `file`: the header's fault, or the record's line and fault.
inline std::string refusal(const Fault& f, const std::string& file, const std::string& text) {
  return f.header ? "Invalid header in vcf file " + file + ": " + f.message
                  : "Corrupted vcf file " + file + ", line " + std::to_string(lastLineNumber(text)) + ": " + f.message;
}

// The #CHROM line of `vcf` has sample columns.
inline bool hasSamples(const std::string& vcf) {
  const size_t at = vcf.find("\n#CHROM");
  return at != std::string::npos && detail::fields(vcf.substr(at + 1, vcf.find('\n', at + 1) - at - 1)).size() > 9;
}

// The warning of a known-sites reader that skipped the one record at the
// last line of `text` for fault `f`.
inline std::string knownSiteSkip(const Fault& f, const std::string& file, const std::string& text) {
  const std::vector<std::string> last = detail::fields(detail::lines(text).back());
  return "Warning: Skipped 1 record of the vcf file " + file + " whose REF or ALT no call can match; the first is " +
         last[0] + ":" + last[1] + " (" + f.message + ")\n";
}

namespace detail {

// Each fault of the table (of the header alone when `headerOnly`; those of
// sample columns only when `valid` has samples) planted into `valid`, put
// where a run reads it by `write(text)`, then handed to `check(fault, text)`.
template <typename Write, typename Check>
void plantEach(const std::string& valid, bool headerOnly, Write write, Check check) {
  const bool samples = hasSamples(valid);
  for (const Fault& f : faults()) {
    if ((f.needsSamples && !samples) || (headerOnly && !f.header)) continue;
    SCOPED_TRACE(f.name);
    const std::string text = f.plant(valid);
    write(text);
    if (::testing::Test::HasFatalFailure()) return;
    check(f, text);
  }
}

// The run `r` on fault `f`, planted as `text`, failed with its one-line
// error naming the input as `file`, and the fault.
inline void expectRefused(const Fault& f, const std::string& file, const std::string& text, const ProcessResult& r) {
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("Error: " + refusal(f, file, text) + "\n"), std::string::npos) << r.err;
}

}  // namespace detail

// Every fault of the table planted into `valid` (those of sample columns
// only when it has samples), put where a run reads it by `write(text)`,
// then run by `run()`: each run must fail with its one-line error naming the
// input as `file`, and the fault. A known-sites reader (`knownSites`)
// instead runs to the end on the faults it skips, with one warning naming
// the record, or takes; `read`, when given, then checks what that run made
// of the file.
template <typename Write, typename Run>
void expectEveryFaultRefused(const std::string& valid, const std::string& file, Write write, Run run,
                             bool knownSites = false, const std::function<void(const ProcessResult&)>& read = {}) {
  detail::plantEach(valid, false, write, [&](const Fault& f, const std::string& text) {
    const ProcessResult r = run();
    const KnownSites use = knownSites ? f.knownSites : KnownSites::kRefused;
    if (use == KnownSites::kRefused) return detail::expectRefused(f, file, text, r);
    EXPECT_EQ(r.status, 0) << r.err;
    if (read && r.status == 0) read(r);
    const size_t at = r.err.find("Warning: Skipped ");
    if (use == KnownSites::kTaken) {
      EXPECT_EQ(at, std::string::npos) << r.err;
      return;
    }
    EXPECT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(at, r.err.find(knownSiteSkip(f, file, text))) << r.err;
    if (at != std::string::npos) {
      EXPECT_EQ(r.err.find("Warning: Skipped ", at + 1), std::string::npos) << "said twice\n" << r.err;
    }
  });
}

// Every header fault of the table, planted and run as by
// expectEveryFaultRefused, for a reader that holds the records to their
// layout alone (sites looked up by position): each run must still fail
// naming the input as `file`, and the fault.
template <typename Write, typename Run>
void expectEveryHeaderFaultRefused(const std::string& valid, const std::string& file, Write write, Run run) {
  detail::plantEach(valid, true, write,
                    [&](const Fault& f, const std::string& text) { detail::expectRefused(f, file, text, run()); });
}

// Every entry of the tolerated table planted into `valid` and run like
// expectEveryFaultRefused: each run must succeed and print each of its
// warnings exactly once, naming the input as `file`; `read`, when given,
// then checks what the run made of the file.
template <typename Write, typename Run>
void expectEveryToleratedRead(const std::string& valid, const std::string& file, Write write, Run run,
                              const std::function<void(const ProcessResult&)>& read = {}) {
  const bool samples = hasSamples(valid);
  for (const Tolerated& t : tolerated()) {
    if (t.needsSamples && !samples) continue;
    SCOPED_TRACE(t.name);
    write(t.plant(valid));
    if (::testing::Test::HasFatalFailure()) return;
    const ProcessResult r = run();
    EXPECT_EQ(r.status, 0) << r.err;
    if (read && r.status == 0) read(r);
    for (const std::string& w : t.warnings) {
      const std::string line = "Warning: Header of vcf file " + file + ": " + w + "\n";
      const size_t at = r.err.find(line);
      EXPECT_NE(at, std::string::npos) << r.err;
      if (at != std::string::npos) {
        EXPECT_EQ(r.err.find(line, at + 1), std::string::npos) << "said twice\n" << r.err;
      }
    }
  }
}

}  // namespace vcffaults
