#include "io/aliyun_credentials.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/errfmt.h"
#include "base/exception.h"
#include "io/cloud_metadata.h"

namespace {

const char kInternal[] = "-internal";
const char kRoles[] = "/latest/meta-data/ram/security-credentials/";

std::mutex instance_mutex;
std::atomic<AliyunCredentials*> published{nullptr};

std::string aliyun_metadata_address() {
  return metadata_address("QUILLMAR_ALIYUN_METADATA_ADDR", "100.100.100.200");
}

bool holds_keys(const std::string& mode) { return mode == "AK" || mode == "StsToken"; }

AliyunAccessKeys profile_keys(const std::map<std::string, std::string>& values) {
  return {map_value(values, "access_key_id"), map_value(values, "access_key_secret"), map_value(values, "sts_token")};
}

}  // namespace

int load_aliyun_profile(const std::string& path, const std::string& name, std::map<std::string, std::string>& out,
                        time_t* stamp) {
  if (int due = file_changed_since(path, stamp)) return due;
  std::ifstream in(path);
  if (!in) return -1;
  try {
    std::stringstream text;
    text << in.rdbuf();
    nlohmann::json top = nlohmann::json::parse(text.str());
    nlohmann::json wanted = name.empty() ? top.at("current") : nlohmann::json(name);
    if (!wanted.is_string()) return -1;
    if (!top.contains("profiles")) return -1;
    for (const nlohmann::json& profile : top.at("profiles")) {
      if (profile.is_null()) continue;
      if (!profile.is_object()) return -1;
      if (!profile.contains("name") || profile.at("name") != wanted) continue;
      for (auto it = profile.begin(); it != profile.end(); ++it)
        if (it.value().is_string()) out[it.key()] = it.value().get<std::string>();
      return 0;
    }
  } catch (const std::exception&) {
    return -1;
  }
  return -1;
}

int fetch_ecs_ram_role_credentials(AliyunAccessKeys& out, const std::string& role, time_t* expiry) {
  if (keys_still_valid(*expiry)) return 1;
  const std::string address = aliyun_metadata_address();
  std::string name = role, document;
  if (name.empty() && !metadata_get(address, kRoles, name)) return -1;
  if (!metadata_get(address, kRoles + name, document)) return -1;
  try {
    nlohmann::json value = nlohmann::json::parse(document);
    if (!value.contains("Code") || value.at("Code") != "Success") return -1;
    if (value.contains("Expiration")) {
      int64_t until = parse_utc_stamp(value.at("Expiration").get<std::string>());
      if (until >= 0) *expiry = static_cast<time_t>(until);
    }
    out.id = value.at("AccessKeyId").get<std::string>();
    out.secret = value.at("AccessKeySecret").get<std::string>();
    out.token = value.at("SecurityToken").get<std::string>();
  } catch (const std::exception&) {
    return -1;
  }
  return 0;
}

AliyunCredentials* AliyunCredentials::instance() {
  return publish_once(published, instance_mutex, [] { return new AliyunCredentials(-1, nullptr); });
}

AliyunCredentials::AliyunCredentials(int flags, const char* profile) : flags_(flags) {
  const char* named = profile ? profile : (flags & kEnvironment) ? std::getenv("ALI_PROFILE") : nullptr;
  profile_name_ = named ? named : "";
  const std::string home = user_home(flags & kEnvironment);
  std::map<std::string, std::string> values;
  if ((flags & kProfile) && !home.empty()) {
    source_ = home + "/.aliyun/config.json";
    if (load_aliyun_profile(source_, profile_name_, values, nullptr) != 0) source_.clear();
  }
  mode_ = values.empty() ? "EcsRamRole" : map_value(values, "mode");
  if (holds_keys(mode_)) {
    keys_ = profile_keys(values);
    region_ = map_value(values, "region_id");
  } else if (mode_ == "EcsRamRole") {
    role_name_ = map_value(values, "ram_role_name");
    region_ = map_value(values, "region_id");
    source_ = ".";
    if (!(flags & kMetadata) || fetch_ecs_ram_role_credentials(keys_, role_name_, &stamp_) != 0) source_.clear();
  } else {
    throw RuntimeError(std::string(QM_FMT("Unsupported auth mode ")) + mode_);
  }
  if (keys_.id.empty() || keys_.secret.empty()) throw RuntimeError(QM_FMT("No aliyun credential configured"));
  if (region_.empty() && (flags & kMetadata)) {
    std::string answer;
    if (metadata_get(aliyun_metadata_address(), "/latest/meta-data/region-id", answer)) region_ = answer;
  }
  if (region_.empty()) region_ = "cn-hangzhou";
  if (mode_ == "EcsRamRole") region_ += kInternal;
}

void AliyunCredentials::setKeys(AliyunAccessKeys keys) {
  std::lock_guard<std::mutex> lock(keys_mutex_);
  keys_ = std::move(keys);
}

AliyunAccessKeys AliyunCredentials::keys() const {
  std::lock_guard<std::mutex> lock(keys_mutex_);
  return keys_;
}

int AliyunCredentials::refresh() {
  if (source_.empty()) return 1;
  std::lock_guard<std::mutex> lock(refresh_mutex_);
  if (source_ == ".") {
    AliyunAccessKeys fresh;
    int r = fetch_ecs_ram_role_credentials(fresh, role_name_, &stamp_);
    if (r != 0) return r < 0 ? 0 : 1;
    setKeys(std::move(fresh));
    return 1;
  }
  std::map<std::string, std::string> values;
  int r = load_aliyun_profile(source_, profile_name_, values, &stamp_);
  if (r != 0) return r < 0 ? 0 : 1;
  if (!holds_keys(map_value(values, "mode"))) return 0;
  setKeys(profile_keys(values));
  return 1;
}
