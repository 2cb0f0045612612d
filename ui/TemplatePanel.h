#pragma once

#include "docx/Placeholders.h"
#include "docx/TemplateCheck.h"

#include <QGroupBox>
#include <QStringList>

#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

// The template group: the loaded template's path and placeholders, how they
// match the workbook's headers, and what the template check found.
class TemplatePanel : public QGroupBox {
    Q_OBJECT

public:
    explicit TemplatePanel(QWidget* parent = nullptr);

    QLineEdit* path_edit() const { return m_path; }
    QPushButton* browse_button() const { return m_browse; }
    QLabel* count_label() const { return m_count; }
    QListWidget* placeholder_list() const { return m_placeholders; }
    QLabel* match_label() const { return m_match; }
    // Hidden when the check found nothing.
    QLabel* check_label() const { return m_check; }

    QString path() const;
    // The text placeholders, then the picture placeholders marked as such
    // ("（图片）", "（二维码）").
    void show_template(const QString& path, const QStringList& placeholders, const QStringList& pictures = {});
    // How the placeholders (text and picture) match the non-empty headers:
    // matched, unmatched and unused names in their colours; empty without
    // placeholders.
    void show_match(const QStringList& placeholders, const QStringList& headers, const QStringList& pictures = {});
    // The check's findings in a line, with the headers the near misses may
    // mean; the places skipped by default as filled when `places` is Every.
    void show_check(const TemplateCheck& check, const QStringList& headers, FillPlaces places = FillPlaces::Default);
    // The check's findings in full, one per line, as the details box shows them.
    QString check_details() const;
    // Forgets the template and what was shown of it.
    void clear();

signals:
    void browse_clicked();

private:
    QLineEdit* m_path = nullptr;
    QPushButton* m_browse = nullptr;
    QLabel* m_count = nullptr;
    QListWidget* m_placeholders = nullptr;
    QLabel* m_match = nullptr;
    QLabel* m_check = nullptr;
    std::vector<PlaceholderSite> m_filled; // in places filled only when asked, and asked
    std::vector<PlaceholderSite> m_skipped; // in places left as they are
    std::vector<NearMiss> m_misses;
    bool m_fillAll = false;
};
