// Injected faults, each checked for its documented result and for what it
// leaves behind: open descriptors, heap in use, ION handles, devices and
// mappings, and the JPEG interface's clients and sessions are the same
// before and after the failed call, and nothing the caller handed over is
// lost (the camera buffer comes back, the photo stays byte for byte).
//
// Threads that cannot start are made to fail for real: a forked child gives
// up root (the limit does not bind root) and lowers RLIMIT_NPROC below what
// its user already runs. Full disks, file-size limits and read-only
// directories are real too. The failures inside the ION allocator and the
// JPEG interface come from the stand-ins' injection hooks; their log lines
// and results are the subject of the hardware path's own tests, here every
// one of them runs once more while the heap is counted.
#include <android/log_capture_internal.h>
#include <dewrap.h>
#include <errno.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <ion/ion_test_hooks_internal.h>
#include <malloc.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hwjpeg/hwjpeg_test_util.h"
#include "nelu/capture_image.h"
#include "nelu/exif_insert.h"
#include "nelu/hw_jpeg.h"
#include "support/image_util.h"
#include "support/jpeg_fixtures.h"
#include "support/sanitizers.h"
#include "xmpmeta/xmp_data.h"
#include "xmpmeta/xmp_writer.h"

#ifdef NELU_UNDER_SANITIZER
#include <sanitizer/allocator_interface.h>
#endif

namespace {

using hwjpeg_test::CountIonMappings;
using hwjpeg_test::CountOpenFds;
using hwjpeg_test::InterfaceControl;

// What the process holds. Heap: the sanitizer allocator's live bytes, or
// glibc's bytes in use (arenas and mapped chunks).
struct Resources {
  int fds = 0;
  long heap = 0;
  int ion_handles = 0;
  int ion_devices = 0;
  int ion_mappings = 0;
  int clients = 0;
  int sessions = 0;
};

long HeapInUse() {
#ifdef NELU_UNDER_SANITIZER
  return static_cast<long>(__sanitizer_get_current_allocated_bytes());
#else
  const struct mallinfo2 info = mallinfo2();
  return static_cast<long>(info.uordblks + info.hblkhd);
#endif
}

Resources Take(const InterfaceControl* control = nullptr) {
  Resources r;
  r.fds = CountOpenFds();
  r.heap = HeapInUse();
  r.ion_handles = ion_test_live_handles();
  r.ion_devices = ion_test_open_devices();
  r.ion_mappings = CountIonMappings();
  if (control != nullptr) {
    const mmjpeg_test_stats stats = control->Stats();
    r.clients = stats.clients_open;
    r.sessions = stats.sessions_open;
  }
  return r;
}

// Freed blocks that glibc keeps in per-thread caches still count as in use,
// so the heap wanders by a few hundred bytes from call to call; a leak
// grows with every call.
constexpr long kHeapSlack = 2048;
constexpr int kMeasuredCalls = 4;

// "" when `after` holds what `before` held, else what differs.
std::string Compare(const Resources& before, const Resources& after) {
  std::string diff;
  auto check = [&diff](const char* what, long was, long is, long slack) {
    if (is - was > slack || was - is > slack) {
      diff += std::string(what) + " " + std::to_string(was) + " -> " + std::to_string(is) + "; ";
    }
  };
  check("descriptors", before.fds, after.fds, 0);
  check("heap bytes", before.heap, after.heap, kHeapSlack);
  check("ION handles", before.ion_handles, after.ion_handles, 0);
  check("ION devices", before.ion_devices, after.ion_devices, 0);
  check("ION mappings", before.ion_mappings, after.ion_mappings, 0);
  check("interface clients", before.clients, after.clients, 0);
  check("interface sessions", before.sessions, after.sessions, 0);
  return diff;
}

// Runs `call` once to take any one-time set-up, then kMeasuredCalls times,
// and returns what those calls left behind, "" when nothing (a leak of more
// than kHeapSlack / kMeasuredCalls bytes per call shows).
std::string LeftBehind(const std::function<void()>& call,
                       const InterfaceControl* control = nullptr) {
  call();
  const Resources before = Take(control);
  for (int i = 0; i < kMeasuredCalls; ++i) call();
  const Resources after = Take(control);
  const std::string diff = Compare(before, after);
  if (diff.rfind("heap bytes", 0) == 0 && diff.find(';') + 2 == diff.size()) {
    // Only the heap moved. The allocator caches of the short-lived worker
    // threads can shift it once; a leak keeps growing, so measure another
    // round from here.
    for (int i = 0; i < kMeasuredCalls; ++i) call();
    if (Compare(after, Take(control)).empty()) return "";
  }
  return diff;
}

// Runs `body` in a forked child; its result ("" = all well, else what went
// wrong) comes back through a pipe. A child that dies reports its status.
std::string InChild(const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return "no pipe";
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return "no fork";
  if (pid == 0) {
    close(fds[0]);
    alarm(300);
    std::string result = body();
    if (result.empty()) result = "ok";
    const bool sent =
        write(fds[1], result.data(), result.size()) == static_cast<ssize_t>(result.size());
    _exit(sent ? 0 : 3);
  }
  close(fds[1]);
  std::string result;
  char buffer[512];
  ssize_t got;
  while ((got = read(fds[0], buffer, sizeof(buffer))) > 0) result.append(buffer, got);
  close(fds[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return "lost the child";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "child ended with status " + std::to_string(status) + " after: " + result;
  }
  return result == "ok" ? "" : result;
}

// In a child: runs as an unprivileged user from now on, keeping /proc/self
// readable. The uid is one that runs nothing else, so that a process limit
// of 1 counts this process alone.
std::string DropRoot() {
  if (geteuid() != 0) return "";
  const uid_t uid = 47000 + static_cast<uid_t>(getpid() % 1000);
  if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) return "cannot drop root";
  prctl(PR_SET_DUMPABLE, 1);
  return "";
}

// In a child: no new thread or process can start from now on.
std::string ForbidThreads() {
  const std::string dropped = DropRoot();
  if (!dropped.empty()) return dropped;
  rlimit limit{1, 1};
  if (setrlimit(RLIMIT_NPROC, &limit) != 0) return "cannot limit processes";
  return "";
}

std::string ReadAll(const std::string& path) {
  std::string bytes;
  nelu_test::ReadFile(path, &bytes);
  return bytes;
}

// A side-by-side NV21 frame and a dewarp mapping for it.
class FaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frame_ = nelu_test::ToNV21(nelu_test::SideBySide(nelu_test::MakeNaturalScene(64, 48, 1),
                                                     nelu_test::MakeNaturalScene(64, 48, 2)));
    ASSERT_EQ(LoadMapping(""), 0);
  }
  void TearDown() override { dewrap_deinit(); }

  int LoadMapping(const std::string& keys) {
    const std::string path = dir_.File("mapping.txt");
    EXPECT_TRUE(nelu_test::WriteFile(path, "NELU-DEWRAP 1\n" + keys));
    return DewrapInit(path.c_str(), 1, 2);
  }

  // One frame through the pipeline: its result, how often the buffer came
  // back and what was written.
  struct Frame {
    int result = 0;
    int returned = 0;
    std::string photo;
  };
  Frame Process() {
    Frame f;
    nelu::BufferDescriptor buffer{};
    buffer.frame_data = frame_.data();
    nelu::recorder::MetaData meta{};
    meta.frame_width = 128;
    meta.frame_height = 48;
    std::ostringstream out;
    f.result = PostProcessImages(
        3, buffer, meta, [&f](uint32_t, nelu::BufferDescriptor) { ++f.returned; }, &out);
    f.photo = out.str();
    return f;
  }

  nelu_test::TempDir dir_;
  std::vector<uint8_t> frame_;
};

