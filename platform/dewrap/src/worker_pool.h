// The dewarp component's threads: a fixed set of workers that live as long
// as the loaded mapping and run one job at a time with the caller.
#ifndef DEWRAP_SRC_WORKER_POOL_H_
#define DEWRAP_SRC_WORKER_POOL_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace dewrap {

class WorkerPool {
 public:
  // A job's task: task index, and the slot of the thread running it
  // (0 = the caller, 1 .. threads() - 1 = the workers).
  using Task = void (*)(void* context, int task, int slot);

  // Starts threads - 1 workers (fewer when the system refuses some). Never
  // throws.
  explicit WorkerPool(int threads);
  ~WorkerPool();  // joins the workers
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The caller and the workers: at least 1.
  int threads() const { return static_cast<int>(workers_.size()) + 1; }

  // Runs task(context, i, slot) for every i in [0, tasks) on the caller and
  // the workers; returns when all are done. Calls from several threads at
  // once take turns. Tasks must not throw.
  void Run(int tasks, Task task, void* context);

 private:
  void Work(int slot);
  void Drain(int slot);

  std::mutex run_mutex_;  // one job at a time
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  uint64_t generation_ = 0;  // guarded by mutex_
  int busy_ = 0;             // workers still in the job; guarded by mutex_
  bool stop_ = false;        // guarded by mutex_
  Task task_ = nullptr;      // the job; written under mutex_ before a generation starts
  void* context_ = nullptr;
  int tasks_ = 0;
  std::atomic<int> next_{0};
  std::vector<std::thread> workers_;
};

}  // namespace dewrap

#endif  // DEWRAP_SRC_WORKER_POOL_H_
