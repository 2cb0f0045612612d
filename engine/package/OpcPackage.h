#pragma once

#include "package/ZipArchive.h"

#include <QByteArray>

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
    // The target of the package's first relationship of this kind, or "".
    std::string related_part(const std::string& partName, const char* kind) const;

private:
    ZipReader m_zip;
};
