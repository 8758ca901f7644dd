/*
 * Pins what users see of the somatic filter registry: the ids with their display names and
 * parameters, the printed help list, the VCF header lines, and the messages for bad parameter
 * values. A hand-written table and golden texts are held against what the registry, its builders
 * and the filters they create return. Filters are made either directly through a builder's
 * create() or, for the header, through tnf::all_filters(), which creates each registered one with
 * its defaults. A filter or parameter that is added, renamed or reworded therefore has to be
 * changed here as well, in the table, the listing and, where it writes header lines, the golden
 * header.
 */
#include "algo/tnfilter/tn_filter_registry.h"

#include <gtest/gtest.h>

#include <cmath>

#include "algo/tnfilter/threshold_filters.h"
#include "algo/tnfilter/tnfilter_test_util.h"
#include "base/exception.h"
#include "support/printed_test_util.h"
#include "support/process.h"

namespace {

// One expected row of a builder's parameter table. The help text is compared byte for byte,
// including line breaks and the blanks before them.
struct Param {
  const char* name;
  const char* help;
};
// One expected filter. The order of params matters, because the test walks the builder's table and
// this list in step; an empty list means the filter takes no parameters.
struct Entry {
  const char* id;
  const char* display;
  std::vector<Param> params;
};

// Every registered filter, in id order, as the help lists it.
const std::vector<Entry>& expected_entries() {
  // Built on the first call and kept for the whole run, so the returned reference stays valid.
  static const std::vector<Entry> entries = {
      {"base_qual", "Median Base Quality Filter",
       {{"min_median_base_qual", "Minimum median base quality (default: 20)"}}},
      {"clustered_events", "Clustered Events Filter",
       {{"max_event_count", "Maximum number of events in active region (default: 2)"}}},
      {"contamination", "Contamination Filter",
       {{"contamination", "Path to the contamination table from ContaminationModel"}}},
      {"duplicate", "Duplicate Read Filter", {{"unique_alt_reads", "Minimum number of unique alt reads (default: 0)"}}},
      {"fragment", "Median Fragment Length Difference Filter",
       {{"max_mfrl_diff", "Maximum median fragment length difference (default: 10000)"}}},
      {"germline", "Germline Risk Artifact Filter",
       {{"tumor_segments", "Tumor segmentation table from ContaminationModel"}}},
      {"haplotype", "Haplotype Filter",
       {{"max_haplotype_distance", "Maximum distance within a haplotype to determine \nartifact probablity (default: 100)"}}},
      {"low_allele_frac", "Low Allele Fraction Filter",
       {{"min_tumor_af", "Minimum tumor allele fraction (default: 0)"}}},
      {"map_qual", "Median Mapping Quality Filter",
       {{"min_median_map_qual", "Minimum median mapping quality (default: 30)"},
        {"long_indel_length", "Indels longer than this value will use reference \nmapping quality (default: 5)"}}},
      {"multiallelic", "Multi-Allelic Filter",
       {{"max_alt_count", "Maximum number of ALT alleles at a given site (default: 1)"}}},
      {"n_ratio", "N-base Ratio Filter", {{"max_n_ratio", "Maximum ratio of N-bases to Alt (default: 1)"}}},
      {"normal_artifact", "Normal Artifact Filter",
       {{"normal_p_value", "P-value threshold for normal artifact (default: 0.001)"}}},
      {"orientation", "Orientation Bias Filter",
       {{"orientation_priors", "Orientation bias prior table from OrientationBias"}}},
      {"panel_of_normals", "Panel of Normal Filter", {}},
      {"position", "Median Read Position Filter",
       {{"min_median_pos", "Minimum median distance to the end of the read (default: 1)"}}},
      {"slippage", "Polymerase Slippage Filter",
       {{"min_slippage_length", "Minimum length in STR likely to have polymerase \nslippage (Default: 8)"},
        {"slippage_rate", "Slippage rate in likely area (Default: 0.1)"}}},
      {"strand_bias", "Model-based strad bias artifact Filter", {}},
      {"strict_strand", "Hard Strand Bias Filter",
       {{"min_alt_reads_per_strand", "Minimum number of ALT reads on each strand (default: 0)"}}},
      {"weak_evidence", "Tumor Evidence Filter", {}},
  };
  return entries;
}

// Compares the registry with the table in three steps: first the ids and their order, then each
// builder's name and parameters, and last the complete printed list.
TEST(TNFilterRegistry, ListsFiltersInIdOrderWithTheirParameters) {
  const TNFilterRegistry& reg = tn_filter_registry();
  const std::vector<Entry>& want = expected_entries();
  std::vector<std::string> ids, wantIds;
  for (const auto& [id, b] : reg) ids.push_back(id);
  for (const Entry& e : want) wantIds.push_back(e.id);
  // Comparing whole id lists catches a missing filter, an extra one and a wrong order at once. It
  // is fatal because the lookups below rely on each expected id being registered.
  ASSERT_EQ(ids, wantIds);

  for (const Entry& e : want) {
    SCOPED_TRACE(e.id);
    const TNFilterBuilder* b = find_tn_filter_builder(e.id);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b->displayName(), e.display);
    size_t n = 0;
    // The parameter table has no stored length: a row with a null name ends it. A filter without
    // parameters, such as weak_evidence, has that end row first, so the loop body does not run and
    // n stays 0.
    for (const OptionDef* row = b->params(); row->name; ++row, ++n) {
      // Must stop the test before the next lines index e.params[n], which would read past the
      // expected list if the builder had more rows than it.
      ASSERT_LT(n, e.params.size());
      EXPECT_STREQ(row->name, e.params[n].name);
      EXPECT_STREQ(row->help, e.params[n].help);
      EXPECT_EQ(row->has_arg, 1);
      EXPECT_EQ(row->val, 0);
    }
    // Catches the opposite case, a builder table that ends before the expected list does, which
    // the loop alone would not notice.
    EXPECT_EQ(n, e.params.size());
  }
  // A registered id with something after it must not be found: lookup goes by the whole id, not by
  // a prefix.
  EXPECT_EQ(find_tn_filter_builder("germline_x"), nullptr);
  // Names and help texts share one column that starts after 24 characters. A parameter name stays
  // on the line of its help only if a blank still fits before that column: --max_event_count takes
  // 6 + 17 = 23 characters and stays, while --unique_alt_reads takes 6 + 18 = 24 and pushes its
  // help to the next line. A line break inside a help text continues at the same column, and the
  // blank before the break is kept.
  const std::string listing =
      "  base_qual             Median Base Quality Filter\n"
      "      --min_median_base_qual\n"
      "                        Minimum median base quality (default: 20)\n"
      "  clustered_events      Clustered Events Filter\n"
      "      --max_event_count Maximum number of events in active region (default: 2)\n"
      "  contamination         Contamination Filter\n"
      "      --contamination   Path to the contamination table from ContaminationModel\n"
      "  duplicate             Duplicate Read Filter\n"
      "      --unique_alt_reads\n"
      "                        Minimum number of unique alt reads (default: 0)\n"
      "  fragment              Median Fragment Length Difference Filter\n"
      "      --max_mfrl_diff   Maximum median fragment length difference (default: 10000)\n"
      "  germline              Germline Risk Artifact Filter\n"
      "      --tumor_segments  Tumor segmentation table from ContaminationModel\n"
      "  haplotype             Haplotype Filter\n"
      "      --max_haplotype_distance\n"
      "                        Maximum distance within a haplotype to determine \n"
      "                        artifact probablity (default: 100)\n"
      "  low_allele_frac       Low Allele Fraction Filter\n"
      "      --min_tumor_af    Minimum tumor allele fraction (default: 0)\n"
      "  map_qual              Median Mapping Quality Filter\n"
      "      --min_median_map_qual\n"
      "                        Minimum median mapping quality (default: 30)\n"
      "      --long_indel_length\n"
      "                        Indels longer than this value will use reference \n"
      "                        mapping quality (default: 5)\n"
      "  multiallelic          Multi-Allelic Filter\n"
      "      --max_alt_count   Maximum number of ALT alleles at a given site (default: 1)\n"
      "  n_ratio               N-base Ratio Filter\n"
      "      --max_n_ratio     Maximum ratio of N-bases to Alt (default: 1)\n"
      "  normal_artifact       Normal Artifact Filter\n"
      "      --normal_p_value  P-value threshold for normal artifact (default: 0.001)\n"
      "  orientation           Orientation Bias Filter\n"
      "      --orientation_priors\n"
      "                        Orientation bias prior table from OrientationBias\n"
      "  panel_of_normals      Panel of Normal Filter\n"
      "  position              Median Read Position Filter\n"
      "      --min_median_pos  Minimum median distance to the end of the read (default: 1)\n"
      "  slippage              Polymerase Slippage Filter\n"
      "      --min_slippage_length\n"
      "                        Minimum length in STR likely to have polymerase \n"
      "                        slippage (Default: 8)\n"
      "      --slippage_rate   Slippage rate in likely area (Default: 0.1)\n"
      "  strand_bias           Model-based strad bias artifact Filter\n"
      "  strict_strand         Hard Strand Bias Filter\n"
      "      --min_alt_reads_per_strand\n"
      "                        Minimum number of ALT reads on each strand (default: 0)\n"
      "  weak_evidence         Tumor Evidence Filter\n";
  // The list is written to a FILE, so printed() hands the lambda a stream and gives back what was
  // written as a string to compare.
  EXPECT_EQ(printed([](FILE* f) { print_tn_filter_list(f); }), listing);
}

