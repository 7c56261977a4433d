// EXIF insertion: the layout of every form, the device names and integers
// the generator receives, the log lines, and the photo surviving every
// failure of a rewrite (injected with real resource limits, permissions,
// mounts and files that change under the call).
#include "nelu/exif_insert.h"

#include <cutils/properties.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <nelu/recorder/exif/exif_generator.h>
#include <nelu/recorder/exif/exif_generator_testing_internal.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/locked_rewrite_internal.h"
#include "support/image_util.h"
#include "support/jpeg_fixtures.h"
#include "support/log_matchers.h"
#include "support/run_command.h"

namespace {

namespace fs = std::filesystem;
using android_host::LogRecord;
using nelu::recorder::exif::GenerateCall;
using nelu::recorder::exif::ScopedGenerateHook;

// Line() joins this tag, a signature and a message into one expected log text. Tests compare that
// text with whole log lines, so spacing and the exact spelling of the signatures below count.
constexpr const char kModule[] = "[CaptureImageExtend]";
constexpr const char kSigLeft[] =
    "int ReadFileToStringLeft(FILE *, string *, const android::CameraMetadata &, const uint32_t, "
    "const uint32_t)";
constexpr const char kSigRead[] = "int ReadFileToString(FILE *, string *)";
constexpr const char kSigStream[] =
    "int AddExifInfoToJpegStream(std::istream *, android::CameraMetadata &, int, int, "
    "std::ostream *)";
// The spelling "WriteFilefromString", with its small f, is part of the compared text. The thread
// form's log also carries this signature, because its worker goes through the same function.
constexpr const char kSigWrite[] =
    "int WriteFilefromString(const string &, android::CameraMetadata &, int, int)";
constexpr const char kSigWorker[] = "void *AddExif2JPEG(void *)";
constexpr const char kSigThread[] =
    "int AddExif2JpegThread(android::String8, const android::CameraMetadata &, int, int)";

constexpr const char kMakeKey[] = "ro.product.manufacturer";
constexpr const char kModelKey[] = "ro.product.model";

// Builds the complete text of a log record as nelu_test::CaptureLine formats it. Priority and tag
// are not part of it and are checked separately by the tests.
std::string Line(const char* signature, const std::string& message) {
  return nelu_test::CaptureLine(kModule, signature, message);
}

// `size` bytes that start with `head` and then count up.
std::string Bytes(size_t size, const std::string& head = "\xFF\xD8") {
  // A size below the head's length cuts the head. Past the head, the byte at index i is i * 7
  // modulo 256, so Bytes(1000, "AB") goes on with 14 at index 2 and 21 at index 3. Because 7 is
  // odd the pattern repeats after 256 bytes, so contents shifted by a smaller distance do not
  // compare equal.
  std::string out = head.substr(0, size);
  while (out.size() < size) out += static_cast<char>(out.size() * 7);
  return out;
}

// A block of `size` bytes in the hook's buffer, recognisable in the output.
std::string FakeBlock(int size) { return Bytes(static_cast<size_t>(size), "\xFF\xE1"); }

// Runs `body` in a forked child and returns its exit code (-1 when it did
// not exit normally). The body must not use gtest assertions.
int InChild(const std::function<int()>& body) {
  // Text still buffered at the fork would be copied into the child, and a flush there would print
  // it a second time.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // Stays the exit code when the body throws. The bodies in this file return other values, so
    // 100 points to an exception.
    int code = 100;
    try {
      code = body();
    } catch (...) {
    }
    // Ends the child on the spot. A return from here would run the rest of the test, its TearDown
    // and the fixture's destructors in the child as well, on the directory the parent is still
    // using.
    _exit(code);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A child killed by a signal gives -1, which no caller accepts as a result. An exit status
  // carries 8 bits, so bodies must return values from 0 to 255.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// In a child: gives up root so that permissions apply. True when the
// process is unprivileged afterwards.
bool DropRoot() {
  // A caller who is not root keeps his own user id, which then need not be 65534.
  if (geteuid() != 0) return true;
  // The order matters: changing the groups and the group id takes root, which setuid gives up for
  // good. 65534 is also the owner that the permission cases use for a photo belonging to the
  // caller.
  return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0 &&
         geteuid() == 65534;
}

// Output of ExifTool with `args` on `path`, standard error included.
std::string ExifTool(std::vector<std::string> args, const std::string& path) {
  args.insert(args.begin(), "exiftool");
  args.push_back(path);
  const nelu_test::CommandResult run = nelu_test::RunCommand(args);
  // With standard error appended, a warning from ExifTool makes the exact comparisons of the tests
  // fail instead of going unnoticed.
  return run.out + run.err;
}

// The four ways into the insertion.
enum class Form { kStringLeft, kStream, kFile, kThread };

// Labels a form in SCOPED_TRACE, so that a failure inside a loop over the forms says which one it
// was.
const char* FormName(Form form) {
  switch (form) {
    case Form::kStringLeft:
      return "ReadFileToStringLeft";
    case Form::kStream:
      return "AddExifInfoToJpegStream";
    case Form::kFile:
      return "WriteFilefromString";
    case Form::kThread:
      return "AddExif2JpegThread";
  }
  return "?";
}

// The loops over the forms run through this array, not through the enum; a form added to the enum
// is tested there once it is listed here too.
constexpr Form kAllForms[] = {Form::kStringLeft, Form::kStream, Form::kFile, Form::kThread};

// Gives every test a temporary directory of its own and known manufacturer and model properties,
// and offers Insert() as one entrance to the four forms.
class ExifInsertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty path would turn PathOf("photo.jpg") into "/photo.jpg" in the root directory. A
    // fatal failure in SetUp keeps the test body from running.
    ASSERT_FALSE(dir_.empty());
    // Reachable by the unprivileged children of the permission tests.
    chmod(dir_.c_str(), 0755);
    // These two values are what the tests expect to find as Make and Model in the inserted
    // segment.
    property_set(kMakeKey, "Acme");
    property_set(kModelKey, "VR 1");
  }
  void TearDown() override {
    // Null takes the stored value away again, so that these names do not carry over to a later
    // test in the same process.
    property_set(kMakeKey, nullptr);
    property_set(kModelKey, nullptr);
    // Writable again, so that the directory can be removed.
    std::error_code ignored;
    // A directory is visited before the iterator descends into it, so its mode is already restored
    // by the time its contents are listed. The error_code overloads keep a failing walk from
    // throwing out of TearDown.
    for (const auto& entry : fs::recursive_directory_iterator(dir_, ignored)) {
      if (entry.is_directory(ignored)) chmod(entry.path().c_str(), 0755);
    }
  }

  std::string PathOf(const std::string& name) const { return dir_ + "/" + name; }

  // Puts `input` through `form` and returns the result; *output gets the
  // new bytes (the file's contents for the file forms).
  int Insert(Form form, const std::string& input, int first, int second, std::string* output,
             const android::CameraMetadata& metadata = {}) {
    // A copy that can be modified, since the stream and file forms take their metadata by
    // non-const reference while the tests pass a constant or a temporary.
    android::CameraMetadata md = metadata;
    // The forms that work on files share this name, and the file stays after the call. Tests read
    // it or list the directory afterwards, and the next Insert() overwrites it.
    const std::string path = PathOf("photo.jpg");
    // Neither the 0 nor the -1 that the tests expect, so a file that could not be opened here is
    // not mistaken for a refusal by the code under test.
    int result = -2;
    switch (form) {
      case Form::kStringLeft: {
        nelu_test::WriteFile(path, input);
        FILE* file = std::fopen(path.c_str(), "rb");
        if (file == nullptr) return -2;
        // *output goes straight to the reader, so what the caller had put into it is still there
        // if the reader refuses without assigning.
        result = ReadFileToStringLeft(file, output, md, static_cast<uint32_t>(first),
                                      static_cast<uint32_t>(second));
        std::fclose(file);
        break;
      }
      case Form::kStream: {
        std::istringstream in(input);
        std::ostringstream out;
        // Unlike the string form, this one replaces *output even after a failure, with whatever
        // reached the stream. That is why a refusal is expected to show as an empty string here.
        result = AddExifInfoToJpegStream(&in, md, first, second, &out);
        *output = out.str();
        break;
      }
      case Form::kFile:
        nelu_test::WriteFile(path, input);
        result = WriteFilefromString(path, md, first, second);
        *output = nelu_test::ReadFile(path);
        break;
      case Form::kThread:
        nelu_test::WriteFile(path, input);
        // The result says nothing about the worker, which logs its own failure. Reading the file
        // right after the call relies on the worker having finished by then; the expected logs
        // accordingly show the worker's Exit before the caller's.
        result = AddExif2JpegThread(android::String8(path.c_str()), md, first, second);
        *output = nelu_test::ReadFile(path);
        break;
    }
    return result;
  }

