// The checks of vrphoto check (cmd_check.cc), for the commands that report
// what check finds (preview).
#ifndef VRPHOTO_CMD_CHECK_H_
#define VRPHOTO_CMD_CHECK_H_

#include <algorithm>
#include <string>
#include <vector>

#include "input_file.h"

namespace vrphoto {

// An error: a viewer shows the photo wrongly, or data is lost or damaged.
// A warning: legal but unusual, or something readers ignore. A note: worth
// knowing, nothing wrong.
enum class Severity { kError, kWarning, kNote };

struct Finding {
  Severity severity;
  std::string what;
  std::string where;
};

// The findings of one file, in the order found.
class Findings {
 public:
  void Error(const std::string& what, const std::string& where) {
    list_.push_back({Severity::kError, what, where});
  }
  void Warning(const std::string& what, const std::string& where) {
    list_.push_back({Severity::kWarning, what, where});
  }
  void Note(const std::string& what, const std::string& where) {
    list_.push_back({Severity::kNote, what, where});
  }
  const std::vector<Finding>& list() const { return list_; }
  int Count(Severity severity) const {
    return static_cast<int>(std::count_if(
        list_.begin(), list_.end(), [&](const Finding& f) { return f.severity == severity; }));
  }

  // The file is no VR photo at all (not a JPEG, or neither GPano nor GImage).
  void SetNotAVrPhoto() { not_a_vr_photo_ = true; }
  bool not_a_vr_photo() const { return not_a_vr_photo_; }
  // The error that the eyes differ in size ("" when they do not).
  void SetEyesDiffer(const std::string& what) { eyes_differ_ = what; }
  const std::string& eyes_differ() const { return eyes_differ_; }

 private:
  std::vector<Finding> list_;
  bool not_a_vr_photo_ = false;
  std::string eyes_differ_;
};

// Checks the photo `bytes`, read whole from the open file *in, into
// *findings. Throws std::bad_alloc when memory runs out. Safe on several
// threads at once (each with its own file).
void CheckPhotoBytes(InputFile* in, const std::string& bytes, Findings* findings);

}  // namespace vrphoto

#endif  // VRPHOTO_CMD_CHECK_H_
