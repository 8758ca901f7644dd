// Ferrovan's model stage: the copier follows the caller's output into a
// socket, the worker streams the socket through the genotype model.
#include "algo/ferrovan/model_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "algo/vmodel/model_streamer.h"
#include "base/coop/thread_coop.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "io/bgzf/bgzf_handle.h"
#include "vcf/vcf_writer.h"

namespace {

constexpr size_t kChunk = 65536;
constexpr int kPollMs = 10;

// Windows in flight per pool thread: the caller's output comes in bursts
// (one shard piece at a time), which the ring absorbs.
constexpr int kSlotsPerThread = 16;

bool endsWithGz(const std::string& s) { return s.size() >= 3 && s.compare(s.size() - 3, 3, ".gz") == 0; }

}  // namespace

Ferrovan::ModelApply::ModelApply(const std::string& outputPath, const std::string& applyPath,
                                 const std::string& modelPath, const std::string& algoName)
    : outputPath_(outputPath), applyPath_(applyPath), modelPath_(modelPath), algoName_(algoName) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    throw RuntimeError(ERRFMT("%s: Failed to create socket pair: %s", algoName_.c_str(), std::strerror(errno)));
  copierEnd_ = fds[0];
  streamerEnd_ = fds[1];
  stopEnd_ = ::fcntl(streamerEnd_, F_DUPFD_CLOEXEC, 0);
  if (stopEnd_ < 0) {
    const int e = errno;
    closeFd(copierEnd_);
    closeFd(streamerEnd_);
    throw RuntimeError(ERRFMT("%s: Failed to create socket pair: %s", algoName_.c_str(), std::strerror(e)));
  }
}

Ferrovan::ModelApply::~ModelApply() {
  if (worker_.joinable()) {
    abort(nullptr, false);
    worker_.join();
  }
  closeFd(copierEnd_);
  closeFd(streamerEnd_);
  closeFd(stopEnd_);
}

void Ferrovan::ModelApply::closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void Ferrovan::ModelApply::start(thread_coop* pool) {
  worker_ = std::thread([this, pool] { workerBody(pool); });
}

void Ferrovan::ModelApply::push(VCFWriter& writer) {
  IOHandle* handle = writer.handle();
  if (!handle) return;
  // A compressed output keeps its open block: only whole blocks go out.
  auto* bgzf = dynamic_cast<BGZFHandle*>(handle);
  if ((bgzf ? bgzf->pushBlocks() : handle->flush()) < 0)
    throw RuntimeError(ERRFMT("%s: Failed to write to file %s, %s\n", algoName_.c_str(), writer.path().c_str(),
                              handle->errorString()));
}

void Ferrovan::ModelApply::stop() {
  if (!worker_.joinable()) return;
  const char stopByte = 1;
  // A side that has failed already shut the socket down: the byte is then
  // not needed and its failure says nothing new.
  while (::send(stopEnd_, &stopByte, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
  worker_.join();
  closeFd(stopEnd_);
  closeFd(copierEnd_);
  // The copier's failure comes first: the streamer's is then its consequence.
  if (copierError_) std::rethrow_exception(copierError_);
  if (workerError_) std::rethrow_exception(workerError_);
}

void Ferrovan::ModelApply::abort(std::exception_ptr error, bool fromWorker) {
  std::lock_guard<std::mutex> lock(errorLock_);
  aborted_ = true;
  if (error) {
    if (fromWorker) {
      if (!workerError_) workerError_ = error;
    } else if (!copierError_) {
      copierError_ = error;
    }
  }
  // Shutting the streamer's end down (not closing it) ends both directions
  // for everyone: the copier's writes fail instead of blocking on a full
  // socket, and the streamer reads the end of its input.
  if (stopEnd_ >= 0) ::shutdown(stopEnd_, SHUT_RDWR);
}

void Ferrovan::ModelApply::workerBody(thread_coop* pool) {
  std::thread copier;
  try {
    copier = std::thread([this] { copierBody(); });
    std::string input = "&" + std::to_string(streamerEnd_);
    if (endsWithGz(outputPath_)) input += ".gz";
    streamerEnd_ = -1;  // the streamer's input handle owns it from here
    DNAModelApply::Streamer streamer(input, applyPath_, modelPath_, algoName_, "");
    streamer.run(pool, kSlotsPerThread * std::max(1, pool->thread_count()));
    streamer.close();
  } catch (...) {
    abort(std::current_exception(), true);
  }
  if (copier.joinable()) copier.join();
}

void Ferrovan::ModelApply::copierBody() {
  try {
    copyFile();
  } catch (...) {
    abort(std::current_exception(), false);
  }
  closeFd(copierEnd_);
}

void Ferrovan::ModelApply::copyFile() {
  const int file = ::open(outputPath_.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0)
    throw RuntimeError(ERRFMT("%s: Failed to open vcf file %s: %s", algoName_.c_str(), outputPath_.c_str(),
                              std::strerror(errno)));
  struct FileCloser {
    int fd;
    ~FileCloser() { ::close(fd); }
  } closer{file};
  std::vector<char> buf(kChunk);
  bool stopSeen = false;
  for (;;) {
    const ssize_t n = ::read(file, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw RuntimeError(ERRFMT("%s: Failed to poll socket: %s", algoName_.c_str(), std::strerror(errno)));
    }
    if (n > 0) {
      for (ssize_t sent = 0; sent < n;) {
        const ssize_t w = ::send(copierEnd_, buf.data() + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        // The reading side has gone: the streamer failed, and its failure
        // is the one to report.
        if (w < 0) return;
        sent += w;
      }
      continue;
    }
    if (stopSeen) return;
    pollfd p{copierEnd_, POLLIN, 0};
    const int r = ::poll(&p, 1, kPollMs);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw RuntimeError(ERRFMT("%s: Failed to poll socket: %s", algoName_.c_str(), std::strerror(errno)));
    }
    if (r == 0) continue;
    char byte;
    const ssize_t got = ::recv(copierEnd_, &byte, 1, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw RuntimeError(ERRFMT("%s: Failed to poll socket: %s", algoName_.c_str(), std::strerror(errno)));
    }
    if (got == 0) return;  // shut down: the run is failing or ending early
    stopSeen = true;
  }
}
