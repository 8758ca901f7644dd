#pragma once
// The keys and region S3 requests are signed with, found once per process
// in the shared config and credentials files, the instance-metadata service
// (role keys, availability zone) and the environment, and kept current:
// a rewritten credentials file is read again and role keys are fetched
// again shortly before they expire.
#include <atomic>
#include <ctime>
#include <map>
#include <mutex>
#include <string>

#include "io/aws_sign.h"

class AWSCredentials {
 public:
  enum Flags { kMetadata = 1, kFiles = 2, kEnvironment = 4 };

  // The process-wide record, built on first use with every source; a
  // failed build throws and is tried again by the next call.
  static AWSCredentials* instance();

  // Throws RuntimeError when no keys can be found or a named file is bad.
  AWSCredentials(int flags, const char* profile);
  AWSCredentials(const AWSCredentials&) = delete;
  AWSCredentials& operator=(const AWSCredentials&) = delete;

  // Brings the keys up to date when their source changed or they near
  // their expiry; 0 when the source could not be checked (the keys stay).
  int refresh();

  // One consistent copy of the keys, also while another thread refreshes.
  AWSKeys keys() const;
  const std::string& region() const { return region_; }
  // What refresh looks at: a credentials file, "." for the metadata
  // service, empty for nothing.
  const std::string& source() const { return source_; }

 private:
  void setKeys(const std::map<std::string, std::string>& values, const char* id, const char* secret,
               const char* token);

  mutable std::mutex keys_mutex_;
  AWSKeys keys_;
  std::string region_, config_path_, config_section_, source_, profile_name_;
  // Modification time of the credentials file when last read, or the
  // expiry of role keys; refresh alone moves it, under refresh_mutex_.
  time_t stamp_ = 0;
  std::mutex refresh_mutex_;
  int flags_;
};

// Reads the section of an INI-style file into out (later keys replace
// earlier ones; a deeper-indented line continues the last value). With a
// stamp, the file is read only when its modification time is newer than
// the stamp and the stamp is more than 300 s old. 1: not read, 0: read,
// -1: cannot be read or a bad line in the section.
int load_aws_profile(const std::string& path, const std::string& section, std::map<std::string, std::string>& out,
                     time_t* stamp);

// Role keys from the instance-metadata service (QUILLMAR_AWS_METADATA_ADDR,
// default 169.254.169.254). 1: the keys behind expiry stay valid for 300 s
// more, 0: fetched (expiry moved to their Expiration), -1: failed.
int fetch_iam_role_credentials(std::map<std::string, std::string>& out, time_t* expiry);
