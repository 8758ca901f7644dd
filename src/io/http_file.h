#pragma once
// Read-only handles over remote objects reached by HTTP: the size and
// modification time come from one HEAD when the handle opens, the bytes
// from one ranged GET per refill of a buffer of at least 1 MiB.
#include <cstdint>
#include <string>

#include "base/http/http_client.h"
#include "io/iohandle.h"

// The client every remote handle sends through, set up from the proxy
// environment on first use; it lives until the process ends.
HTTPClient& remote_http_client();

// Seconds since the epoch of an HTTP date in any of its three historical
// forms (the zone taken as UTC); -1 when none matches.
int64_t parse_http_date(const std::string& text);

class HTTPFile : public BufferIOHandle {
 public:
  static constexpr size_t kMinBuffer = 1u << 20;

  // Called only by open_iohandle, which deletes the handle when error() is
  // set afterwards.
  HTTPFile(const char* url, const char* mode);

  [[nodiscard]] IOHandle* dup() override;
  [[nodiscard]] IOHandle* open(const char* path, const char* mode) override;
  [[nodiscard]] int close() override;
  [[nodiscard]] int setBufferSize(size_t n) override;
  [[nodiscard]] int64_t seek(int64_t offset, int whence) override;
  [[nodiscard]] int flush() override;
  int64_t size() override { return size_; }
  int64_t mtime() override { return mtime_; }
  [[nodiscard]] int fill() override;
  // After a failed request: what went wrong (the caller names the file).
  const char* errorString() const override;

 protected:
  // A handle with nothing set up yet, for subclasses and duplicates.
  HTTPFile();
  // Copies what a duplicate shares with its source (fresh buffer, reading
  // from 0, marked as a duplicate); the subclass points auth_ at its signer.
  void copyFrom(const HTTPFile& source);
  // False (EROFS set) for a writing mode.
  bool checkMode(const char* mode);
  // The HEAD request; sets the error code on failure.
  void stat();
  // Sets up the template for scheme://bucket/key (the bucket as the host,
  // for the signer to complete; the key percent-encoded) and sends the
  // HEAD. ENOENT for a name of another form: no key, a port, a user or a
  // query.
  void openObject(const char* url, const char* mode, const char* scheme);

  HTTPClient* client_;
  HTTPAuth* auth_;
  HTTPRequest request_;
  std::string name_;  // the name it was opened by, secrets redacted, for messages
  int64_t size_ = -1;
  int64_t mtime_ = -1;

 private:
  // Empty when response holds the bytes [start, start + at most want);
  // otherwise what is wrong with it.
  std::string rangeFault(const HTTPResponse& response, int64_t start, size_t want) const;
  // Why a request failed, from its last response: our own failure or the
  // status with its reason phrase.
  static std::string failureReason(const HTTPResponse& response);
  // Keeps the reason for errorString and prints it, once per failure, on
  // one line with the object's name: a failed open leaves the caller only
  // the errno-style code.
  void fail(const std::string& reason, int code);

  std::string failure_;
};
