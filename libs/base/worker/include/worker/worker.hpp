#pragma once
// A named thread that runs jobs one after another, in the order they were queued. Blocking
// work (a synced SQLite write, a keychain call, a file save) runs on one, never on an I/O
// thread or the UI thread.
//
// The queue is bounded: a job posted while `capacity` jobs wait, or after stop(), is refused
// (post() answers false and the job is dropped unrun), so a flood of work shows as refusals
// instead of memory that grows without end. A job that throws is logged and the worker goes
// on with the next one.
//
// stop() (also run by the destructor) refuses new jobs, lets the queued ones finish and joins
// the thread; called from a job of the worker itself it lets the thread end on its own. A
// worker meant to live for the whole process is made with `new` and never deleted: its thread
// may then still be running jobs while statics are destroyed.
//
// A sender that must lose nothing waits for room with post_waiting() instead, and an owner
// whose jobs may block on a peer ends the worker with stop_within(), which gives the queued
// jobs a time limit and leaves a thread stuck in a job behind rather than wait for it.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace worker {

inline constexpr std::size_t kDefaultCapacity = 4096;

class Worker {
 public:
  // `name` is the thread's name (at most 15 bytes are kept, the length Linux allows).
  explicit Worker(std::string name, std::size_t capacity = kDefaultCapacity);
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Queues `job`; false when it was refused (queue full, or stopped).
  [[nodiscard]] bool post(std::move_only_function<void()> job);
  // Queues `job`, waiting while the queue is full; false once stopped (the job is dropped).
  bool post_waiting(std::move_only_function<void()> job);
  // Waits until every job queued before this call has run (a stop still runs them). Never
  // call it from a job of this worker.
  void drain();
  void stop();
  // Refuses new jobs, lets the queued ones run for up to `grace`, then drops the rest unrun.
  // The thread is joined, or left to end on its own when a job is still running then.
  void stop_within(std::chrono::milliseconds grace);

  const std::string& name() const noexcept;

 private:
  // Joins the thread, or detaches it when `leave` is set or when called from the thread.
  void end_thread(bool leave);

  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace worker
