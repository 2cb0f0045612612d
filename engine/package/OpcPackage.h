#pragma once

#include "package/ZipArchive.h"

#include <QByteArray>

#include <pugixml.hpp>

#include <map>
#include <memory>
#include <string>

// An Office Open XML package: zip entries ("parts") linked by relationships.
class OpcPackage {
public:
    struct Relationship {
        std::string target; // the part name it points to
        std::string kind; // the last segment of its type, e.g. "officeDocument", "header"
    };

    // Raises EngineError when the bytes are not a readable zip. `inflated`:
    // parts already inflated from the same bytes, read from there.
    explicit OpcPackage(QByteArray bytes, std::shared_ptr<const InflatedEntries> inflated = nullptr);

    const ZipReader& zip() const { return m_zip; }
    bool has_part(const std::string& name) const { return m_zip.locate(name) >= 0; }
    // The part's bytes; raises EngineError when it is missing or unreadable.
    QByteArray read_part(const std::string& name) const;
    // The same, piece by piece, for a part too large to hold whole.
    std::unique_ptr<ZipReader::EntryStream> part_stream(const std::string& name) const;
    // A part's internal relationships by id; "" names the package itself.
    std::map<std::string, Relationship> relationships(const std::string& partName) const;
    // The part holding a part's relationships: "word/_rels/document.xml.rels".
    static std::string relationships_part_name(const std::string& partName);
    // How a relationship of `partName` names `target`: relative to the
    // part's folder when the target is inside it ("media/image1.png"),
    // otherwise from the package's root ("/word/media/image1.png").
    static std::string relationship_target(const std::string& partName, const std::string& target);
    // The target of the package's first relationship of this kind, or "".
    std::string related_part(const std::string& partName, const char* kind) const;

private:
    ZipReader m_zip;
};

// Gives files of this extension ("png") a content type ("image/png") in the
// [Content_Types].xml whose root is `types`, unless it names one for the
// extension already (in any letter case). Whether it added one.
bool add_default_content_type(pugi::xml_node types, const std::string& extension, const std::string& content_type);
