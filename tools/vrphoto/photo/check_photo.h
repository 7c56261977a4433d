// The checks of vrphoto check, for the commands that report what check
// finds: check itself, preview (the eyes' sizes) and view (all findings, in
// its page). The README's section on `vrphoto check` lists the checks.
#ifndef VRPHOTO_CHECK_PHOTO_H_
#define VRPHOTO_CHECK_PHOTO_H_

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
// *findings; its XMP, the GUID of its extended packet and that packet's
// chunks are read by the photo loader (ReadPhotoXmp), as the other commands
// read them. False with *reason when the file cannot be read again (a read
// error of *in, or no second reader of it for the scan of the chunks).
// Throws std::bad_alloc when memory runs out. Safe on several threads at
// once (each with its own file).
bool CheckPhotoBytes(InputFile* in, const std::string& bytes, Findings* findings,
                     std::string* reason);

// "1 error", "2 errors": `n` and `word`, plural when n is not 1.
std::string Plural(int n, const char* word);

// "error", "warning" or "note".
const char* SeverityName(Severity severity);

struct CheckFinding {
  std::string severity;  // "error", "warning" or "note"
  std::string what;
  std::string where;
};

// The findings `vrphoto check` prints for the photo open in `in`, whose
// whole content is `bytes`, in the same order, appended to *out. False with
// *reason as CheckPhotoBytes gives it.
bool CheckPhotoFindings(InputFile* in, const std::string& bytes, std::vector<CheckFinding>* out,
                        std::string* reason);

}  // namespace vrphoto

#endif  // VRPHOTO_CHECK_PHOTO_H_
