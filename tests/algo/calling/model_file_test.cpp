// Sealed model files and model bundles, and the typed VCF record view.
#include "algo/calling/model_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "algo/calling/variant_call_algo.h"
#include "algo/calling/variant_getter.h"
#include "base/codec/base64.h"
#include "base/exception.h"
#include "support/process.h"
#include "vcf/vcf_event.h"

namespace {

struct Captured {
  bool ok;
  std::string err;
};

// Reads path into header and payload while stderr is captured. GoogleTest allows one stderr
// capture at a time, so this must not be called inside another capture; fetching the text ends
// this one.
Captured read_captured(const std::string& path, std::string& header, std::string& payload) {
  testing::internal::CaptureStderr();
  bool ok = read_model_file(path.c_str(), header, payload);
  return {ok, testing::internal::GetCapturedStderr()};
}

TEST(ModelFile, RoundTripsHeaderAndPayloadInSixtyFourColumnLines) {
  TempDir dir;
  struct Case {
    std::string header;
    std::string payload;
    // The header as it should stand in the file and come back from the reader: a missing final
    // newline is added, so "#model v1" gains one, while "#a\n#b\n" stays as it is.
    std::string expectHeader;
  };
  const Case cases[] = {
      {"#model v1", std::string(3000, 'x') + "{\"a\": 1}", "#model v1\n"},
      {"#a\n#b\n", "", "#a\n#b\n"},
      {"", "plain text", ""},
      // Compresses far better than text does: the decoded payload outgrows
      // its first buffer many times over.
      {"#big\n", std::string(3 << 20, 'q') + "}", "#big\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    std::string path = dir.file("m.model");
    ASSERT_TRUE(write_model_file(path.c_str(), c.header, c.payload));
    std::string text = read_file(path);
    ASSERT_EQ(text.compare(0, c.expectHeader.size(), c.expectHeader), 0) << text;
    std::string body = text.substr(c.expectHeader.size());
    ASSERT_FALSE(body.empty());
    EXPECT_EQ(body.back(), '\n');
    // Walks the body line by line. nl - at leaves the newline out, so a full line holds 64
    // characters and takes 65 bytes in the file; the last line may be shorter.
    for (size_t at = 0; at < body.size();) {
      size_t nl = body.find('\n', at);
      EXPECT_LE(nl - at, 64u);
      at = nl + 1;
    }
    std::string h, p;
    Captured r = read_captured(path, h, p);
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(h, c.expectHeader);
    EXPECT_EQ(p, c.payload);
  }
}

TEST(ModelFile, ReadsARawBlobAndRejectsDamagedOnes) {
  TempDir dir;
  std::string path = dir.file("m.model");
  ASSERT_TRUE(write_model_file(path.c_str(), "#h\n", "{\"k\": 2}"));
  std::string text = read_file(path);
  std::vector<unsigned char> blob;
  // Skips the three bytes of "#h\n" so that just the body is decoded. The vector is then set to
  // the returned byte count, since its size is taken as the length of the blob in the copies made
  // below.
  int n = base64_decode(text.substr(3), blob);
  ASSERT_GT(n, 0);
  blob.resize(n);
  std::string raw = dir.file("raw.model");
  write_file(raw, "#h\n" + std::string(blob.begin(), blob.end()));
  std::string h, p;
  Captured r = read_captured(raw, h, p);
  EXPECT_TRUE(r.ok) << r.err;
  EXPECT_EQ(p, "{\"k\": 2}");

  auto with_blob = [&](std::vector<unsigned char> b) {
    std::string f = dir.file("bad.model");
    write_file(f, base64_encode(b.data(), static_cast<unsigned>(b.size()), false));
    return f;
  };
  // Returns a copy of the blob whose first four bytes hold k in the host's byte order. The copy
  // matters because blob is the starting point for other variants too.
  auto with_k = [&](int32_t k) {
    std::vector<unsigned char> b = blob;
    std::memcpy(b.data(), &k, 4);
    return b;
  };
  std::vector<unsigned char> unaligned = blob;
  unaligned.push_back(0);
  struct Case {
    const char* name;
    std::string file;
  };
  const Case cases[] = {
      {"truncated", with_blob(std::vector<unsigned char>(blob.begin(), blob.begin() + 200))},
      {"negative key length", with_blob(with_k(-100))},
      {"key length beyond the blob", with_blob(with_k(100000))},
      {"key length of another key size", with_blob(with_k(128))},
      {"ciphertext not whole blocks", with_blob(unaligned)},
      {"three bytes", with_blob({1, 2, 3})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string hh, pp;
    Captured e = read_captured(c.file, hh, pp);
    EXPECT_FALSE(e.ok);
    EXPECT_EQ(e.err, "Error: Failed to decode model data\n");
  }
  std::string hh, pp;
  Captured missing = read_captured(dir.file("none.model"), hh, pp);
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.err.find("Error: Failed to open model file " + dir.file("none.model") + ": "), std::string::npos);
}

TEST(ModelFile, KeyPairComesFromTheSettingWhenSet) {
  TempDir dir;
  std::string cert = dir.file("c.pem"), key = dir.file("k.pem");
  ASSERT_EQ(run_shell("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + key + " -out " + cert +
                      " -days 2 -subj /CN=test 2>/dev/null")
                .status,
            0);
  std::string path = dir.file("own.model");
  setenv("QUILLMAR_MODEL_CERT", cert.c_str(), 1);
  setenv("QUILLMAR_MODEL_KEY", key.c_str(), 1);
  ASSERT_TRUE(write_model_file(path.c_str(), "", "sealed with the set pair"));
  std::string h, p;
  Captured own = read_captured(path, h, p);
  EXPECT_TRUE(own.ok) << own.err;
  EXPECT_EQ(p, "sealed with the set pair");
  // The variables belong to the whole process, so they are removed before the test ends. Removing
  // them between two reads of one file also shows that the pair is not fixed by the first read:
  // the second, left with the built-in pair, fails.
  unsetenv("QUILLMAR_MODEL_CERT");
  unsetenv("QUILLMAR_MODEL_KEY");
  Captured builtIn = read_captured(path, h, p);
  EXPECT_FALSE(builtIn.ok);
  EXPECT_EQ(builtIn.err, "Error: Failed to decode model data\n");
}

// Readying the library shares sealing's start: it changes nothing a file
// is sealed with, and a key pair it cannot load shows only when writing.
TEST(ModelFile, PreparingTheSealingLeavesWritingAsItWas) {
  TempDir dir;
  setenv("QUILLMAR_MODEL_CERT", dir.file("missing.pem").c_str(), 1);
  prepare_model_sealing();
  testing::internal::CaptureStderr();
  const bool wrote = write_model_file(dir.file("none.model").c_str(), "", "x");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Failed to encode model data\n");
  EXPECT_FALSE(wrote);
  unsetenv("QUILLMAR_MODEL_CERT");
  // Two rounds after the failed start: the earlier bad path must not stick, and preparing again
  // when it has already been done must not disturb the next write.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    prepare_model_sealing();
    const std::string path = dir.file("m.model");
    ASSERT_TRUE(write_model_file(path.c_str(), "#h\n", "{\"after\": \"preparing\"}"));
    std::string h, p;
    Captured r = read_captured(path, h, p);
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(p, "{\"after\": \"preparing\"}");
  }
}

// Smallest concrete algorithm that can load a bundle. The name given to the base class is the one
// "algo_name" is matched against and the one that prefixes the errors; newEngine may return null
// because no test here runs an engine.
class BundleCaller : public VariantCallAlgo {
 public:
  explicit BundleCaller(AlgoContext* ctx) : VariantCallAlgo(ctx, "BundleCaller") {}
  std::unique_ptr<Algo::Engine> newEngine(const AlgoContext&, int) override { return nullptr; }
};

struct BundleRun {
  std::vector<std::string> words;
  std::string error;
  std::vector<std::string> argv;
  std::string modelId;
};

// Runs loadModelBundle on words laid out like the arguments of main. words is taken by value
// because argv needs writable characters, and it must not change once pointers into it are taken.
// The call replaces both argc and av: four words can come back as six.
BundleRun load_bundle(AlgoContext& ctx, std::vector<std::string> words) {
  BundleCaller a(&ctx);
  BundleRun out;
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(words.size());
  char** av = argv.data();
  testing::internal::CaptureStderr();
  try {
    a.loadModelBundle(argc, av);
    for (int i = 0; i < argc; ++i) out.argv.emplace_back(av[i]);
    size_t cursor = 0;
    const char* id = a.header.getItem("QuillmarModelID", cursor);
    out.modelId = id ? id : "<none>";
  } catch (const Exception& e) {
    out.error = e.what();
  }
  testing::internal::GetCapturedStderr();
  return out;
}

TEST(ModelBundle, ReplacesTheOptionByTheBundleWords) {
  TempDir dir;
  AlgoContext ctx;
  auto bundle = [&](const std::string& name, const std::string& json) {
    std::string path = dir.file(name);
    EXPECT_TRUE(write_model_file(path.c_str(), "#bundle\n", json));
    return path;
  };
  // algo_param is split at each single space, so the two spaces before --b yield an empty word
  // between "1" and "--b" in the expected argv.
  std::string full = bundle("full.model", R"({"algo_name": "BundleCaller", "model_ID": "m-7", "algo_param": "--a 1  --b"})");
  std::string empty = bundle("empty.model", "{}");
  std::string blankId = bundle("blank.model", R"({"model_ID": ""})");
  std::string other = bundle("other.model", R"({"algo_name": "Haplotyper"})");
  std::string broken = bundle("broken.model", "{\"algo_name\": ");
  std::string numberId = bundle("number.model", R"({"model_ID": 12})");
  std::string notText = bundle("param.model", R"({"algo_param": ["--a"]})");
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> argv;
    std::string modelId;
    std::string error;
  };
  // The bundle's words go where the option stood and the words around it stay. In the second case
  // the option appears twice: both places receive the words of full, and "y", which names no
  // bundle made here, does not stop the load. A missing or blank model_ID gives no header item,
  // and a bundle without algo_name is accepted. Values of the wrong JSON type are refused like
  // JSON that breaks off.
  const Case cases[] = {
      {{"BundleCaller", "--model", full, "out.vcf"}, {"BundleCaller", "--a", "1", "", "--b", "out.vcf"}, "m-7", ""},
      {{"BundleCaller", "--model=" + full, "x", "--model", "y"},
       {"BundleCaller", "--a", "1", "", "--b", "x", "--a", "1", "", "--b"}, "m-7", ""},
      {{"BundleCaller", "--model", empty, "out.vcf"}, {"BundleCaller", "out.vcf"}, "<none>", ""},
      {{"BundleCaller", "--model", blankId}, {"BundleCaller"}, "<none>", ""},
      {{"BundleCaller", "out.vcf"}, {"BundleCaller", "out.vcf"}, "<none>", ""},
      {{"BundleCaller", "--model"}, {}, "", "BundleCaller: Missing model file name"},
      {{"BundleCaller", "--model", other}, {}, "", "BundleCaller: Incompatible model file " + other},
      {{"BundleCaller", "--model="}, {}, "", "BundleCaller: Failed to load from model file "},
      {{"BundleCaller", "--model", broken}, {}, "", "BundleCaller: Failed to load from model file " + broken},
      {{"BundleCaller", "--model", numberId}, {}, "", "BundleCaller: Failed to load from model file " + numberId},
      {{"BundleCaller", "--model", notText}, {}, "", "BundleCaller: Failed to load from model file " + notText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.size() > 1 ? c.words[1] : c.words[0]);
    BundleRun r = load_bundle(ctx, c.words);
    if (!c.error.empty()) {
      EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
      continue;
    }
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.argv, c.argv);
    EXPECT_EQ(r.modelId, c.modelId);
  }
}

