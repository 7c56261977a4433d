// Hostile JPEG files through every reader of VR photo metadata: entity
// bombs, external entities and DTDs, a UTF-16 packet with a DOCTYPE, deep
// nesting and huge attribute counts (in the standard and in the extended
// packet), and broken JPEG structure (thousands of 1-byte extended chunks,
// a file cut inside a chunk, lengths past the end, zero-length segments,
// payloads that are only the signature, a declared total of 4 GiB).
//
// Each library reader runs on each file in a forked child, so that a crash,
// an abort or a runaway allocation cannot take the test down; the child
// sends back what it read, how long it took and how far its resident size
// grew. `vrphoto inspect --json` runs as its own process under ptrace, which
// reads its peak resident size at its exit.
// Every reader must fail or give the correct result within 1 s and 64 MB
// (scaled under sanitizers), exit normally, and never hand back the content
// of a local file that the packet names.
#include <android/log_capture_internal.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/forked_child.h"
#include "support/jpeg_fixtures.h"
#include "support/process_status.h"
#include "support/run_command.h"
#include "xmpmeta/external/strings/escaping.h"
#include "xmpmeta/gaudio.h"
#include "xmpmeta/gimage.h"
#include "xmpmeta/gpano.h"
#include "xmpmeta/xml/utils.h"
#include "xmpmeta/xmp_data.h"
#include "xmpmeta/xmp_parser.h"
#include "xmpmeta/xmp_photo_builder.h"
#include "xmpmeta/xmp_writer.h"

