#pragma once
// A run stopped from outside (Ctrl-C, a cluster's time limit, a closed
// terminal) ends as a failed run does: what it made goes, one line names
// the signal, and the status is 128 + the signal's number. The clean-up
// runs on a thread of its own that waits for SIGINT, SIGTERM and SIGHUP,
// never inside a signal handler, so that it may take the locks that the
// workers hold. A second signal during the clean-up ends the process at
// once.

// Starts that thread; call before any other thread starts, as the signals
// are blocked in the calling thread and so in every thread started after.
// A signal ignored when the process starts (nohup, a background job of a
// script) stays ignored.
void watch_stop_signals();

// Claims the end of the run for the caller, once per process: the main
// thread before it ends the process, complete or failed, and a stop signal
// before it cleans up. False when the other claimed it first: the caller
// must then leave the end to it and wait for the process to end.
bool claim_run_end();

// For a caller whose claim failed: waits for the process to end.
[[noreturn]] void wait_for_run_end();
