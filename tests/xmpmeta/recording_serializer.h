// A Serializer that records WriteProperty calls and can refuse one of them,
// for tests of records that write themselves through the interface.
#ifndef NELU_TESTS_XMPMETA_RECORDING_SERIALIZER_H_
#define NELU_TESTS_XMPMETA_RECORDING_SERIALIZER_H_

#include <memory>
#include <string>
#include <vector>

#include "xmpmeta/xml/serializer.h"

namespace xmp_test {

struct Property {
  std::string prefix;
  std::string name;
  std::string value;
  bool operator==(const Property& other) const {
    return prefix == other.prefix && name == other.name && value == other.value;
  }
};

inline std::ostream& operator<<(std::ostream& os, const Property& p) {
  return os << p.prefix << ":" << p.name << "=\"" << p.value << "\"";
}

class RecordingSerializer : public xmpmeta::xml::Serializer {
 public:
  // Refuses the write with this index (0-based) and accepts all others;
  // -1 accepts everything.
  explicit RecordingSerializer(int refuse_at = -1) : refuse_at_(refuse_at) {}

  std::unique_ptr<Serializer> CreateItemSerializer(const std::string&,
                                                   const std::string&) const override {
    ++other_calls;
    return nullptr;
  }
  std::unique_ptr<Serializer> CreateListSerializer(const std::string&,
                                                   const std::string&) const override {
    ++other_calls;
    return nullptr;
  }
  std::unique_ptr<Serializer> CreateSerializer(const std::string&,
                                               const std::string&) const override {
    ++other_calls;
    return nullptr;
  }
  bool WriteBoolProperty(const std::string&, const std::string&, bool) const override {
    ++other_calls;
    return false;
  }
  bool WriteProperty(const std::string& prefix, const std::string& name,
                     const std::string& value) const override {
    const int index = attempts++;
    if (index == refuse_at_) return false;
    written.push_back({prefix, name, value});
    return true;
  }
  bool WriteIntArray(const std::string&, const std::string&,
                     const std::vector<int>&) const override {
    ++other_calls;
    return false;
  }
  bool WriteDoubleArray(const std::string&, const std::string&,
                        const std::vector<double>&) const override {
    ++other_calls;
    return false;
  }

  mutable std::vector<Property> written;  // accepted writes, in order
  mutable int attempts = 0;               // WriteProperty calls, refused included
  mutable int other_calls = 0;            // calls of any other operation

 private:
  int refuse_at_;
};

}  // namespace xmp_test

#endif  // NELU_TESTS_XMPMETA_RECORDING_SERIALIZER_H_
