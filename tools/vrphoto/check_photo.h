// The findings of `vrphoto check`, for the commands that show them
// (view puts them in its page).
#ifndef VRPHOTO_CHECK_PHOTO_H_
#define VRPHOTO_CHECK_PHOTO_H_

#include <string>
#include <vector>

#include "input_file.h"

namespace vrphoto {

struct CheckFinding {
  std::string severity;  // "error" or "warning"
  std::string what;
  std::string where;
};

// The findings `vrphoto check` prints for the photo open in `in`, whose
// whole content is `bytes`, in the same order. Reads `in` again from its
// start; a read error of `in` shows through in->ReadFailed().
std::vector<CheckFinding> CheckPhotoFindings(InputFile* in, const std::string& bytes);

}  // namespace vrphoto

#endif  // VRPHOTO_CHECK_PHOTO_H_
