#pragma once

#include <QString>

#include <list>
#include <memory>
#include <mutex>
#include <utility>

struct PictureImage;

// The image files a workbook's rows name for pictures. A cell holds a path,
// absolute or relative to the workbook's folder; "/" and "\" both separate
// folders, and quotes around the whole path (as Windows copies a path) are
// not part of it. Images are read when first asked for and kept while they
// are among the most recently used, so a logo every row shows is read once
// and a batch of photos, one each, holds only a few at a time.
class PictureFiles {
public:
    explicit PictureFiles(QString workbook_folder);

    // The file a cell names.
    QString path_of(const QString& cell) const;
    // Whether that file is there.
    bool exists(const QString& cell) const;
    // The image the cell names, read. Raises EngineError for the row: "找不到图片 …"
    // with the path as the cell writes it, or "图片无法读取: …" with the reason.
    // Safe to call from several threads at once.
    std::shared_ptr<const PictureImage> image(const QString& cell);

private:
    QString m_folder;
    std::mutex m_mutex;
    std::list<std::pair<QString, std::shared_ptr<const PictureImage>>> m_recent; // most recent first
    long long m_recentBytes = 0;
};