  // Must stay declared before dir_: members are initialised in this order, and dir_ takes its
  // value from temp_.
  nelu_test::TempDir temp_;
  const std::string dir_ = temp_.path();
};

// A hook that replaces the generator's block with `block` (or only its
// length with `result`) and records what the generator was given.
struct HookRecord {
  // Needed because the thread form runs the generator, and with it the hook, on its worker thread.
  std::mutex mutex;
  std::vector<GenerateCall> calls;
};

// The caller owns the returned object, and the hook stays in place until it is deleted. The block
// is copied into the hook but the record is held by pointer, so the record must outlive the hook;
// callers declare it first.
ScopedGenerateHook* NewBlockHook(HookRecord* record, const std::string& block, int result) {
  return new ScopedGenerateHook(
      [record, block, result](const GenerateCall& call, unsigned char* buffer, int* n) {
        {
          std::lock_guard<std::mutex> lock(record->mutex);
          record->calls.push_back(call);
        }
        // The bytes copied and the length reported are independent. An empty block with a result
        // of 65536 leaves the buffer alone and fakes just the size.
        std::copy(block.begin(), block.end(), buffer);
        *n = result;
      });
}

TEST_F(ExifInsertTest, BlockGoesAfterTheFirstTwoBytesAndTheLogsSayHowBig) {
  // A 1000-byte input that does not start with FF D8 and a 200-byte block.
  const std::string input = Bytes(1000, "AB");
  // The expected size is 2 + 200 + 998 = 1200. Since the input starts with "AB", the cases show
  // which forms write FF D8 themselves (string, file, thread) and which one passes on the first
  // two bytes it read (stream).
  const std::string block = FakeBlock(200);
  const std::string rest = input.substr(2);
  // want_log holds pairs of Android log priority and text: 3 is debug, 6 is error.
  struct Case {
    Form form;
    std::string want;
    std::vector<std::pair<int, std::string>> want_log;
  } cases[] = {
      {Form::kStringLeft,
       "\xFF\xD8" + block + rest,
       {{3, Line(kSigLeft, "Enter")},
        {3, Line(kSigLeft, "exif_size: (200)")},
        {3, Line(kSigLeft, "total_size: (1200)")},
        {3, Line(kSigLeft, "Exit.")}}},
      {Form::kStream,
       "AB" + block + rest,
       {{3, Line(kSigStream, "Enter")},
        {3, Line(kSigStream, "exif_size: (200)")},
        {3, Line(kSigStream, "exit")}}},
      {Form::kFile,
       "\xFF\xD8" + block + rest,
       {{3, Line(kSigWrite, "Enter")},
        {3, Line(kSigWrite, "exif_size: (200)")},
        {3, Line(kSigWrite, "total_size: (1200)")},
        {3, Line(kSigWrite, "exit sync")}}},
      {Form::kThread,
       "\xFF\xD8" + block + rest,
       {{3, Line(kSigThread, "enter")},
        {3, Line(kSigWorker, "enter")},
        {3, Line(kSigWrite, "Enter")},
        {3, Line(kSigWrite, "exif_size: (200)")},
        {3, Line(kSigWrite, "total_size: (1200)")},
        {3, Line(kSigWrite, "exit sync")},
        {3, Line(kSigWorker, "Exit")},
        {3, Line(kSigThread, "Exit")}}},
  };
  HookRecord record;
  // One hook serves the four forms. It is declared after the record and therefore removed before
  // the record is destroyed.
  std::unique_ptr<ScopedGenerateHook> hook(NewBlockHook(&record, block, 200));
  for (const Case& c : cases) {
    SCOPED_TRACE(FormName(c.form));
    std::string output;
    // A new capture per form, so that the log holds the lines of a single insertion.
    android_host::ScopedLogCapture capture;
    EXPECT_EQ(Insert(c.form, input, 640, 480, &output), 0);
    std::vector<LogRecord> log = capture.Stop();
    EXPECT_EQ(output.size(), 1200u);
    EXPECT_TRUE(output == c.want);
    std::vector<std::pair<int, std::string>> got;
    for (const LogRecord& r : log) {
      EXPECT_EQ(r.tag, "");
      got.emplace_back(r.priority, r.text);
    }
    // Compares the whole log in order, so an extra, missing or swapped line fails. For the thread
    // form this also fixes the nesting: the writer's lines lie inside the worker's, and those
    // inside the caller's.
    EXPECT_EQ(got, c.want_log);
  }
}

TEST_F(ExifInsertTest, RealJpegKeepsItsOwnExifAndStillDecodes) {
  if (!nelu_test::HaveProgram("exiftool")) GTEST_SKIP() << "exiftool missing";
  nelu_test::JpegFixtureOptions options;
  options.width = 48;
  options.height = 32;
  options.exif = true;
  const std::string input = nelu_test::MakeJpeg(options);
  android::CameraMetadata metadata;
  // 1700000000 seconds after the epoch is 2023-11-14 22:13:20 UTC, the time expected below. The
  // .123456789 seconds must not disturb the whole seconds.
  const int64_t capture_ns = 1700000000123456789LL;
  metadata.update(nelu::recorder::exif::kCaptureTimeTag, &capture_ns, 1);

  for (Form form : kAllForms) {
    SCOPED_TRACE(FormName(form));
    std::string output;
    // The thread form halves the first integer.
    const int first = form == Form::kThread ? 96 : 48;
    // A fatal check, as the lines below take the output apart by fixed offsets.
    ASSERT_EQ(Insert(form, input, first, 32, &output, metadata), 0);
    // Also guarantees that the length bytes at offsets 4 and 5 exist.
    ASSERT_GT(output.size(), input.size() + 4);
    ASSERT_EQ(output.substr(0, 4), "\xFF\xD8\xFF\xE1");
    // The segment's length field is big-endian and counts its own two bytes but not the FF E1
    // marker, hence the added 2. Length bytes 00 C6, for instance, mean 198 and give n = 200.
    const size_t n =
        2 + ((static_cast<unsigned char>(output[4]) << 8) | static_cast<unsigned char>(output[5]));
    // The input's own segments, its EXIF included, follow unchanged.
    EXPECT_EQ(output.size(), input.size() + n);
    // Skips the first two bytes and the new segment in the output, and the first two bytes in the
    // input. The remainder must be identical.
    EXPECT_TRUE(output.substr(2 + n) == input.substr(2));

    const std::string path = PathOf("result.jpg");
    nelu_test::WriteFile(path, output);
    // Make and Model come from the properties set in SetUp, the sizes from the two integers passed
    // to Insert(), and the date from capture_ns.
    const std::string tags = ExifTool(
        {"-S", "-Make", "-Model", "-ExifImageWidth", "-ExifImageHeight", "-DateTimeOriginal"},
        path);
    EXPECT_EQ(tags,
              "Make: Acme\nModel: VR 1\nExifImageWidth: 48\nExifImageHeight: 32\n"
              "DateTimeOriginal: 2023:11:14 22:13:20\n");
    int width = 0, height = 0;
    // The image's real size must come out of the decoder, which shows that the added segment did
    // not upset the image data behind it.
    EXPECT_TRUE(nelu_test::DecodesCleanly(output, &width, &height));
    EXPECT_EQ(width, 48);
    EXPECT_EQ(height, 32);
  }
}

