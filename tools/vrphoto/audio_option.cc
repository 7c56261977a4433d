// The audio options of vrphoto demo and vrphoto capture (see audio_option.h).
#include "audio_option.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <sstream>
#include <utility>
#include <vector>

#include "input_file.h"
#include "media_type.h"
#include "xmpmeta/external/strings/ascii_ctype.h"
#include "xmpmeta/gimage.h"
#include "xmpmeta/gpano.h"
#include "xmpmeta/jpeg_bytes_internal.h"
#include "xmpmeta/jpeg_io.h"
#include "xmpmeta/vr_photo_writer.h"
#include "xmpmeta/xmp_const.h"
#include "xmpmeta/xmp_data.h"
#include "xmpmeta/xmp_parser.h"
#include "xmpmeta/xmp_writer.h"

namespace vrphoto {
namespace {

// A character of a MIME type or subtype name (RFC 6838 restricted-name).
bool IsNameChar(char c) {
  // The cast keeps isalnum defined for bytes above 0x7F, which a plain char may hold as negative
  // values. strchr also matches its string's terminating NUL, so a NUL passes here; it is the
  // printable test in CheckMimeType that refuses it.
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || std::strchr("!#$&-^_.+", c) != nullptr;
}

// "" when `text` is type/subtype with optional ";parameters" (printable
// ASCII), else why not.
std::string CheckMimeType(const std::string& text) {
  const std::size_t slash = text.find('/');
  // Without a ';' find gives npos, and min turns that into the text's length. For "audio/mp4;x=1"
  // slash is 5 and end is 9, so the names checked are [0, 5) and [6, 9).
  const std::size_t end = std::min(text.find(';'), text.size());
  const auto names = [&](std::size_t from, std::size_t to) {
    return from < to && std::all_of(text.begin() + from, text.begin() + to, IsNameChar);
  };
  const bool printable = std::all_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F;
  });
  // The npos test comes first, so names() only sees positions inside the text. A slash after the
  // ';', as in "audio;a/b" (slash 7, end 5), belongs to the parameters and does not count.
  if (slash == std::string::npos || slash > end || !names(0, slash) || !names(slash + 1, end) ||
      !printable) {
    return "not a MIME type (type/subtype, such as audio/mp4): " + text;
  }
  return "";
}

}  // namespace

void AddAudioOptions(CLI::App* cmd, AudioOptions* options) {
  // An empty name is refused here because LoadAudio takes an empty file name to mean that --audio
  // was not given.
  CLI::Option* audio =
      cmd->add_option("--audio", options->file, "audio clip to carry in the photo (GAudio)")
          ->check(CLI::Validator(
              [](const std::string& path) { return path.empty() ? "an empty file name" : ""; },
              "FILE", "file name"));
  cmd->add_option("--audio-mime", options->mime,
                  "MIME type of the clip (default: from its content or extension)")
      ->needs(audio)
      ->check(CLI::Validator(CheckMimeType, "TYPE", "MIME type"));
}

bool LoadAudio(const AudioOptions& options, std::unique_ptr<xmpmeta::GAudio>* audio,
               std::string* error) {
  audio->reset();
  // No clip is a success: the caller tells it from a loaded one by the null *audio.
  if (options.file.empty()) return true;
  const auto fail = [&](const std::string& reason) {
    *error = "--audio " + options.file + ": " + reason;
    return false;
  };
  InputFile in;
  std::string reason;
  std::string bytes;
  if (!in.Open(options.file, &reason) || !in.ReadAll(kMaxAudioFileSize, &bytes, &reason)) {
    return fail(reason);
  }
  if (bytes.empty()) return fail("the audio file is empty");
  // A type given by the user wins over the guess, even where the content says otherwise.
  const std::string mime =
      options.mime.empty() ? GuessAudioMime(options.file, bytes) : options.mime;
  if (mime.empty()) {
    return fail("cannot tell the audio's type from its content or name; give --audio-mime");
  }
  *audio = xmpmeta::GAudio::CreateFromData(bytes, mime);
  if (*audio == nullptr) return fail("the audio clip does not fit in memory");
  return true;
}

}  // namespace vrphoto
