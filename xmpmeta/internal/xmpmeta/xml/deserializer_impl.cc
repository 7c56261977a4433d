// DeserializerImpl: reads properties, records, list items and number
// sequences from one element of a libxml2 document.
//
// A property is the value of an attribute prefix:name of the element or,
// failing that, the text of the first prefix:name element at or under it.
// Nothing here recurses over the document, so deep or wide documents read
// from files cannot exhaust the stack.
#include "xmpmeta/xml/deserializer_impl.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "xmpmeta/external/miniglog/glog/logging.h"
#include "xmpmeta/external/strings/ascii_ctype.h"
#include "xmpmeta/external/strings/escaping.h"
#include "xmpmeta/external/strings/numbers.h"
#include "xmpmeta/xml/const.h"
#include "xmpmeta/xml/search.h"
#include "xmpmeta/xml/utils.h"

namespace xmpmeta {
namespace xml {
namespace {

// Owns a buffer that libxml2 allocated; released with xmlFree.
struct XmlFreeDeleter {
  void operator()(xmlChar* text) const { xmlFree(text); }
};
using ScopedXmlText = std::unique_ptr<xmlChar, XmlFreeDeleter>;

std::string ToString(const ScopedXmlText& text) {
  return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text.get()));
}

// Exact byte comparison of a libxml2 name with `text`.
bool NameEquals(const xmlChar* name, const std::string& text) {
  return name != nullptr && static_cast<size_t>(xmlStrlen(name)) == text.size() &&
         std::memcmp(name, text.data(), text.size()) == 0;
}

// The prefix rule: an empty prefix matches anything; otherwise the
// namespace must carry exactly that prefix text.
bool PrefixMatches(const xmlNsPtr ns, const std::string& prefix) {
  return prefix.empty() || (ns != nullptr && NameEquals(ns->prefix, prefix));
}

// Finds the property prefix:name on `node`: an attribute first, then an
// element at or under the node (its whole text content). False when absent.
bool FindPropertyValue(const xmlNodePtr node, const std::string& prefix, const std::string& name,
                       std::string* value) {
  if (node == nullptr) return false;
  if (name.empty()) {
    XMP_LOG(ERROR) << "Property not given";
    return false;
  }
  // Only element nodes carry attributes.
  if (node->type == XML_ELEMENT_NODE) {
    for (xmlAttrPtr attribute = node->properties; attribute != nullptr;
         attribute = attribute->next) {
      if (!NameEquals(attribute->name, name) || !PrefixMatches(attribute->ns, prefix)) continue;
      ScopedXmlText text(xmlNodeListGetString(node->doc, attribute->children, 1));
      // Null for a value with nodes means that libxml2 could not copy it
      // (out of memory): the property is there but cannot be read.
      if (text == nullptr && attribute->children != nullptr) return false;
      *value = ToString(text);
      return true;
    }
  }
  XMP_LOG(WARNING) << "Could not find string attribute: " << name;

  xmlNodePtr element = DepthFirstSearch(node, prefix.c_str(), name.c_str());
  if (element == nullptr) return false;
  ScopedXmlText content(xmlNodeGetContent(element));
  if (content == nullptr) return false;  // an element always has content; null: out of memory
  *value = ToString(content);
  return true;
}

// Finds the rdf:Seq of the list prefix:list_name at or under `node`; logs
// and gives null when there is none.
xmlNodePtr FindListSeq(const xmlNodePtr node, const std::string& prefix,
                       const std::string& list_name) {
  xmlNodePtr list_node = DepthFirstSearch(node, prefix.c_str(), list_name.c_str());
  xmlNodePtr seq_node = nullptr;
  if (list_node == nullptr) {
    XMP_LOG(WARNING) << "Node " << list_name << " not found";
  } else {
    seq_node = GetFirstSeqElement(list_node);
  }
  if (seq_node == nullptr) {
    XMP_LOG(ERROR) << "No rdf:Seq node found";
  }
  return seq_node;
}

// Reads the text of every rdf:li of the list prefix:list_name, in order,
// through `parse` into *values (cleared first). False when the list or its
// rdf:Seq is missing (values untouched) or an item does not parse (values
// read so far kept). The items are visited in one pass over the children,
// the same items GetElementAt gives for 0, 1, 2, ..., without its quadratic
// cost on long lists.
template <typename T, typename Parse>
bool ParseSeqItems(const xmlNodePtr node, const std::string& prefix, const std::string& list_name,
                   std::vector<T>* values, Parse parse) {
  xmlNodePtr seq_node = FindListSeq(node, prefix, list_name);
  if (seq_node == nullptr) return false;
  values->clear();
  for (xmlNodePtr child = seq_node->children; child != nullptr; child = child->next) {
    if (child->type != XML_ELEMENT_NODE || !NameEquals(child->name, XmlConst::RdfLi())) continue;
    T value{};
    if (!parse(GetLiNodeContent(child), &value)) return false;
    values->push_back(value);
  }
  return true;
}

}  // namespace

DeserializerImpl::DeserializerImpl(const xmlNodePtr node) : node_(node), list_node_(nullptr) {}

DeserializerImpl::~DeserializerImpl() {}

