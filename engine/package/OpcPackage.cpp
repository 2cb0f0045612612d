/*
 * Finds the parts of a zip package by name and follows the links between them. A part name is
 * turned into the name of its .rels part, that part is parsed, and the targets in it are resolved
 * into part names that can be looked up in turn. Reads go through the one ZipReader member, and no
 * parsed relationships are kept, so each call to relationships() parses again. A missing part
 * raises in read_part() and part_stream(), while a missing .rels part just means no relationships.
 */
#include "package/OpcPackage.h"

#include "EngineError.h"
#include "package/XmlParts.h"

#include <pugixml.hpp>

#include <cstring>
#include <vector>

namespace {

// The slash stays on the result so that a file name can be appended directly: "word/document.xml"
// gives "word/", and a name without a slash gives "", the root.
std::string directory_of(const std::string& partName)
{
    const std::size_t slash = partName.rfind('/');
    return slash == std::string::npos ? std::string() : partName.substr(0, slash + 1);
}

// The empty name, which stands for the package, comes out as "_rels/.rels".
std::string relationships_part_of(const std::string& partName)
{
    const std::size_t slash = partName.rfind('/');
    const std::string file = slash == std::string::npos ? partName : partName.substr(slash + 1);
    return directory_of(partName) + "_rels/" + file + ".rels";
}

// A relationship target as a part name: relative to the source part's folder,
// "." and ".." resolved, never escaping the package root.
std::string resolve_target(const std::string& sourcePart, const std::string& target)
{
    // A leading slash means the package root and is dropped, as part names here carry none.
    // Otherwise "../media/a.png" from "word/document.xml" joins to "word/../media/a.png" and ends
    // as "media/a.png".
    const std::string joined =
        !target.empty() && target[0] == '/' ? target.substr(1) : directory_of(sourcePart) + target;
    std::vector<std::string> segments;
    std::size_t start = 0;
    // At the last segment `end` is the size, so `start` becomes size + 1 and the loop stops. An
    // empty segment, as after a trailing slash, is dropped below.
    while (start <= joined.size()) {
        std::size_t end = joined.find('/', start);
        if (end == std::string::npos)
            end = joined.size();
        const std::string segment = joined.substr(start, end - start);
        if (segment == "..") {
            // With nothing left to remove, ".." is ignored, which keeps the result inside the
            // root.
            if (!segments.empty())
                segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        start = end + 1;
    }
    std::string resolved;
    for (const std::string& segment : segments) {
        if (!resolved.empty())
            resolved += '/';
        resolved += segment;
    }
    return resolved;
}

} // namespace

OpcPackage::OpcPackage(QByteArray bytes, std::shared_ptr<const InflatedEntries> inflated)
    : m_zip(std::move(bytes))
{
    m_zip.share(std::move(inflated));
}

std::string OpcPackage::relationships_part_name(const std::string& partName)
{
    return relationships_part_of(partName);
}

std::string OpcPackage::relationship_target(const std::string& partName, const std::string& target)
{
    const std::size_t slash = partName.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : partName.substr(0, slash + 1);
    // A source part at the root has an empty folder, which matches every target, so the target is
    // returned whole and without a slash.
    return target.compare(0, folder.size(), folder) == 0 ? target.substr(folder.size()) : "/" + target;
}

namespace {

[[noreturn]] void raise_missing_part(const std::string& name)
{
    throw EngineError(ErrorKind::Damaged, QStringLiteral("文件已损坏：缺少部件 %1").arg(QString::fromStdString(name)));
}

} // namespace

QByteArray OpcPackage::read_part(const std::string& name) const
{
    const int index = m_zip.locate(name);
    if (index < 0)
        raise_missing_part(name);
    return m_zip.read(index);
}

std::unique_ptr<ZipReader::EntryStream> OpcPackage::part_stream(const std::string& name) const
{
    const int index = m_zip.locate(name);
    if (index < 0)
        raise_missing_part(name);
    return std::make_unique<ZipReader::EntryStream>(m_zip, index);
}

std::map<std::string, OpcPackage::Relationship> OpcPackage::relationships(const std::string& partName) const
{
    std::map<std::string, Relationship> relationships;
    const int index = m_zip.locate(relationships_part_of(partName));
    if (index < 0)
        return relationships;
    const QByteArray bytes = m_zip.read(index);
    pugi::xml_document xml;
    const pugi::xml_parse_result result = xml.load_buffer(
        bytes.constData(), static_cast<std::size_t>(bytes.size()), pugi::parse_default & ~pugi::parse_doctype);
    if (!result)
        raise_invalid_xml(QString::fromStdString(m_zip.name(index)), result);
    for (pugi::xml_node relationship : xml.document_element().children()) {
        if (std::strcmp(local_name(relationship.name()), "Relationship") != 0)
            continue;
        // An external target is not a part of the package, so resolving it would give a false part
        // name.
        if (std::strcmp(relationship.attribute("TargetMode").value(), "External") == 0)
            continue;
        const std::string type = relationship.attribute("Type").value();
        // A repeated Id keeps the last entry. A type without a slash is kept whole, because npos +
        // 1 is 0.
        relationships[relationship.attribute("Id").value()] = Relationship {
            resolve_target(partName, relationship.attribute("Target").value()), type.substr(type.rfind('/') + 1)};
    }
    return relationships;
}

std::string OpcPackage::related_part(const std::string& partName, const char* kind) const
{
    // The map is sorted by id as text, so of two relationships of one kind "rId10" is met before
    // "rId2".
    for (const auto& [id, relationship] : relationships(partName)) {
        (void)id;
        if (relationship.kind == kind)
            return relationship.target;
    }
    return {};
}

bool add_default_content_type(pugi::xml_node types, const std::string& extension, const std::string& content_type)
{
    const QString wanted = QString::fromStdString(extension);
    for (pugi::xml_node entry : types.children()) {
        // An existing entry wins even if its content type differs from the one asked for.
        if (has_local_name(entry, "Default")
            && QString::fromUtf8(entry.attribute("Extension").value()).compare(wanted, Qt::CaseInsensitive) == 0)
            return false;
    }
    const char* colon = std::strchr(types.name(), ':');
    // pugixml treats a prefix as plain text, so the new element must repeat the root's to be in
    // its namespace: "ct:Types" gives "ct:Default".
    const std::string prefix = colon ? std::string(types.name(), static_cast<std::size_t>(colon - types.name() + 1)) : "";
    pugi::xml_node added = types.prepend_child((prefix + "Default").c_str());
    added.append_attribute("Extension") = extension.c_str();
    added.append_attribute("ContentType") = content_type.c_str();
    return true;
}