// Lets every filter add its lines to one empty header and compares the complete text, then has
// bcftools parse that text as an outside check of the syntax.
TEST(TNFilterRegistry, HeaderLinesMatchTheGoldenHeaderAndBcftoolsReadsThem) {
  VCFHeader header;
  // Each filter adds all its lines in one call, yet the text groups them by kind: the FILTER lines
  // in id order first, then the INFO lines. No samples were added, so the column line ends at INFO
  // without a FORMAT column.
  for (const auto& f : tnf::all_filters()) f->addHeaderLines(header);
  const std::string golden =
      "##fileformat=VCFv4.2\n"
      "##FILTER=<ID=base_qual,Description=\"alt median base quality\">\n"
      "##FILTER=<ID=clustered_events,Description=\"Clustered events observed in the tumor\">\n"
      "##FILTER=<ID=contamination,Description=\"contamination\">\n"
      "##FILTER=<ID=duplicate,Description=\"evidence for alt allele is overrepresented by apparent duplicates\">\n"
      "##FILTER=<ID=fragment,Description=\"abs(ref - alt) median fragment length\">\n"
      "##FILTER=<ID=germline,Description=\"Evidence indicates this site is germline, not somatic\">\n"
      "##FILTER=<ID=haplotype,Description=\"Variant near filtered variant on same haplotype.\">\n"
      "##FILTER=<ID=low_allele_frac,Description=\"Allele fraction is below specified threshold\">\n"
      "##FILTER=<ID=map_qual,Description=\"ref - alt median mapping quality\">\n"
      "##FILTER=<ID=multiallelic,Description=\"Site filtered because too many alt alleles pass tumor LOD\">\n"
      "##FILTER=<ID=n_ratio,Description=\"Ratio of N to alt exceeds specified ratio\">\n"
      "##FILTER=<ID=normal_artifact,Description=\"artifact_in_normal\">\n"
      "##FILTER=<ID=orientation,Description=\"Orientation bias detected by the orientation bias mixture model\">\n"
      "##FILTER=<ID=panel_of_normals,Description=\"Blacklisted site in panel of normals\">\n"
      "##FILTER=<ID=position,Description=\"median distance of alt variants from end of reads\">\n"
      "##FILTER=<ID=slippage,Description=\"Alt alleles in short tandem repeats explained by polymerase slippage\">\n"
      "##FILTER=<ID=strand_bias,Description=\"Evidence for alt allele comes from one read direction only\">\n"
      "##FILTER=<ID=strict_strand,Description=\"Evidence for alt allele is not represented in both directions\">\n"
      "##FILTER=<ID=weak_evidence,Description=\"Mutation does not meet likelihood threshold\">\n"
      "##INFO=<ID=GERMQ,Number=1,Type=Integer,Description=\"Phred-scaled quality that alt alleles are not germline "
      "variants\">\n"
      "##INFO=<ID=ROQ,Number=1,Type=Float,Description=\"Phred-scaled qualities that alt allele are not due to read "
      "orientation artifact\">\n"
      "##INFO=<ID=STRQ,Number=1,Type=Integer,Description=\"Phred-scaled quality that alt alleles in STRs are not "
      "polymerase slippage errors\">\n"
      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
  EXPECT_EQ(header.text(), golden);

  // The comparison above has already run at this point, so a machine without bcftools skips only
  // the outside check.
  if (!have_tool("bcftools")) GTEST_SKIP() << "bcftools not installed";
  TempDir dir;
  // bcftools is given the golden text and not the header's own output; the comparison above is
  // what ties the two together.
  write_file(dir.file("h.vcf"), golden);
  ProcessResult r = run_process({"bcftools", "view", "-h", dir.file("h.vcf")});
  ASSERT_EQ(r.status, 0) << r.err;
  // Looks for a selection of the ids in the header that bcftools prints back. The comma after the
  // id makes the match cover the whole id, so a longer id with the same beginning cannot stand in
  // for it.
  for (const char* id : {"base_qual", "clustered_events", "contamination", "germline", "orientation",
                         "panel_of_normals", "position", "slippage", "strand_bias", "strict_strand", "weak_evidence"})
    EXPECT_NE(r.out.find(std::string("##FILTER=<ID=") + id + ","), std::string::npos) << id;
}

