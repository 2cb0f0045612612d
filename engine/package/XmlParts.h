#pragma once

#include <pugixml.hpp>

#include <QByteArray>
#include <QString>

#include <string>
#include <vector>

// The WordprocessingML and relationship namespace names, transitional and strict.
extern const char* const kWordNamespaces[2];
extern const char* const kRelationshipNamespaces[2];

// An element or attribute name without its namespace prefix.
const char* local_name(const char* qualified_name);
// Whether a node is an element of this local name, whatever its prefix.
bool has_local_name(pugi::xml_node node, const char* local);
// The first child element of this local name, whatever its prefix.
pugi::xml_node local_child(pugi::xml_node parent, const char* local);
// The first attribute of this local name, whatever its prefix (namespace
// declarations aside).
pugi::xml_attribute local_attribute(pugi::xml_node node, const char* local);

// The error for a package part pugixml could not parse, in our own words
// (pugixml's descriptions are English and may change).
[[noreturn]] void raise_invalid_xml(const QString& part_name, const pugi::xml_parse_result& result);

// Keep a part's bytes as they are: no end-of-line or attribute whitespace
// normalisation, whitespace-only text kept, the declaration written back by us.
constexpr unsigned kFaithfulParse = (pugi::parse_full | pugi::parse_ws_pcdata)
    & ~(pugi::parse_eol | pugi::parse_wconv_attribute | pugi::parse_declaration);
constexpr unsigned kFaithfulSave = pugi::format_raw | pugi::format_no_declaration;

// Every prefix (with its colon, or empty for the default namespace) that the
// root element binds to one of the given namespace names, the one the root
// element itself uses first.
std::vector<std::string> prefixes_for(pugi::xml_node root, const char* const* namespaces, std::size_t count);

// What comes before a part's root element, to write back unchanged: its XML
// declaration and the white space after it (a standard one when the part is
// not UTF-8, as we write UTF-8).
std::string prolog_of(const QByteArray& bytes, pugi::xml_encoding encoding);

// pugixml output appended to a QByteArray.
struct QByteArrayWriter : pugi::xml_writer {
    QByteArray* out;
    explicit QByteArrayWriter(QByteArray* target)
        : out(target)
    {
    }
    void write(const void* data, std::size_t size) override
    {
        out->append(static_cast<const char*>(data), static_cast<int>(size));
    }
};
