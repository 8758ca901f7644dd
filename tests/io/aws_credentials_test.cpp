// AWS credentials from the shared files, the environment and a loopback
// instance-metadata service; every case runs with its own HOME.
#include "io/aws_credentials.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <map>
#include <string>
#include <vector>

#include "base/exception.h"
#include "base/http/http_test_env.h"
#include "io/cloud_metadata.h"
#include "support/cloud_test_servers.h"
#include "support/process.h"

namespace {

const char* const kAwsVariables[] = {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN",
                                     "AWS_DEFAULT_REGION", "AWS_PROFILE", "AWS_CONFIG_FILE",
                                     "AWS_SHARED_CREDENTIALS_FILE", "HOME", "QUILLMAR_AWS_METADATA_ADDR"};

// The AWS variables as a case gives them (the others unset) for its life.
class AwsEnvironment {
 public:
  explicit AwsEnvironment(const std::map<std::string, std::string>& values) {
    for (const char* name : kAwsVariables) {
      auto it = values.find(name);
      scoped_.emplace_back(std::make_unique<ScopedEnv>(name, it == values.end() ? nullptr : it->second.c_str()));
    }
  }

 private:
  std::vector<std::unique_ptr<ScopedEnv>> scoped_;
};

void set_mtime(const std::string& path, time_t when) {
  timeval times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimes(path.c_str(), times), 0);
}

