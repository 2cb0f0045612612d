/*
 * Turns the text of a picture cell into a file path and hands out the image behind it. Both
 * lookups go through path_of(), so cells that write one path differently share a cache entry.
 * image() searches the list under the lock, reads the file without it, so other threads are not
 * held up by the disk, and locks again to add the result.
 */
#include "batch/PictureFiles.h"

#include "EngineError.h"
#include "FileIo.h"
#include "docx/PictureImage.h"

#include <QDir>
#include <QFileInfo>

namespace {

// How much of the images read is kept for rows that name them again.
constexpr int kKeptImages = 16;
constexpr long long kKeptBytes = 64ll << 20;

QString written_path(const QString& cell)
{
    QString path = cell.trimmed();
    if (path.size() >= 2 && path.startsWith(QLatin1Char('"')) && path.endsWith(QLatin1Char('"')))
        path = path.mid(1, path.size() - 2).trimmed();
    return path;
}

} // namespace

PictureFiles::PictureFiles(QString workbook_folder)
    : m_folder(std::move(workbook_folder))
{
}

QString PictureFiles::path_of(const QString& cell) const
{
    QString path = written_path(cell);
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Joined to the folder, an empty cell would name the folder itself.
    if (path.isEmpty())
        return path;
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir(m_folder).filePath(path));
}

bool PictureFiles::exists(const QString& cell) const
{
    const QString path = path_of(cell);
    return !path.isEmpty() && QFileInfo(path).isFile();
}

std::shared_ptr<const PictureImage> PictureFiles::image(const QString& cell)
{
    const QString path = path_of(cell);
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_recent.begin(); it != m_recent.end(); ++it) {
            if (it->first == path) {
                // Moving the hit to the front leaves the least recently used image at the back,
                // where eviction starts.
                m_recent.splice(m_recent.begin(), m_recent, it);
                return it->second;
            }
        }
    }
    if (path.isEmpty() || !QFileInfo(path).exists())
        throw EngineError(ErrorKind::NotFound, QStringLiteral("找不到图片 %1").arg(written_path(cell)));
    std::shared_ptr<const PictureImage> image;
    try {
        image = std::make_shared<const PictureImage>(read_picture(read_whole_file(path), path));
    } catch (const std::exception& error) {
        throw EngineError(ErrorKind::Unreadable, QStringLiteral("图片无法读取: %1").arg(error_message(error)));
    }
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_recent.emplace_front(path, image);
    m_recentBytes += image->bytes.size();
    // A 17th image or a total above 64 MiB drops images from the back, but the newest stays even
    // when it alone is over the limit. Callers keep a dropped image alive through their
    // shared_ptr.
    while (m_recent.size() > 1 && (static_cast<int>(m_recent.size()) > kKeptImages || m_recentBytes > kKeptBytes)) {
        m_recentBytes -= m_recent.back().second->bytes.size();
        m_recent.pop_back();
    }
    return image;
}
