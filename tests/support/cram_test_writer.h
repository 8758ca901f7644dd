#pragma once
// A test-only CRAM writer: reads a BAM with our reader and encodes its
// records into CRAM through the codec's descriptor, with codec options
// given as "name=value" pairs. With threads > 0 every completed container
// is encoded on a pool of that many threads while this thread fills the
// next one, and containers are written strictly in order; with 0 they are
// encoded here. Either way each container starts with fresh method
// statistics, so both give the same bytes.
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "genome/fasta.h"
#include "sam/bam_handle.h"
#include "sam/bam_record.h"
#include "sam/cram/cram_encode.h"
#include "sam/cram/cram_range.h"
#include "sam/cram/cram_ref.h"

namespace cramwrite {

using Options = std::vector<std::pair<std::string, std::string>>;

struct Pool {
  explicit Pool(int n) {
    for (int i = 0; i < n; ++i) threads.emplace_back([this] { run(); });
  }
  ~Pool() {
    {
      std::lock_guard<std::mutex> g(m);
      stop = true;
    }
    cv.notify_all();
    for (auto& t : threads) t.join();
  }
  void submit(std::function<void()> f) {
    {
      std::lock_guard<std::mutex> g(m);
      tasks.push_back(std::move(f));
    }
    cv.notify_one();
  }
  void run() {
    for (;;) {
      std::function<void()> f;
      {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return stop || !tasks.empty(); });
        if (tasks.empty()) return;
        f = std::move(tasks.front());
        tasks.pop_front();
      }
      f();
    }
  }
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::function<void()>> tasks;
  std::vector<std::thread> threads;
  bool stop = false;
};

// Applies the options; "" or the first option refused.
inline std::string apply_options(cram_descriptor* fd, const Options& options) {
  for (const auto& [name, value] : options) {
    if (name == "reference_path") {
      fd->ref_path = value;
      continue;
    }
    int code = cram_option_code(name.c_str());
    if (code < 0) return "unknown option " + name;
    if (cram_set_option(fd, code, atoi(value.c_str()), value.c_str()) < 0) return "option refused: " + name + "=" + value;
  }
  return "";
}

// Writes bam_path as CRAM to out_path against ref_path ("" for none);
// "" on success, else what failed.
inline std::string write_cram(const std::string& bam_path, const std::string& ref_path, const std::string& out_path,
                              const Options& options = {}, int threads = 0) {
  std::unique_ptr<BAMHandle> in(BAMHandle::open(bam_path.c_str(), nullptr, false));
  bam_header* bh = in->header();
  if (!bh) return std::string("cannot read ") + bam_path;
  std::unique_ptr<FAHandle> fa;
  CramRef* ref = nullptr;
  if (!ref_path.empty()) {
    fa = std::make_unique<FAHandle>(ref_path.c_str());
    ref = CramRef::acquire(fa.get());
  }
  struct RefGuard {
    FAHandle* fa;
    ~RefGuard() {
      if (fa) CramRef::release(fa);
    }
  } guard{fa.get()};
  int32_t err = 0;
  cram_descriptor* fd = cram_open_path(out_path.c_str(), "wb", &err);
  if (!fd) return "cannot open " + out_path;
  std::string why = apply_options(fd, options);
  if (!why.empty()) {
    (void)cram_close(fd);
    return why;
  }
  if (ref) cram_fd_set_ref_handle(fd, ref);
  cram_sam_header* h = cram_sam_header_parse(bh->text, (size_t)bh->l_text);
  if (!h || cram_sam_header_write(fd, h) < 0) {
    (void)cram_close(fd);
    return "cannot write the header";
  }
  fd->hold_completed = true;
  std::unique_ptr<Pool> pool(threads > 0 ? new Pool(threads) : nullptr);
  // One encoding: the container and its result, handed over under a lock.
  struct Job {
    cram_container_ptr c;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    int rc = 0;
  };
  std::deque<std::shared_ptr<Job>> pending;
  std::string failure;
  auto finished = [](Job& j, bool wait) {
    std::unique_lock<std::mutex> g(j.m);
    if (wait) j.cv.wait(g, [&] { return j.done; });
    return j.done;
  };
  auto write_ready = [&](bool all) {
    while (!pending.empty() && finished(*pending.front(), all)) {
      std::shared_ptr<Job> j = pending.front();
      pending.pop_front();
      if (j->rc < 0) {
        if (failure.empty()) failure = "Failed to encode container";
        continue;
      }
      if (failure.empty() && cram_container_write(fd, j->c.get()) < 0) failure = "cannot write a container";
    }
  };
  auto submit = [&](cram_container_ptr c) {
    c->build->method_stats.clear();
    for (int i = 0; i < kCramSeriesSlots; ++i) c->build->method_stats.push_back(cram_method_stats_new());
    auto job = std::make_shared<Job>();
    job->c = std::move(c);
    auto run = [fd, job] {
      int rc = cram_encode_container(fd, job->c.get());
      std::lock_guard<std::mutex> g(job->m);
      job->rc = rc;
      job->done = true;
      job->cv.notify_all();
    };
    pending.push_back(job);
    if (pool)
      pool->submit(run);
    else
      run();
    write_ready(false);
  };
  bam1_t* b = nullptr;
  int r;
  while ((r = in->bam_read1(b)) > 0) {
    if (cram_put_record(fd, b) < 0) {
      failure = "cannot add a record";
      break;
    }
    for (auto& c : fd->completed) submit(std::move(c));
    fd->completed.clear();
    if (cram_container_full(fd)) submit(cram_take_container(fd));
  }
  bam_record_free(b);
  if (r < 0 && failure.empty()) failure = "cannot read a record";
  if (cram_container_ptr last = cram_take_container(fd)) submit(std::move(last));
  write_ready(true);
  pool.reset();
  if (cram_close(fd) < 0 && failure.empty()) failure = "cannot close " + out_path;
  return failure;
}

}  // namespace cramwrite
