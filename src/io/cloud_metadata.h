#pragma once
// What the credential sources of both object stores share: requests to a
// cloud instance-metadata service, which hands out role keys and the
// instance's placement, the user's home directory, the change test of
// their files and the publication of the process-wide record.
//
// The metadata service sits on the instance itself: a request always goes
// direct (never through a proxy), closes its connection and is bounded, so
// that a machine outside the cloud, where nothing answers, loses little
// time.
#include <atomic>
#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <string>

constexpr int kMetadataTimeoutMs = 2000;

// host[:port] from the environment variable, else the fallback; read at
// each call, since metadata requests are rare.
std::string metadata_address(const char* variable, const char* fallback);

// One GET of path from the service at address (host[:port]); true with the
// body when the answer came within the bound with status 200.
bool metadata_get(const std::string& address, const std::string& path, std::string& body);

// Seconds since the epoch of a UTC time written "20211205T093000Z" or
// "2021-12-05T09:30:00Z" (services answer in either); -1 for anything else.
int64_t parse_utc_stamp(const std::string& text);

// Keys are renewed when fewer than this many seconds of validity remain,
// and a file is looked at again at most this often.
constexpr time_t kRecheckSeconds = 300;
// True while keys expiring at expiry need no renewal.
inline bool keys_still_valid(time_t expiry) { return time(nullptr) + kRecheckSeconds - 1 < expiry; }

// The value under key, or empty.
std::string map_value(const std::map<std::string, std::string>& values, const char* key);

// HOME when from_environment and it is set, else the effective user's
// home directory; empty when neither is known.
std::string user_home(bool from_environment);

// Whether a file read at *stamp (its modification time then) must be read
// again: 1 no (checked within the last 300 s, or unchanged), 0 yes (the
// stamp moves to the new time; always without a stamp), -1 it cannot be
// examined.
int file_changed_since(const std::string& path, time_t* stamp);

// The record published in slot, built by make outside any lock on first
// use; a build that throws publishes nothing, and of two threads building
// at once one record is kept.
template <typename T, typename Make>
T* publish_once(std::atomic<T*>& slot, std::mutex& mutex, Make make) {
  if (T* p = slot.load(std::memory_order_acquire)) return p;
  T* fresh = make();
  std::lock_guard<std::mutex> lock(mutex);
  if (T* p = slot.load(std::memory_order_acquire)) {
    delete fresh;
    return p;
  }
  slot.store(fresh, std::memory_order_release);
  return fresh;
}
