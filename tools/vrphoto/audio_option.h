// `--audio FILE [--audio-mime TYPE]` of vrphoto demo and vrphoto capture:
// an audio clip carried in the VR photo as its GAudio record (the MIME type
// in the standard XMP packet, the clip's Base64 in the extended one).
//
// The capture pipeline writes the photo without audio; AddAudioToPhoto then
// writes the same records again through the library's writers with the
// GAudio record added, so the photo keeps its eyes, GPano and GImage.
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

// The MIME type of an audio clip as its content shows it (an MP4 "ftyp" of
// an audio or generic MP4 brand, 3GPP, MP3 with or without an ID3 tag, RIFF
// WAVE, Ogg, FLAC, AMR, AIFF, ADTS AAC; an ftyp of image or video brands,
// such as HEIC, tells no audio type), else as the extension of `path` names
// it (any case); "" when neither tells.
std::string GuessAudioMime(const std::string& path, const std::string& bytes);

// Reads the clip of `options` into *audio: null without --audio. False with
// a one-line reason in *error when the file is not a readable regular file,
// is empty or larger than kMaxAudioFileSize, or its type is neither given
// nor recognised.
bool LoadAudio(const AudioOptions& options, std::unique_ptr<xmpmeta::GAudio>* audio,
               std::string* error);

// Writes to `out` the VR photo `photo` (as the capture pipeline wrote it)
// with `audio` added: its XMP written afresh from its GPano and GImage
// records and `audio` (none when null: then the bytes are those of `photo`)
// by the library's writers, the image and its other segments unchanged.
// False with a one-line reason in *error when `photo` does not read back or
// the records cannot be written (then nothing was written), or `out` failed.
bool AddAudioToPhoto(const std::string& photo, const xmpmeta::GAudio* audio, std::ostream* out,
                     std::string* error);

}  // namespace vrphoto

#endif  // VRPHOTO_AUDIO_OPTION_H_