TEST_F(ExifInsertTest, DeviceNamesComeFromThePropertiesWithTendaroByDefault) {
  // Longer than the 91 bytes that fit into a property value of PROPERTY_VALUE_MAX (92) with its
  // terminating NUL. The table below stores a pointer into this string, so it has to outlive the
  // loop.
  const std::string long_value(120, 'x');
  // An empty stored value without an environment value ends in the default name. A null model with
  // an environment value yields that value, and a stored one wins over it.
  struct Case {
    const char* label;
    const char* make;  // stored value; null leaves the environment to speak
    const char* model;
    const char* env_model;  // NELU_PROP_ro_product_model, or null
    std::string want_make, want_model;
  } cases[] = {
      {"set", "Acme", "VR 1", nullptr, "Acme", "VR 1"},
      {"unset", "", "", nullptr, "Tendaro", "Tendaro"},
      {"from the environment", "", nullptr, "Env Model", "Tendaro", "Env Model"},
      {"stored value hides the environment", "", "Stored", "Env Model", "Tendaro", "Stored"},
      {"long environment value cut to 91 bytes", "", nullptr, long_value.c_str(), "Tendaro",
       long_value.substr(0, 91)},
  };
  HookRecord record;
  // Records the call without touching the buffer or the size, so the generator's own block is used
  // and the insertion goes through as usual.
  nelu::recorder::exif::ScopedGenerateHook hook(
      [&record](const GenerateCall& call, unsigned char*, int*) {
        std::lock_guard<std::mutex> lock(record.mutex);
        record.calls.push_back(call);
      });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The make is set again for each case, since the first one stores "Acme" and the others expect
    // the default.
    property_set(kMakeKey, c.make);
    property_set(kModelKey, c.model);
    if (c.env_model != nullptr) {
      setenv("NELU_PROP_ro_product_model", c.env_model, 1);
    } else {
      // Otherwise the variable would still be set from an earlier case.
      unsetenv("NELU_PROP_ro_product_model");
    }
    for (Form form : kAllForms) {
      SCOPED_TRACE(FormName(form));
      // Done without the lock, as no worker is running between two insertions.
      record.calls.clear();
      std::string output;
      ASSERT_EQ(Insert(form, Bytes(100), 10, 10, &output), 0);
      // One insertion asks the generator exactly once, whichever form it takes. The check is fatal
      // because calls[0] is read next.
      ASSERT_EQ(record.calls.size(), 1u);
      EXPECT_EQ(record.calls[0].make, c.want_make);
      EXPECT_EQ(record.calls[0].model, c.want_model);
    }
  }
  // The environment belongs to the whole process, so the variable would still be seen by later
  // tests.
  unsetenv("NELU_PROP_ro_product_model");
}

// The halving must be an integer division: -7 becomes -3, where an arithmetic right shift would
// give -4. 7 becomes 3, 1 becomes 0, and INT_MIN halves without overflow. The second integer is
// passed on as it is, zero and negative values included.
TEST_F(ExifInsertTest, ThreadFormHalvesTheFirstIntegerTowardZero) {
  struct Case {
    int first, second, want_first;
  } cases[] = {{6032, 3016, 3016}, {-7, 5, -3}, {7, 0, 3}, {1, -9, 0}, {INT_MIN, 1, INT_MIN / 2}};
  HookRecord record;
  nelu::recorder::exif::ScopedGenerateHook hook(
      [&record](const GenerateCall& call, unsigned char*, int*) {
        std::lock_guard<std::mutex> lock(record.mutex);
        record.calls.push_back(call);
      });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    record.calls.clear();
    std::string output;
    ASSERT_EQ(Insert(Form::kThread, Bytes(100), c.first, c.second, &output), 0);
    // The thread form returns 0 even when its worker fails, so the recorded call is the evidence
    // that the worker got as far as the generator.
    ASSERT_EQ(record.calls.size(), 1u);
    EXPECT_EQ(record.calls[0].width, c.want_first);
    EXPECT_EQ(record.calls[0].height, c.second);
  }
  // And what the generator made of it is in the file.
  if (nelu_test::HaveProgram("exiftool")) {
    std::string output;
    // The recording hook is still installed but leaves the generator's result alone, so the file
    // gets a real segment. ExifTool then reads the photo.jpg that Insert() left behind.
    ASSERT_EQ(Insert(Form::kThread, nelu_test::MakeJpeg({}), 6032, 3016, &output), 0);
    EXPECT_EQ(ExifTool({"-S", "-ExifImageWidth", "-ExifImageHeight"}, PathOf("photo.jpg")),
              "ExifImageWidth: 3016\nExifImageHeight: 3016\n");
  }
}

