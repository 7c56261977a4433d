// Helpers for the XMP XML-layer tests: parsed documents with an owner, and
// XMP log lines split into file, message and priority.
#ifndef NELU_TESTS_XMPMETA_XML_XML_TEST_UTIL_H_
#define NELU_TESTS_XMPMETA_XML_XML_TEST_UTIL_H_

#include <android/log.h>
#include <android/log_capture_internal.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <string>
#include <vector>

namespace xml_test {

struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

// Parses `text` without entity substitution, DTD loading or network use.
inline DocPtr Parse(const std::string& text) {
  return DocPtr(xmlReadMemory(text.data(), static_cast<int>(text.size()), "test.xml", nullptr,
                              XML_PARSE_NONET));
}

inline const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// One XMP log line "<file>:<line> <message>\n" taken apart.
struct XmpLine {
  int priority;
  std::string file;
  std::string message;
};

inline std::vector<XmpLine> XmpLines(const std::vector<android_host::LogRecord>& records) {
  std::vector<XmpLine> lines;
  for (const auto& record : records) {
    std::string text = record.text;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    const size_t colon = text.find(':');
    const size_t blank = text.find(' ');
    if (colon == std::string::npos || blank == std::string::npos || blank < colon) {
      lines.push_back({record.priority, "", text});
    } else {
      lines.push_back({record.priority, text.substr(0, colon), text.substr(blank + 1)});
    }
  }
  return lines;
}

// The messages alone, in order.
inline std::vector<std::string> Messages(const std::vector<android_host::LogRecord>& records) {
  std::vector<std::string> messages;
  for (const auto& line : XmpLines(records)) messages.push_back(line.message);
  return messages;
}

// Renders lines as "P file message" for readable failure output.
inline std::vector<std::string> Describe(const std::vector<android_host::LogRecord>& records) {
  std::vector<std::string> out;
  for (const auto& line : XmpLines(records)) {
    out.push_back(std::to_string(line.priority) + " " + line.file + " " + line.message);
  }
  return out;
}

}  // namespace xml_test

#endif  // NELU_TESTS_XMPMETA_XML_XML_TEST_UTIL_H_