// create: defaults when absent, then conversion and range check per parameter.
TEST(TNFilterRegistry, CreateConvertsAndChecksParameters) {
  // One create() call with its parameters and the exact message expected from it, line break
  // included.
  struct Case {
    const char* id;
    TNFilterParams params;
    std::string error;  // empty: created
  };
  // Two kinds of failure are told apart. Text that is not a whole number of the parameter's type
  // is "invalid" and gets a second line with the accepted range: nan, 1.5 for an integer, 3a, a
  // leading blank, or 99999999999, which does not fit an int. A value that converts but lies
  // outside the limits gets the range message alone: 256 for a quality, or 1.5 for max_n_ratio,
  // which takes fractions. The limits themselves are accepted, as 255 and 0 show. An empty value
  // is printed as '' so that it can be seen.
  const Case cases[] = {
      {"base_qual", {{"min_median_base_qual", "256"}},
       "Error: TNfilter: min_median_base_qual 256 is out of range [0, 255]."},
      {"base_qual", {{"min_median_base_qual", "255"}}, ""},
      {"base_qual", {{"min_median_base_qual", "nan"}}, "Error: TNfilter: invalid min_median_base_qual nan\nTNfilter: min_median_base_qual takes an integer from 0 to 255"},
      {"base_qual", {{"min_median_base_qual", "1e999"}},
       "Error: TNfilter: invalid min_median_base_qual 1e999\nTNfilter: min_median_base_qual takes an integer from 0 to 255"},
      // Qualities are whole numbers, as the MBQ and MMQ they are held against.
      {"base_qual", {{"min_median_base_qual", "1.5"}},
       "Error: TNfilter: invalid min_median_base_qual 1.5\nTNfilter: min_median_base_qual takes an integer from 0 to 255"},
      {"base_qual", {{"min_median_base_qual", "-1"}}, "Error: TNfilter: min_median_base_qual -1 is out of range [0, 255]."},
      {"map_qual", {{"min_median_map_qual", "1.5"}},
       "Error: TNfilter: invalid min_median_map_qual 1.5\nTNfilter: min_median_map_qual takes an integer from 0 to 255"},
      {"map_qual", {{"min_median_map_qual", "0"}}, ""},
      {"low_allele_frac", {{"min_tumor_af", "-0.1"}}, "Error: TNfilter: min_tumor_af -0.1 is out of range [0, 1]."},
      {"clustered_events", {{"max_event_count", "0"}}, "Error: TNfilter: max_event_count 0 is not an int >= 1."},
      {"fragment", {{"max_mfrl_diff", "0"}}, ""},
      {"fragment", {{"max_mfrl_diff", "-1"}}, "Error: TNfilter: max_mfrl_diff -1 is not an int >= 0."},
      {"n_ratio", {{"max_n_ratio", "1.5"}}, "Error: TNfilter: max_n_ratio 1.5 is out of range [0, 1]."},
      {"multiallelic", {{"max_alt_count", "abc"}}, "Error: TNfilter: invalid max_alt_count abc\nTNfilter: max_alt_count takes an integer from 1 to 2147483647"},
      // The whole text is the number: no digits followed by a letter, no
      // empty value, no value past the int range.
      {"multiallelic", {{"max_alt_count", "3a"}}, "Error: TNfilter: invalid max_alt_count 3a\nTNfilter: max_alt_count takes an integer from 1 to 2147483647"},
      {"multiallelic", {{"max_alt_count", ""}}, "Error: TNfilter: invalid max_alt_count ''\nTNfilter: max_alt_count takes an integer from 1 to 2147483647"},
      {"multiallelic", {{"max_alt_count", "99999999999"}},
       "Error: TNfilter: invalid max_alt_count 99999999999\nTNfilter: max_alt_count takes an integer from 1 to 2147483647"},
      {"position", {{"min_median_pos", " 2"}}, "Error: TNfilter: invalid min_median_pos  2\nTNfilter: min_median_pos takes an integer from 0 to 2147483647"},
      // map_qual reads min_median_map_qual first, so its fault is the one told.
      {"map_qual", {{"min_median_map_qual", "300"}, {"long_indel_length", "x"}},
       "Error: TNfilter: min_median_map_qual 300 is out of range [0, 255]."},
      {"map_qual", {{"min_median_map_qual", "x"}, {"long_indel_length", "-1"}},
       "Error: TNfilter: invalid min_median_map_qual x\nTNfilter: min_median_map_qual takes an integer from 0 to 255"},
      {"map_qual", {{"long_indel_length", "-1"}}, "Error: TNfilter: long_indel_length -1 is not an int >= 0."},
      {"strict_strand", {{"min_alt_reads_per_strand", "-1"}},
       "Error: TNfilter: min_alt_reads_per_strand -1 is not an int >= 0."},
      {"strict_strand", {{"min_alt_reads_per_strand", "x"}},
       "Error: TNfilter: invalid min_alt_reads_per_strand x\nTNfilter: min_alt_reads_per_strand takes an integer from 0 to 2147483647"},
      {"strict_strand", {{"min_alt_reads_per_strand", "5"}}, ""},
  };
  // No normal sample and no clustering model: the filters in this table have to be creatable
  // without either.
  TNFilterContext ctx{"TUMOR", "", nullptr};
  for (const Case& c : cases) {
    // Names the filter and the value of its first parameter, since several cases share an id and
    // would look alike in a failure report.
    SCOPED_TRACE(std::string(c.id) + " " + (c.params.empty() ? "" : c.params.begin()->second));
    const TNFilterBuilder* b = find_tn_filter_builder(c.id);
    ASSERT_NE(b, nullptr);
    // Both outcomes are checked against the same field. If create() returns although a message was
    // expected, the comparison with the empty string fails; if it throws although none was
    // expected, the comparison with what() fails. An exception of another type is not caught here
    // and fails the test through the framework.
    try {
      std::unique_ptr<TNFilter> f = b->create(c.params, ctx, c.id);
      EXPECT_EQ(c.error, "");
      // The filter has to carry the id it was registered under.
      EXPECT_EQ(f->name(), c.id);
    } catch (const InvalidArgument& e) {
      EXPECT_EQ(e.what(), c.error);
    }
  }
}