namespace {

// Sanitizers slow everything down and keep freed memory in quarantine.
#include "support/sanitizers.h"

#ifdef NELU_UNDER_SANITIZER
constexpr double kSecondsLimit = 3.0;
constexpr long kMemoryLimitKb = 128 * 1024;
#else
constexpr double kSecondsLimit = 1.0;
constexpr long kMemoryLimitKb = 64 * 1024;
#endif

constexpr char kGuid[] = "0123456789ABCDEF0123456789ABCDEF";
constexpr char kSecret[] = "LOCAL-FILE-SECRET-5c1e";

using xmp_build::Description;
using xmp_build::Packet;
using xmp_build::Xmlns;

std::string Repeat(const std::string& text, size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

std::string ToUtf16Le(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

std::string Base64(const std::string& bytes) {
  std::string text;
  xmpmeta::EncodeBase64(bytes, &text);
  return text;
}

// The standard packet of the photos: the GPano of a 6032 x 3016 frame, the
// GImage MIME type and the GUID of the extended packet; `extra` goes into
// the rdf:Description element's content and `prolog` before the root.
std::string Standard(const std::string& prolog = "", const std::string& extra = "") {
  return prolog +
         Packet(Description(
             Xmlns("GPano") + " " + Xmlns("GImage") + " " + Xmlns("xmpNote") +
                 " GPano:CroppedAreaLeftPixels=\"754\" GPano:CroppedAreaTopPixels=\"0\""
                 " GPano:CroppedAreaImageWidthPixels=\"3016\""
                 " GPano:CroppedAreaImageHeightPixels=\"3016\" GPano:FullPanoWidthPixels=\"6032\""
                 " GPano:FullPanoHeightPixels=\"3016\" GPano:InitialViewHeadingDegrees=\"135\""
                 " GImage:Mime=\"image/jpeg\" xmpNote:HasExtendedXMP=\"" +
                 std::string(kGuid) + "\"",
             extra));
}

// An extended packet with GImage:Data of `image` and `extra` (element
// content) after it, `prolog` before the root.
std::string Extended(const std::string& image, const std::string& prolog = "",
                     const std::string& extra = "") {
  return prolog +
         Packet(Description(Xmlns("GImage") + " GImage:Data=\"" + Base64(image) + "\"", extra));
}

std::string Image(size_t size) {
  std::string image(size, '\0');
  for (size_t i = 0; i < size; ++i) image[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  return image;
}

// What a case's readers must give: the GPano of Standard() and the GImage
// data `image` when the packets are sound, failure otherwise.
struct HostileFile {
  const char* name;
  std::function<std::string()> make;  // the file's bytes
  bool standard_ok;                   // the standard packet reads
  std::string image;                  // the GImage data read back; "" = GImage fails
};

// What a reader gave in the child.
struct Outcome {
  bool succeeded = false;  // true, or a record
  bool correct = true;     // what it gave equals what was written
  bool leaked = false;     // the secret appeared in a result or a log line
  double seconds = 0;
  long peak_kb = -1;  // growth of the resident size while reading; -1 unknown
};

// One reader over a file: sets the outcome's success and correctness and
// appends everything it produced to *produced.
using Reader = std::function<void(const HostileFile&, const std::string& path,
                                  const std::string& bytes, Outcome*, std::string* produced)>;

std::string Dump(const xmpmeta::XmpData& xmp) {
  std::string text;
  if (xmp.StandardSection() != nullptr) text += xmpmeta::xml::XmlDocToString(xmp.StandardSection());
  if (xmp.ExtendedSection() != nullptr) text += xmpmeta::xml::XmlDocToString(xmp.ExtendedSection());
  return text;
}

bool GPanoIsTheWrittenOne(const xmpmeta::GPano& gpano) {
  const xmpmeta::PanoMetaData& p = gpano.GetPanoMetaData();
  return p.cropped_area_left_pixels == 754 && p.cropped_area_top_pixels == 0 &&
         p.cropped_area_image_width_pixels == 3016 && p.cropped_area_image_height_pixels == 3016 &&
         p.full_pano_width_pixels == 6032 && p.full_pano_height_pixels == 3016 &&
         p.initial_view_heading_degrees == 135;
}

struct NamedReader {
  const char* name;
  Reader read;
};

std::vector<NamedReader> Readers() {
  auto xmp_reader = [](bool from_memory, bool skip_extended) {
    return [=](const HostileFile& file, const std::string& path, const std::string& bytes,
               Outcome* out, std::string* produced) {
      xmpmeta::XmpData xmp;
      out->succeeded = from_memory ? xmpmeta::ReadXmpFromMemory(bytes, skip_extended, &xmp)
                                   : xmpmeta::ReadXmpHeader(path, skip_extended, &xmp);
      const bool want = file.standard_ok && (skip_extended || !file.image.empty());
      out->correct = out->succeeded == want && (!out->succeeded || xmp.StandardSection());
      *produced += Dump(xmp);
    };
  };
  return {
      {"ReadXmpHeader(file)", xmp_reader(false, false)},
      {"ReadXmpHeader(file, skip_extended)", xmp_reader(false, true)},
      {"ReadXmpFromMemory", xmp_reader(true, false)},
      {"ReadXmpFromMemory(skip_extended)", xmp_reader(true, true)},
      {"GPano::FromJpegFile",
       [](const HostileFile& file, const std::string& path, const std::string&, Outcome* out,
          std::string*) {
         std::unique_ptr<xmpmeta::GPano> gpano = xmpmeta::GPano::FromJpegFile(path);
         out->succeeded = gpano != nullptr;
         out->correct = out->succeeded == file.standard_ok &&
                        (gpano == nullptr || GPanoIsTheWrittenOne(*gpano));
       }},
      {"GImage::FromJpegFile",
       [](const HostileFile& file, const std::string& path, const std::string&, Outcome* out,
          std::string* produced) {
         std::unique_ptr<xmpmeta::GImage> gimage = xmpmeta::GImage::FromJpegFile(path);
         out->succeeded = gimage != nullptr;
         const bool want = file.standard_ok && !file.image.empty();
         out->correct = out->succeeded == want &&
                        (gimage == nullptr ||
                         (gimage->GetData() == file.image && gimage->GetMime() == "image/jpeg"));
         if (gimage != nullptr) *produced += gimage->GetData() + gimage->GetMime();
       }},
      {"GImage::IsPresent(file)",
       [](const HostileFile& file, const std::string& path, const std::string&, Outcome* out,
          std::string*) {
         out->succeeded = xmpmeta::GImage::IsPresent(path);
         out->correct = out->succeeded == file.standard_ok;
       }},
      {"GAudio::FromJpegFile",
       [](const HostileFile&, const std::string& path, const std::string&, Outcome* out,
          std::string* produced) {
         std::unique_ptr<xmpmeta::GAudio> gaudio = xmpmeta::GAudio::FromJpegFile(path);
         out->succeeded = gaudio != nullptr;
         out->correct = !out->succeeded;  // the photos carry no audio
         if (gaudio != nullptr) *produced += gaudio->GetData() + gaudio->GetMime();
       }},
      {"GAudio::IsPresent(file)",
       [](const HostileFile&, const std::string& path, const std::string&, Outcome* out,
          std::string*) {
         out->succeeded = xmpmeta::GAudio::IsPresent(path);
         out->correct = !out->succeeded;
       }},
  };
}

// Runs `body` in a forked child, which writes an Outcome to a pipe and
// exits 0. *status gets the child's wait status, *max_rss_kb its peak
// resident size. False when the child sent no complete Outcome.
bool RunInChild(const std::function<Outcome()>& body, Outcome* outcome, int* status,
                long* max_rss_kb) {
  rusage usage{};
  const bool sent = nelu_test::RunInForkedChild(120, body, outcome, status, &usage);
  *max_rss_kb = usage.ru_maxrss;
  return sent;
}

// The peak resident size of a child that does nothing: what every child
// starts with.
long BaselineRssKb() {
  Outcome unused;
  int status = 0;
  long rss = 0;
  RunInChild([] { return Outcome(); }, &unused, &status, &rss);
  return rss;
}

// `vrphoto inspect --json` on one file, as its own process: its exit
// status, output, run time (from exec to exit) and peak resident size,
// read from /proc while the tracer holds it at its exit (-1 where this
// process may not trace its child).
struct ToolRun {
  int status = -1;  // wait status
  std::string output;
  double seconds = 0;
  long peak_kb = -1;
};

ToolRun Inspect(const std::string& path) {
  ToolRun run;
  FILE* out = std::tmpfile();
  if (out == nullptr) return run;
  // Behind the emulator in a cross build (which cannot be traced: qemu-user
  // has no ptrace).
  std::vector<std::string> words =
      nelu_test::BuildProgramCommand(nelu_test::VrphotoPath(), {"inspect", "--json", path});
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fileno(out), 1);
    dup2(fileno(out), 2);
    // LeakSanitizer cannot run in a traced process; the tool's own tests
    // check it for leaks.
    const char* asan = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(asan == nullptr ? "" : asan) + ":detect_leaks=0").c_str(),
           1);
    // Where tracing is not allowed the tool runs untraced.
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0) raise(SIGSTOP);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  if (pid > 0 && waitpid(pid, &status, 0) == pid && !WIFSTOPPED(status)) {
    // Untraced: the time from fork to exit, the peak unknown.
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.status = status;
  } else if (pid > 0 && WIFSTOPPED(status)) {
    ptrace(PTRACE_SETOPTIONS, pid, nullptr,
           reinterpret_cast<void*>(PTRACE_O_TRACEEXEC | PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL));
    ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    while (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
      const int event = status >> 16;
      int signal_to_pass = 0;
      if (event == PTRACE_EVENT_EXEC) {
        start = std::chrono::steady_clock::now();
      } else if (event == PTRACE_EVENT_EXIT) {
        run.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (FILE* proc = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r")) {
          char line[256];
          while (std::fgets(line, sizeof(line), proc) != nullptr) {
            if (std::strncmp(line, "VmHWM:", 6) == 0) run.peak_kb = std::atol(line + 6);
          }
          std::fclose(proc);
        }
      } else if (WSTOPSIG(status) != SIGTRAP) {
        signal_to_pass = WSTOPSIG(status);
      }
      ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(signal_to_pass));
    }
    run.status = status;
  }
  std::rewind(out);
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof(buffer), out)) > 0) run.output.append(buffer, got);
  std::fclose(out);
  return run;
}

