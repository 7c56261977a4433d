// What a media file is, as its first bytes (and, for audio, its name) tell:
// the image types a GImage record may hold, and the audio types of a GAudio
// record.
#ifndef VRPHOTO_MEDIA_TYPE_H_
#define VRPHOTO_MEDIA_TYPE_H_

#include <string>

namespace vrphoto {

// The MIME type of the image `data` by its magic bytes: image/jpeg, png,
// gif, webp, tiff, bmp or heic; "" for any other.
std::string ImageTypeOf(const std::string& data);

// The MIME type of an audio clip as its content shows it (an MP4 "ftyp" of
// an audio or generic MP4 brand, 3GPP, MP3 with or without an ID3 tag, RIFF
// WAVE, Ogg, FLAC, AMR, AIFF, ADTS AAC; an ftyp of image or video brands,
// such as HEIC, tells no audio type), else as the extension of `path` names
// it (any case); "" when neither tells.
std::string GuessAudioMime(const std::string& path, const std::string& bytes);

}  // namespace vrphoto

#endif  // VRPHOTO_MEDIA_TYPE_H_
