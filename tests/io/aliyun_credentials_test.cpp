// Aliyun credentials from the profile file and a loopback instance-metadata
// service; every case runs with its own HOME.
#include "io/aliyun_credentials.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <ctime>
#include <string>
#include <vector>

#include "base/exception.h"
#include "base/http/http_test_env.h"
#include "support/cloud_test_servers.h"
#include "support/process.h"

namespace {

const std::string kRoles = "/latest/meta-data/ram/security-credentials/";
const std::string kRegion = "/latest/meta-data/region-id";

std::string role_document(const std::string& id, const std::string& expiration) {
  return R"({"Code":"Success","AccessKeyId":")" + id + R"(","AccessKeySecret":"RS","SecurityToken":"RT",)" +
         R"("Expiration":")" + expiration + R"("})";
}

std::string expires_in(int seconds, const char* format) {
  time_t t = time(nullptr) + seconds;
  struct tm tm;
  gmtime_r(&t, &tm);
  char text[32];
  strftime(text, sizeof text, format, &tm);
  return text;
}

// HOME, ALI_PROFILE and the metadata address as a case gives them.
struct AliyunEnvironment {
  ScopedEnv home, profile, metadata;
  AliyunEnvironment(const std::string& h, const char* p, const std::string& m)
      : home("HOME", h.c_str()), profile("ALI_PROFILE", p), metadata("QUILLMAR_ALIYUN_METADATA_ADDR", m.c_str()) {}
};

void write_profiles(const TempDir& home, const std::string& json) {
  ASSERT_EQ(run_shell("mkdir -p " + home.file(".aliyun")).status, 0);
  write_file(home.file(".aliyun/config.json"), json);
}

TEST(AliyunCredentials, ProfilesAndTheMetadataServiceGiveKeysModeAndRegion) {
  const std::string ak = R"({"name":"p1","mode":"AK","access_key_id":"AKID","access_key_secret":"AKS","port":5})";
  const std::string sts =
      R"({"name":"p2","mode":"StsToken","access_key_id":"STSID","access_key_secret":"STSS","sts_token":"STST"})";
  struct Case {
    const char* name;
    std::string json;  // empty: no profile file
    const char* ali_profile;
    bool metadata_role;  // the service answers (role keys, region)
    std::string id, token, region, error;
    std::vector<std::string> asked;
  };
  const Case cases[] = {
      {"AK named by current, with a region",
       R"({"current":"p1","profiles":[{"name":"p1","mode":"AK","access_key_id":"AKID","access_key_secret":"AKS",)"
       R"("region_id":"cn-shanghai"},{"name":"p1","mode":"AK","access_key_id":"LATER","access_key_secret":"X"}]})",
       nullptr, true, "AKID", "", "cn-shanghai", "", {}},
      {"StsToken named by ALI_PROFILE, region from the service", R"({"current":"p1","profiles":[)" + ak + "," + sts + "]}",
       "p2", true, "STSID", "STST", "cn-beijing", "", {kRegion}},
      {"profiles given as an object", R"({"current":"p1","profiles":{"b":null,"a":)" + ak + "}}", nullptr, false,
       "AKID", "", "cn-hangzhou", "", {kRegion}},
      {"EcsRamRole with its role and region",
       R"({"current":"r","profiles":[{"name":"r","mode":"EcsRamRole","ram_role_name":"role1","region_id":"cn-beijing"}]})",
       nullptr, true, "ROLEID", "RT", "cn-beijing-internal", "", {kRoles + "role1"}},
      {"no profile file: the instance's role", "", nullptr, true, "ROLEID", "RT", "cn-beijing-internal", "",
       {kRoles, kRoles + "role1", kRegion}},
      {"ALI_PROFILE naming a missing profile", R"({"current":"p1","profiles":[)" + ak + "]}", "nope", true, "ROLEID",
       "RT", "cn-beijing-internal", "", {kRoles, kRoles + "role1", kRegion}},
      {"a profile without a mode", R"({"current":"p","profiles":[{"name":"p","access_key_id":"A"}]})", nullptr, true,
       "", "", "", "Unsupported auth mode ", {}},
      {"an unknown mode", R"({"current":"p","profiles":[{"name":"p","mode":"RsaKeyPair"}]})", nullptr, true, "", "",
       "", "Unsupported auth mode RsaKeyPair", {}},
      {"no profile and no metadata", "", nullptr, false, "", "", "", "No aliyun credential configured", {kRoles}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    if (!c.json.empty()) write_profiles(home, c.json);
    MetadataServer metadata;
    if (c.metadata_role) {
      metadata.set(kRegion, "cn-beijing");
      metadata.set(kRoles, "role1");
      metadata.set(kRoles + "role1", role_document("ROLEID", expires_in(3600, "%Y-%m-%dT%H:%M:%SZ")));
    }
    AliyunEnvironment env(home.path(), c.ali_profile, metadata.address());
    try {
      AliyunCredentials credentials(-1, nullptr);
      EXPECT_EQ(c.error, "");
      EXPECT_EQ(credentials.keys().id, c.id);
      EXPECT_EQ(credentials.keys().token, c.token);
      EXPECT_EQ(credentials.region(), c.region);
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.what(), c.error);
    }
    EXPECT_EQ(metadata.paths(), c.asked);
  }
}

TEST(AliyunCredentials, RefreshRenewsWhatIsDueAndKeepsKeysWhenItCannot) {
  struct Case {
    const char* name;
    std::string expiration;  // role keys; empty: an AK profile that gets rewritten
    std::string rewritten;   // the profile's new text
    int result;
    std::string id_after;
    size_t role_fetches;
  };
  const std::string ak = R"({"current":"p","profiles":[{"name":"p","mode":"AK","access_key_id":"%s",)"
                         R"("access_key_secret":"S"}]})";
  auto profile = [&](const char* id) { return ak.substr(0, ak.find("%s")) + id + ak.substr(ak.find("%s") + 2); };
  const Case cases[] = {
      {"role keys in the extended form", expires_in(3600, "%Y-%m-%dT%H:%M:%SZ"), "", 1, "ROLEID", 1},
      {"role keys in the basic form", expires_in(3600, "%Y%m%dT%H%M%SZ"), "", 1, "ROLEID", 1},
      {"role keys about to expire", expires_in(100, "%Y-%m-%dT%H:%M:%SZ"), "", 1, "ROLEID", 4},
      {"a rewritten AK profile", "", profile("NEWID"), 1, "NEWID", 0},
      {"a profile turned to EcsRamRole", "",
       R"({"current":"p","profiles":[{"name":"p","mode":"EcsRamRole"}]})", 0, "OLDID", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    MetadataServer metadata;
    metadata.set(kRegion, "cn-beijing");
    metadata.set(kRoles, "role1");
    metadata.set(kRoles + "role1", role_document("ROLEID", c.expiration));
    const std::string file = home.file(".aliyun/config.json");
    if (c.expiration.empty()) {
      write_profiles(home, profile("OLDID"));
      timeval old[2] = {{time(nullptr) - 7200, 0}, {time(nullptr) - 7200, 0}};
      ASSERT_EQ(utimes(file.c_str(), old), 0);
    }
    AliyunEnvironment env(home.path(), nullptr, metadata.address());
    AliyunCredentials credentials(-1, nullptr);
    int result = credentials.refresh();  // an AK profile is read again at once
    EXPECT_EQ(credentials.keys().id, c.expiration.empty() ? "OLDID" : "ROLEID");
    if (c.expiration.empty()) {
      write_file(file, c.rewritten);
      timeval newer[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
      ASSERT_EQ(utimes(file.c_str(), newer), 0);
    }
    result = credentials.refresh();
    EXPECT_EQ(result, c.result);
    (void)credentials.refresh();
    EXPECT_EQ(credentials.keys().id, c.id_after);
    size_t fetches = 0;
    for (const std::string& p : metadata.paths()) fetches += p == kRoles + "role1";
    EXPECT_EQ(fetches, c.role_fetches);
  }
}

}  // namespace