// Whether the tool said what the file holds: exit 0 with the GPano and the
// image size for a sound standard packet, exit 1 otherwise.
bool InspectIsCorrect(const HostileFile& file, const ToolRun& run) {
  if (!WIFEXITED(run.status)) return false;
  if (!file.standard_ok) return WEXITSTATUS(run.status) == 1;
  // A hostile extended packet is refused, and inspect says so (exit 1); an
  // incomplete one leaves the image unreadable (exit 0).
  if (file.image.empty() && WEXITSTATUS(run.status) == 1) {
    return run.output.find("extended packet refused: ") != std::string::npos;
  }
  if (WEXITSTATUS(run.status) != 0) return false;
  const nlohmann::json report = nlohmann::json::parse(run.output, nullptr, false);
  if (report.is_discarded() || !report["gpano"].is_object()) return false;
  if (report["gpano"]["full_pano_width_pixels"] != 6032) return false;
  if (!report["gimage"].is_object()) return false;
  const nlohmann::json& size = report["gimage"]["size"];
  return file.image.empty() ? size.is_null() : size == file.image.size();
}

class HostileFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    secret_path_ = files_.Write("secret.txt", kSecret);
    dtd_path_ = files_.Write("secret.dtd", "<!ENTITY leak SYSTEM \"file://" + secret_path_ +
                                               "\"><!ENTITY inner \"" + kSecret + "\">");
  }

  std::vector<HostileFile> Files() const {
    std::string laughs = "<!DOCTYPE x:xmpmeta [<!ENTITY l0 \"ha\">";
    for (int i = 1; i <= 12; ++i) {
      laughs += "<!ENTITY l" + std::to_string(i) + " \"" +
                Repeat("&l" + std::to_string(i - 1) + ";", 10) + "\">";
    }
    laughs += "]>";
    const std::string big =
        "<!DOCTYPE x:xmpmeta [<!ENTITY big \"" + std::string(30000, 'x') + "\">]>";
    const std::string external =
        "<!DOCTYPE x:xmpmeta [<!ENTITY leak SYSTEM \"file://" + secret_path_ + "\">]>";
    const std::string external_dtd = "<!DOCTYPE x:xmpmeta SYSTEM \"file://" + dtd_path_ + "\">";
    const std::string parameter =
        "<!DOCTYPE x:xmpmeta [<!ENTITY % p SYSTEM \"file://" + dtd_path_ + "\"> %p;]>";
    const std::string utf16_decl = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>";
    const std::string image = Image(3000);
    const std::string good_extended = Extended(image);
    auto photo = [](const std::string& standard, const std::string& extended,
                    size_t chunk = 65000) {
      return [=] { return xmp_build::Photo(standard, extended, kGuid, chunk); };
    };
    auto attributes = [](int count) {
      std::string text = "<rdf:Bag";
      for (int i = 0; i < count; ++i) text += " a" + std::to_string(i) + "=\"\"";
      return text + "/>";
    };
    auto nested = [](int depth) { return Repeat("<a>", depth) + Repeat("</a>", depth); };
    // 50,000 extended chunks of one byte each: a correct, if odd, photo.
    const std::string many_image = Image(36000);
    const std::string many_extended = Extended(many_image);

    return {
        // Packets.
        {"nested entities, standard", photo(Standard(laughs, "<a>&l12;</a>"), good_extended), false,
         ""},
        {"nested entities, extended", photo(Standard(), Extended(image, laughs, "<a>&l12;</a>")),
         true, ""},
        {"one large entity, standard",
         photo(Standard(big, "<a>" + Repeat("&big;", 6000) + "</a>"), good_extended), false, ""},
        {"one large entity, extended",
         photo(Standard(), Extended(image, big, "<a>" + Repeat("&big;", 400000) + "</a>")), true,
         ""},
        {"external entity, standard", photo(Standard(external, "<a>&leak;</a>"), good_extended),
         false, ""},
        {"external entity, extended", photo(Standard(), Extended(image, external, "<a>&leak;</a>")),
         true, ""},
        {"external DTD, standard", photo(Standard(external_dtd, "<a>&leak;&inner;</a>"), ""), false,
         ""},
        {"external DTD, extended",
         photo(Standard(), Extended(image, external_dtd, "<a>&leak;&inner;</a>")), true, ""},
        {"external parameter entity, extended",
         photo(Standard(), Extended(image, parameter, "<a>&leak;&inner;</a>")), true, ""},
        {"UTF-16 with a DOCTYPE, standard",
         photo(ToUtf16Le(utf16_decl + Standard(external, "<a>&leak;</a>")), good_extended), false,
         ""},
        {"UTF-16 with a DOCTYPE, extended",
         photo(Standard(), ToUtf16Le(utf16_decl + Extended(image, laughs, "<a>&l12;</a>"))), true,
         ""},
        {"9,000-deep nesting, standard", photo(Standard("", nested(9000)), good_extended), false,
         ""},
        {"100,000-deep nesting, extended", photo(Standard(), Extended(image, "", nested(100000))),
         true, ""},
        {"100,000 unclosed elements, extended",
         photo(Standard(), Extended(image, "", Repeat("<a>", 100000))), true, ""},
        {"5,000 attributes, standard", photo(Standard("", attributes(5000)), good_extended), false,
         ""},
        {"50,000 attributes, extended", photo(Standard(), Extended(image, "", attributes(50000))),
         true, ""},
        // JPEG structure.
        {"good photo", photo(Standard(), good_extended), true, image},
        {"50,000 extended chunks of 1 byte", photo(Standard(), many_extended, 1), true, many_image},
        {"file cut inside an extended chunk",
         [=] {
           const std::string whole = xmp_build::Photo(Standard(), good_extended, kGuid, 1500);
           const std::string chunk = xmp_build::ChunkPayload(kGuid, 0, 0, "").substr(0, 40);
           return whole.substr(0, whole.rfind(chunk) + 500);
         },
         true, ""},
        {"standard segment length past the end",
         [=] {
           std::string jpeg = xmp_build::Photo(Standard());
           return jpeg.substr(0, 2) + "\xFF\xE1\xFF\xFF" +
                  jpeg.substr(6, xmp_build::StandardPayload(Standard()).size() / 2);
         },
         false, ""},
        {"extended chunk length past the end",
         [=] {
           std::string jpeg = xmp_build::JpegWith(
               {xmp_build::StandardPayload(Standard()),
                xmp_build::ChunkPayload(kGuid, static_cast<uint32_t>(good_extended.size()), 0,
                                        good_extended)});
           const size_t at = jpeg.find("http://ns.adobe.com/xmp/extension/") - 2;
           jpeg[at] = '\xFF';
           jpeg[at + 1] = '\xFF';
           return jpeg.substr(0, at + 2000);
         },
         true, ""},
        {"chunks declaring a total of 4 GiB",
         [=] {
           return xmp_build::JpegWith(
               {xmp_build::StandardPayload(Standard()),
                xmp_build::ChunkPayload(kGuid, 0xFFFFFFFFu, 0, good_extended),
                xmp_build::ChunkPayload(kGuid, 0xFFFFFFFFu, 0xFFFFFF00u, "tail")});
         },
         true, ""},
        {"chunk offset past the total",
         [=] {
           return xmp_build::JpegWith(
               {xmp_build::StandardPayload(Standard()),
                xmp_build::ChunkPayload(kGuid, 10, 0x7FFFFFFFu, good_extended)});
         },
         true, ""},
        {"zero-length segment before the packet",
         [=] {
           const std::string jpeg = xmp_build::Photo(Standard(), good_extended, kGuid);
           return jpeg.substr(0, 2) + std::string("\xFF\xE1\x00\x00", 4) + jpeg.substr(2);
         },
         false, ""},
        {"10,000 empty APP1 segments before the packet",
         [=] {
           const std::string jpeg = xmp_build::Photo(Standard(), good_extended, kGuid);
           return jpeg.substr(0, 2) + Repeat(std::string("\xFF\xE1\x00\x02", 4), 10000) +
                  jpeg.substr(2);
         },
         true, image},
        {"standard payload of only the signature",
         [] { return xmp_build::JpegWith({"http://ns.adobe.com/xap/1.0/"}); }, false, ""},
        {"standard payload of only the signature and NUL",
         [] { return xmp_build::JpegWith({nelu_test::XmpSignature()}); }, false, ""},
        {"extended chunk of only the signature",
         [=] {
           return xmp_build::JpegWith({xmp_build::StandardPayload(Standard()),
                                       std::string("http://ns.adobe.com/xmp/extension/", 34)});
         },
         true, ""},
        {"extended chunk of only its header",
         [=] {
           return xmp_build::JpegWith(
               {xmp_build::StandardPayload(Standard()), xmp_build::ChunkPayload(kGuid, 0, 0, "")});
         },
         true, ""},
    };
  }

  xmp_build::TempFiles files_;
  std::string secret_path_;
  std::string dtd_path_;
};