// Runs each bad input through the four forms and checks three things: the result, that the
// caller's data is unharmed, and that the reason is in the log.
TEST_F(ExifInsertTest, RefusesInputsShorterThanTwoBytesAndUnusableBlockSizes) {
  struct Case {
    const char* label;
    std::string input;
    int block_size;  // what the generator reports; 0 = its own result
    std::string want_error;
  } cases[] = {
      {"empty input", "", 0, "JPEG too short"},
      {"one byte", "\xFF", 0, "JPEG too short"},
      {"negative block size", Bytes(100), -1, "exif_size out of range: (-1)"},
      {"block size 65536", Bytes(100), 65536, "exif_size out of range: (65536)"},
      {"block size INT_MAX", Bytes(100), INT_MAX, "exif_size out of range: (2147483647)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    HookRecord record;
    std::unique_ptr<ScopedGenerateHook> hook;
    // The block is empty and just the size is faked, so the refusal has to come from the check of
    // the size. With a block size of 0 no hook is installed and the input itself is the reason to
    // refuse.
    if (c.block_size != 0) hook.reset(NewBlockHook(&record, "", c.block_size));
    for (Form form : kAllForms) {
      SCOPED_TRACE(FormName(form));
      // A marker that shows whether a form assigned its output. Insert() replaces it for the
      // stream and file forms, so it can survive in the string form alone.
      std::string output = "untouched";
      android_host::ScopedLogCapture capture;
      const int result = Insert(form, c.input, 10, 10, &output);
      std::vector<LogRecord> log = capture.Stop();
      // The thread form reports nothing; its worker logs the failure.
      EXPECT_EQ(result, form == Form::kThread ? 0 : -1);
      if (form == Form::kFile || form == Form::kThread) {
        EXPECT_TRUE(output == c.input) << "the file changed";
        // A refused insertion must not leave a temporary file beside the photo either.
        EXPECT_EQ(nelu_test::DirectoryEntries(dir_), std::vector<std::string>{"photo.jpg"});
      } else {
        EXPECT_EQ(output, form == Form::kStream ? "" : "untouched");
      }
      bool found = false;
      for (const LogRecord& r : log) {
        // The ": " in front ties the message to the end of the line's prefix, so the text is not
        // matched in the middle of a longer message.
        found |= r.priority == 6 && r.text.find(": " + c.want_error) != std::string::npos;
      }
      EXPECT_TRUE(found) << c.want_error;
      if (form == Form::kThread) {
        // The worker's own line comes in addition to the detailed error logged by the function it
        // called.
        EXPECT_TRUE(nelu_test::HasLine(log, 6, Line(kSigWorker, "Encode JPEG fail")));
      }
    }
  }
}

// Each call gets a different unusable argument. All of them must be turned down before the
// generator is asked, and the log is compared as one sequence over the five calls.
TEST_F(ExifInsertTest, NullArgumentsAndMissingFilesAreRefused) {
  android::CameraMetadata metadata;
  std::string out;
  HookRecord record;
  // Works without a lock because AddExif2JPEG is called directly here, on the test's own thread.
  nelu::recorder::exif::ScopedGenerateHook hook(
      [&record](const GenerateCall& call, unsigned char*, int*) { record.calls.push_back(call); });
  android_host::ScopedLogCapture capture;
  EXPECT_EQ(ReadFileToStringLeft(nullptr, &out, metadata, 1, 1), -1);
  EXPECT_EQ(ReadFileToString(nullptr, &out), -1);
  std::istringstream in("\xFF\xD8");
  EXPECT_EQ(AddExifInfoToJpegStream(&in, metadata, 1, 1, nullptr), -1);
  const std::string missing = PathOf("missing.jpg");
  EXPECT_EQ(WriteFilefromString(missing, metadata, 1, 1), -1);
  EXPECT_EQ(AddExif2JPEG(nullptr), nullptr);
  std::vector<LogRecord> log = capture.Stop();
  // Opening the photo for the rewrite must not create it.
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_TRUE(record.calls.empty()) << "the generator ran";
  // ReadFileToString logs just its error, without an Enter line, while the others announce
  // themselves first. A null argument to the worker is logged as debug (3), not as an error, and
  // the worker still logs its Exit.
  const std::vector<std::pair<int, std::string>> want = {
      {3, Line(kSigLeft, "Enter")},          {6, Line(kSigLeft, "file null")},
      {6, Line(kSigRead, "null")},           {3, Line(kSigStream, "Enter")},
      {6, Line(kSigStream, "stream null")},  {3, Line(kSigWrite, "Enter")},
      {6, Line(kSigWrite, "Open error")},    {3, Line(kSigWorker, "enter")},
      {3, Line(kSigWorker, "Info is NULL")}, {3, Line(kSigWorker, "Exit")},
  };
  std::vector<std::pair<int, std::string>> got;
  for (const LogRecord& r : log) got.emplace_back(r.priority, r.text);
  EXPECT_EQ(got, want);
}

// A stdio stream whose size (seen by seeking to the end) is `size` but
// whose reads deliver only `deliver` bytes and then either end or fail.
struct FakeFile {
  std::string bytes;  // what reads deliver
  long size;          // what a seek to the end reports
  bool fail;          // after the bytes: fail with EIO instead of ending
  long position = 0;
  int failed_reads = 0;
};

// Wraps the fake in a stdio stream through glibc's fopencookie. The stream keeps the pointer and
// updates the fake's position, so the fake must outlive the stream and needs a fresh position for
// a second use. The caller closes the stream.
FILE* OpenFake(FakeFile* fake) {
  cookie_io_functions_t io{};
  io.read = [](void* cookie, char* buf, size_t size) -> ssize_t {
    auto* f = static_cast<FakeFile*>(cookie);
    // Compared with the bytes there are to deliver, not with the reported size; the gap between
    // the two is what makes a read short.
    if (f->position >= static_cast<long>(f->bytes.size())) {
      if (!f->fail) return 0;
      ++f->failed_reads;
      // The errno set here is what the reader's log turns into "Input/output error".
      errno = EIO;
      return -1;
    }
    // Delivers no more than was asked for and no more than is left; stdio calls again for the
    // rest.
    size_t n = std::min(size, f->bytes.size() - static_cast<size_t>(f->position));
    std::memcpy(buf, f->bytes.data() + f->position, n);
    f->position += static_cast<long>(n);
    return static_cast<ssize_t>(n);
  };
  io.seek = [](void* cookie, off64_t* offset, int whence) -> int {
    auto* f = static_cast<FakeFile*>(cookie);
    // A seek to the end goes by the pretended size. A fake with five bytes and a size of 10
    // therefore reports 10 to a reader that measures the file this way.
    long base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->position : f->size;
    // The cookie interface wants the new absolute position handed back through *offset, which is
    // done next.
    f->position = base + static_cast<long>(*offset);
    *offset = f->position;
    return 0;
  };
  return fopencookie(fake, "r", io);
}

// Covers both readers. The plain one sizes the string by the reported length and leaves what it
// read in place even on failure; the inserting one must not touch the string unless the read is
// complete.
TEST_F(ExifInsertTest, ReadersReportShortAndFailingReads) {
  // The whole-file reader: complete, ending early, failing for good.
  struct Case {
    const char* label;
    FakeFile file;
    int want_result;
    // The expected strings are built with an explicit length because they contain NULs: five bytes
    // arrive, and the other five of the reported 10 stay zero.
    std::string want_string;
    // At a premature end errno is 0, which strerror words as "Success". For a lasting error, the
    // same line four times is the complete log, so the reader neither stops at the first failure
    // nor tries forever.
    std::vector<std::string> want_log;
  } cases[] = {
      {"10-byte file", {"0123456789", 10, false}, 0, "0123456789", {}},
      {"ends early",
       {"01234", 10, false},
       -1,
       std::string("01234\0\0\0\0\0", 10),
       {Line(kSigRead, "Read eof"), Line(kSigRead, "Read error: Success")}},
      {"reads keep failing",
       {"01234", 10, true},
       -1,
       std::string("01234\0\0\0\0\0", 10),
       {Line(kSigRead, "Read error: Input/output error"),
        Line(kSigRead, "Read error: Input/output error"),
        Line(kSigRead, "Read error: Input/output error"),
        Line(kSigRead, "Read error: Input/output error")}},
  };
  // A non-const reference, since reading moves the position inside the case's fake.
  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    FILE* file = OpenFake(&c.file);
    ASSERT_NE(file, nullptr);
    // Old contents must be gone after the call, whether the read succeeds or fails.
    std::string out = "previous contents";
    android_host::ScopedLogCapture capture;
    EXPECT_EQ(ReadFileToString(file, &out), c.want_result);
    std::vector<LogRecord> log = capture.Stop();
    std::fclose(file);
    EXPECT_TRUE(out == c.want_string);
    EXPECT_EQ(nelu_test::Texts(log), c.want_log);
    for (const LogRecord& r : log) EXPECT_EQ(r.priority, 6);
  }

  // The inserting reader refuses a short read and leaves the string alone.
  FakeFile fake{Bytes(500), 1000, false};
  // The stream claims 1000 bytes and ends after 500.
  FILE* file = OpenFake(&fake);
  ASSERT_NE(file, nullptr);
  std::string out = "previous contents";
  android_host::ScopedLogCapture capture;
  EXPECT_EQ(ReadFileToStringLeft(file, &out, {}, 10, 10), -1);
  std::vector<LogRecord> log = capture.Stop();
  std::fclose(file);
  EXPECT_EQ(out, "previous contents");
  EXPECT_TRUE(nelu_test::HasLine(log, 6, Line(kSigLeft, "Read error")));
  // The "Exit." line belongs to a successful run and must be missing after a refusal.
  EXPECT_EQ(nelu_test::CountLines(log, Line(kSigLeft, "Exit.")), 0);
}

