// XMP writer: turns the documents of an XmpData into standard and extended
// XMP APP1 segments of a JPEG, and builds empty XMP documents.
#include "xmpmeta/xmp_writer.h"

#include <libxml/tree.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include "xmpmeta/external/miniglog/glog/logging.h"
#include "xmpmeta/external/strings/escaping.h"
#include "xmpmeta/jpeg_io.h"
#include "xmpmeta/md5.h"
#include "xmpmeta/packet_text.h"
#include "xmpmeta/xml/const.h"
#include "xmpmeta/xml/libxml_init.h"
#include "xmpmeta/xml/utils.h"
#include "xmpmeta/xmp_const.h"
#include "xmpmeta/xmp_data.h"
#include "xmpmeta/xmp_writer_internal.h"

namespace xmpmeta {
namespace {

const xmlChar* ToXmlChar(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// The empty skeleton: x:xmpmeta > rdf:RDF > rdf:Description rdf:about="".
// The Description element's own namespace ("rdf", no URI) heads its list of
// namespace definitions, so the serializer can append record namespaces.
xmlDocPtr CreateXmpSection() {
  xmlDocPtr xmp_meta = xmlNewDoc(ToXmlChar(xml::XmlConst::Version()));

  xmlNodePtr root_node = xmlNewNode(nullptr, ToXmlChar(XmpConst::NodeName()));
  xmlNsPtr root_ns =
      xmlNewNs(root_node, ToXmlChar(XmpConst::Namespace()), ToXmlChar(XmpConst::NamespacePrefix()));
  xmlSetNs(root_node, root_ns);
  xmlSetNsProp(root_node, root_ns, ToXmlChar(XmpConst::AdobePropName()),
               ToXmlChar(XmpConst::AdobePropValue()));

  xmlNodePtr rdf_node = xmlNewNode(nullptr, ToXmlChar(xml::XmlConst::RdfNodeName()));
  xmlNsPtr rdf_ns = xmlNewNs(rdf_node, ToXmlChar(xml::XmlConst::RdfNodeNs()),
                             ToXmlChar(xml::XmlConst::RdfPrefix()));
  xmlSetNs(rdf_node, rdf_ns);

  xmlNodePtr description_node = xmlNewNode(nullptr, ToXmlChar(xml::XmlConst::RdfDescription()));
  xmlNsPtr description_ns =
      xmlNewNs(description_node, nullptr, ToXmlChar(xml::XmlConst::RdfPrefix()));
  xmlSetNs(description_node, description_ns);
  xmlSetNsProp(description_node, rdf_ns, ToXmlChar(xml::XmlConst::RdfAbout()), ToXmlChar(""));

  xmlAddChild(rdf_node, description_node);
  xmlAddChild(root_node, rdf_node);
  if (xmp_meta == nullptr) {
    // Allocation failure: nothing can hold the tree; the caller sees null.
    xmlFreeNode(root_node);
    return nullptr;
  }
  xmlDocSetRootElement(xmp_meta, root_node);
  return xmp_meta;
}

// Appends `value` as 4 bytes, most significant first.
void AppendUint32BigEndian(std::uint32_t value, std::string* out) {
  out->push_back(static_cast<char>(value >> 24));
  out->push_back(static_cast<char>(value >> 16));
  out->push_back(static_cast<char>(value >> 8));
  out->push_back(static_cast<char>(value));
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

// Dumps `doc` into *text (see packet_text.h); a null document, one without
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

// MarkExtendedXmp with the GUID already computed.
bool MarkExtendedXmpWithGuid(const std::string& guid, xmlDocPtr standard_doc);

// MakeExtendedXmpSections with the GUID already computed: each chunk's
// payload is built once, straight from the text, and moved into its section.
bool AppendExtendedXmpSections(const PacketText& packet, const std::string& guid,
                               std::vector<Section>* sections);

// InsertXmpSections with the extended packet's GUID already computed (unused
// when the packet is empty).
bool InsertXmpSectionsWithGuid(const std::string& standard_packet,
                               const PacketText& extended_packet, const std::string& guid,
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
  explicit TrailingNodesSetAside(xmlDocPtr doc) : doc_(doc) {
    xmlNodePtr root = doc == nullptr ? nullptr : xmlDocGetRootElement(doc);
    if (root == nullptr) return;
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

// Parses the JPEG, dumps both documents, links them by the GUID and builds
// the new section list. False when nothing may be written (logged).
bool BuildSectionsWithXmp(std::istream* input_jpeg_stream, const XmpData& xmp_data,
                          std::vector<Section>* sections) {
  ParseOptions parse_options;
  *sections = Parse(parse_options, input_jpeg_stream);

  // The extended text stays in pieces (libxml2's dump and the large values
  // in the document) and its GUID is computed once, for the standard packet
  // and for every chunk.
  PacketText extended_packet;
  std::string guid;
  bool linked = true;
  if (xmp_data.ExtendedSection() != nullptr) {
    DumpXmpText(xmp_data.ExtendedSection(), &extended_packet);
    guid = Guid(extended_packet);
    linked = MarkExtendedXmpWithGuid(guid, xmp_data.StandardSection());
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
    // Readers find the extended packet only through the GUID.
    XMP_LOG(ERROR) << "Could not record the extended XMP GUID in the standard section";
    return false;
  }
  return InsertXmpSectionsWithGuid(standard_packet, extended_packet, guid, sections);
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
    AppendUint32BigEndian(total, &payload);
    AppendUint32BigEndian(static_cast<std::uint32_t>(offset), &payload);
    packet.AppendTo(offset, data_size, &payload);
    sections->push_back(MakeApp1Section(std::move(payload)));
    offset += data_size;
  }
  return true;
}

bool MarkExtendedXmpWithGuid(const std::string& guid, xmlDocPtr standard_doc) {
  xmlNodePtr description = xml::GetFirstDescriptionElement(standard_doc);
  if (description == nullptr) return false;
  const xmlChar* note_uri = ToXmlChar(XmpConst::NoteNamespace());
  const xmlChar* note_prefix = ToXmlChar(XmpConst::HasExtensionPrefix());
  xmlNsPtr note_ns = xmlNewNs(description, note_uri, note_prefix);
  if (note_ns == nullptr) {
    // The prefix is declared already (a document written before, or read
    // from a file): reuse that declaration so the value is replaced.
    note_ns = xmlSearchNs(description->doc, description, note_prefix);
    if (note_ns == nullptr || !xmlStrEqual(note_ns->href, note_uri)) {
      note_ns = xmlSearchNsByHref(description->doc, description, note_uri);
    }
    if (note_ns == nullptr || note_ns->prefix == nullptr) {
      XMP_LOG(ERROR) << "Prefix " << XmpConst::HasExtensionPrefix()
                     << " is bound to another namespace";
      return false;
    }
  }
  if (xmlSetNsProp(description, note_ns, ToXmlChar(XmpConst::HasExtension()),
                   ToXmlChar(guid.c_str())) == nullptr) {
    return false;
  }
  xmlUnsetProp(description, ToXmlChar(XmpConst::HasExtension()));
  return true;
}

bool InsertXmpSectionsWithGuid(const std::string& standard_packet,
                               const PacketText& extended_packet, const std::string& guid,
                               std::vector<Section>* sections) {
  if (standard_packet.empty()) {
    XMP_LOG(WARNING) << "Main section was empty";
    return false;
  }
  Section standard_section;
  if (!MakeStandardXmpSection(standard_packet, &standard_section)) {
    XMP_LOG(WARNING) << "Could not find a valid index for inserting the "
                     << "standard sections";
    return false;
  }
  std::vector<Section> extended_sections;
  if (!extended_packet.empty() &&
      !AppendExtendedXmpSections(extended_packet, guid, &extended_sections)) {
    return false;
  }

  // All segments are built; only now is the list changed. The segments are
  // moved into it, never copied.
  std::size_t position = 0;
  bool replaced = false;
  for (; position < sections->size(); ++position) {
    if (IsStandardXmpSection((*sections)[position])) {
      (*sections)[position] = std::move(standard_section);
      replaced = true;
      break;
    }
  }
  if (!replaced) {
    position = (!sections->empty() && sections->front().IsMarkerApp1()) ? 1 : 0;
    sections->insert(sections->begin() + static_cast<std::ptrdiff_t>(position),
                     std::move(standard_section));
  }
  sections->insert(sections->begin() + static_cast<std::ptrdiff_t>(position) + 1,
                   std::make_move_iterator(extended_sections.begin()),
                   std::make_move_iterator(extended_sections.end()));
  return true;
}

}  // namespace

std::size_t ExtendedXmpChunkHeaderSize() {
  return std::strlen(XmpConst::ExtensionHeader()) + 1 + 2 * Md5::kDigestSize +
         static_cast<std::size_t>(XmpConst::ExtensionHeaderOffset());
}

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

bool MakeExtendedXmpSections(const std::string& packet, std::vector<Section>* sections) {
  const bool fits = ExtendedXmpSizeFits(packet.size());
  return AppendExtendedXmpSections(PacketText(packet), fits ? MD5Hash(packet) : std::string(),
                                   sections);
}

void DumpXmpDocument(const xmlDocPtr doc, std::string* packet) {
  PacketText text;
  DumpXmpText(doc, &text);
  if (!text.empty()) *packet = text.ToString();
}

bool MarkExtendedXmp(const std::string& extended_packet, xmlDocPtr standard_doc) {
  return MarkExtendedXmpWithGuid(MD5Hash(extended_packet), standard_doc);
}

bool InsertXmpSections(const std::string& standard_packet, const std::string& extended_packet,
                       std::vector<Section>* sections) {
  const bool needs_guid = !extended_packet.empty() && ExtendedXmpSizeFits(extended_packet.size());
  return InsertXmpSectionsWithGuid(standard_packet, PacketText(extended_packet),
                                   needs_guid ? MD5Hash(extended_packet) : std::string(), sections);
}

bool AddXmpMetaToJpegStream(std::istream* input_jpeg_stream, const XmpData& xmp_data,
                            std::ostream* output_jpeg_stream) {
  if (input_jpeg_stream == nullptr || output_jpeg_stream == nullptr) {
    XMP_LOG(ERROR) << "Input or output stream is null";
    return false;
  }
  std::vector<Section> sections;
  if (!BuildSectionsWithXmp(input_jpeg_stream, xmp_data, &sections)) return false;
  WriteSections(sections, output_jpeg_stream);
  if (!output_jpeg_stream->good()) {
    XMP_LOG(ERROR) << "Could not write the JPEG to the output stream";
    return false;
  }
  return true;
}

bool WriteLeftEyeAndXmpMeta(const std::string& left_data, const std::string& filename,
                            const XmpData& xmp_data) {
  std::istringstream input_jpeg_stream(left_data);
  std::vector<Section> sections;
  if (!BuildSectionsWithXmp(&input_jpeg_stream, xmp_data, &sections)) return false;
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
}

bool PrepareXmpSections(const XmpData& xmp_data, PreparedXmpSections* prepared) {
  PacketText extended_packet;
  std::string guid;
  bool linked = true;
  if (xmp_data.ExtendedSection() != nullptr) {
    DumpXmpText(xmp_data.ExtendedSection(), &extended_packet);
    guid = Guid(extended_packet);
    linked = MarkExtendedXmpWithGuid(guid, xmp_data.StandardSection());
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

bool MarkExtendedXmpGuid(const std::string& guid, xmlDocPtr standard_doc) {
  return MarkExtendedXmpWithGuid(guid, standard_doc);
}

bool MakeExtendedXmpSectionsWithGuid(const std::string& packet, const std::string& guid,
                                     std::vector<Section>* sections) {
  return AppendExtendedXmpSections(PacketText(packet), guid, sections);
}

bool AddPreparedXmpToJpegStream(std::istream* input_jpeg_stream, PreparedXmpSections* prepared,
                                std::ostream* output_jpeg_stream) {
  if (input_jpeg_stream == nullptr || output_jpeg_stream == nullptr) {
    XMP_LOG(ERROR) << "Input or output stream is null";
    return false;
  }
  ParseOptions parse_options;
  std::vector<Section> sections = Parse(parse_options, input_jpeg_stream);
  // Placed as InsertXmpSectionsWithGuid places them.
  std::size_t position = 0;
  bool replaced = false;
  for (; position < sections.size(); ++position) {
    if (IsStandardXmpSection(sections[position])) {
      sections[position] = std::move(prepared->standard);
      replaced = true;
      break;
    }
  }
  if (!replaced) {
    position = (!sections.empty() && sections.front().IsMarkerApp1()) ? 1 : 0;
    sections.insert(sections.begin() + static_cast<std::ptrdiff_t>(position),
                    std::move(prepared->standard));
  }
  sections.insert(sections.begin() + static_cast<std::ptrdiff_t>(position) + 1,
                  std::make_move_iterator(prepared->extended.begin()),
                  std::make_move_iterator(prepared->extended.end()));
  prepared->extended.clear();
  WriteSections(sections, output_jpeg_stream);
  if (!output_jpeg_stream->good()) {
    XMP_LOG(ERROR) << "Could not write the JPEG to the output stream";
    return false;
  }
  return true;
}

std::string MD5Hash(const std::string& to_hash) {
  const std::string digest = Md5Digest(to_hash);
  return strings::b2a_hex(digest.data(), static_cast<int>(digest.size()));
}

std::unique_ptr<XmpData> CreateXmpData(bool create_extended) {
  xml::InitLibxml2();
  std::unique_ptr<XmpData> xmp_data(new XmpData());
  *xmp_data->MutableStandardSection() = CreateXmpSection();
  if (create_extended) {
    *xmp_data->MutableExtendedSection() = CreateXmpSection();
  }
  return xmp_data;
}

}  // namespace xmpmeta
