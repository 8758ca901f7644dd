#pragma once
// The keys and region OSS requests are signed with: one profile of the
// user's Aliyun profile file (HOME/.aliyun/config.json; the profile named
// by ALI_PROFILE or the file's "current"), or the RAM role of the instance
// through the instance-metadata service. Kept current while the process
// runs: a rewritten profile file is read again, role keys are fetched
// again shortly before they expire.
#include <ctime>
#include <map>
#include <mutex>
#include <string>

#include "io/oss_sign.h"

class AliyunCredentials {
 public:
  enum Flags { kMetadata = 1, kProfile = 2, kEnvironment = 4 };

  // The process-wide record, built on first use with every source; a
  // failed build throws and is tried again by the next call.
  static AliyunCredentials* instance();

  // Throws RuntimeError for an unknown mode or when no keys are found.
  AliyunCredentials(int flags, const char* profile);
  AliyunCredentials(const AliyunCredentials&) = delete;
  AliyunCredentials& operator=(const AliyunCredentials&) = delete;

  // 1 when nothing was due or the keys were renewed; 0 when renewing
  // failed or the profile no longer holds keys (the old keys stay).
  int refresh();

  AliyunAccessKeys keys() const;
  // With "-internal" after the region name for role keys, which only
  // work inside the cloud.
  const std::string& region() const { return region_; }
  const std::string& mode() const { return mode_; }

 private:
  void setKeys(AliyunAccessKeys keys);

  mutable std::mutex keys_mutex_;
  AliyunAccessKeys keys_;
  std::string region_, source_, profile_name_, role_name_, mode_;
  time_t stamp_ = 0;  // role keys' expiry, or the profile file's mtime when last read
  std::mutex refresh_mutex_;
  int flags_;
};

// The profile's string members into out. 1: not read (unchanged, or
// checked within 300 s), 0: found, -1: unreadable, not JSON, wrong shape or
// no such profile. An empty name means the file's "current".
int load_aliyun_profile(const std::string& path, const std::string& name, std::map<std::string, std::string>& out,
                        time_t* stamp);

// Role keys from the instance-metadata service (QUILLMAR_ALIYUN_METADATA_ADDR,
// default 100.100.100.200); an empty role name is asked for first. 1: the
// keys behind expiry stay valid for 300 s more, 0: fetched, -1: failed.
int fetch_ecs_ram_role_credentials(AliyunAccessKeys& out, const std::string& role, time_t* expiry);
