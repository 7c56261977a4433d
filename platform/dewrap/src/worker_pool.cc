// The dewarp component's threads (see worker_pool.h).
#include "worker_pool.h"

#include <system_error>

namespace dewrap {

WorkerPool::WorkerPool(int threads) {
  for (int slot = 1; slot < threads; ++slot) {
    try {
      workers_.emplace_back(&WorkerPool::Work, this, slot);
    } catch (const std::system_error&) {
      break;  // run on the threads that started
    }
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under mutex_ so that a worker between its check and its wait cannot miss the wake-up.
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void WorkerPool::Drain(int slot) {
  for (;;) {
    // Claims each index once: with 3 tasks and 2 workers, 0 to 2 run, and 3 to 5 send the three
    // threads out.
    const int i = next_.fetch_add(1, std::memory_order_relaxed);
    if (i >= tasks_) return;
    task_(context_, i, slot);
  }
}

void WorkerPool::Work(int slot) {
  // Below the first generation, so a worker that gets here after Run has posted a job still joins
  // it.
  uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
    }
    Drain(slot);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (--busy_ == 0) done_.notify_one();
    }
  }
}

void WorkerPool::Run(int tasks, Task task, void* context) {
  std::lock_guard<std::mutex> run(run_mutex_);
  if (workers_.empty() || tasks <= 1) {
    for (int i = 0; i < tasks; ++i) task(context, i, 0);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    task_ = task;
    context_ = context;
    tasks_ = tasks;
    next_.store(0, std::memory_order_relaxed);
    // Counts every worker, even one that wakes too late to find a task.
    busy_ = static_cast<int>(workers_.size());
    ++generation_;
  }
  wake_.notify_all();
  Drain(0);
  std::unique_lock<std::mutex> lock(mutex_);
  // Until the last worker has left Drain, the job's fields must not change.
  done_.wait(lock, [&] { return busy_ == 0; });
}

}  // namespace dewrap