TEST_F(HostileFilesTest, EveryReaderFailsOrReadsCorrectlyWithinBounds) {
  const std::vector<NamedReader> readers = Readers();
  std::string slowest, largest;
  double most_seconds = 0;
  long most_kb = 0;
  const bool have_tool = access(NELU_BIN_DIR "/vrphoto", X_OK) == 0;
  // Under emulation the time and memory read are the emulator's: only what
  // the readers give is checked.
  const bool measured = !nelu_test::RunningUnderEmulation();
  if (!measured) std::printf("under emulation: run times and memory are not checked\n");
  if (!have_tool) std::printf("no vrphoto in this build: its inspect command is not run\n");
  // What the tool needs to inspect a small good photo: its peak is measured
  // against this one.
  const std::string small = files_.Write("small.jpg", xmp_build::Photo(Standard()));
  const long tool_baseline_kb = have_tool ? Inspect(small).peak_kb : 0;
  for (const HostileFile& file : Files()) {
    SCOPED_TRACE(file.name);
    const std::string bytes = file.make();
    ASSERT_LT(bytes.size(), size_t{8} << 20);
    const std::string path = files_.Write("photo.jpg", bytes);
    const long baseline_kb = BaselineRssKb();
    if (have_tool) {
      SCOPED_TRACE("vrphoto inspect --json");
      const ToolRun run = Inspect(path);
      EXPECT_TRUE(WIFEXITED(run.status)) << "status " << run.status;
      EXPECT_TRUE(InspectIsCorrect(file, run)) << run.output;
      EXPECT_EQ(run.output.find(kSecret), std::string::npos);
      if (measured) {
        EXPECT_LT(run.seconds, kSecondsLimit);
      }
      if (measured && (run.peak_kb < 0 || tool_baseline_kb < 0)) {
        std::printf("%s: the tool cannot be traced here, its memory is not measured\n", file.name);
      } else if (measured) {
        EXPECT_LT(run.peak_kb - tool_baseline_kb, kMemoryLimitKb)
            << "peak " << run.peak_kb << " KB";
      }
      if (run.seconds > most_seconds) {
        most_seconds = run.seconds, slowest = std::string(file.name) + " / vrphoto inspect";
      }
      if (run.peak_kb - tool_baseline_kb > most_kb) {
        most_kb = run.peak_kb - tool_baseline_kb;
        largest = std::string(file.name) + " / vrphoto inspect";
      }
    }
    for (const NamedReader& reader : readers) {
      SCOPED_TRACE(reader.name);
      Outcome outcome;
      int status = 0;
      long rss_kb = 0;
      const bool reported = RunInChild(
          [&] {
            Outcome out;
            std::string produced;
            android_host::ScopedLogCapture capture;
            const long rss_kb = nelu_test::StartMeasuringPeakKb();
            const auto start = std::chrono::steady_clock::now();
            reader.read(file, path, bytes, &out, &produced);
            out.seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (rss_kb >= 0) out.peak_kb = nelu_test::ProcessStatusKb("VmHWM:") - rss_kb;
            for (const auto& record : capture.Stop()) produced += record.text;
            out.leaked = produced.find(kSecret) != std::string::npos;
            return out;
          },
          &outcome, &status, &rss_kb);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << "child status " << status
          << (WIFSIGNALED(status) ? " (signal " + std::to_string(WTERMSIG(status)) + ")" : "");
      ASSERT_TRUE(reported);
      EXPECT_TRUE(outcome.correct) << "gave " << (outcome.succeeded ? "success" : "failure");
      EXPECT_FALSE(outcome.leaked);
      if (measured) {
        EXPECT_LT(outcome.seconds, kSecondsLimit);
      }
      // The growth measured in the child, or else its peak over that of an
      // idle child.
      const long grown_kb = outcome.peak_kb >= 0 ? outcome.peak_kb : rss_kb - baseline_kb;
      if (measured) {
        EXPECT_LT(grown_kb, kMemoryLimitKb) << "grew by " << grown_kb << " KB";
      }
      const std::string label = std::string(file.name) + " / " + reader.name;
      if (outcome.seconds > most_seconds) most_seconds = outcome.seconds, slowest = label;
      if (grown_kb > most_kb) most_kb = grown_kb, largest = label;
    }
  }
  std::printf("slowest: %s, %.3f s; largest: %s, %ld KB\n", slowest.c_str(), most_seconds,
              largest.c_str(), most_kb);
}

