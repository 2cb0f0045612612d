#pragma once

#include "docx/Placeholders.h"
#include "docx/TemplateCheck.h"

#include <QGroupBox>
#include <QStringList>

#include <vector>

class QComboBox;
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
    // A detail sheet as the panel shows it: the template's placeholders that
    // name its columns, the link column and the headers it could be instead.
    struct DetailView {
        QString sheet;
        QString link;
        QStringList shared; // every header both sheets have, in the data sheet's order
        QStringList names;
        int rows = 0; // the detail sheet's data rows
    };
    // The detail sheets under the match: "明细表「订单明细」按「订单号」对应，共
    // 1,204 行" with a choice of the link when the sheets share more than one
    // header, or why they cannot be used; the detail placeholders marked in
    // the list and counted as matched. Call after show_match().
    void show_details(const std::vector<DetailView>& details, const QString& refusal = QString());
    // The combo boxes choosing each detail sheet's link, for tests.
    QList<QComboBox*> link_choices() const;

    // The check's findings in a line, with the headers the near misses may
    // mean; the places skipped by default as filled when `places` is Every.
    // `more`: near misses found beyond the check (detail placeholders in no table row).
    void show_check(const TemplateCheck& check, const QStringList& headers, FillPlaces places = FillPlaces::Default,
        const std::vector<NearMiss>& more = {});
    // The check's findings in full, one per line, as the details box shows them.
    QString check_details() const;
    // Forgets the template and what was shown of it.
    void clear();

signals:
    void browse_clicked();
    // The user chose another link column for a detail sheet.
    void link_chosen(const QString& sheet, const QString& link);

private:
    void render_match();

    QLineEdit* m_path = nullptr;
    QPushButton* m_browse = nullptr;
    QLabel* m_count = nullptr;
    QListWidget* m_placeholders = nullptr;
    QLabel* m_match = nullptr;
    QWidget* m_details = nullptr; // a row per detail sheet
    QLabel* m_check = nullptr;
    QStringList m_matched; // as show_match() counted them
    QStringList m_unmatched;
    QStringList m_unused;
    bool m_matchShown = false; // the match above shows these lists
    std::vector<PlaceholderSite> m_filled; // in places filled only when asked, and asked
    std::vector<PlaceholderSite> m_skipped; // in places left as they are
    std::vector<NearMiss> m_misses;
    bool m_fillAll = false;
};