// Reads the created filters' own fields, to show that given values arrive, that absent ones get
// their defaults, and that the sample names come from the context.
TEST(TNFilterRegistry, CreateStoresDefaultsAndGivenValues) {
  TNFilterContext ctx{"T", "N", nullptr};
  // Creates a filter by id; leaving out the second argument passes an empty parameter set, so
  // every value is a default.
  auto make = [&](const char* id, const TNFilterParams& p = {}) { return find_tn_filter_builder(id)->create(p, ctx, id); };
  auto bq = make("base_qual");
  // The cast to a reference also checks the class: it throws std::bad_cast if the builder made a
  // filter of another type.
  EXPECT_EQ(dynamic_cast<BaseQualityTNFilter&>(*bq).min_median_base_qual, 20);
  // Only one of the two parameters is given, so the other must keep its default of 30. The given 0
  // must be stored as it is and not be taken for "absent", which would bring back the default of
  // 5.
  auto mq = make("map_qual", {{"long_indel_length", "0"}});
  EXPECT_EQ(dynamic_cast<MappingQualityTNFilter&>(*mq).min_median_map_qual, 30);
  EXPECT_EQ(dynamic_cast<MappingQualityTNFilter&>(*mq).long_indel_length, 0);
  auto nr = make("n_ratio");
  EXPECT_EQ(dynamic_cast<NRatioTNFilter&>(*nr).max_n_ratio, 2.0);
  EXPECT_EQ(dynamic_cast<NRatioTNFilter&>(*nr).tumorSample, "T");
  EXPECT_EQ(dynamic_cast<NRatioTNFilter&>(*nr).normalSample, "N");
  auto af = make("low_allele_frac", {{"min_tumor_af", "0.25"}});
  // 0.25 has an exact binary form, so the text converts to the very same double and plain equality
  // is enough.
  EXPECT_EQ(dynamic_cast<AlleleFractionTNFilter&>(*af).min_tumor_af, 0.25);
  EXPECT_EQ(dynamic_cast<AlleleFractionTNFilter&>(*af).tumorSample, "T");
  auto dup = make("duplicate", {{"unique_alt_reads", "2"}});
  // A clone is an independent copy with the same values and id.
  std::unique_ptr<TNFilter> copy = dup->clone();
  // Fatal, because the next lines dereference the copy.
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(dynamic_cast<DuplicateReadTNFilter&>(*copy).unique_alt_reads, 2);
  EXPECT_EQ(copy->name(), "duplicate");
}

}  // namespace