// A photo whose metadata sits in its first kilobytes, made a 256 MiB file by
// zeros after its end (a sparse file, so the test writes little): `vrphoto
// inspect` reads only the segments before the scan, so its time and memory
// follow the metadata's size, not the file's.
TEST_F(HostileFilesTest, InspectOfAHugeFileReadsOnlyItsMetadata) {
  if (access(NELU_BIN_DIR "/vrphoto", X_OK) != 0) GTEST_SKIP() << "no vrphoto in this build";
  const std::string image = Image(3000);
  const std::string path =
      files_.Write("huge.jpg", xmp_build::Photo(Standard(), Extended(image), kGuid));
  const long small_kb = Inspect(path).peak_kb;
  ASSERT_EQ(truncate(path.c_str(), off_t{256} << 20), 0);
  const ToolRun run = Inspect(path);
  ASSERT_TRUE(WIFEXITED(run.status)) << "status " << run.status;
  ASSERT_EQ(WEXITSTATUS(run.status), 0) << run.output;
  const nlohmann::json report = nlohmann::json::parse(run.output, nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << run.output;
  EXPECT_EQ(report["gimage"]["size"], image.size());
  EXPECT_LT(run.seconds, kSecondsLimit);
  if (run.peak_kb < 0 || small_kb < 0) {
    std::printf("the tool cannot be traced here, its memory is not measured\n");
  } else {
    EXPECT_LT(run.peak_kb - small_kb, 8 * 1024) << "peak " << run.peak_kb << " KB";
  }
  std::printf("256 MiB file: %.3f s, peak %ld KB (%ld KB for the photo alone)\n", run.seconds,
              run.peak_kb, small_kb);
}

// A photo read from a file and written again reads back. The file's
// standard packet ends with a packet-end instruction that holds a '>' and
// then padding that the parser stops at: the instruction is read into the
// document, and written after the root element it would leave the packet
// of the new photo cut inside it.
TEST_F(HostileFilesTest, PhotoReadFromAFileAndWrittenAgainReadsBack) {
  const std::string image = Image(3000);
  const std::string standard = Standard() + "<?xpacket end='>'?>" + std::string(1, '\0') + ">";
  xmpmeta::XmpData read;
  ASSERT_TRUE(
      xmpmeta::ReadXmpFromMemory(xmp_build::Photo(standard, Extended(image), kGuid), false, &read));

  std::istringstream left(nelu_test::MakeJpeg({}));
  std::ostringstream rewritten;
  ASSERT_TRUE(xmpmeta::AddXmpMetaToJpegStream(&left, read, &rewritten));
  xmpmeta::XmpData again;
  ASSERT_TRUE(xmpmeta::ReadXmpFromMemory(rewritten.str(), false, &again));
  std::unique_ptr<xmpmeta::GPano> gpano = xmpmeta::GPano::FromXmp(again);
  ASSERT_NE(gpano, nullptr);
  EXPECT_TRUE(GPanoIsTheWrittenOne(*gpano));
  std::unique_ptr<xmpmeta::GImage> gimage = xmpmeta::GImage::FromXmp(again);
  ASSERT_NE(gimage, nullptr);
  EXPECT_TRUE(gimage->GetData() == image);
}

}  // namespace