std::unique_ptr<Deserializer> DeserializerImpl::CreateDeserializer(
    const std::string& prefix, const std::string& child_name) const {
  if (child_name.empty()) {
    XMP_LOG(ERROR) << "Child name is empty";
    return nullptr;
  }
  xmlNodePtr child = DepthFirstSearch(node_, prefix.c_str(), child_name.c_str());
  if (child == nullptr) {
    XMP_LOG(ERROR) << "Could not find " << child_name << " node";
    return nullptr;
  }
  return std::unique_ptr<Deserializer>(new DeserializerImpl(child));
}

std::unique_ptr<Deserializer> DeserializerImpl::CreateDeserializerFromListElementAt(
    const std::string& prefix, const std::string& list_name, int index) const {
  if (index < 0) {
    XMP_LOG(ERROR) << "Index must be greater than or equal to zero";
    return nullptr;
  }
  if (list_name.empty()) {
    XMP_LOG(ERROR) << "Parent name cannot be empty";
    return nullptr;
  }

  // The list element is searched once and kept for the following items; a
  // cached element is reused when its local name is the list name.
  xmlNodePtr list_node = nullptr;
  {
    std::lock_guard<std::mutex> lock(list_node_mutex_);
    if (list_node_ == nullptr || !NameEquals(list_node_->name, list_name)) {
      list_node_ = DepthFirstSearch(node_, prefix.c_str(), list_name.c_str());
    }
    list_node = list_node_;
  }
  if (list_node == nullptr) return nullptr;

  xmlNodePtr seq_node = GetFirstSeqElement(list_node);
  if (seq_node == nullptr) {
    XMP_LOG(ERROR) << "No rdf:Seq node found on " << list_name;
    return nullptr;
  }
  xmlNodePtr li_node = GetElementAt(seq_node, index);
  if (li_node == nullptr) return nullptr;
  return std::unique_ptr<Deserializer>(new DeserializerImpl(li_node));
}

bool DeserializerImpl::ParseBase64(const std::string& prefix, const std::string& name,
                                   std::string* value) const {
  std::string text;
  if (!FindPropertyValue(node_, prefix, name, &text)) return false;
  return DecodeBase64(text, value);
}

bool DeserializerImpl::ParseBoolean(const std::string& prefix, const std::string& name,
                                    bool* value) const {
  std::string text;
  if (!FindPropertyValue(node_, prefix, name, &text)) return false;
  LowerString(&text);
  if (text == "true") {
    *value = true;
    return true;
  }
  if (text == "false") {
    *value = false;
    return true;
  }
  return false;
}

bool DeserializerImpl::ParseInt(const std::string& prefix, const std::string& name,
                                int* value) const {
  std::string text;
  if (!FindPropertyValue(node_, prefix, name, &text)) return false;
  int32_t parsed = 0;
  const bool ok = safe_strto32_base(text, &parsed, 10);
  *value = parsed;  // Also on failure: 0, the digits so far, or the limit.
  return ok;
}

bool DeserializerImpl::ParseDouble(const std::string& prefix, const std::string& name,
                                   double* value) const {
  std::string text;
  if (!FindPropertyValue(node_, prefix, name, &text)) return false;
  // Leading white space is skipped and trailing text ignored ("1.5px" is 1.5).
  const char* start = text.c_str();
  char* end = nullptr;
  errno = 0;
  const double parsed = std::strtod(start, &end);
  if (end == start || errno == ERANGE) return false;
  *value = parsed;
  return true;
}

bool DeserializerImpl::ParseLong(const std::string& prefix, const std::string& name,
                                 int64_t* value) const {
  std::string text;
  if (!FindPropertyValue(node_, prefix, name, &text)) return false;
  // Read like strtol into a 32-bit value: leading white space and a sign are
  // accepted, trailing text is ignored ("42abc" is 42).
  const char* start = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(start, &end, 10);
  if (end == start || errno == ERANGE || parsed < INT32_MIN || parsed > INT32_MAX) return false;
  *value = static_cast<int64_t>(parsed);
  return true;
}

bool DeserializerImpl::ParseString(const std::string& prefix, const std::string& name,
                                   std::string* value) const {
  std::string text;
  if (!FindPropertyValue(node_, prefix, name, &text)) return false;
  *value = std::move(text);
  return true;
}

bool DeserializerImpl::ParseIntArray(const std::string& prefix, const std::string& list_name,
                                     std::vector<int>* values) const {
  return ParseSeqItems(node_, prefix, list_name, values, [](const std::string& text, int* value) {
    int32_t parsed = 0;
    if (!safe_strto32_base(text, &parsed, 10)) {
      XMP_LOG(ERROR) << "Could not parse rdf:li node value to an integer";
      return false;
    }
    *value = parsed;
    return true;
  });
}

bool DeserializerImpl::ParseDoubleArray(const std::string& prefix, const std::string& list_name,
                                        std::vector<double>* values) const {
  return ParseSeqItems(node_, prefix, list_name, values,
                       [](const std::string& text, double* value) {
                         if (!safe_strtod(text, value)) {
                           XMP_LOG(ERROR) << "Could not parse rdf:li node value to a double";
                           return false;
                         }
                         return true;
                       });
}

}  // namespace xml
}  // namespace xmpmeta