TEST_F(ExifInsertTest, RewriteKeepsPermissionBitsAndWritesThroughSymlinks) {
  const std::string photo = PathOf("photo.jpg");
  const std::string input = Bytes(300);
  nelu_test::WriteFile(photo, input);
  // 0640 differs from the usual 0644 of a new file, so a photo that was recreated rather than
  // rewritten would be likely to show it.
  ASSERT_EQ(chmod(photo.c_str(), 0640), 0);
  const std::string link = PathOf("link.jpg");
  // The target is relative, so it resolves in the directory of the link.
  ASSERT_EQ(symlink("photo.jpg", link.c_str()), 0);
  android::CameraMetadata metadata;
  ASSERT_EQ(WriteFilefromString(link, metadata, 10, 10), 0);

  // The link must still be a link; replacing the given path by rename would have put a regular
  // file in its place.
  EXPECT_TRUE(fs::is_symlink(link));
  struct stat st;
  ASSERT_EQ(stat(photo.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  const std::string output = nelu_test::ReadFile(photo);
  EXPECT_GT(output.size(), input.size());
  // 300 input bytes less the first two leave 298, which must close the output. The size check
  // above keeps the offset from wrapping, though it does not stop the test by itself.
  EXPECT_TRUE(output.substr(output.size() - 298) == input.substr(2));
  EXPECT_EQ(nelu_test::DirectoryEntries(dir_), (std::vector<std::string>{"link.jpg", "photo.jpg"}));
}

// In a child: from now on the system call `nr` fails with `error`; with
// `count` >= 0 only calls whose third argument (a write's byte count) is
// `count`. False when seccomp filters are not available here.
bool FailSyscall(long nr, long count, int error) {
#if defined(__x86_64__)
  // The filter checks the architecture first, because system call numbers have a different meaning
  // on each.
  constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
  constexpr uint32_t kArch = 0;
  // Callers take false as a reason to skip the injected failure.
  return false;
#endif
  const sock_filter kAllow = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  // Makes the kernel return the error without carrying out the call.
  const sock_filter kFail =
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (error & SECCOMP_RET_DATA));
  // The jumps are relative: a match skips one instruction, the kAllow behind it, and a mismatch
  // falls onto that kAllow. A foreign architecture or another system call is thus let through, and
  // what passes both tests goes on to the byte count or straight to kFail.
  std::vector<sock_filter> filter = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      kAllow,
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), 1, 0),
      kAllow,
  };
  // A negative count adds no test, so the named system call fails whatever its arguments are.
  if (count >= 0) {
    // The low half of the third argument (little-endian).
    filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])));
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(count), 1, 0));
    filter.push_back(kAllow);
  }
  // Must come last: it is reached when none of the kAllow returns before it was taken.
  filter.push_back(kFail);
  sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  // Without no_new_privs the kernel refuses a filter from an unprivileged process. An installed
  // filter cannot be removed, which is why this has to run in a child.
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Each way a rewrite can fail leaves the photo byte for byte as it was, no
// other file behind, and -1.
TEST_F(ExifInsertTest, FailedRewriteLeavesThePhotoAsItWas) {
  const std::string photo = PathOf("photo.jpg");
  const std::string input = nelu_test::MakeJpeg({});

  // Out of room: a file size limit below the new contents.
  {
    nelu_test::WriteFile(photo, input);
    const int code = InChild([&] {
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{static_cast<rlim_t>(input.size() / 2), static_cast<rlim_t>(input.size() / 2)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
      android::CameraMetadata metadata;
      android_host::ScopedLogCapture capture;
      if (WriteFilefromString(photo, metadata, 10, 10) != -1) return 3;
      if (!nelu_test::HasLine(capture.Stop(), 6, Line(kSigWrite, "Write error: File too large"))) {
        return 4;
      }
      return 0;
    });
    EXPECT_EQ(code, 0) << "file size limit";
    EXPECT_TRUE(nelu_test::ReadFile(photo) == input);
    EXPECT_EQ(nelu_test::DirectoryEntries(dir_), std::vector<std::string>{"photo.jpg"});
  }

  // The disk fails under the rewrite, after its first byte changed: the
  // original is written back from memory.
  {
    const std::string block = FakeBlock(200);
    HookRecord record;
    std::unique_ptr<ScopedGenerateHook> hook(NewBlockHook(&record, block, 200));
    struct Failure {
      const char* label;
      long nr;
      long count;
      std::string want_line;
    } failures[] = {
        {"writing the new contents", SYS_pwrite64, static_cast<long>(input.size() + 200),
         "Write error: Input/output error"},
        // The restore's own sync fails too, and says so; the bytes are back.
        {"syncing", SYS_fsync, -1, "Sync error: Input/output error"},
    };
    // Each one on the default path and in place (a hard link), where the
    // undo copy goes too.
    const std::string second_name = PathOf("second-name.jpg");
    for (const Failure& f : failures) {
      for (const bool hard_link : {false, true}) {
        SCOPED_TRACE(f.label);
        SCOPED_TRACE(hard_link ? "in place" : "by rename");
        std::remove(second_name.c_str());
        nelu_test::WriteFile(photo, input);
        if (hard_link) {
          ASSERT_EQ(link(photo.c_str(), second_name.c_str()), 0);
        }
        const std::vector<std::string> entries = nelu_test::DirectoryEntries(dir_);
        const int code = InChild([&] {
          if (!FailSyscall(f.nr, f.count, EIO)) return 77;
          android::CameraMetadata metadata;
          android_host::ScopedLogCapture capture;
          if (WriteFilefromString(photo, metadata, 10, 10) != -1) return 3;
          if (!nelu_test::HasLine(capture.Stop(), 6, Line(kSigWrite, f.want_line))) return 4;
          return 0;
        });
        if (code == 77) {
          std::printf("skipped: no seccomp filters here\n");
          break;
        }
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(nelu_test::ReadFile(photo) == input);
        EXPECT_EQ(nelu_test::DirectoryEntries(dir_), entries);
      }
    }
    std::remove(second_name.c_str());
  }

  // The photo is moved away, or replaced by another file, while the call
  // works on it.
  struct Change {
    const char* label;
    std::function<void()> change;
    std::string want_at_path;  // "" = nothing there
  } changes[] = {
      {"moved away", [&] { rename(photo.c_str(), PathOf("moved.jpg").c_str()); }, ""},
      {"replaced",
       [&] {
         nelu_test::WriteFile(PathOf("other.jpg"), "another photo");
         rename(PathOf("other.jpg").c_str(), photo.c_str());
       },
       "another photo"},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.label);
    nelu_test::WriteFile(photo, input);
    nelu::recorder::exif::ScopedGenerateHook hook(
        [&c](const GenerateCall&, unsigned char*, int*) { c.change(); });
    android::CameraMetadata metadata;
    android_host::ScopedLogCapture capture;
    EXPECT_EQ(WriteFilefromString(photo, metadata, 10, 10), -1);
    EXPECT_TRUE(nelu_test::HasLine(capture.Stop(), 6, Line(kSigWrite, "File changed")));
    if (c.want_at_path.empty()) {
      EXPECT_FALSE(fs::exists(photo));
      EXPECT_TRUE(nelu_test::ReadFile(PathOf("moved.jpg")) == input);
      EXPECT_EQ(nelu_test::DirectoryEntries(dir_), std::vector<std::string>{"moved.jpg"});
      fs::remove(PathOf("moved.jpg"));
    } else {
      EXPECT_EQ(nelu_test::ReadFile(photo), c.want_at_path);
      EXPECT_EQ(nelu_test::DirectoryEntries(dir_), std::vector<std::string>{"photo.jpg"});
    }
  }
}

TEST_F(ExifInsertTest, FullFileSystemLeavesThePhotoAsItWas) {
  // A 64 KiB tmpfs in a mount namespace of the child's own, filled up
  // beside a photo of whole pages, so that not even the segment fits.
  const std::string mount_dir = PathOf("small");
  ASSERT_EQ(mkdir(mount_dir.c_str(), 0755), 0);
  const int code = InChild([&] {
    // The tmpfs exists in the child's namespace alone and disappears with the child, so the parent
    // has nothing to unmount.
    if (unshare(CLONE_NEWNS) != 0) return 77;
    // Where mounts are shared, the tmpfs would otherwise propagate to the parent's namespace as
    // well.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
    if (mount("none", mount_dir.c_str(), "tmpfs", 0, "size=64k") != 0) return 77;
    const std::string photo = mount_dir + "/photo.jpg";
    // 16384 bytes are four pages of 4096. With a partly used last page, the photo could grow a
    // little without asking for a new page, even on a full file system.
    const std::string input = Bytes(16384);
    nelu_test::WriteFile(photo, input);
    if (nelu_test::ReadFile(photo) != input) return 77;
    {
      FILE* filler = std::fopen((mount_dir + "/filler").c_str(), "wb");
      if (filler == nullptr) return 77;
      // Unbuffered, so that the result of fwrite tells whether the page reached the file system.
      // With a buffer, the lack of room might not show until later.
      setvbuf(filler, nullptr, _IONBF, 0);
      const std::string page(4096, 'f');
      // Writes whole pages until one no longer fits; the failing write ends the loop.
      while (std::fwrite(page.data(), 1, page.size(), filler) == page.size()) {
      }
      std::fclose(filler);
    }
    android::CameraMetadata metadata;
    android_host::ScopedLogCapture capture;
    if (WriteFilefromString(photo, metadata, 10, 10) != -1) return 3;
    if (!nelu_test::HasLine(capture.Stop(), 6,
                            Line(kSigWrite, "Write error: No space left on device"))) {
      return 4;
    }
    if (nelu_test::ReadFile(photo) != input) return 5;
    // The filler and the photo must be the two entries left, with no helper file from the attempt.
    if (nelu_test::DirectoryEntries(mount_dir) != std::vector<std::string>{"filler", "photo.jpg"}) {
      return 6;
    }
    return 0;
  });
  if (code == 77) GTEST_SKIP() << "cannot mount a tmpfs here";
  EXPECT_EQ(code, 0);
}

TEST_F(ExifInsertTest, ShortReadOfThePhotoLeavesItAlone) {
  // A sysfs attribute reports 4096 bytes but reads give a few: a real short
  // read. It is read-only, so even a rewrite gone wrong could not touch it.
  const char* attribute = "/sys/devices/system/cpu/online";
  FILE* probe = std::fopen(attribute, "r");
  if (probe == nullptr) GTEST_SKIP() << "no " << attribute;
  std::string before;
  // Makes sure the attribute still behaves as described on this kernel, before the rewrite is
  // tested with it.
  ASSERT_EQ(ReadFileToString(probe, &before), -1);  // it is short for this reader too
  std::fclose(probe);
  android::CameraMetadata metadata;
  android_host::ScopedLogCapture capture;
  EXPECT_EQ(WriteFilefromString(attribute, metadata, 10, 10), -1);
  std::vector<LogRecord> log = capture.Stop();
  // The call stops at the short read: nothing is created or written.
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().priority, 6);
  // This must be the last line of the log, so no later step of the rewrite has reported anything.
  EXPECT_EQ(log.back().text, Line(kSigWrite, "Read error"));
}

