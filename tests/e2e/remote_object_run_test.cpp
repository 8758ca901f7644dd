// `driver` over inputs named s3:// and oss://, reached over verified TLS
// through a loopback SOCKS5 or CONNECT proxy that hands every tunnel to an
// object server whose certificate names the providers' hosts. The server
// checks every signature; a loopback metadata service plays both clouds'
// instance-metadata services. Each run gets its own HOME, and the proxy's
// and the metadata service's logs show that nothing went anywhere else.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/http/http_test_env.h"
#include "support/cloud_test_servers.h"
#include "support/process.h"
#include "support/sam_run_fixture.h"

namespace {

using namespace samrun;

const bool kNoCloudEnvironment = [] {
  for (const char* v : {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "AWS_DEFAULT_REGION",
                        "AWS_PROFILE", "AWS_CONFIG_FILE", "AWS_SHARED_CREDENTIALS_FILE", "ALI_PROFILE",
                        "QUILLMAR_S3_DOMAIN", "QUILLMAR_OSS_DOMAIN"})
    unsetenv(v);
  return true;
}();

// A reference, a BAM and its index, made once for every run here.
struct Inputs {
  TempDir dir;
  std::string ref, bam, bai, local_records;
  static const Inputs& get() {
    static Inputs* inputs = [] {
      auto* in = new Inputs;
      std::string chr1 = bases(3000, 5);
      write_reference(in->dir.file("ref.fa"), {{"chr1", chr1}});
      std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:3000\n@RG\tID:g\tSM:s\n";
      for (int i = 0; i < 30; ++i) {
        int pos = 1 + i * 90;
        sam += "r" + std::to_string(i) + "\t0\tchr1\t" + std::to_string(pos) + "\t60\t50M\t*\t0\t0\t" +
               chr1.substr(pos - 1, 50) + "\t*\tRG:Z:g\n";
      }
      write_bam(in->dir.file("x.bam"), sam);
      in->ref = in->dir.file("ref.fa");
      in->bam = read_file(in->dir.file("x.bam"));
      in->bai = read_file(in->dir.file("x.bam.bai"));
      read_writer(1, in->ref, in->dir.file("x.bam"), {}, in->dir.file("local.bam"));
      in->local_records = records(in->dir.file("local.bam"));
      return in;
    }();
    return *inputs;
  }
};

// The BAM and its index under each of the given object names.
std::map<std::string, std::string> objects_at(const std::vector<std::string>& names) {
  std::map<std::string, std::string> out;
  for (const std::string& name : names) {
    out[name] = Inputs::get().bam;
    out[name + ".bai"] = Inputs::get().bai;
  }
  return out;
}

struct Proxies {
  ConnectProxy connect;
  Socks5Proxy socks;
  explicit Proxies(int port) {
    connect.forward_port = port;
    socks.forward_port = port;
  }
  std::string url(bool use_socks) const {
    return (use_socks ? "socks5://127.0.0.1:" + std::to_string(socks.port())
                      : "http://127.0.0.1:" + std::to_string(connect.port()));
  }
  // Every host a tunnel was asked for, without its port.
  std::set<std::string> hosts() {
    std::set<std::string> out;
    for (const auto& r : connect.requests()) out.insert(r.target.substr(0, r.target.rfind(':')));
    for (const auto& s : socks.seen()) out.insert(s.address);
    return out;
  }
};

struct DriverRun {
  ProcessResult result;
  std::string records;
};

DriverRun run_driver(const std::string& input, const std::map<std::string, std::string>& env) {
  TempDir out;
  std::vector<std::string> argv = {QM_DRIVER_PATH, "-t", "2", "-r", Inputs::get().ref, "-i", input,
                                   "--algo",       "ReadWriter", out.file("o.bam")};
  DriverRun run{run_process(argv, env), ""};
  if (run.result.status == 0) run.records = records(out.file("o.bam"));
  return run;
}

// A run that reads gives the local run's records; one refused by the
// store ends with status 1 and the reason. Neither prints a secret.
void expect_run(const DriverRun& run, bool reads, const std::vector<std::string>& secrets) {
  if (reads) {
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(run.records, Inputs::get().local_records);
  } else {
    EXPECT_EQ(run.result.status, 1);
    EXPECT_NE(run.result.err.find("Permission denied"), std::string::npos) << run.result.err;
  }
  for (const std::string& secret : secrets) EXPECT_EQ(run.result.err.find(secret), std::string::npos) << run.result.err;
}

TEST(RemoteObjectRun, S3InputsReadLikeLocalCopiesWithEverySignatureChecked) {
  const TestPki* pki = TestPki::get();
  if (!pki) GTEST_SKIP() << "openssl missing";
  const std::string kSecret = "s3cr3t-VALUE", kToken = "T0KEN-VALUE";
  const std::string role_doc =
      R"({"Code":"Success","AccessKeyId":"ROLEID","SecretAccessKey":")" + kSecret + R"(","Token":")" + kToken +
      R"(","Expiration":"2099-12-05T09:30:00Z"})";
  struct Case {
    const char* name;
    bool socks;
    std::string url;
    CloudKeys client;  // id empty: keys from the metadata service
    CloudKeys server;
    std::set<std::string> hosts;
    bool reads;
  };
  const Case cases[] = {
      {"through CONNECT, without a token", false, "s3://bkt/x.bam", {"ID", kSecret, ""}, {"ID", kSecret, ""},
       {"bkt.s3.us-east-1.amazonaws.com"}, true},
      {"through SOCKS5, with a session token", true, "s3://bkt/x.bam", {"ID", kSecret, kToken},
       {"ID", kSecret, kToken}, {"bkt.s3.us-east-1.amazonaws.com"}, true},
      {"a wrong secret", false, "s3://bkt/x.bam", {"ID", "wrong-" + kSecret, kToken}, {"ID", kSecret, kToken},
       {"bkt.s3.us-east-1.amazonaws.com"}, false},
      {"a bucket in another region", true, "s3://eu/x.bam", {"ID", kSecret, ""}, {"ID", kSecret, ""},
       {"eu.s3.us-east-1.amazonaws.com", "eu.s3.eu-west-1.amazonaws.com"}, true},
      {"a key with a space, a plus and UTF-8", false, "s3://bkt/d/a b+\xc3\xa9.bam", {"ID", kSecret, ""},
       {"ID", kSecret, ""}, {"bkt.s3.us-east-1.amazonaws.com"}, true},
      {"a dotted bucket", true, "s3://my.bkt/x.bam", {"ID", kSecret, ""}, {"ID", kSecret, ""},
       {"s3.us-east-1.amazonaws.com"}, true},
      {"role keys from the metadata service", false, "s3://bkt/x.bam", {"", "", ""}, {"ROLEID", kSecret, kToken},
       {"bkt.s3.us-east-1.amazonaws.com"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObjectServerOptions options;
    options.cert = pki->cloud_cert;
    options.key = pki->cloud_key;
    options.gate = s3_gate(c.server, {{"bkt", "us-east-1"}, {"my.bkt", "us-east-1"}, {"eu", "eu-west-1"}});
    ObjectServer server(objects_at({"/bkt/x.bam", "/eu/x.bam", "/my.bkt/x.bam", "/bkt/d/a b+\xc3\xa9.bam"}),
                        options);
    Proxies proxies(server.server().port());
    MetadataServer metadata;
    metadata.set("/latest/meta-data/iam/security-credentials/", "role1");
    metadata.set("/latest/meta-data/iam/security-credentials/role1", role_doc);
    TempDir home;
    std::map<std::string, std::string> env = {
        {"HOME", home.path()},
        {"http_proxy", proxies.url(c.socks)},
        {"SSL_CERT_FILE", pki->ca_pem},
        {"QUILLMAR_HTTP_TIMEOUT", "2"},
        {"AWS_DEFAULT_REGION", "us-east-1"},
        {"QUILLMAR_AWS_METADATA_ADDR", metadata.address()},
        {"QUILLMAR_ALIYUN_METADATA_ADDR", metadata.address()}};
    if (!c.client.id.empty()) {
      env["AWS_ACCESS_KEY_ID"] = c.client.id;
      env["AWS_SECRET_ACCESS_KEY"] = c.client.secret;
      if (!c.client.token.empty()) env["AWS_SESSION_TOKEN"] = c.client.token;
    }
    expect_run(run_driver(c.url, env), c.reads, {kSecret, kToken, "Signature="});
    EXPECT_EQ(proxies.hosts(), c.hosts);
    std::vector<std::string> asked = metadata.paths();
    if (c.client.id.empty())
      EXPECT_EQ(asked, (std::vector<std::string>{"/latest/meta-data/iam/security-credentials/",
                                                 "/latest/meta-data/iam/security-credentials/role1"}));
    else
      EXPECT_TRUE(asked.empty());
  }
}

TEST(RemoteObjectRun, OssInputsReadLikeLocalCopiesWithEverySignatureChecked) {
  const TestPki* pki = TestPki::get();
  if (!pki) GTEST_SKIP() << "openssl missing";
  const std::string kSecret = "0ss-s3cr3t", kToken = "0ss-T0KEN";
  struct Case {
    const char* name;
    bool socks;
    std::string url;
    std::string profile_secret;  // empty: no profile file, the instance's role
    CloudKeys server;
    std::string region;  // of the endpoint
    bool reads;
  };
  const Case cases[] = {
      {"an AK profile through CONNECT", false, "oss://bkt/x.bam", kSecret, {"AKID", kSecret, ""}, "cn-hangzhou", true},
      {"a wrong secret", true, "oss://bkt/x.bam", "wrong-" + kSecret, {"AKID", kSecret, ""}, "cn-hangzhou", false},
      {"a key with a space, a plus and UTF-8", true, "oss://bkt/d/a b+\xc3\xa9.bam", kSecret, {"AKID", kSecret, ""},
       "cn-hangzhou", true},
      {"the instance's role through SOCKS5, on the internal endpoint", true, "oss://bkt/x.bam", "",
       {"ROLEID", kSecret, kToken}, "cn-beijing-internal", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObjectServerOptions options;
    options.cert = pki->cloud_cert;
    options.key = pki->cloud_key;
    options.gate = oss_gate(c.server, c.region);
    ObjectServer server(objects_at({"/bkt/x.bam", "/bkt/d/a b+\xc3\xa9.bam"}), options);
    Proxies proxies(server.server().port());
    MetadataServer metadata;
    metadata.set("/latest/meta-data/region-id", "cn-beijing");
    metadata.set("/latest/meta-data/ram/security-credentials/", "role1");
    metadata.set("/latest/meta-data/ram/security-credentials/role1",
                 R"({"Code":"Success","AccessKeyId":"ROLEID","AccessKeySecret":")" + kSecret +
                     R"(","SecurityToken":")" + kToken + R"(","Expiration":"2099-12-05T09:30:00Z"})");
    TempDir home;
    if (!c.profile_secret.empty()) {
      ASSERT_EQ(run_shell("mkdir -p " + home.file(".aliyun")).status, 0);
      write_file(home.file(".aliyun/config.json"),
                 R"({"current":"main","profiles":[{"name":"main","mode":"AK","access_key_id":"AKID",)"
                 R"("access_key_secret":")" + c.profile_secret + R"(","region_id":"cn-hangzhou"}]})");
    }
    std::map<std::string, std::string> env = {{"HOME", home.path()},
                                              {"http_proxy", proxies.url(c.socks)},
                                              {"SSL_CERT_FILE", pki->ca_pem},
                                              {"QUILLMAR_HTTP_TIMEOUT", "2"},
                                              {"QUILLMAR_AWS_METADATA_ADDR", metadata.address()},
                                              {"QUILLMAR_ALIYUN_METADATA_ADDR", metadata.address()}};
    expect_run(run_driver(c.url, env), c.reads, {kSecret, kToken, "OSS AKID:"});
    EXPECT_EQ(proxies.hosts(), std::set<std::string>{"bkt.oss-" + c.region + ".aliyuncs.com"});
    if (c.profile_secret.empty())
      EXPECT_EQ(metadata.paths(), (std::vector<std::string>{"/latest/meta-data/ram/security-credentials/",
                                                            "/latest/meta-data/ram/security-credentials/role1",
                                                            "/latest/meta-data/region-id"}));
    else
      EXPECT_TRUE(metadata.paths().empty());
  }
}

}  // namespace