std::string expires_in(int seconds) {
  time_t t = time(nullptr) + seconds;
  struct tm tm;
  gmtime_r(&t, &tm);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

const std::string kRoles = "/latest/meta-data/iam/security-credentials/";
const std::string kZone = "/latest/meta-data/placement/availability-zone";

TEST(AwsCredentials, SourcesAreTakenInOrderWithTheEnvironmentFirst) {
  const std::string long_token(3000, 'T');
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;  // under HOME
    std::map<std::string, std::string> env;    // HOME and the metadata address are added
    bool metadata_role;                        // the service hands out role keys
    std::string id, secret, token, region;     // expected, or
    std::string error;                         // the message thrown
    std::vector<std::string> asked;            // metadata paths requested
  };
  const std::string default_files_config = "[default]\nregion = eu-west-1\n";
  const std::string default_credentials =
      "# keys\n[default]\naws_access_key_id = FILEID\naws_secret_access_key=FILESECRET\naws_session_token: FILETOKEN\n"
      "region = ap-east-1\n";
  const Case cases[] = {
      {"default sections of both files",
       {{".aws/config", default_files_config}, {".aws/credentials", default_credentials}},
       {},
       false,
       "FILEID", "FILESECRET", "FILETOKEN", "eu-west-1", "", {}},
      {"a named profile",
       {{".aws/config", "[default]\nregion = eu-west-1\n[profile dev]\nregion = ap-south-1\n"},
        {".aws/credentials", default_credentials + "[dev]\naws_access_key_id: DEVID\naws_secret_access_key :DEVSECRET\n"}},
       {{"AWS_PROFILE", "dev"}},
       false,
       "DEVID", "DEVSECRET", "", "ap-south-1", "", {}},
      {"keys in the config file, region from the environment",
       {{".aws/config", "[default]\naws_access_key_id=CFGID\naws_secret_access_key=CFGSECRET\nregion=eu-west-1\n"}},
       {{"AWS_DEFAULT_REGION", "sa-east-1"}},
       false,
       "CFGID", "CFGSECRET", "", "sa-east-1", "", {kRoles}},
      {"environment keys win over the files and the service",
       {{".aws/credentials", default_credentials}},
       {{"AWS_ACCESS_KEY_ID", "ENVID"}, {"AWS_SECRET_ACCESS_KEY", "ENVSECRET"}, {"AWS_DEFAULT_REGION", "ca-central-1"}},
       true,
       "ENVID", "ENVSECRET", "", "ca-central-1", "", {}},
      {"environment keys without a credentials file ask no service for keys",
       {},
       {{"AWS_ACCESS_KEY_ID", "ENVID"}, {"AWS_SECRET_ACCESS_KEY", "ENVSECRET"}, {"AWS_SESSION_TOKEN", "ENVTOKEN"}},
       true,
       "ENVID", "ENVSECRET", "ENVTOKEN", "us-west-2", "", {kZone}},
      {"only the secret in the environment",
       {{".aws/credentials", default_credentials}},
       {{"AWS_SECRET_ACCESS_KEY", "ENVSECRET"}},
       true,
       "", "", "", "", "Both environment variables AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY has to be set", {}},
      {"no keys anywhere", {}, {}, false, "", "", "", "", "No aws credential configured", {kRoles}},
      {"a bad line in AWS_CONFIG_FILE",
       {{"cfg", "[default]\nregion = eu-west-1\noops\n"}},
       {{"AWS_CONFIG_FILE", "@/cfg"}},
       true,
       "", "", "", "", "Failed to load from AWS_CONFIG_FILE @/cfg", {}},
      {"a missing AWS_SHARED_CREDENTIALS_FILE",
       {},
       {{"AWS_SHARED_CREDENTIALS_FILE", "@/nothing"}},
       true,
       "", "", "", "", "Failed to load from AWS_SHARED_CREDENTIALS_FILE @/nothing", {}},
      {"a session token over 1 KiB",
       {{".aws/credentials", "[default]\naws_access_key_id=ID\naws_secret_access_key=S\naws_session_token=" +
                                 long_token + "\n"}},
       {{"AWS_DEFAULT_REGION", "us-east-2"}},
       true,
       "ID", "S", long_token, "us-east-2", "", {}},
      {"role keys and the zone from the service",
       {},
       {},
       true,
       "ROLEID", "ROLESECRET", "ROLETOKEN", "us-west-2", "", {kRoles, kRoles + "r1", kZone}},
      {"a closed metadata port",
       {},
       {{"QUILLMAR_AWS_METADATA_ADDR", "127.0.0.1:1"}},
       true,
       "", "", "", "", "No aws credential configured", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    ASSERT_EQ(run_shell("mkdir -p " + home.file(".aws")).status, 0);
    for (const auto& [name, text] : c.files) write_file(home.file(name), text);
    MetadataServer metadata;
    metadata.set(kZone, "us-west-2b");
    if (c.metadata_role) {
      metadata.set(kRoles, "r1");
      metadata.set(kRoles + "r1", R"({"Code":"Success","AccessKeyId":"ROLEID","SecretAccessKey":"ROLESECRET",)"
                                  R"("Token":"ROLETOKEN","Expiration":")" + expires_in(3600) + R"("})");
    }
    std::map<std::string, std::string> env = {{"HOME", home.path()},
                                              {"QUILLMAR_AWS_METADATA_ADDR", metadata.address()}};
    for (auto [name, value] : c.env) {
      if (value[0] == '@') value = home.path() + value.substr(1);
      env[name] = value;
    }
    AwsEnvironment scoped(env);
    std::string error = c.error;
    if (size_t at = error.find('@'); at != std::string::npos) error.replace(at, 1, home.path());
    try {
      AWSCredentials credentials(-1, nullptr);
      EXPECT_EQ(c.error, "");
      AWSKeys keys = credentials.keys();
      EXPECT_EQ(keys.id, c.id);
      EXPECT_EQ(keys.secret, c.secret);
      EXPECT_EQ(keys.token, c.token);
      EXPECT_EQ(credentials.region(), c.region);
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.what(), error);
    }
    EXPECT_EQ(metadata.paths(), c.asked);
  }
}