TEST_F(ExifInsertTest, WorkerThatCannotStartIsLoggedBare) {
  const std::string photo = PathOf("photo.jpg");
  const std::string input = Bytes(100);
  nelu_test::WriteFile(photo, input);
  const int code = InChild([&] {
    // No new processes or threads for an unprivileged user.
    if (!DropRoot()) return 77;
    rlimit limit{0, 0};
    // Root is not held to RLIMIT_NPROC, so privileges have to be dropped first.
    if (setrlimit(RLIMIT_NPROC, &limit) != 0) return 77;
    android::CameraMetadata metadata;
    android_host::ScopedLogCapture capture;
    if (AddExif2JpegThread(android::String8(photo.c_str()), metadata, 10, 10) != 0) return 3;
    std::vector<LogRecord> log = capture.Stop();
    // The middle line has neither module nor signature in front of it. It is logged as debug like
    // its neighbours, and the call still returns 0, so the log is the one sign that no worker ran.
    const std::vector<std::string> want = {Line(kSigThread, "enter"), "unable to create the thread",
                                           Line(kSigThread, "Exit")};
    if (nelu_test::Texts(log) != want) return 4;
    for (const LogRecord& r : log) {
      if (r.priority != 3 || !r.tag.empty()) return 5;
    }
    return 0;
  });
  if (code == 77) GTEST_SKIP() << "cannot limit thread creation here";
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(nelu_test::ReadFile(photo) == input);
}

// Six callers run the thread form at once, each on its own file, and must not disturb one another
// or leave extra files behind.
TEST_F(ExifInsertTest, ConcurrentThreadFormCallsOnDifferentFiles) {
  constexpr int kFiles = 6;
  const std::string input = nelu_test::MakeJpeg({});
  std::vector<std::string> paths;
  for (int i = 0; i < kFiles; ++i) {
    paths.push_back(PathOf("photo" + std::to_string(i) + ".jpg"));
    nelu_test::WriteFile(paths.back(), input);
  }
  android::CameraMetadata metadata;
  const int64_t capture_ns = 1700000000000000000LL;
  metadata.update(nelu::recorder::exif::kCaptureTimeTag, &capture_ns, 1);
  std::vector<std::thread> callers;
  for (int i = 0; i < kFiles; ++i) {
    // The index is captured by value because the loop goes on changing it; the paths and the
    // metadata are shared and stay unmodified while the threads run.
    callers.emplace_back([&, i] {
      AddExif2JpegThread(android::String8(paths[i].c_str()), metadata, 32 + 2 * i, 16);
    });
  }
  for (auto& t : callers) t.join();
  for (int i = 0; i < kFiles; ++i) {
    const std::string output = nelu_test::ReadFile(paths[i]);
    ASSERT_GT(output.size(), input.size());
    // The last input.size() - 2 bytes must be the input without its first two. The fatal check
    // above rules out a wrap in this subtraction.
    EXPECT_TRUE(output.substr(output.size() - (input.size() - 2)) == input.substr(2));
    int width = 0, height = 0;
    EXPECT_TRUE(nelu_test::DecodesCleanly(output, &width, &height));
  }
  EXPECT_EQ(nelu_test::DirectoryEntries(dir_).size(), static_cast<size_t>(kFiles));
}

// The number of EXIF APP1 segments ("Exif\0\0") before the first scan.
int CountExifSegments(const std::string& jpeg) { return nelu_test::SplitExif(jpeg).exif; }

// Exit codes of the children of the permission and identity tests.
constexpr int kInserted = 10;
constexpr int kOpenError = 11;
// Covers a success or failure that does not fit the two codes above. The three differ from the 77
// used for an unsuitable environment and from InChild's own 100 and -1.
constexpr int kOtherResult = 12;

// In a child that gave up root: WriteFilefromString on `path`, as an exit
// code above.
int InsertUnprivileged(const std::string& path) {
  return InChild([&] {
    if (!DropRoot()) return 77;
    android::CameraMetadata metadata;
    android_host::ScopedLogCapture capture;
    const int result = WriteFilefromString(path, metadata, 10, 10);
    const std::vector<LogRecord> log = capture.Stop();
    if (result == 0) return kInserted;
    // The reason counts as well: a -1 without the "Open error" line becomes kOtherResult and fails
    // the test.
    if (result == -1 && nelu_test::HasLine(log, 6, Line(kSigWrite, "Open error"))) {
      return kOpenError;
    }
    return kOtherResult;
  });
}

