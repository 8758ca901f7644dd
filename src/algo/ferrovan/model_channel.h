#pragma once
// Ferrovan's model stage (--apply): while the caller writes its VCF, a
// copier thread follows the growing file into one end of a local socket
// pair, and a worker thread streams the other end through the genotype
// model (DNAModelApply::Streamer) into a second VCF. Stop, after the
// caller's output is complete, sends the stop byte: the copier drains the
// file to its end, the streamer completes the second file and its index.
// A failure on either thread is kept there, both sides are released (the
// socket shut down), and Stop rethrows it on the caller's thread.
#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "algo/ferrovan/ferrovan.h"

class VCFWriter;
class thread_coop;

class Ferrovan::ModelApply {
 public:
  // Creates the socket pair; throws RuntimeError when it cannot.
  ModelApply(const std::string& outputPath, const std::string& applyPath, const std::string& modelPath,
             const std::string& algoName);
  // Releases and joins whatever still runs (a run that failed before Stop).
  ~ModelApply();
  ModelApply(const ModelApply&) = delete;
  ModelApply& operator=(const ModelApply&) = delete;

  // Starts the worker (and through it the copier) on the driver's pool.
  void start(thread_coop* pool);
  // Hands what the caller's writer holds back in its buffers on to the file
  // the copier follows, without changing the bytes written; throws the
  // writer's message when the write fails.
  void push(VCFWriter& writer);
  // The caller's output is complete: drains the stream, waits for the
  // second file, and rethrows the first failure of either thread.
  void stop();

 private:
  void workerBody(thread_coop* pool);
  void copierBody();
  void copyFile();
  // Records the first failure and shuts the socket down so the other side stops.
  void abort(std::exception_ptr error, bool fromWorker);
  void closeFd(int& fd);

  std::string outputPath_;
  std::string applyPath_;
  std::string modelPath_;
  std::string algoName_;
  std::thread worker_;
  int copierEnd_ = -1;
  int streamerEnd_ = -1;  // handed to the streamer, which closes it
  int stopEnd_ = -1;      // our own descriptor of the streamer's end: the stop byte and the shutdown
  std::atomic<bool> aborted_{false};
  std::mutex errorLock_;
  std::exception_ptr copierError_;
  std::exception_ptr workerError_;
};