TEST_F(FaultsTest, ThreadsThatCannotStartGiveTheirResultAndReleaseEverything) {
  const hwjpeg_test::Nv21Image left = hwjpeg_test::MakeNv21(3016, 3016, 0);
  const hwjpeg_test::Nv21Image right = hwjpeg_test::MakeNv21(3016, 3016, 1);
  // A photo the unprivileged child may rewrite (it must not be able to).
  const std::string open_dir = dir_.File("open");
  ASSERT_EQ(mkdir(open_dir.c_str(), 0777), 0);
  ASSERT_EQ(chmod(open_dir.c_str(), 0777), 0);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  const std::string photo_path = open_dir + "/photo.jpg";
  const std::string photo = nelu_test::MakeJpeg({});
  ASSERT_TRUE(nelu_test::WriteFile(photo_path, photo));
  ASSERT_EQ(chmod(photo_path.c_str(), 0666), 0);

  const std::string failure = InChild([&]() -> std::string {
    const std::string forbidden = ForbidThreads();
    if (!forbidden.empty()) return forbidden;

    // The pipeline: -1, the buffer still returned, nothing written.
    Frame f;
    std::string leak = LeftBehind([&] { f = Process(); });
    if (f.result != -1 || f.returned != 1 || !f.photo.empty()) {
      return "PostProcessImages gave " + std::to_string(f.result) + ", buffer returned " +
             std::to_string(f.returned) + " times, " + std::to_string(f.photo.size()) +
             " bytes written";
    }
    if (!leak.empty()) return "PostProcessImages left " + leak;

    // The hardware path: the error number of the failed creation, no JPEG.
    InterfaceControl control;
    int rc = 0;
    out_data out[2] = {};
    leak = LeftBehind(
        [&] {
          out[0] = out[1] = out_data{};
          rc = doEncode(const_cast<uint8_t*>(left.bytes.data()),
                        const_cast<uint8_t*>(right.bytes.data()), out);
          std::free(out[0].jpeg_data);
          std::free(out[1].jpeg_data);
        },
        &control);
    if (rc != EAGAIN) return "doEncode gave " + std::to_string(rc);
    if (out[0].jpeg_size != 0 || out[1].jpeg_size != 0) return "doEncode gave a length";
    if (!leak.empty()) return "doEncode left " + leak;

    // The EXIF worker: 0, the photo untouched.
    android::CameraMetadata metadata;
    leak = LeftBehind(
        [&] { rc = AddExif2JpegThread(android::String8(photo_path.c_str()), metadata, 10, 10); });
    if (rc != 0) return "AddExif2JpegThread gave " + std::to_string(rc);
    if (!leak.empty()) return "AddExif2JpegThread left " + leak;
    return "";
  });
  EXPECT_EQ(failure, "");
  EXPECT_TRUE(ReadAll(photo_path) == photo);
  EXPECT_EQ(nelu_test::DirectoryEntries(open_dir), std::vector<std::string>{"photo.jpg"});
}

