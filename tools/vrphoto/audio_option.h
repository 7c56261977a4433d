// `--audio FILE [--audio-mime TYPE]` of vrphoto demo and vrphoto capture:
// an audio clip carried in the VR photo as its GAudio record (the MIME type
// in the standard XMP packet, the clip's Base64 in the extended one).
//
// The options only: the capture pipeline writes the photo without audio;
// AddAudioToPhoto (photo_rewrite.h) then writes the same records again with
// the GAudio record added; GuessAudioMime (media_type.h) tells the clip's
// type.
#ifndef VRPHOTO_AUDIO_OPTION_H_
#define VRPHOTO_AUDIO_OPTION_H_

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "xmpmeta/gaudio.h"

namespace CLI {
class App;
}

namespace vrphoto {

// Largest audio clip read: minutes of compressed audio. The clip is held in
// memory several times over (its bytes, the record, the Base64 in the packet).
constexpr uint64_t kMaxAudioFileSize = uint64_t{64} << 20;

struct AudioOptions {
  std::string file;  // "" without --audio
  std::string mime;  // "" to guess from the clip
};

// Adds `--audio FILE` and `--audio-mime TYPE` to `cmd`. --audio-mime without
// --audio, or a TYPE that is not of the form type/subtype[;parameters], is
// a usage error.
void AddAudioOptions(CLI::App* cmd, AudioOptions* options);

// Reads the clip of `options` into *audio: null without --audio. False with
// a one-line reason in *error when the file is not a readable regular file,
// is empty or larger than kMaxAudioFileSize, or its type is neither given
// nor recognised.
bool LoadAudio(const AudioOptions& options, std::unique_ptr<xmpmeta::GAudio>* audio,
               std::string* error);

}  // namespace vrphoto

#endif  // VRPHOTO_AUDIO_OPTION_H_
