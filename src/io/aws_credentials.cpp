#include "io/aws_credentials.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/errfmt.h"
#include "base/exception.h"
#include "io/cloud_metadata.h"

namespace {

std::mutex instance_mutex;
std::atomic<AWSCredentials*> published{nullptr};

const char* env(int flags, const char* name) {
  return (flags & AWSCredentials::kEnvironment) ? std::getenv(name) : nullptr;
}

size_t leading_blanks(const std::string& line) {
  size_t n = 0;
  while (n < line.size() && std::isspace(static_cast<unsigned char>(line[n]))) ++n;
  return n;
}

std::string strip(const std::string& s) {
  size_t b = leading_blanks(s), e = s.size();
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::string aws_metadata_address() { return metadata_address("QUILLMAR_AWS_METADATA_ADDR", "169.254.169.254"); }

// "us-west-2a" names a zone of "us-west-2".
std::string region_of_zone(std::string zone) {
  while (!zone.empty() && !std::isdigit(static_cast<unsigned char>(zone.back()))) zone.pop_back();
  return zone;
}

}  // namespace

int load_aws_profile(const std::string& path, const std::string& section, std::map<std::string, std::string>& out,
                     time_t* stamp) {
  if (int due = file_changed_since(path, stamp)) return due;
  std::ifstream in(path);
  if (!in) return -1;
  // Whole lines: session tokens run well past any fixed line buffer.
  std::string raw, current_key;
  size_t current_indent = 0;
  bool inside = false;
  while (std::getline(in, raw)) {
    std::string line = strip(raw);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[' && line.back() == ']') {
      inside = strip(line.substr(1, line.size() - 2)) == section;
      current_key.clear();
      continue;
    }
    if (!inside) continue;
    size_t indent = leading_blanks(raw);
    if (!current_key.empty() && indent > current_indent) {
      out[current_key] += "\n" + line;
      continue;
    }
    size_t sep = line.find_first_of(":=");
    if (sep == std::string::npos) return -1;
    current_key = strip(line.substr(0, sep));
    out[current_key] = strip(line.substr(sep + 1));
    current_indent = indent;
  }
  return 0;
}

int fetch_iam_role_credentials(std::map<std::string, std::string>& out, time_t* expiry) {
  if (keys_still_valid(*expiry)) return 1;
  const std::string address = aws_metadata_address();
  const std::string base = "/latest/meta-data/iam/security-credentials/";
  std::string role, document;
  if (!metadata_get(address, base, role) || !metadata_get(address, base + role, document)) return -1;
  try {
    nlohmann::json value = nlohmann::json::parse(document);
    for (auto it = value.begin(); it != value.end(); ++it)
      if (it.value().is_string()) out[it.key()] = it.value().get<std::string>();
  } catch (const std::exception&) {
    return -1;
  }
  if (map_value(out, "Code") != "Success") return -1;
  int64_t until = parse_utc_stamp(map_value(out, "Expiration"));
  if (until >= 0) *expiry = static_cast<time_t>(until);
  return 0;
}

AWSCredentials* AWSCredentials::instance() {
  return publish_once(published, instance_mutex, [] { return new AWSCredentials(-1, nullptr); });
}

void AWSCredentials::setKeys(const std::map<std::string, std::string>& values, const char* id, const char* secret,
                             const char* token) {
  AWSKeys fresh{map_value(values, id), map_value(values, secret), map_value(values, token)};
  std::lock_guard<std::mutex> lock(keys_mutex_);
  keys_ = std::move(fresh);
}

AWSKeys AWSCredentials::keys() const {
  std::lock_guard<std::mutex> lock(keys_mutex_);
  return keys_;
}

