#include <worker/detached.hpp>
#include <worker/worker.hpp>

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include <log_sink/log_sink.hpp>

namespace worker {

struct Worker::State {
  std::string name;
  std::size_t capacity = 0;
  std::mutex m;
  std::condition_variable wake;     // the thread: a job or the stop
  std::condition_variable settled;  // drain(), stop_within(): a job has run
  std::condition_variable room;     // post_waiting(): a job has left the queue, or the stop
  std::deque<std::move_only_function<void()>> jobs;
  std::uint64_t queued = 0;  // jobs ever accepted
  std::uint64_t done = 0;    // jobs ever finished (run or dropped)
  bool stopping = false;
  bool busy = false;  // the thread is inside a job
  std::thread thread;
};

namespace {

// The thread's name as Linux keeps it: at most 15 bytes.
std::string thread_name(std::string name) {
  if (name.size() > 15) name.resize(15);
  return name;
}

void run_one(const std::string& name, std::move_only_function<void()>& job) noexcept {
  try {
    job();
  } catch (const std::exception& e) {
    log_sink::error("worker", "a job failed", {{"thread", name}, {"error", e.what()}});
  } catch (...) {
    log_sink::error("worker", "a job failed", {{"thread", name}});
  }
}

}  // namespace

Worker::Worker(std::string name, std::size_t capacity) : state_(std::make_shared<State>()) {
  state_->name = thread_name(std::move(name));
  state_->capacity = capacity == 0 ? 1 : capacity;
  // The thread holds the state, so a worker stopped from one of its own jobs ends safely.
  state_->thread = std::thread([s = state_] {
    pthread_setname_np(pthread_self(), s->name.c_str());
    for (;;) {
      std::move_only_function<void()> job;
      {
        std::unique_lock lock(s->m);
        s->wake.wait(lock, [&] { return s->stopping || !s->jobs.empty(); });
        if (s->jobs.empty()) return;
        job = std::move(s->jobs.front());
        s->jobs.pop_front();
        s->busy = true;
      }
      s->room.notify_one();
      run_one(s->name, job);
      job = nullptr;  // its captures go before the job counts as done
      {
        std::lock_guard lock(s->m);
        s->busy = false;
        ++s->done;
      }
      s->settled.notify_all();
    }
  });
}

Worker::~Worker() { stop(); }

bool Worker::post(std::move_only_function<void()> job) {
  {
    std::lock_guard lock(state_->m);
    if (state_->stopping || state_->jobs.size() >= state_->capacity) return false;
    state_->jobs.push_back(std::move(job));
    ++state_->queued;
  }
  state_->wake.notify_one();
  return true;
}

bool Worker::post_waiting(std::move_only_function<void()> job) {
  {
    std::unique_lock lock(state_->m);
    state_->room.wait(lock, [&] { return state_->stopping || state_->jobs.size() < state_->capacity; });
    if (state_->stopping) return false;
    state_->jobs.push_back(std::move(job));
    ++state_->queued;
  }
  state_->wake.notify_one();
  return true;
}

void Worker::drain() {
  std::unique_lock lock(state_->m);
  const std::uint64_t target = state_->queued;
  state_->settled.wait(lock, [&] { return state_->done >= target; });
}

void Worker::stop() {
  {
    std::lock_guard lock(state_->m);
    if (state_->stopping) return;
    state_->stopping = true;
  }
  state_->wake.notify_all();
  state_->room.notify_all();
  end_thread(false);
}

void Worker::stop_within(std::chrono::milliseconds grace) {
  std::deque<std::move_only_function<void()>> dropped;
  bool stuck = false;
  {
    std::unique_lock lock(state_->m);
    state_->stopping = true;
    state_->wake.notify_all();
    state_->room.notify_all();
    state_->settled.wait_for(lock, grace, [&] { return state_->jobs.empty() && !state_->busy; });
    dropped.swap(state_->jobs);
    state_->done += dropped.size();
    stuck = state_->busy;
  }
  state_->settled.notify_all();
  dropped.clear();  // their captures go outside the lock
  end_thread(stuck);
}

void Worker::end_thread(bool leave) {
  if (!state_->thread.joinable()) return;
  if (leave || state_->thread.get_id() == std::this_thread::get_id()) {
    state_->thread.detach();
    return;
  }
  state_->thread.join();
}

const std::string& Worker::name() const noexcept { return state_->name; }

void run_detached(std::string name, std::move_only_function<void()> job) {
  std::thread([name = thread_name(std::move(name)), job = std::move(job)]() mutable {
    pthread_setname_np(pthread_self(), name.c_str());
    job();
  }).detach();
}

}  // namespace worker
