// XMP writer: turns the documents of an XmpData into standard and extended
// XMP APP1 segments of a JPEG, and builds empty XMP documents.
#include "xmpmeta/xmp_writer.h"

#include <libxml/tree.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <fstream>
#include <limits>
#include <memory>
#include <new>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include "xmpmeta/exception_text_internal.h"
#include "xmpmeta/external/miniglog/glog/logging.h"
#include "xmpmeta/external/strings/escaping.h"
#include "xmpmeta/jpeg_bytes_internal.h"
#include "xmpmeta/jpeg_io.h"
#include "xmpmeta/jpeg_segments_internal.h"
#include "xmpmeta/md5_internal.h"
#include "xmpmeta/packet_text_internal.h"
#include "xmpmeta/rdf_lookup_internal.h"
#include "xmpmeta/xml/checked_tree_internal.h"
#include "xmpmeta/xml/const.h"
#include "xmpmeta/xml/libxml_init_internal.h"
#include "xmpmeta/xml/utils.h"
#include "xmpmeta/xmp_const.h"
#include "xmpmeta/xmp_data.h"
#include "xmpmeta/xmp_writer_internal.h"

namespace xmpmeta {
namespace {

const xmlChar* ToXmlChar(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// Frees a libxml2 document.
struct DocFree {
  void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};

// The empty skeleton: x:xmpmeta > rdf:RDF > rdf:Description rdf:about="".
// The Description element's own namespace ("rdf", no URI) heads its list of
// namespace definitions, so the serializer can append record namespaces.
// Null when libxml2 runs out of memory on any step.
xmlDocPtr CreateXmpSection() {
  std::unique_ptr<xmlDoc, DocFree> xmp_meta(xmlNewDoc(ToXmlChar(xml::XmlConst::Version())));
  if (xmp_meta == nullptr) return nullptr;

  // Each node belongs to the document from the moment it is linked into it.
  xmlNodePtr root_node = xml::NewElement(nullptr, XmpConst::NodeName());
  if (root_node == nullptr) return nullptr;
  xmlDocSetRootElement(xmp_meta.get(), root_node);
  xmlNsPtr root_ns =
      xml::NewNamespace(root_node, XmpConst::Namespace(), XmpConst::NamespacePrefix());
  if (root_ns == nullptr) return nullptr;
  xmlSetNs(root_node, root_ns);
  if (!xml::SetAttribute(root_node, root_ns, XmpConst::AdobePropName(),
                         XmpConst::AdobePropValue())) {
    return nullptr;
  }

  xmlNodePtr rdf_node = xml::AppendNewElement(root_node, nullptr, xml::XmlConst::RdfNodeName());
  if (rdf_node == nullptr) return nullptr;
  xmlNsPtr rdf_ns =
      xml::NewNamespace(rdf_node, xml::XmlConst::RdfNodeNs(), xml::XmlConst::RdfPrefix());
  if (rdf_ns == nullptr) return nullptr;
  xmlSetNs(rdf_node, rdf_ns);

  xmlNodePtr description_node =
      xml::AppendNewElement(rdf_node, nullptr, xml::XmlConst::RdfDescription());
  if (description_node == nullptr) return nullptr;
  xmlNsPtr description_ns =
      xml::NewNamespace(description_node, nullptr, xml::XmlConst::RdfPrefix());
  if (description_ns == nullptr) return nullptr;
  xmlSetNs(description_node, description_ns);
  if (!xml::SetAttribute(description_node, rdf_ns, xml::XmlConst::RdfAbout(), "")) return nullptr;
  return xmp_meta.release();
}

// Largest payload of any APP1 segment: the 16-bit length counts itself.
constexpr std::size_t kMaxSegmentPayload = 0xFFFF - 2;

// The one place where XMP APP1 sections are made; every caller has checked
// its packet against the limits above it. Takes the payload over.
Section MakeApp1Section(std::string payload) {
  XMP_CHECK(payload.size() <= kMaxSegmentPayload)
      << "APP1 payload of " << payload.size() << " bytes";
  Section section{std::string()};  // an empty APP1 section
  section.payload = std::move(payload);
  return section;
}

// The GUID of an extended packet: MD5Hash of its bytes.
std::string Guid(const PacketText& packet) {
  Md5 md5;
  packet.AddTo(&md5);
  const std::string digest = md5.Finish();
  return strings::b2a_hex(digest.data(), static_cast<int>(digest.size()));
}

// Dumps `doc` into *text (see packet_text_internal.h); a null document, one without
// nodes or a failed dump is logged as a warning and leaves the text empty.
void DumpXmpText(const xmlDocPtr doc, PacketText* text) {
  switch (text->Dump(doc)) {
    case PacketText::DumpResult::kOk:
      break;
    case PacketText::DumpResult::kNothingToDump:
      XMP_LOG(WARNING) << "Nothing to serialize, either XML doc is null or it has "
                       << "no elements";
      break;
    case PacketText::DumpResult::kDumpFailed:
      XMP_LOG(WARNING) << "Could not dump the XML doc";
      break;
  }
}

// MakeExtendedXmpSectionsWithGuid over the pieces of a dump: each chunk's
// payload is built once, straight from the text, and moved into its section.
bool AppendExtendedXmpSections(const PacketText& packet, const std::string& guid,
                               std::vector<Section>* sections);

// Takes the top-level nodes that follow the root element of `doc` (a
// packet-end instruction, comments) out of it while it lives, and puts them
// back after the root in their order. They are not written into the
// standard packet: readers end that packet at its last '>' that does not
// close an instruction, so nothing after the root element is read back, and
// an instruction holding a '>' of its own (a file's may) would leave the
// packet cut inside it, unreadable.
class TrailingNodesSetAside {
 public:
  // Throws std::bad_alloc, with the document unchanged, when the list of
  // nodes cannot be made.
  explicit TrailingNodesSetAside(xmlDocPtr doc) : doc_(doc) {
    xmlNodePtr root = doc == nullptr ? nullptr : xmlDocGetRootElement(doc);
    if (root == nullptr) return;
    std::size_t count = 0;
    for (xmlNodePtr node = root->next; node != nullptr; node = node->next) ++count;
    aside_.reserve(count);
    while (root->next != nullptr) {
      xmlNodePtr node = root->next;
      xmlUnlinkNode(node);
      aside_.push_back(node);
    }
  }
  ~TrailingNodesSetAside() {
    for (xmlNodePtr node : aside_) xmlAddChild(reinterpret_cast<xmlNodePtr>(doc_), node);
  }
  TrailingNodesSetAside(const TrailingNodesSetAside&) = delete;
  TrailingNodesSetAside& operator=(const TrailingNodesSetAside&) = delete;

 private:
  xmlDocPtr doc_;
  std::vector<xmlNodePtr> aside_;
};

bool IsStandardXmpSection(const Section& section) {
  const std::size_t header_size = std::strlen(XmpConst::Header());
  return section.IsMarkerApp1() &&
         section.payload.compare(0, header_size, XmpConst::Header(), header_size) == 0;
}

// Whether Parse, reading the stream from its current position, would reach
// the scan data: the same walk, with every payload passed over, so nothing
// is allocated.
bool ReachesScanData(std::istream* input) {
  JpegStreamSource source(input);
  JpegSegmentWalker walker(&source);
  JpegSegment segment;
  while (walker.Next(&segment)) {
  }
  return walker.stop() == JpegWalkStop::kScan;
}

// True when the sections hold a whole JPEG image: a frame header (SOFn)
// and, last, scan data that starts with a complete SOS header.
bool HoldsImage(const std::vector<Section>& sections) {
  if (sections.empty() || !sections.back().is_scan_data) return false;
  const std::string& scan = sections.back().payload;
  if (scan.size() < 2) return false;
  const std::size_t header = (static_cast<std::size_t>(static_cast<unsigned char>(scan[0])) << 8) |
                             static_cast<unsigned char>(scan[1]);
  if (header < 2 || header > scan.size()) return false;
  for (const Section& section : sections) {
    const int m = section.marker;
    if (!section.is_scan_data && m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      return true;
    }
  }
  return false;
}

// Reads the JPEG's segments into *sections. False (logged) when reading it
// ran out of memory, and, with `require_image`, when the input is not a
// whole JPEG image.
bool ReadJpegSections(std::istream* input_jpeg_stream, bool require_image,
                      std::vector<Section>* sections) {
  const std::streampos start = input_jpeg_stream->tellg();
  ParseOptions parse_options;
  *sections = Parse(parse_options, input_jpeg_stream);
  if (require_image && !HoldsImage(*sections)) {
    XMP_LOG(ERROR) << "The input is not a whole JPEG image";
    return false;
  }
  if ((sections->empty() || !sections->back().is_scan_data) && start != std::streampos(-1)) {
    // Parse keeps what it read when memory runs out: an input whose
    // segments lead to the scan data must give the whole JPEG.
    input_jpeg_stream->clear();
    input_jpeg_stream->seekg(start);
    if (ReachesScanData(input_jpeg_stream)) {
      XMP_LOG(ERROR) << "Could not read the whole JPEG";
      return false;
    }
  }
  return true;
}

// Moves the standard segment and the extended ones into the JPEG's list:
// the standard one replaces the first standard XMP segment, or goes after a
// leading APP1 (or first) when there is none; the extended ones follow it.
void PlaceXmpSections(Section* standard, std::vector<Section>* extended,
                      std::vector<Section>* sections) {
  std::size_t position = 0;
  bool replaced = false;
  for (; position < sections->size(); ++position) {
    if (IsStandardXmpSection((*sections)[position])) {
      (*sections)[position] = std::move(*standard);
      replaced = true;
      break;
    }
  }
  if (!replaced) {
    position = (!sections->empty() && sections->front().IsMarkerApp1()) ? 1 : 0;
    sections->insert(sections->begin() + static_cast<std::ptrdiff_t>(position),
                     std::move(*standard));
  }
  sections->insert(sections->begin() + static_cast<std::ptrdiff_t>(position) + 1,
                   std::make_move_iterator(extended->begin()),
                   std::make_move_iterator(extended->end()));
  extended->clear();
}

// Parses the JPEG, dumps both documents, links them by the GUID and builds
// the new section list. False when nothing may be written (logged): also
// when reading the JPEG ran out of memory, and, with `require_image`, when
// the input is not a whole JPEG image.
bool BuildSectionsWithXmp(std::istream* input_jpeg_stream, const XmpData& xmp_data,
                          bool require_image, std::vector<Section>* sections) {
  if (!ReadJpegSections(input_jpeg_stream, require_image, sections)) return false;
  PreparedXmpSections prepared;
  if (!PrepareXmpSections(xmp_data, &prepared)) return false;
  PlaceXmpSections(&prepared.standard, &prepared.extended, sections);
  return true;
}

// Logs the exception being handled as the failure of `what`.
void LogException(const char* what) { XMP_LOG(ERROR) << what << ": " << CurrentExceptionText(); }

// The stream forms of the writer: `build` turns the input JPEG into the
// new section list, which is written to the output. False (logged) when a
// stream is null, `build` fails or throws, or the output fails.
template <typename Build>
bool WriteJpegStream(std::istream* input_jpeg_stream, std::ostream* output_jpeg_stream,
                     Build build) {
  if (input_jpeg_stream == nullptr || output_jpeg_stream == nullptr) {
    XMP_LOG(ERROR) << "Input or output stream is null";
    return false;
  }
  try {
    std::vector<Section> sections;
    if (!build(&sections)) return false;
    WriteSections(sections, output_jpeg_stream);
  } catch (...) {
    LogException("Could not write the JPEG");
    return false;
  }
  if (!output_jpeg_stream->good()) {
    XMP_LOG(ERROR) << "Could not write the JPEG to the output stream";
    return false;
  }
  return true;
}

bool AppendExtendedXmpSections(const PacketText& packet, const std::string& guid,
                               std::vector<Section>* sections) {
  if (!ExtendedXmpSizeFits(packet.size())) {
    XMP_LOG(ERROR) << "The extended XMP section (at size " << packet.size()
                   << ") cannot have a size larger than "
                   << std::numeric_limits<std::uint32_t>::max() << " bytes";
    return false;
  }
  const std::size_t header_size = ExtendedXmpChunkHeaderSize();
  const std::size_t chunk_size = ExtendedXmpChunkDataSize();
  const std::uint32_t total = static_cast<std::uint32_t>(packet.size());
  const std::size_t chunk_count = packet.size() / chunk_size + 1;

  sections->reserve(sections->size() + chunk_count);
  std::size_t offset = 0;
  for (std::size_t k = 0; k < chunk_count; ++k) {
    const std::size_t data_size = std::min(chunk_size, packet.size() - offset);
    std::string payload;
    payload.reserve(header_size + data_size);
    payload.append(XmpConst::ExtensionHeader());
    payload.push_back('\0');
    payload.append(guid);
    AppendBigEndian32(total, &payload);
    AppendBigEndian32(static_cast<std::uint32_t>(offset), &payload);
    packet.AppendTo(offset, data_size, &payload);
    sections->push_back(MakeApp1Section(std::move(payload)));
    offset += data_size;
  }
  return true;
}

}  // namespace

std::size_t ExtendedXmpChunkHeaderSize() { return kExtendedXmpChunkHeaderSize; }

std::size_t ExtendedXmpChunkDataSize() {
  return static_cast<std::size_t>(XmpConst::ExtendedMaxBufferSize()) - ExtendedXmpChunkHeaderSize();
}

bool ExtendedXmpSizeFits(std::uint64_t size) {
  return size <= std::numeric_limits<std::uint32_t>::max();
}

bool MakeStandardXmpSection(const std::string& packet, Section* section) {
  const std::size_t max_size = static_cast<std::size_t>(XmpConst::MaxBufferSize());
  if (packet.size() > max_size) {
    XMP_LOG(WARNING) << "The standard XMP section (at size " << packet.size()
                     << ") cannot have a size larger than " << max_size << " bytes";
    return false;
  }
  std::string payload(XmpConst::Header());
  payload.push_back('\0');
  payload.append(packet);
  *section = MakeApp1Section(std::move(payload));
  return true;
}

void DumpXmpDocument(const xmlDocPtr doc, std::string* packet) {
  PacketText text;
  DumpXmpText(doc, &text);
  if (!text.empty()) *packet = text.ToString();
}

bool AddXmpMetaToJpegStream(std::istream* input_jpeg_stream, const XmpData& xmp_data,
                            std::ostream* output_jpeg_stream) {
  return WriteJpegStream(
      input_jpeg_stream, output_jpeg_stream, [&](std::vector<Section>* sections) {
        return BuildSectionsWithXmp(input_jpeg_stream, xmp_data, false, sections);
      });
}

bool AddXmpMetaToJpegImage(std::istream* input_jpeg_stream, const XmpData& xmp_data,
                           std::ostream* output_jpeg_stream) {
  return WriteJpegStream(input_jpeg_stream, output_jpeg_stream,
                         [&](std::vector<Section>* sections) {
                           return BuildSectionsWithXmp(input_jpeg_stream, xmp_data, true, sections);
                         });
}

bool WriteLeftEyeAndXmpMeta(const std::string& left_data, const std::string& filename,
                            const XmpData& xmp_data) {
  try {
    std::istringstream input_jpeg_stream(left_data);
    std::vector<Section> sections;
    if (!BuildSectionsWithXmp(&input_jpeg_stream, xmp_data, false, &sections)) return false;
    std::ofstream output_file(filename, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!output_file.is_open()) {
      XMP_LOG(ERROR) << "Could not open " << filename << " for writing";
      return false;
    }
    WriteSections(sections, &output_file);
    output_file.close();
    if (output_file.fail()) {
      XMP_LOG(ERROR) << "Could not write " << filename;
      return false;
    }
    return true;
  } catch (...) {
    LogException("Could not write the JPEG file");
    return false;
  }
}

bool PrepareXmpSections(const XmpData& xmp_data, PreparedXmpSections* prepared) {
  PacketText extended_packet;
  std::string guid;
  bool linked = true;
  if (xmp_data.ExtendedSection() != nullptr) {
    DumpXmpText(xmp_data.ExtendedSection(), &extended_packet);
    guid = Guid(extended_packet);
    linked = MarkExtendedXmpGuid(guid, xmp_data.StandardSection());
  }
  std::string standard_packet;
  {
    TrailingNodesSetAside trailing(xmp_data.StandardSection());
    DumpXmpDocument(xmp_data.StandardSection(), &standard_packet);
  }
  if (xmp_data.StandardSection() == nullptr || standard_packet.empty() ||
      (xmp_data.ExtendedSection() == nullptr) != extended_packet.empty()) {
    XMP_LOG(ERROR) << "XMP sections Xor their serialized counterparts are empty";
    return false;
  }
  if (!linked) {
    XMP_LOG(ERROR) << "Could not record the extended XMP GUID in the standard section";
    return false;
  }
  if (!MakeStandardXmpSection(standard_packet, &prepared->standard)) {
    XMP_LOG(WARNING) << "Could not find a valid index for inserting the "
                     << "standard sections";
    return false;
  }
  prepared->extended.clear();
  return extended_packet.empty() ||
         AppendExtendedXmpSections(extended_packet, guid, &prepared->extended);
}

namespace {

bool IsGuidProperty(const xmlChar* name, const xmlNs* ns) {
  return name != nullptr && ns != nullptr && ns->href != nullptr &&
         xmlStrEqual(name, ToXmlChar(XmpConst::HasExtension())) &&
         xmlStrEqual(ns->href, ToXmlChar(XmpConst::NoteNamespace()));
}

// Removes every xmpNote:HasExtendedXMP of the packet except an attribute of
// `first` (which the new GUID then replaces in place): a packet read from a
// file may give it as an element, or in a later Description, and a second
// GUID left there would make the packet name two.
// False when memory ran out before anything was removed.
bool RemoveOtherGuids(xmlDocPtr doc, xmlNodePtr first) {
  std::unique_ptr<PacketDescriptions> descriptions;
  try {
    descriptions.reset(new PacketDescriptions(doc));
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (xmlNodePtr description : descriptions->Elements()) {
    for (xmlAttrPtr attr = description->properties; attr != nullptr;) {
      xmlAttrPtr next = attr->next;
      if (description != first && IsGuidProperty(attr->name, attr->ns)) xmlRemoveProp(attr);
      attr = next;
    }
    for (xmlNodePtr child = description->children; child != nullptr;) {
      xmlNodePtr next = child->next;
      if (child->type == XML_ELEMENT_NODE && IsGuidProperty(child->name, child->ns)) {
        xmlUnlinkNode(child);
        xmlFreeNode(child);
      }
      child = next;
    }
  }
  return true;
}

}  // namespace

bool MarkExtendedXmpGuid(const std::string& guid, xmlDocPtr standard_doc) {
  xmlNodePtr description = xml::GetFirstDescriptionElement(standard_doc);
  if (description == nullptr) return false;
  const xmlChar* note_uri = ToXmlChar(XmpConst::NoteNamespace());
  const xmlChar* note_prefix = ToXmlChar(XmpConst::HasExtensionPrefix());
  // Readers look the GUID up under the prefix "xmpNote": its declaration in
  // scope is reused when it names the xmpNote namespace, and a binding to
  // any other URI is a failure (writing the GUID under another prefix would
  // hide it from them).
  xmlNsPtr note_ns = xmlSearchNs(description->doc, description, note_prefix);
  if (note_ns != nullptr && !xmlStrEqual(note_ns->href, note_uri)) {
    XMP_LOG(ERROR) << "Prefix " << XmpConst::HasExtensionPrefix()
                   << " is bound to another namespace";
    return false;
  }
  if (note_ns == nullptr) {
    note_ns =
        xml::NewNamespace(description, XmpConst::NoteNamespace(), XmpConst::HasExtensionPrefix());
    if (note_ns == nullptr) {
      // Out of memory, or a URI-less definition of the prefix on the element.
      XMP_LOG(ERROR) << "Could not declare the prefix " << XmpConst::HasExtensionPrefix();
      return false;
    }
  }
  if (!RemoveOtherGuids(standard_doc, description)) {
    XMP_LOG(ERROR) << "Could not write the extended XMP GUID";
    return false;
  }
  if (!xml::SetAttribute(description, note_ns, XmpConst::HasExtension(), guid.c_str())) {
    XMP_LOG(ERROR) << "Could not write the extended XMP GUID";
    return false;
  }
  xmlUnsetProp(description, ToXmlChar(XmpConst::HasExtension()));
  return true;
}

bool MakeExtendedXmpSectionsWithGuid(const std::string& packet, const std::string& guid,
                                     std::vector<Section>* sections) {
  return AppendExtendedXmpSections(PacketText(packet), guid, sections);
}

bool AddPreparedXmpToJpegStream(std::istream* input_jpeg_stream, PreparedXmpSections* prepared,
                                std::ostream* output_jpeg_stream) {
  return WriteJpegStream(input_jpeg_stream, output_jpeg_stream,
                         [&](std::vector<Section>* sections) {
                           if (!ReadJpegSections(input_jpeg_stream, true, sections)) return false;
                           PlaceXmpSections(&prepared->standard, &prepared->extended, sections);
                           return true;
                         });
}

std::string MD5Hash(const std::string& to_hash) {
  try {
    const std::string digest = Md5Digest(to_hash);
    return strings::b2a_hex(digest.data(), static_cast<int>(digest.size()));
  } catch (...) {
    LogException("MD5Hash");
    return std::string();
  }
}

std::unique_ptr<XmpData> CreateXmpData(bool create_extended) {
  xml::InitLibxml2();
  std::unique_ptr<XmpData> xmp_data(new (std::nothrow) XmpData());
  if (xmp_data == nullptr) return nullptr;
  *xmp_data->MutableStandardSection() = CreateXmpSection();
  if (xmp_data->StandardSection() == nullptr) return nullptr;
  if (create_extended) {
    *xmp_data->MutableExtendedSection() = CreateXmpSection();
    if (xmp_data->ExtendedSection() == nullptr) return nullptr;
  }
  return xmp_data;
}

}  // namespace xmpmeta