AWSCredentials::AWSCredentials(int flags, const char* profile) : flags_(flags) {
  if (!profile) profile = env(flags, "AWS_PROFILE");
  profile_name_ = profile ? profile : "default";
  config_section_ = profile ? "profile " + std::string(profile) : "default";

  // Keys in the environment win over every other source; asking the
  // metadata service for keys that would be dropped only costs time.
  const char* env_id = env(flags, "AWS_ACCESS_KEY_ID");
  const char* env_secret = env(flags, "AWS_SECRET_ACCESS_KEY");
  if ((env_id || env_secret) && !(env_id && env_secret))
    throw RuntimeError(QM_FMT("Both environment variables AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY has to be set"));
  const bool env_keys = env_id && env_secret;

  const std::string home = user_home(flags & kEnvironment);
  if (flags & kFiles) {
    std::map<std::string, std::string> config;
    if (const char* named = env(flags, "AWS_CONFIG_FILE")) {
      config_path_ = named;
      if (load_aws_profile(config_path_, config_section_, config, nullptr) != 0)
        throw RuntimeError(std::string(QM_FMT("Failed to load from AWS_CONFIG_FILE ")) + config_path_);
    } else if (!home.empty()) {
      config_path_ = home + "/.aws/config";
      if (load_aws_profile(config_path_, config_section_, config, nullptr) != 0) config_path_.clear();
    }
    if (!config.empty()) {
      setKeys(config, "aws_access_key_id", "aws_secret_access_key", "aws_session_token");
      region_ = map_value(config, "region");
    }

    std::map<std::string, std::string> credentials;
    if (const char* named = env(flags, "AWS_SHARED_CREDENTIALS_FILE")) {
      source_ = named;
      if (load_aws_profile(source_, profile_name_, credentials, &stamp_) != 0)
        throw RuntimeError(std::string(QM_FMT("Failed to load from AWS_SHARED_CREDENTIALS_FILE ")) + source_);
    } else if (!home.empty()) {
      source_ = home + "/.aws/credentials";
      if (load_aws_profile(source_, profile_name_, credentials, &stamp_) != 0) source_.clear();
    }
    if (!credentials.empty()) setKeys(credentials, "aws_access_key_id", "aws_secret_access_key", "aws_session_token");
  }

  if ((flags & kMetadata) && source_.empty() && !env_keys) {
    source_ = ".";
    std::map<std::string, std::string> role;
    if (fetch_iam_role_credentials(role, &stamp_) != 0) source_.clear();
    if (!role.empty()) setKeys(role, "AccessKeyId", "SecretAccessKey", "Token");
  }

  if (env_keys) {
    const char* token = env(flags, "AWS_SESSION_TOKEN");
    std::lock_guard<std::mutex> lock(keys_mutex_);
    keys_ = AWSKeys{env_id, env_secret, token ? token : ""};
    // Nothing may replace them later.
    source_.clear();
  }
  if (keys_.id.empty() || keys_.secret.empty()) throw RuntimeError(QM_FMT("No aws credential configured"));

  if (const char* region = env(flags, "AWS_DEFAULT_REGION")) region_ = region;
  std::string zone;
  if (region_.empty() && (flags & kMetadata) &&
      metadata_get(aws_metadata_address(), "/latest/meta-data/placement/availability-zone", zone))
    region_ = region_of_zone(zone);
  if (region_.empty()) region_ = "us-east-1";
}

int AWSCredentials::refresh() {
  if (source_.empty()) return 1;
  std::lock_guard<std::mutex> lock(refresh_mutex_);
  std::map<std::string, std::string> values;
  if (source_ == ".") {
    int r = fetch_iam_role_credentials(values, &stamp_);
    if (r != 0) return r < 0 ? 0 : 1;
    setKeys(values, "AccessKeyId", "SecretAccessKey", "Token");
    return 1;
  }
  int r = load_aws_profile(source_, profile_name_, values, &stamp_);
  if (r != 0) return r < 0 ? 0 : 1;
  setKeys(values, "aws_access_key_id", "aws_secret_access_key", "aws_session_token");
  return 1;
}
