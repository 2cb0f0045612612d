/*
 * Helpers for reading XML parts with pugixml, which leaves prefixes inside names, and for writing
 * them back. Lookups compare only what follows the colon, so they work whichever prefix a file
 * binds. prefixes_for() goes the other way, from namespace names to the prefixes a root declares
 * for them, and prolog_of() works on the raw bytes instead of the parsed tree.
 */
#include "package/XmlParts.h"

#include "EngineError.h"

#include <algorithm>
#include <cstring>

const char* const kWordNamespaces[2] = {
    "http://schemas.openxmlformats.org/wordprocessingml/2006/main",
    "http://purl.oclc.org/ooxml/wordprocessingml/main",
};
const char* const kRelationshipNamespaces[2] = {
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
    "http://purl.oclc.org/ooxml/officeDocument/relationships",
};

// The result points into the argument, so it is valid only as long as that string is.
const char* local_name(const char* qualified_name)
{
    const char* colon = std::strchr(qualified_name, ':');
    return colon ? colon + 1 : qualified_name;
}

bool has_local_name(pugi::xml_node node, const char* local)
{
    // The type is checked too because a processing instruction also has a name.
    return node.type() == pugi::node_element && std::strcmp(local_name(node.name()), local) == 0;
}

pugi::xml_node local_child(pugi::xml_node parent, const char* local)
{
    for (pugi::xml_node node = parent.first_child(); node; node = node.next_sibling()) {
        if (has_local_name(node, local))
            return node;
    }
    return {};
}

pugi::xml_attribute local_attribute(pugi::xml_node node, const char* local)
{
    for (pugi::xml_attribute attribute = node.first_attribute(); attribute; attribute = attribute.next_attribute()) {
        // "xmlns:w" has the local name "w", so without the first test a search for "w" could
        // return a declaration.
        if (std::strncmp(attribute.name(), "xmlns", 5) != 0 && std::strcmp(local_name(attribute.name()), local) == 0)
            return attribute;
    }
    return {};
}

void raise_invalid_xml(const QString& part_name, const pugi::xml_parse_result& result)
{
    // Kept apart from damage, since running out of memory says nothing about the file.
    if (result.status == pugi::status_out_of_memory)
        throw EngineError(ErrorKind::OutOfMemory, QStringLiteral("内存不足，无法读取文档部件 %1").arg(part_name));
    throw EngineError(ErrorKind::Damaged,
        QStringLiteral("文件已损坏：部件 %1 不是有效的XML（约第 %2 字节处）").arg(part_name).arg(result.offset));
}

namespace {

const char kDefaultDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";

} // namespace

std::vector<std::string> prefixes_for(pugi::xml_node root, const char* const* namespaces, std::size_t count)
{
    std::vector<std::string> prefixes;
    for (pugi::xml_attribute attribute : root.attributes()) {
        const char* name = attribute.name();
        bool matches = false;
        for (std::size_t i = 0; i < count; ++i)
            matches = matches || std::strcmp(attribute.value(), namespaces[i]) == 0;
        if (!matches)
            continue;
        // The default namespace adds an empty string, so prefix + name works for it as well.
        if (std::strcmp(name, "xmlns") == 0)
            prefixes.emplace_back();
        else if (std::strncmp(name, "xmlns:", 6) == 0)
            prefixes.push_back(std::string(name + 6) + ":");
    }
    const char* colon = std::strchr(root.name(), ':');
    const std::string own = colon ? std::string(root.name(), static_cast<std::size_t>(colon - root.name()) + 1) : "";
    const auto found = std::find(prefixes.begin(), prefixes.end(), own);
    // Moves the root's own prefix to the front and keeps the others in order: "a:", "b:", "w:"
    // with a root "w:document" becomes "w:", "a:", "b:".
    if (found != prefixes.end())
        std::rotate(prefixes.begin(), found, found + 1);
    return prefixes;
}

std::string prolog_of(const QByteArray& bytes, pugi::xml_encoding encoding)
{
    if (encoding != pugi::encoding_utf8)
        return kDefaultDeclaration;
    // A byte order mark counts as part of the prolog, so without a declaration the result is the
    // mark alone, or empty.
    int position = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    if (bytes.mid(position, 5) != "<?xml")
        return std::string(bytes.constData(), static_cast<std::size_t>(position));
    int end = bytes.indexOf("?>", position);
    // A declaration that is never closed is treated as none.
    if (end < 0)
        return std::string(bytes.constData(), static_cast<std::size_t>(position));
    end += 2;
    while (end < bytes.size() && (bytes[end] == '\r' || bytes[end] == '\n' || bytes[end] == ' ' || bytes[end] == '\t'))
        ++end;
    return std::string(bytes.constData(), static_cast<std::size_t>(end));
}