// Write permission on the photo itself decides, as for any open for
// writing; the directory's does not matter either way.
TEST_F(ExifInsertTest, OnlyACallerWhoMayWriteThePhotoChangesIt) {
  const std::string input = nelu_test::MakeJpeg({});
  // In the first two rows the open directory would let the caller replace the photo by rename,
  // which must not get round the photo's mode. In the last two the caller cannot create files in
  // the directory, so the insertion has to work in place. Owner 65534 is the user DropRoot() turns
  // into.
  struct Case {
    const char* label;
    mode_t dir_mode;
    uid_t owner;
    mode_t mode;
    int want;
  } cases[] = {
      {"own read-only photo, open directory", 0777, 65534, 0444, kOpenError},
      {"root's read-only photo, open directory", 0777, 0, 0444, kOpenError},
      {"root's photo others may only read", 0777, 0, 0644, kOpenError},
      {"photo all may write, read-only directory", 0555, 0, 0666, kInserted},
      {"own photo, read-only directory", 0555, 65534, 0644, kInserted},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string dir = PathOf("case" + std::to_string(index++));
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const std::string photo = dir + "/photo.jpg";
    nelu_test::WriteFile(photo, input);
    ASSERT_EQ(chown(photo.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(chmod(photo.c_str(), c.mode), 0);
    // Set last, once the photo is in place with its owner and mode.
    ASSERT_EQ(chmod(dir.c_str(), c.dir_mode), 0);
    const int code = InsertUnprivileged(photo);
    if (code == 77) GTEST_SKIP() << "cannot give up root here";
    EXPECT_EQ(code, c.want);
    const std::string output = nelu_test::ReadFile(photo);
    if (c.want == kOpenError) {
      EXPECT_TRUE(output == input) << "the photo changed";
    } else {
      // One segment after one insertion; the input must therefore have none of its own.
      EXPECT_EQ(CountExifSegments(output), 1);
      // With an input of 1000 bytes and an output of 1200 this compares from offset 202, behind
      // the first two bytes and the 200 inserted ones. The size test comes first so that the
      // unsigned subtraction cannot wrap.
      EXPECT_TRUE(output.size() > input.size() &&
                  output.substr(output.size() - input.size() + 2) == input.substr(2));
    }
    struct stat st;
    ASSERT_EQ(stat(photo.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.owner);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(nelu_test::DirectoryEntries(dir), std::vector<std::string>{"photo.jpg"});
  }
}

// A POSIX access ACL as the kernel stores it in system.posix_acl_access:
// the owner rw, user 1234 rw, the group r, mask rw, others rw.
std::string AccessAcl() {
  std::string acl("\x02\0\0\0", 4);
  const auto entry = [&acl](uint16_t tag, uint16_t perm, uint32_t id) {
    for (int i = 0; i < 2; ++i) acl += static_cast<char>(tag >> (8 * i));
    for (int i = 0; i < 2; ++i) acl += static_cast<char>(perm >> (8 * i));
    for (int i = 0; i < 4; ++i) acl += static_cast<char>(id >> (8 * i));
  };
  const uint32_t kUndefined = 0xFFFFFFFF;
  entry(0x01, 6, kUndefined);  // ACL_USER_OBJ
  entry(0x02, 6, 1234);        // ACL_USER
  entry(0x04, 4, kUndefined);  // ACL_GROUP_OBJ
  entry(0x10, 6, kUndefined);  // ACL_MASK
  entry(0x20, 6, kUndefined);  // ACL_OTHER
  return acl;
}

// The rewritten photo keeps what it is: owner, group, mode, hard links,
// extended attributes and ACLs. It is replaced by a new file that takes all
// of these where it can; where a rename cannot keep them (hard links,
// another user's photo for a caller that is not root, a read-only
// directory) it is rewritten in place and keeps its inode too.
TEST_F(ExifInsertTest, RewriteKeepsThePhotosIdentity) {
  const std::string input = nelu_test::MakeJpeg({});
  const char kAttribute[] = "user.nelu.test";
  const std::string kValue = "kept";
  const char kAclName[] = "system.posix_acl_access";
  const std::string acl = AccessAcl();
  struct Case {
    const char* label;
    uid_t uid;
    gid_t gid;
    mode_t mode;
    bool unprivileged_writer;
    bool hard_link;
    bool xattr;
    bool access_acl;
    mode_t dir_mode;
    bool same_inode;
  } cases[] = {
      {"hard link", 0, 0, 0644, false, true, false, false, 0777, true},
      {"hard link to another user's photo, written by root", 1234, 5678, 0640, false, true, true,
       true, 0777, true},
      {"extended attribute and ACL", 0, 0, 0644, false, false, true, true, 0777, false},
      {"another user's photo, written by root", 1234, 5678, 0640, false, false, false, false, 0777,
       false},
      {"own photo, written by its owner", 65534, 65534, 0640, true, false, true, false, 0777,
       false},
      {"own photo in a read-only directory", 65534, 65534, 0640, true, false, true, false, 0555,
       true},
      {"root's shared photo, written by another user", 0, 0, 0666, true, false, false, false, 0777,
       true},
      {"all of them, written by another user", 0, 0, 0666, true, true, true, true, 0777, true},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string dir = PathOf("case" + std::to_string(index++));
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const std::string photo = dir + "/photo.jpg";
    const std::string other = dir + "/other-name.jpg";
    nelu_test::WriteFile(photo, input);
    if (c.hard_link) {
      ASSERT_EQ(link(photo.c_str(), other.c_str()), 0);
    }
    if (c.xattr && setxattr(photo.c_str(), kAttribute, kValue.data(), kValue.size(), 0) != 0) {
      ASSERT_TRUE(errno == ENOTSUP || errno == EOPNOTSUPP) << std::strerror(errno);
      std::printf("skipped %s: no user attributes on this file system\n", c.label);
      continue;
    }
    ASSERT_EQ(chown(photo.c_str(), c.uid, c.gid), 0);
    ASSERT_EQ(chmod(photo.c_str(), c.mode), 0);
    if (c.access_acl && setxattr(photo.c_str(), kAclName, acl.data(), acl.size(), 0) != 0) {
      ASSERT_TRUE(errno == ENOTSUP || errno == EOPNOTSUPP) << std::strerror(errno);
      std::printf("skipped %s: no ACLs on this file system\n", c.label);
      continue;
    }
    // Open to all unless the case says otherwise, so that a replacement by
    // rename is allowed.
    ASSERT_EQ(chmod(dir.c_str(), c.dir_mode), 0);
    struct stat before;
    ASSERT_EQ(stat(photo.c_str(), &before), 0);

    if (c.unprivileged_writer) {
      const int code = InsertUnprivileged(photo);
      if (code == 77) GTEST_SKIP() << "cannot give up root here";
      ASSERT_EQ(code, kInserted);
    } else {
      android::CameraMetadata metadata;
      ASSERT_EQ(WriteFilefromString(photo, metadata, 10, 10), 0);
    }

    const std::string output = nelu_test::ReadFile(photo);
    EXPECT_EQ(CountExifSegments(output), 1);
    EXPECT_TRUE(output.size() > input.size() &&
                output.substr(output.size() - input.size() + 2) == input.substr(2));
    struct stat after;
    ASSERT_EQ(stat(photo.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino == before.st_ino, c.same_inode);
    EXPECT_EQ(after.st_uid, c.uid);
    EXPECT_EQ(after.st_gid, c.gid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_nlink, before.st_nlink);
    if (c.hard_link) {
      EXPECT_TRUE(nelu_test::ReadFile(other) == output) << "the link split";
    }
    if (c.xattr) {
      char value[16] = {};
      EXPECT_EQ(getxattr(photo.c_str(), kAttribute, value, sizeof(value)),
                static_cast<ssize_t>(kValue.size()));
      EXPECT_EQ(std::string(value), kValue);
    }
    if (c.access_acl) {
      std::string value(256, '\0');
      const ssize_t got = getxattr(photo.c_str(), kAclName, &value[0], value.size());
      ASSERT_GE(got, 0) << std::strerror(errno);
      EXPECT_TRUE(value.substr(0, static_cast<size_t>(got)) == acl) << "the ACL changed";
    }
    const std::vector<std::string> want_entries =
        c.hard_link ? std::vector<std::string>{"other-name.jpg", "photo.jpg"}
                    : std::vector<std::string>{"photo.jpg"};
    EXPECT_EQ(nelu_test::DirectoryEntries(dir), want_entries);
  }
}

// Insertions on one file at once, from threads and from processes: every
// call that reports success leaves its segment.
TEST_F(ExifInsertTest, ConcurrentInsertionsOnOneFileAreAllKept) {
  constexpr int kWorkers = 8;
  constexpr int kCallsEach = 4;
  constexpr int kRounds = 4;
  const std::string input = nelu_test::MakeJpeg({});
  const std::string photo = PathOf("photo.jpg");
  // Returns at most 4, which fits into the exit status that carries it from the child processes.
  const auto insert_calls = [&photo] {
    int successes = 0;
    for (int i = 0; i < kCallsEach; ++i) {
      android::CameraMetadata metadata;
      if (WriteFilefromString(photo, metadata, 16, 16) == 0) ++successes;
    }
    return successes;
  };
  // The second pass uses processes because a mutex inside the program would be enough for threads
  // but not for them.
  for (const bool processes : {false, true}) {
    SCOPED_TRACE(processes ? "processes" : "threads");
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(round);
      nelu_test::WriteFile(photo, input);
      int successes = 0;
      if (processes) {
        std::fflush(nullptr);
        std::vector<pid_t> children;
        for (int w = 0; w < kWorkers; ++w) {
          const pid_t pid = fork();
          ASSERT_GE(pid, 0);
          // The child leaves with its number of successes, without running the rest of the test.
          if (pid == 0) _exit(insert_calls());
          children.push_back(pid);
        }
        for (pid_t pid : children) {
          int status = 0;
          ASSERT_EQ(waitpid(pid, &status, 0), pid);
          ASSERT_TRUE(WIFEXITED(status));
          successes += WEXITSTATUS(status);
        }
      } else {
        std::atomic<int> count{0};
        std::vector<std::thread> workers;
        for (int w = 0; w < kWorkers; ++w) workers.emplace_back([&] { count += insert_calls(); });
        for (auto& t : workers) t.join();
        successes = count;
      }
      const std::string output = nelu_test::ReadFile(photo);
      // Calls that meet the lock must wait for their turn, not fail: all 32 have to succeed.
      EXPECT_EQ(successes, kWorkers * kCallsEach);
      // Holds only because the input has no EXIF segment of its own.
      EXPECT_EQ(CountExifSegments(output), successes);
      EXPECT_TRUE(output.size() > input.size() &&
                  output.substr(output.size() - input.size() + 2) == input.substr(2));
      int width = 0, height = 0;
      EXPECT_TRUE(nelu_test::DecodesCleanly(output, &width, &height));
      EXPECT_EQ(nelu_test::DirectoryEntries(dir_), std::vector<std::string>{"photo.jpg"});
    }
  }
}

// A call that waited for the lock while the path came to name another file
// works on the file the path names now, and leaves the old one alone.
TEST_F(ExifInsertTest, LockIsTakenOnTheFileThePathStillNames) {
  const std::string photo = PathOf("photo.jpg");
  const std::string first = nelu_test::MakeJpeg({});
  nelu_test::JpegFixtureOptions options;
  // A width of its own sets the second photo apart from the first.
  options.width = 24;
  const std::string second = nelu_test::MakeJpeg(options);
  nelu_test::WriteFile(photo, first);
  // The second name keeps the first file reachable after the rename below, so its contents can be
  // checked at the end.
  ASSERT_EQ(link(photo.c_str(), PathOf("old.jpg").c_str()), 0);
  const int holder = open(photo.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  // flock works on a descriptor opened for reading and excludes other open descriptions of the
  // same file, including those in this process.
  ASSERT_EQ(flock(holder, LOCK_EX), 0);

  int result = -2;
  std::thread caller([&] {
    android::CameraMetadata metadata;
    // Written by the thread and read after the join, so it needs no further synchronisation.
    result = WriteFilefromString(photo, metadata, 10, 10);
  });
  // The caller is waiting for the lock by now; another program replaces the
  // photo by rename and lets go of the old file.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  nelu_test::WriteFile(PathOf("new.jpg"), second);
  ASSERT_EQ(rename(PathOf("new.jpg").c_str(), photo.c_str()), 0);
  // Closing the one descriptor releases the lock. This has to happen after the rename, so that the
  // waiting caller gets a lock on a file the path no longer names, and before the join, which
  // would otherwise wait forever.
  close(holder);
  caller.join();

  EXPECT_EQ(result, 0);
  // The insertion must not have gone into the file whose lock the caller was waiting for.
  EXPECT_TRUE(nelu_test::ReadFile(PathOf("old.jpg")) == first);
  const std::string output = nelu_test::ReadFile(photo);
  EXPECT_EQ(CountExifSegments(output), 1);
  EXPECT_TRUE(output.size() > second.size() &&
              output.substr(output.size() - second.size() + 2) == second.substr(2));
}

// A photo another process keeps locked (a flock held by a child): the
// call gives up after the wait with one error line naming the lock, and
// the thread form returns too.
TEST_F(ExifInsertTest, LockHeldByAnotherProcessEndsTheWait) {
  const std::string photo = PathOf("photo.jpg");
  const std::string input = nelu_test::MakeJpeg({});
  nelu_test::WriteFile(photo, input);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  std::fflush(nullptr);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    const int fd = open(photo.c_str(), O_RDONLY);
    const char locked = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
    if (write(ready[1], &locked, 1) != 1) _exit(2);
    sleep(60);
    _exit(0);
  }
  char locked = 0;
  ASSERT_EQ(read(ready[0], &locked, 1), 1);
  close(ready[0]);
  close(ready[1]);
  ASSERT_EQ(locked, 'y');

  constexpr int kWaitMs = 300;
  nelu::SetLockWaitForTesting(kWaitMs);
  const std::string want =
      Line(kSigWrite, "Lock timeout: " + photo + " is locked by another process");
  for (const bool thread_form : {false, true}) {
    SCOPED_TRACE(thread_form ? "AddExif2JpegThread" : "WriteFilefromString");
    android::CameraMetadata metadata;
    android_host::ScopedLogCapture capture;
    const auto start = std::chrono::steady_clock::now();
    const int result = thread_form
                           ? AddExif2JpegThread(android::String8(photo.c_str()), metadata, 10, 10)
                           : WriteFilefromString(photo, metadata, 10, 10);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    std::vector<std::string> errors;
    for (const LogRecord& r : capture.Stop()) {
      if (r.priority >= 6) errors.push_back(r.text);
    }
    EXPECT_EQ(result, thread_form ? 0 : -1);
    EXPECT_GE(waited.count(), kWaitMs);
    EXPECT_LT(waited.count(), kWaitMs + 2000);
    std::vector<std::string> want_errors = {want};
    if (thread_form) want_errors.push_back(Line(kSigWorker, "Encode JPEG fail"));
    EXPECT_EQ(errors, want_errors);
  }
  nelu::SetLockWaitForTesting(-1);
  kill(holder, SIGKILL);
  int status = 0;
  waitpid(holder, &status, 0);
  EXPECT_TRUE(nelu_test::ReadFile(photo) == input);
  EXPECT_EQ(nelu_test::DirectoryEntries(dir_), std::vector<std::string>{"photo.jpg"});
}

// A writer that does not take the lock: a change of size, mtime or ctime
// between the read and the rewrite leaves the file to it, and bytes it
// appends through a descriptor it keeps open stay in the file.
TEST_F(ExifInsertTest, FileChangedByAnotherWriterIsLeftToIt) {
  const std::string photo = PathOf("photo.jpg");
  const std::string input = nelu_test::MakeJpeg({});
  const std::string chunk = Bytes(1024, "chunk");
  struct Case {
    const char* label;
    std::function<void()> change;
    std::string want;  // the file afterwards
    mode_t want_mode;
  } cases[] = {
      {"1 KB appended (size)",
       [&] {
         const int fd = open(photo.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
         EXPECT_EQ(write(fd, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
         close(fd);
       },
       input + chunk, 0644},
      {"bytes overwritten (mtime)",
       [&] {
         const int fd = open(photo.c_str(), O_WRONLY | O_CLOEXEC);
         EXPECT_EQ(pwrite(fd, "ABCD", 4, 100), 4);
         close(fd);
       },
       input.substr(0, 100) + "ABCD" + input.substr(104), 0644},
      {"mode changed (ctime)",
       [&] {
         // Past the coarse clock's tick, so that the ctime moves.
         std::this_thread::sleep_for(std::chrono::milliseconds(20));
         chmod(photo.c_str(), 0600);
       },
       input, 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    nelu_test::WriteFile(photo, input);
    ASSERT_EQ(chmod(photo.c_str(), 0644), 0);
    // Times in the past, so that any change moves them.
    const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, photo.c_str(), past, 0), 0);
    nelu::recorder::exif::ScopedGenerateHook hook(
        [&c](const GenerateCall&, unsigned char*, int*) { c.change(); });
    android::CameraMetadata metadata;
    android_host::ScopedLogCapture capture;
    EXPECT_EQ(WriteFilefromString(photo, metadata, 10, 10), -1);
    EXPECT_TRUE(nelu_test::HasLine(capture.Stop(), 6, Line(kSigWrite, "File changed")));
    EXPECT_TRUE(nelu_test::ReadFile(photo) == c.want);
    struct stat st;
    ASSERT_EQ(stat(photo.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.want_mode);
    EXPECT_EQ(nelu_test::DirectoryEntries(dir_), std::vector<std::string>{"photo.jpg"});
  }

  // 1 KB appended once the new length is reserved: the reservation must not
  // have grown the file, or the chunk would land behind zeros.
  {
    SCOPED_TRACE("1 KB appended after the reservation");
    nelu_test::WriteFile(photo, input);
    static std::string g_photo;
    static std::string g_chunk;
    g_photo = photo;
    g_chunk = chunk;
    nelu::SetBeforeLastCheckHookForTesting([] {
      const int fd = open(g_photo.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      EXPECT_EQ(write(fd, g_chunk.data(), g_chunk.size()), static_cast<ssize_t>(g_chunk.size()));
      close(fd);
    });
    android::CameraMetadata metadata;
    android_host::ScopedLogCapture capture;
    EXPECT_EQ(WriteFilefromString(photo, metadata, 10, 10), -1);
    nelu::SetBeforeLastCheckHookForTesting(nullptr);
    EXPECT_TRUE(nelu_test::HasLine(capture.Stop(), 6, Line(kSigWrite, "File changed")));
    EXPECT_TRUE(nelu_test::ReadFile(photo) == input + chunk);
  }

  // A recorder appending through the descriptor it keeps open, between
  // insertions: every chunk lands in the one file.
  nelu_test::WriteFile(photo, input);
  const int writer = open(photo.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  std::string chunks;
  constexpr int kRounds = 5;
  for (int i = 0; i < kRounds; ++i) {
    const std::string piece = Bytes(1024, "chunk " + std::to_string(i));
    ASSERT_EQ(write(writer, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    chunks += piece;
    android::CameraMetadata metadata;
    ASSERT_EQ(WriteFilefromString(photo, metadata, 10, 10), 0);
  }
  close(writer);
  const std::string output = nelu_test::ReadFile(photo);
  EXPECT_EQ(CountExifSegments(output), kRounds);
  const std::string tail = input.substr(2) + chunks;
  EXPECT_TRUE(output.size() > tail.size() && output.substr(output.size() - tail.size()) == tail)
      << "the writer's bytes went elsewhere";
}

}  // namespace