// Role keys whose Expiration lies an hour ahead are fetched once, not per
// signature; keys from a rewritten credentials file replace the old ones,
// but never keys given in the environment.
TEST(AwsCredentials, RefreshFetchesOnlyWhatIsDueAndKeepsEnvironmentKeys) {
  struct Case {
    const char* name;
    bool env_keys;
    const char* expiration;  // of role keys; null: keys from the credentials file
    std::string id_after;
    size_t role_fetches;
  };
  const Case cases[] = {
      {"role keys in the extended form", false, "later", "ROLEID", 1},
      {"role keys in the basic form", false, "basic", "ROLEID", 1},
      {"role keys expiring within five minutes", false, "soon", "ROLEID", 4},
      {"a rewritten credentials file", false, nullptr, "NEWID", 0},
      {"environment keys over a rewritten file", true, nullptr, "ENVID", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    MetadataServer metadata;
    metadata.set(kZone, "eu-west-1a");
    std::string expiration = expires_in(c.expiration && std::string(c.expiration) == "soon" ? 60 : 3600);
    if (c.expiration && std::string(c.expiration) == "basic") {
      expiration.erase(std::remove(expiration.begin(), expiration.end(), '-'), expiration.end());
      expiration.erase(std::remove(expiration.begin(), expiration.end(), ':'), expiration.end());
    }
    metadata.set(kRoles, "r1");
    metadata.set(kRoles + "r1", R"({"Code":"Success","AccessKeyId":"ROLEID","SecretAccessKey":"S","Token":"T",)"
                                R"("Expiration":")" + expiration + R"("})");
    const std::string file = home.file("credentials");
    if (!c.expiration) {
      write_file(file, "[default]\naws_access_key_id=OLDID\naws_secret_access_key=OLDSECRET\n");
      set_mtime(file, time(nullptr) - 7200);
    }
    std::map<std::string, std::string> env = {{"HOME", home.path()},
                                              {"QUILLMAR_AWS_METADATA_ADDR", metadata.address()}};
    if (!c.expiration) env["AWS_SHARED_CREDENTIALS_FILE"] = file;
    if (c.env_keys) env["AWS_ACCESS_KEY_ID"] = "ENVID", env["AWS_SECRET_ACCESS_KEY"] = "ENVSECRET";
    AwsEnvironment scoped(env);
    AWSCredentials credentials(-1, nullptr);
    if (!c.expiration) {
      write_file(file, "[default]\naws_access_key_id=NEWID\naws_secret_access_key=NEWSECRET\n");
      set_mtime(file, time(nullptr) - 3600);
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(credentials.refresh(), 1);
    EXPECT_EQ(credentials.keys().id, c.id_after);
    EXPECT_EQ(credentials.region(), "eu-west-1");
    size_t fetches = 0;
    for (const std::string& p : metadata.paths()) fetches += p == kRoles + "r1";
    EXPECT_EQ(fetches, c.role_fetches);
  }
}

TEST(AwsCredentials, ProfileReaderTakesSectionsKeysAndContinuations) {
  struct Case {
    const char* name;
    std::string text;
    int result;
    std::map<std::string, std::string> values;
  };
  const Case cases[] = {
      {"both separators, blanks or none",
       "[default]\na=1\nb = 2\nc: 3\nd :4\n",
       0,
       {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}},
      {"comments, an inline hash kept, a later key replaces",
       "; c\n[default]\n# c\na = x # y\na = z\nb = v#w\n",
       0,
       {{"a", "z"}, {"b", "v#w"}}},
      {"deeper indentation continues the value",
       "[default]\ns3 =\n  max = 1\n  addressing = path\nregion = r\n",
       0,
       {{"s3", "\nmax = 1\naddressing = path"}, {"region", "r"}}},
      {"other sections are skipped, even bad lines", "[other]\noops\na = 0\n[ default ]\na = 1\n", 0, {{"a", "1"}}},
      {"a bad line in the section", "[default]\na = 1\noops\nb = 2\n", -1, {{"a", "1"}}},
      {"a section name is matched exactly", "[Default]\na = 1\n", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.file("f"), c.text);
    std::map<std::string, std::string> values;
    EXPECT_EQ(load_aws_profile(dir.file("f"), "default", values, nullptr), c.result);
    EXPECT_EQ(values, c.values);
  }
  std::map<std::string, std::string> none;
  EXPECT_EQ(load_aws_profile("/nonexistent/credentials", "default", none, nullptr), -1);
}

TEST(CloudMetadata, ExpirationIsReadInBothForms) {
  struct Case {
    const char* text;
    int64_t expected;
  };
  const Case cases[] = {{"20211205T093000Z", 1638696600},
                        {"2021-12-05T09:30:00Z", 1638696600},
                        {"2021-12-05 09:30:00", -1},
                        {"20211205T093000", -1},
                        {"", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_utc_stamp(c.text), c.expected);
  }
}

}  // namespace
