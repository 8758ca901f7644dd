// `driver` over inputs served by HTTP on the loopback interface: the
// reference, the reads and their indexes come through ranged GETs and the
// output must equal a run over the local copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/http/http_test_env.h"
#include "support/http_object_server.h"
#include "support/process.h"
#include "support/sam_run_fixture.h"

namespace {

using namespace samrun;

// n forward 50-base reads on chr1, step bases apart from its first base.
std::string forward_reads(const std::string& chr1, int n, int step) {
  std::string sam;
  for (int i = 0; i < n; ++i) {
    int pos = 1 + i * step;
    sam += "r" + std::to_string(i) + "\t0\tchr1\t" + std::to_string(pos) + "\t60\t50M\t*\t0\t0\t" +
           chr1.substr(pos - 1, 50) + "\t*\tRG:Z:g\n";
  }
  return sam;
}

// ref.fa with one contig, chr1, and x.bam with n reads on it, step apart.
bool write_one_contig_inputs(const TempDir& dir, int length, uint32_t seed, int n, int step) {
  const std::string chr1 = bases(length, seed);
  const std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:" + std::to_string(length) +
                          "\n@RG\tID:g\tSM:s\n" + forward_reads(chr1, n, step);
  return write_reference(dir.file("ref.fa"), {{"chr1", chr1}}) && write_bam(dir.file("x.bam"), sam);
}

TEST(RemoteInputRun, HttpInputsGiveTheLocalRunsOutput) {
  TempDir dir;
  std::string chr1 = bases(3000, 1), chr2 = bases(2000, 2);
  ASSERT_TRUE(write_reference(dir.file("ref.fa"), {{"chr1", chr1}, {"chr2", chr2}}));
  std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:3000\n@SQ\tSN:chr2\tLN:2000\n@RG\tID:g\tSM:s\n";
  sam += forward_reads(chr1, 40, 60);
  sam += "s1\t16\tchr2\t100\t60\t50M\t*\t0\t0\t" + chr2.substr(99, 50) + "\t*\tRG:Z:g\n";
  ASSERT_TRUE(write_bam(dir.file("x.bam"), sam));

  std::map<std::string, std::string> objects;
  for (const char* name : {"ref.fa", "ref.fa.fai", "x.bam", "x.bam.bai"})
    objects["/" + std::string(name)] = read_file(dir.file(name));
  ObjectServer server(objects);

  ProcessResult local = read_writer(2, dir.file("ref.fa"), dir.file("x.bam"), {}, dir.file("local.bam"));
  ASSERT_EQ(local.status, 0) << local.err;
  ProcessResult remote = read_writer(2, server.url("ref.fa"), server.url("x.bam"), {}, dir.file("remote.bam"));
  ASSERT_EQ(remote.status, 0) << remote.err;
  EXPECT_EQ(records(dir.file("remote.bam")), records(dir.file("local.bam")));
  EXPECT_NE(records(dir.file("local.bam")), "");

  // Every GET asks for one mebibyte from where reading goes on, or the
  // object's tail, and connections are reused between them.
  for (const auto& r : server.server().requests()) {
    if (r.method != "GET") continue;
    SCOPED_TRACE(r.target + " " + r.headers.at("range"));
    long long first = -1, last = -1;
    ASSERT_EQ(sscanf(r.headers.at("range").c_str(), "bytes=%lld-%lld", &first, &last), 2);
    long long size = static_cast<long long>(objects.at(r.target).size());
    EXPECT_EQ(last, std::min(first + 1048575, size - 1));
  }
  EXPECT_LT(server.server().connections(), static_cast<int>(server.lines().size()));

  server.head_status = 404;
  ProcessResult missing = read_writer(1, dir.file("ref.fa"), server.url("x.bam"), {}, dir.file("missing.bam"));
  EXPECT_EQ(missing.status, 1);
}

// Over TLS verified against a test CA made for the run: each open sends one
// HEAD whatever the thread count (duplicates send none), and a client that
// does not trust the CA reads nothing.
TEST(RemoteInputRun, HttpsInputsThroughATestCaGiveTheLocalRunsOutput) {
  const TestPki* pki = TestPki::get();
  if (!pki) GTEST_SKIP() << "openssl missing";
  TempDir dir;
  ASSERT_TRUE(write_one_contig_inputs(dir, 4000, 3, 60, 60));
  std::map<std::string, std::string> objects;
  for (const char* name : {"ref.fa", "ref.fa.fai", "x.bam", "x.bam.bai"})
    objects["/" + std::string(name)] = read_file(dir.file(name));
  ProcessResult local = read_writer(1, dir.file("ref.fa"), dir.file("x.bam"), {}, dir.file("local.bam"));
  ASSERT_EQ(local.status, 0) << local.err;

  struct Case {
    const char* name;
    int threads;
    bool trusted;
  };
  const Case cases[] = {{"one thread", 1, true}, {"four threads", 4, true}, {"an untrusted server", 1, false}};
  std::vector<size_t> heads;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObjectServerOptions options;
    options.cert = pki->good_cert;
    options.key = pki->good_key;
    ObjectServer server(objects, options);
    const std::string out = dir.file(std::string("remote") + std::to_string(c.threads) + ".bam");
    std::map<std::string, std::string> env = {{"QUILLMAR_HTTP_TIMEOUT", "2"}};
    if (c.trusted) env["SSL_CERT_FILE"] = pki->ca_pem;
    ProcessResult r = run_process({QM_DRIVER_PATH, "-t", std::to_string(c.threads), "-r", server.url("ref.fa"), "-i",
                                   server.url("x.bam"), "--algo", "ReadWriter", out},
                                  env);
    if (!c.trusted) {
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(server.server().requests().empty());
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(records(out), records(dir.file("local.bam")));
    heads.push_back(server.targets("HEAD").size());
    EXPECT_LT(server.server().connections(), static_cast<int>(server.lines().size()));
  }
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_EQ(heads[0], heads[1]);
}

// A server that stops answering or answers at 20 bytes a second ends the
// run within the time-out, and one that cuts a body, ignores the range or
// fails ends it at once: with a line naming the input and what went wrong,
// and status 255 once the walk reads (1 when the open itself gets no
// answer, like every other input that cannot be opened).
TEST(RemoteInputRun, StalledOrTricklingServersEndTheRunWithTheUrl) {
  TempDir dir;
  ASSERT_TRUE(write_one_contig_inputs(dir, 3000, 5, 20, 100));
  std::map<std::string, std::string> objects;
  for (const char* name : {"x.bam", "x.bam.bai"}) objects["/" + std::string(name)] = read_file(dir.file(name));

  const std::string stalled = "HTTP/1.1 206 Partial\r\nContent-Range: bytes 0-99/100\r\nContent-Length: 100\r\n\r\n";
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    bool at_open;  // every request gets the answer; otherwise only the walk's GETs of the reads
    int status;
    const char* reason;
  };
  const Case cases[] = {
      {"silent at the open", ScriptedAnswer{"", false, true}, true, 1,
       "timed out after 2 s while reading the status line"},
      {"body stalled while reading", ScriptedAnswer{stalled + "BAM", false, true}, false, 255,
       "timed out after 2 s while reading the body"},
      {"body at 20 bytes a second while reading",
       ScriptedAnswer{stalled + std::string(100, 'x'), false, false, false, 50, stalled.size()}, false, 255,
       "timed out after 2 s while reading the body"},
      {"body cut short while reading", ScriptedAnswer{stalled + "BAM\x01", true}, false, 255,
       "response body cut short: got 4 of 100 bytes"},
      {"range ignored while reading", ScriptedAnswer{http_answer(200, objects.at("/x.bam"))}, false, 255,
       "server ignored the byte range (status 200 instead of 206)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObjectServerOptions options;
    // The walk seeks to the reads: neither to the header at 0 nor to the
    // end-of-file block, which the open reads.
    options.gate = [&](const RecordedRequest& r, std::string& object) {
      long long first = -1;
      if (r.method == "GET" && object == "/x.bam")
        (void)sscanf(r.headers.at("range").c_str(), "bytes=%lld-", &first);
      bool faulty = c.at_open || (first > 0 && first != static_cast<long long>(objects.at("/x.bam").size()) - 28);
      return faulty ? c.answer : ScriptedAnswer{};
    };
    ObjectServer server(objects, options);
    ProcessResult r = run_process({QM_DRIVER_PATH, "-t", "1", "-r", dir.file("ref.fa"), "-i", server.url("x.bam"), "--algo",
                                   "ReadWriter", dir.file("out.bam")},
                                  {{"QUILLMAR_HTTP_TIMEOUT", "2"}, {"QUILLMAR_HTTP_CONNECT_TIMEOUT", "2"}});
    EXPECT_EQ(r.status, c.status) << r.err;
    const std::string line = "Error: Failed to read " + server.url("x.bam") + ": " + c.reason + "\n";
    EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
    // Messages only: no byte of a body reaches the terminal.
    for (char ch : r.err) ASSERT_TRUE(std::isprint(static_cast<unsigned char>(ch)) || ch == '\n' || ch == '\t') << r.err;
  }
}

}  // namespace
