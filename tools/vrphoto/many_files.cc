// Several FILE arguments at once (see many_files.h).
#include "many_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

namespace vrphoto {
namespace {

// Workers run at most this many files per thread ahead of the oldest result
// not yet handed over.
constexpr size_t kAheadPerThread = 4;

using DirectoryId = std::pair<dev_t, ino_t>;

// `dir` and `name` joined with one '/'.
std::string Join(const std::string& dir, const std::string& name) {
  // A directory given as "photos/" and one given as "photos" both lead to "photos/a.jpg".
  return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Appends the files of the directory `dir` (already stat'ed as *info) to
// *entries; see many_files.h.
void ListDirectory(const std::string& dir, const struct stat& info, bool recursive,
                   std::set<DirectoryId>* seen, std::vector<FileEntry>* entries) {
  // Device and inode identify a directory whatever path or link led to it. Marking it before the
  // listing also stops a link inside it that leads back up.
  if (!seen->insert({info.st_dev, info.st_ino}).second) return;
  std::unique_ptr<DIR, int (*)(DIR*)> handle(opendir(dir.c_str()), closedir);
  if (handle == nullptr) {
    entries->push_back({dir, std::string("cannot list the directory: ") + std::strerror(errno)});
    return;
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on a failure; only errno tells them apart, so it has
  // to be zero beforehand.
  errno = 0;
  while (const struct dirent* entry = readdir(handle.get())) {
    // This also drops "." and "..", so the recursion cannot climb to the parent directory.
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  }
  if (errno != 0) {
    // A listing that breaks off gives one error entry; the names read so far are dropped.
    entries->push_back({dir, std::string("cannot list the directory: ") + std::strerror(errno)});
    return;
  }
  // readdir promises no order. Sorting first and recursing in place turns a.jpg, the directory b
  // and c.jpg into a.jpg, b/x.jpg, c.jpg.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = Join(dir, name);
    struct stat st;
    if (stat(path.c_str(), &st) != 0) continue;  // a dangling link, or gone meanwhile
    if (S_ISREG(st.st_mode)) {
      entries->push_back({path, ""});
    } else if (S_ISDIR(st.st_mode) && recursive) {
      ListDirectory(path, st, recursive, seen, entries);
    }
  }
}

}  // namespace

// CLI11 stores the values during the parse, so *arguments has to outlive it.
void AddFileArguments(CLI::App* cmd, FileArguments* arguments, const std::string& what) {
  cmd->add_option("FILE", arguments->paths, what + "; a directory stands for the files in it")
      ->required();
  cmd->add_flag("-r,--recursive", arguments->recursive, "Take the files of subdirectories too");
  cmd->add_option("-j,--jobs", arguments->jobs,
                  "Files processed at once (default 0: one per core); the output keeps the "
                  "order of the files")
      ->check(CLI::Range(0, 4096));
}

std::vector<FileEntry> ExpandFileArguments(const FileArguments& arguments, bool* many) {
  std::vector<FileEntry> entries;
  std::set<DirectoryId> seen;
  *many = arguments.paths.size() > 1;
  for (const std::string& path : arguments.paths) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      *many = true;
      // Without this, a directory named twice would add nothing the second time and be reported as
      // having no files.
      if (seen.count({st.st_dev, st.st_ino}) > 0) continue;  // listed already
      const size_t before = entries.size();
      ListDirectory(path, st, arguments.recursive, &seen, &entries);
      // A directory that could not be listed has already added its error entry, so it does not get
      // a second one here.
      if (entries.size() == before) {
        entries.push_back({path, arguments.recursive ? "no files in the directory or below it"
                                                     : "no files in the directory"});
      }
    } else {
      entries.push_back({path, ""});
    }
  }
  return entries;
}

const char* FileStatusName(FileStatus status) {
  switch (status) {
    case FileStatus::kOk:
      return "ok";
    case FileStatus::kWarnings:
      return "warnings";
    case FileStatus::kErrors:
      return "errors";
    case FileStatus::kNotAVrPhoto:
      return "not-a-vr-photo";
    // Leaves the switch for the return below, which gives the function a value on every path.
    case FileStatus::kUnreadable:
      break;
  }
  return "unreadable";
}

unsigned JobThreads(unsigned jobs) {
  if (jobs > 0) return jobs;
  // hardware_concurrency may return 0 when the number of cores is not known.
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? cores : 1;
}

namespace {

// Turns an exception into a result, because one that left a worker thread would end the whole
// process. bad_alloc is caught first, as it is a std::exception too.
FileResult Guarded(const std::function<FileResult(size_t)>& work, size_t index) {
  try {
    return work(index);
  } catch (const std::bad_alloc&) {
    return {"", "out of memory\n", FileStatus::kUnreadable};
  } catch (const std::exception& e) {
    return {"", std::string(e.what()) + "\n", FileStatus::kUnreadable};
  }
}

}  // namespace

void RunInOrder(size_t count, unsigned jobs, const std::function<FileResult(size_t)>& work,
                const std::function<void(size_t, FileResult&)>& emit) {
  // Five files with eight jobs get five threads; no files give zero threads and a loop that does
  // nothing.
  const size_t threads = std::min<size_t>(JobThreads(jobs), count);
  if (threads <= 1) {
    for (size_t i = 0; i < count; ++i) {
      FileResult result = Guarded(work, i);
      emit(i, result);
    }
    return;
  }
  // With 3 threads this is 12: once 5 results are handed over, files up to index 16 may start.
  const size_t ahead = threads * kAheadPerThread;
  std::mutex mutex;
  std::condition_variable can_start;  // a worker may take the next file
  std::condition_variable done;       // a result is in
  size_t next = 0;                    // the next file to start
  size_t emitted = 0;                 // results handed over
  // Results from `emitted` on; a slot is empty until its work is done.
  std::deque<std::unique_ptr<FileResult>> window;

  const auto worker = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    while (true) {
      can_start.wait(lock, [&] { return next >= count || next < emitted + ahead; });
      if (next >= count) return;
      const size_t index = next++;
      // The work runs without the lock; otherwise the files would be processed one at a time.
      lock.unlock();
      auto result = std::make_unique<FileResult>(Guarded(work, index));
      lock.lock();
      // Computed under the lock after the work, since `emitted` may have grown meanwhile. It
      // cannot have passed `index`, whose result is not in yet. If file 7 finishes while `emitted`
      // is 5, it goes into slot 2.
      const size_t slot = index - emitted;
      if (window.size() <= slot) window.resize(slot + 1);
      window[slot] = std::move(result);
      done.notify_one();
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(threads);
  try {
    for (size_t i = 0; i < threads; ++i) pool.emplace_back(worker);
  } catch (const std::system_error&) {
    // Fewer threads than asked for do the same work; none, and this one
    // does it.
    if (pool.empty()) {
      for (size_t i = 0; i < count; ++i) {
        FileResult result = Guarded(work, i);
        emit(i, result);
      }
      return;
    }
  }

  for (size_t i = 0; i < count; ++i) {
    std::unique_ptr<FileResult> result;
    {
      std::unique_lock<std::mutex> lock(mutex);
      // A later result may arrive first, so the window can be non-empty while its front slot is
      // still null.
      done.wait(lock, [&] { return !window.empty() && window.front() != nullptr; });
      result = std::move(window.front());
      window.pop_front();
      ++emitted;
    }
    // Handing over a result moves the limit on by one, which may let a waiting worker start.
    can_start.notify_all();
    // Called without the lock, so slow output does not keep workers from storing results.
    emit(i, *result);
  }
  for (std::thread& t : pool) t.join();
}

// The first element brings the opening bracket, so Finish can still print "[]" when there was
// none. Flushing shows each element as soon as it is added.
void JsonArrayPrinter::Add(const std::string& element) {
  out_ << (first_ ? "[" : ",\n") << element;
  out_.flush();
  first_ = false;
}

void JsonArrayPrinter::Finish() { out_ << (first_ ? "[]\n" : "]\n"); }

void PrintResult(const FileResult& result) {
  std::cout << result.out;
  // Flushed before the error text so that the two keep their order when both streams go to one
  // terminal.
  std::cout.flush();
  std::cerr << result.err;
}

}  // namespace vrphoto