TEST_F(FaultsTest, FailingDewarpReturnsTheBufferAndReleasesTheEyes) {
  for (const char* keys : {"fail_code=5\n", "frame_width=130\n"}) {
    SCOPED_TRACE(keys);
    ASSERT_EQ(LoadMapping(keys), 0);
    Frame f;
    EXPECT_EQ(LeftBehind([&] { f = Process(); }), "");
    EXPECT_EQ(f.result, std::string(keys) == "fail_code=5\n" ? 5 : DEWRAP_ERR_GEOMETRY);
    EXPECT_EQ(f.returned, 1);
    EXPECT_TRUE(f.photo.empty());
  }
  // The same pipeline with a working mapping leaves nothing behind either.
  ASSERT_EQ(LoadMapping(""), 0);
  Frame f;
  EXPECT_EQ(LeftBehind([&] { f = Process(); }), "");
  EXPECT_EQ(f.result, 0);
  EXPECT_FALSE(f.photo.empty());
}

TEST_F(FaultsTest, HardwarePathFailuresReleaseEverything) {
  InterfaceControl control;
  ASSERT_TRUE(control.ok());
  const hwjpeg_test::Nv21Image left = hwjpeg_test::MakeNv21(3016, 3016, 0);
  const hwjpeg_test::Nv21Image right = hwjpeg_test::MakeNv21(3016, 3016, 1);
  struct Case {
    const char* name;
    std::function<void()> inject;
    int result;
  };
  auto interface = [&control](int32_t mmjpeg_test_config::*field) {
    return [&control, field] {
      mmjpeg_test_config config{};
      config.*field = 1;
      control.Configure(config);
    };
  };
  auto ion = [](ion_test_step step, int successes) {
    return [step, successes] { ion_test_fail_step(step, successes, ENOMEM); };
  };
  const Case cases[] = {
      {"no ION device", ion(ION_TEST_STEP_OPEN, 0), -1},
      {"image 0 input not allocated", ion(ION_TEST_STEP_ALLOC, 0), -1},
      {"image 0 output not shared", ion(ION_TEST_STEP_SHARE, 1), -1},
      {"image 1 input not mapped", ion(ION_TEST_STEP_MMAP, 2), -1},
      {"image 1 output not allocated", ion(ION_TEST_STEP_ALLOC, 3), -1},
      {"no client", interface(&mmjpeg_test_config::refuse_client), 0},
      {"no session", interface(&mmjpeg_test_config::refuse_session), 0},
      {"job refused", interface(&mmjpeg_test_config::refuse_job), 0},
      {"encoder failure", interface(&mmjpeg_test_config::report_failure), 0},
      {"unknown job id first", interface(&mmjpeg_test_config::report_unknown_job_id), 0},
      {"none", [] {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int rc = 1;
    out_data out[2] = {};
    const std::string leak = LeftBehind(
        [&] {
          ion_test_reset();
          control.Reset();
          c.inject();
          out[0] = out[1] = out_data{};
          rc = doEncode(const_cast<uint8_t*>(left.bytes.data()),
                        const_cast<uint8_t*>(right.bytes.data()), out);
          std::free(out[0].jpeg_data);
          std::free(out[1].jpeg_data);
        },
        &control);
    EXPECT_EQ(leak, "");
    EXPECT_EQ(rc, c.result);
  }
  ion_test_reset();
  control.Reset();
}

// Rewrites that cannot complete: -1, the photo byte for byte as it was, no
// file left beside it, nothing held.
TEST_F(FaultsTest, ExifRewriteThatCannotCompleteKeepsThePhoto) {
  // Whole pages (a trailer after EOI), so that on the full tmpfs below the
  // in-place rewrite needs a page more even for the segment alone.
  const std::string photo = [] {
    nelu_test::JpegFixtureOptions options;
    const size_t base = nelu_test::MakeJpeg(options).size();
    options.trailer.assign(4096 - base % 4096, '\0');
    return nelu_test::MakeJpeg(options);
  }();
  struct Case {
    const char* name;
    std::function<std::string(const std::string& dir)> prepare;  // in the child; "" = ready
  };
  const Case cases[] = {
      {"file size limit",
       [&](const std::string&) {
         signal(SIGXFSZ, SIG_IGN);
         rlimit limit{photo.size() / 2, photo.size() / 2};
         return setrlimit(RLIMIT_FSIZE, &limit) == 0 ? "" : "cannot limit the file size";
       }},
      {"read-only photo",
       [](const std::string& dir) {
         if (chmod((dir + "/photo.jpg").c_str(), 0444) != 0) {
           return std::string("cannot protect the photo");
         }
         return DropRoot();
       }},
      {"full file system",
       [&](const std::string& dir) -> std::string {
         // A tmpfs of the child's own, a little larger than the photo.
         if (unshare(CLONE_NEWNS) != 0 ||
             mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
           return "skip";
         }
         const std::string size = "size=" + std::to_string(photo.size() + 4096);
         if (mount("none", dir.c_str(), "tmpfs", 0, size.c_str()) != 0) return "skip";
         if (!nelu_test::WriteFile(dir + "/photo.jpg", photo)) return "cannot fill the disk";
         std::string filler(4096, 'x');
         nelu_test::WriteFile(dir + "/filler", filler);
         return "";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = dir_.File(std::string("rewrite-") + std::to_string(&c - cases));
    ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    const std::string path = dir + "/photo.jpg";
    ASSERT_TRUE(nelu_test::WriteFile(path, photo));
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    std::vector<std::string> entries_after;
    const std::string failure = InChild([&]() -> std::string {
      const std::string prepared = c.prepare(dir);
      if (!prepared.empty()) return prepared;
      const std::vector<std::string> entries = nelu_test::DirectoryEntries(dir);
      android::CameraMetadata metadata;
      int rc = 0;
      const std::string leak =
          LeftBehind([&] { rc = WriteFilefromString(path, metadata, 10, 10); });
      if (rc != -1) return "WriteFilefromString gave " + std::to_string(rc);
      if (!leak.empty()) return "WriteFilefromString left " + leak;
      if (ReadAll(path) != photo) return "the photo changed";
      if (nelu_test::DirectoryEntries(dir) != entries) return "the directory changed";
      return "";
    });
    if (failure == "skip") {
      std::printf("%s: cannot mount a tmpfs here, case not run\n", c.name);
      continue;
    }
    EXPECT_EQ(failure, "");
    EXPECT_TRUE(ReadAll(path) == photo);
  }
}

// The file form of the XMP writer into a directory it cannot write: false,
// no file, nothing held.
TEST_F(FaultsTest, XmpFileWriteIntoAReadOnlyDirectoryHoldsNothing) {
  const std::string dir = dir_.File("ro");
  ASSERT_EQ(mkdir(dir.c_str(), 0555), 0);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  const std::string left = nelu_test::MakeJpeg({});
  const std::string failure = InChild([&]() -> std::string {
    const std::string dropped = DropRoot();
    if (!dropped.empty()) return dropped;
    std::unique_ptr<xmpmeta::XmpData> xmp = xmpmeta::CreateXmpData(true);
    bool written = false;
    const std::string leak = LeftBehind(
        [&] { written = xmpmeta::WriteLeftEyeAndXmpMeta(left, dir + "/photo.jpg", *xmp); });
    if (written) return "WriteLeftEyeAndXmpMeta gave true";
    if (!leak.empty()) return "WriteLeftEyeAndXmpMeta left " + leak;
    return "";
  });
  EXPECT_EQ(failure, "");
  EXPECT_TRUE(nelu_test::DirectoryEntries(dir).empty());
}

}  // namespace
