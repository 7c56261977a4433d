// The FILE arguments of inspect, check and extract: several files and
// directories at once, processed in parallel, reported in argument order.
//
// A directory stands for the regular files in it (symbolic links to them
// included; names starting with '.' left out), sorted by name (byte order);
// with `recursive` its subdirectories too, each at its place in that order.
// A directory met twice on the way (a link back up) is not listed again, so
// the walk ends. Other arguments stay as given: the command refuses what is
// not a regular file with one line. A directory that gives no file is an
// entry with an error.
//
// RunInOrder runs the work of every file on a pool of threads and hands the
// results over in file order on the calling thread, each as soon as it and
// those before it are done; workers run at most a few files ahead of the
// oldest result not handed over, so memory follows the number of threads,
// not of files. One file, or one job, runs on the calling thread alone.
#ifndef VRPHOTO_MANY_FILES_H_
#define VRPHOTO_MANY_FILES_H_

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace vrphoto {

// The options every many-file command shares.
struct FileArguments {
  std::vector<std::string> paths;  // as given
  bool recursive = false;          // -r
  unsigned jobs = 0;               // -j N; 0: every core
};

// Adds FILE... (required), -r and -j N to `cmd`; `what` describes FILE.
void AddFileArguments(CLI::App* cmd, FileArguments* arguments, const std::string& what);

// One file to process: its path, or why a directory could not be listed
// (the path is then the directory's).
struct FileEntry {
  std::string path;
  std::string error;  // empty when the file is to be processed
};

// The files `arguments` name, in order. *many: more than one argument, or a
// directory among them (the commands then print one JSON array, and check
// its summary line).
std::vector<FileEntry> ExpandFileArguments(const FileArguments& arguments, bool* many);

// How a file fared, for the JSON `status` and check's summary.
enum class FileStatus { kOk, kWarnings, kErrors, kNotAVrPhoto, kUnreadable };

// "ok", "warnings", "errors", "not-a-vr-photo", "unreadable".
const char* FileStatusName(FileStatus status);

// What the work on one file gives: its standard output and error text, in
// that order, and its status.
struct FileResult {
  std::string out;
  std::string err;
  FileStatus status = FileStatus::kOk;
};

// Prints one file's result as it comes: its output, then its error lines.
void PrintResult(const FileResult& result);

// The number of threads `jobs` asks for: `jobs` itself, or every core for 0.
unsigned JobThreads(unsigned jobs);

// Calls work(i) for i in [0, count) on up to JobThreads(jobs) threads and
// emit(i, result) for each on the calling thread, in order of i. An
// exception that leaves work(i) becomes its result: the exception's text on
// the error side, status kUnreadable. `work` must be safe to call on
// several threads at once.
void RunInOrder(size_t count, unsigned jobs, const std::function<FileResult(size_t)>& work,
                const std::function<void(size_t, FileResult&)>& emit);

// Prints a JSON array one element at a time: "[", the elements (each the
// text of one JSON value) separated by ",\n", "]" and a line feed.
class JsonArrayPrinter {
 public:
  explicit JsonArrayPrinter(std::ostream& out) : out_(out) {}
  void Add(const std::string& element);
  void Finish();

 private:
  std::ostream& out_;
  bool first_ = true;
};

}  // namespace vrphoto

#endif  // VRPHOTO_MANY_FILES_H_