TEST(VariantGetter, FillsATypedRecordFromALine) {
  VCFHeader header;
  std::string text =
      "##fileformat=VCFv4.2\n"
      "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"d\">\n"
      "##INFO=<ID=AF,Number=A,Type=Float,Description=\"f\">\n"
      "##INFO=<ID=DB,Number=0,Type=Flag,Description=\"b\">\n"
      "##INFO=<ID=RU,Number=1,Type=String,Description=\"r\">\n"
      "##FORMAT=<ID=GQ,Number=1,Type=Integer,Description=\"g\">\n"
      "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"a\">\n"
      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts1\ts2\n";
  size_t pos = 0;
  ASSERT_TRUE(header.read(text, pos));
  struct Case {
    std::string line;
    size_t alts;
    bool qualNaN;
    std::string check;
  };
  // The first line has no alternative allele, yet AF carries two values: the list is split at the
  // comma without regard to Number=A. A "." gives no ALT, a NaN quality and an empty ID.
  const Case cases[] = {
      {"chr1\t10\t.\tA\t.\t.\t.\tDB;DP=10;AF=0.5,0.25\tGT:AD:DP\t./.:.:.\t0/1:3,4:7", 0, true, "info"},
      {"chr1\t10\trs1\tA\t<NON_REF>\t12.5\tq10;LowQual\t.\tGT\t.\t1/1", 1, false, "symbolic"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<char> buf(c.line.begin(), c.line.end());
    buf.push_back(0);
    VCFEvent ev;
    ASSERT_EQ(ev.parse(buf.data()), 0);
    VCFRecord rec;
    VariantGetter g(ev, header, rec);
    EXPECT_EQ(g.record, &rec);
    EXPECT_EQ(rec.chrom, "chr1");
    // POS is counted from 1 in the file and from 0 in the record, so 10 becomes 9.
    EXPECT_EQ(rec.pos, 9);
    EXPECT_EQ(rec.alts.size(), c.alts);
    EXPECT_EQ(std::isnan(rec.qual), c.qualNaN);
    if (c.check == "info") {
      EXPECT_TRUE(rec.id.empty());
      // count comes before rec.info["DB"], because operator[] would itself insert a missing key. A
      // flag is present with an empty list of values.
      EXPECT_EQ(rec.info.count("DB"), 1u);
      EXPECT_TRUE(rec.info["DB"].empty());
      EXPECT_EQ(rec.info["DP"], std::vector<std::string>{"10"});
      EXPECT_EQ(rec.info["AF"], (std::vector<std::string>{"0.5", "0.25"}));
      EXPECT_EQ(rec.format["s1"]["GT"], std::vector<std::string>{"./."});
      // A "." in AD or DP leaves the key out of the sample's map, while the genotype text is kept
      // even when it is "./." or ".".
      EXPECT_EQ(rec.format["s1"].count("AD"), 0u);
      EXPECT_EQ(rec.format["s1"].count("DP"), 0u);
      EXPECT_EQ(rec.format["s2"]["AD"], (std::vector<std::string>{"3", "4"}));
    } else {
      EXPECT_EQ(rec.id, "rs1");
      EXPECT_EQ(rec.alts[0].len, 1);
      EXPECT_EQ(rec.alts[0].seq, encodeSymbolicAllele("<NON_REF>", 9));
      EXPECT_EQ(rec.qual, 12.5);
      EXPECT_EQ(rec.filters, (std::set<std::string>{"LowQual", "q10"}));
      EXPECT_EQ(rec.format["s1"]["GT"], std::vector<std::string>{"."});
    }
  }

  testing::internal::CaptureStdout();
  VariantFeatureTable table(header, {"DP"}, {"GQ"});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "DP\nGQ\n");
  std::string line = "chr1\t10\t.\tA\tC\t.\t.\tDP=10\tGT:GQ\t0/1:30\t.";
  std::vector<char> buf(line.begin(), line.end());
  buf.push_back(0);
  VCFEvent ev;
  ASSERT_EQ(ev.parse(buf.data()), 0);
  VCFRecord rec;
  VariantGetter g(ev, header, rec);
  std::vector<double> v;
  // One number for the info field, then one per sample for the genotype field: DP 10, GQ 30 for
  // s1, and NaN for s2, whose column is just ".". That makes 1 + 1 * 2 = 3 values.
  table.fill(rec, v);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0], 10);
  EXPECT_EQ(v[1], 30);
  EXPECT_TRUE(std::isnan(v[2]));
  struct Bad {
    std::vector<std::string> info, format;
    std::string message;
  };
  const Bad bad[] = {
      {{"XX"}, {}, "Unknown info field XX"},
      {{"AF"}, {}, "Cannot handle array info field AF"},
      {{"RU"}, {}, "Non-numeric info field RU"},
      {{}, {"ZZ"}, "Unknown genotype field ZZ"},
      {{}, {"AD"}, "Cannot handle array genotype field AD"},
  };
  for (const Bad& b : bad) {
    // The constructor prints its column names, so stdout is captured here too. The capture is
    // closed after the catch, on both paths, before the next round opens one.
    testing::internal::CaptureStdout();
    try {
      VariantFeatureTable t(header, b.info, b.format);
      ADD_FAILURE() << b.message;
    } catch (const RuntimeError& e) {
      EXPECT_NE(std::string(e.what()).find(b.message), std::string::npos) << e.what();
    }
    testing::internal::GetCapturedStdout();
  }
}

}  // namespace
