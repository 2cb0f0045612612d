#include "TemplatePanel.h"

#include "Dialogs.h"
#include "PanelWidgets.h"
#include "batch/BatchPlan.h"
#include "batch/FormattedPlaceholders.h"
#include "docx/PictureFrame.h"
#include "docx/Placeholders.h"

#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// `text` (markup) in a span of `colour`.
QString coloured(const QString& colour, const QString& text)
{
    // Both strings go in with one arg call, so a %1 inside `text` is not taken for a marker.
    // `text` goes in unescaped: the caller escapes names taken from a document, or a "<" in them
    // would be read as a tag.
    return QStringLiteral("<span style=\"color:%1;\">%2</span>").arg(colour, text);
}

// A near miss as written, a line break shown as "↵".
QString shown_miss(const NearMiss& miss)
{
    QString text = miss.text;
    return text.replace(QLatin1Char('\n'), QStringLiteral("↵"));
}

// "文本框、首页页眉等位置": the places of `sites`, the first two named.
QString places_of(const std::vector<PlaceholderSite>& sites)
{
    QStringList places;
    for (const PlaceholderSite& site : sites) {
        if (!places.contains(place_name(site.where)))
            places << place_name(site.where);
    }
    // Sites in places A, A, B and C leave three names: A and B are shown and 等位置 stands for C. Up
    // to two names are listed in full.
    return places.size() > 2 ? places.mid(0, 2).join(QStringLiteral("、")) + QStringLiteral("等位置")
                             : places.join(QStringLiteral("、"));
}

// "另有 3 处占位符位于文本框、首页页眉等位置，默认不会填写"
QString skipped_line(const std::vector<PlaceholderSite>& sites, const QString& outcome)
{
    // The number counts sites, not the places named after it: three sites in one kind of place
    // give 3 and a single name.
    return QStringLiteral("另有 %1 处占位符位于%2，%3").arg(sites.size()).arg(places_of(sites).toHtmlEscaped(), outcome);
}

// What is wrong with a near miss, when it says: its reason, or the
// placeholder it probably means ("应为 [姓名]").
QString miss_hint(const NearMiss& miss)
{
    // The reason wins when both are set. With neither the result is empty, and the callers leave
    // out the brackets or the comma around it.
    if (!miss.reason.isEmpty())
        return miss.reason;
    return miss.suggest.isEmpty() ? QString() : QStringLiteral("应为 %1").arg(placeholder_token(miss.suggest));
}

// "可能写错的占位符: 【姓名】（应为 [姓名]）": at most three, each once.
QString misses_line(const std::vector<NearMiss>& misses)
{
    QStringList described;
    for (const NearMiss& miss : misses) {
        QString text = shown_miss(miss);
        const QString hint = miss_hint(miss);
        if (!hint.isEmpty())
            text += QStringLiteral("（%1）").arg(hint);
        // Compared with the hint included, so the same text with another hint is listed
        // separately. Five distinct entries show as three and 等.
        if (!described.contains(text))
            described << text;
    }
    QString shown = described.mid(0, 3).join(QStringLiteral("、"));
    if (described.size() > 3)
        shown += QStringLiteral(" 等");
    return QStringLiteral("可能写错的占位符: %1").arg(shown.toHtmlEscaped());
}

QStringList html_escaped(QStringList names)
{
    for (QString& name : names)
        name = name.toHtmlEscaped();
    return names;
}

} // namespace

TemplatePanel::TemplatePanel(QWidget* parent)
    : QGroupBox(QStringLiteral("Word 模板"), parent)
{
    QVBoxLayout* layout = panel_widgets::settings_layout(this);
    layout->addLayout(
        panel_widgets::path_row(&m_path, QStringLiteral("点击左侧添加或点击浏览选择Word模板..."), &m_browse));
    auto* format =
        new QLabel(QStringLiteral("占位符格式: <b>[列名]</b> &nbsp;—&nbsp; "
                                  "在Word模板中使用英文状态下的[]包裹Excel表头名称，工具会自动替换为对应行的数据"));
    format->setObjectName(QStringLiteral("formatInfo"));
    format->setTextFormat(Qt::RichText);
    format->setWordWrap(true);
    layout->addWidget(format);

    auto* countRow = new QHBoxLayout;
    countRow->addWidget(new QLabel(QStringLiteral("检测到的占位符:")));
    m_count = new QLabel;
    m_count->setObjectName(QStringLiteral("phCountLabel"));
    countRow->addWidget(m_count);
    countRow->addStretch();
    layout->addLayout(countRow);

    m_placeholders = new QListWidget;
    m_placeholders->setObjectName(QStringLiteral("placeholderList"));
    m_placeholders->setMaximumHeight(100);
    m_placeholders->setFlow(QListView::LeftToRight);
    m_placeholders->setWrapping(true);
    m_placeholders->setSpacing(4);
    layout->addWidget(m_placeholders);

    m_match = new QLabel;
    m_match->setObjectName(QStringLiteral("matchLabel"));
    m_match->setTextFormat(Qt::RichText);
    m_match->setWordWrap(true);
    layout->addWidget(m_match);

    m_details = new QWidget;
    m_details->setObjectName(QStringLiteral("detailRows"));
    auto* detailLayout = new QVBoxLayout(m_details);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    m_details->setVisible(false);
    layout->addWidget(m_details);

    m_check = new QLabel;
    m_check->setObjectName(QStringLiteral("checkLabel"));
    m_check->setTextFormat(Qt::RichText);
    m_check->setWordWrap(true);
    m_check->setVisible(false);
    layout->addWidget(m_check);
    connect(m_check, &QLabel::linkActivated, this,
        [this] { dialogs::information(window(), QStringLiteral("模板检查"), check_details()); });

    connect(m_browse, &QPushButton::clicked, this, &TemplatePanel::browse_clicked);
}

QString TemplatePanel::path() const
{
    // Shown as the system writes paths (backslashes on Windows), kept in Qt's form.
    return QDir::fromNativeSeparators(m_path->text());
}

void TemplatePanel::show_template(const QString& path, const QStringList& placeholders, const QStringList& pictures)
{
    m_path->setText(QDir::toNativeSeparators(path));
    m_placeholders->clear();
    for (const QString& name : placeholders)
        m_placeholders->addItem(placeholder_token(name));
    for (const QString& name : pictures) {
        const PicturePlaceholder picture = picture_placeholder_named(name);
        const bool qr = picture.kind == PicturePlaceholder::Kind::QrCode;
        auto* item = new QListWidgetItem(placeholder_token(name) + (qr ? QStringLiteral("（二维码）") : QStringLiteral("（图片）")));
        item->setToolTip((qr ? QStringLiteral("替换文字为 %1 的图片：每行显示「%2」列文字的二维码")
                             : QStringLiteral("替换文字为 %1 的图片：每行显示「%2」列写明的图片文件（JPEG、PNG、GIF、BMP）"))
                             .arg(placeholder_token(name), picture.column));
        m_placeholders->addItem(item);
    }
    m_count->setText(QStringLiteral("共 %1 个").arg(placeholders.size() + pictures.size()));
}

void TemplatePanel::show_match(const QStringList& placeholders, const QStringList& headers, const QStringList& pictures)
{
    m_matchShown = false;
    if (placeholders.isEmpty() && pictures.isEmpty()) {
        // A loaded template without placeholders makes the same document for every row.
        m_match->setText(m_path->text().isEmpty()
                ? QString()
                : coloured(QStringLiteral("#F39C12"), QStringLiteral("模板中没有占位符，生成的文档都会相同")));
        return;
    }
    if (headers.isEmpty()) {
        // The label keeps this colour from now on, separators included.
        m_match->setStyleSheet(QStringLiteral("color: #E74C3C;"));
        m_match->setText(QStringLiteral("请先加载Excel文件以检测匹配状态"));
        return;
    }
    const PlaceholderMatch match = match_placeholders(placeholders, headers, pictures);
    m_matched = match.matched;
    m_unmatched = match.unmatched;
    m_unused = match.unused;
    m_matchShown = true;
    render_match();
}

void TemplatePanel::render_match()
{
    const QStringList unmatched = html_escaped(m_unmatched);
    const QStringList unused = html_escaped(m_unused);
    QStringList parts;
    if (!m_matched.isEmpty())
        parts << coloured(QStringLiteral("#27AE60"), QStringLiteral("已匹配 %1 个占位符").arg(m_matched.size()));
    if (!unmatched.isEmpty())
        parts << coloured(
            QStringLiteral("#E74C3C"), QStringLiteral("未匹配的占位符: %1").arg(unmatched.join(QStringLiteral(", "))));
    if (!unused.isEmpty()) {
        QString names = unused.mid(0, 5).join(QStringLiteral(", "));
        if (unused.size() > 5)
            names += QStringLiteral(" 等");
        parts << coloured(QStringLiteral("#F39C12"), QStringLiteral("未使用的列: %1").arg(names));
    }
    m_match->setText(parts.join(QStringLiteral("&nbsp;&nbsp;|&nbsp;&nbsp;")));
}

void TemplatePanel::show_details(const std::vector<DetailView>& details, const QString& refusal)
{
    // A choice being used keeps the focus when it is made again.
    QString focusedSheet;
    for (QComboBox* choice : link_choices()) {
        if (choice->hasFocus())
            focusedSheet = choice->property("sheet").toString();
    }
    QLayout* rows = m_details->layout();
    while (QLayoutItem* item = rows->takeAt(0)) {
        // Later: a choice may be telling of its change right now.
        if (QWidget* widget = item->widget()) {
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
    // The list marks what repeats per detail row; the match counts it.
    QStringList detailNames;
    for (const DetailView& detail : details)
        detailNames += detail.names;
    for (int i = 0; i < m_placeholders->count(); ++i) {
        QListWidgetItem* item = m_placeholders->item(i);
        for (const DetailView& detail : details) {
            for (const QString& name : detail.names) {
                if (item->text() != placeholder_token(name))
                    continue;
                item->setText(placeholder_token(name) + QStringLiteral("（明细）"));
                item->setToolTip(QStringLiteral("明细占位符：所在的表格行按明细表「%1」中属于每份文档的各行重复").arg(detail.sheet));
            }
        }
    }
    for (const QString& name : detailNames) {
        if (m_unmatched.removeAll(name) > 0)
            m_matched << name;
    }
    if (m_matchShown)
        render_match();
    if (!refusal.isEmpty()) {
        auto* label = new QLabel(coloured(QStringLiteral("#E74C3C"), refusal.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"))));
        label->setTextFormat(Qt::RichText);
        label->setWordWrap(true);
        rows->addWidget(label);
    }
    std::vector<QWidget*> choices;
    for (const DetailView& detail : details) {
        const QString rowCount = QStringLiteral("对应，共 %1 行").arg(QLocale(QLocale::English).toString(detail.rows));
        if (detail.shared.size() <= 1) {
            auto* label = new QLabel(QStringLiteral("明细表「%1」按「%2」%3").arg(detail.sheet, detail.link, rowCount));
            label->setObjectName(QStringLiteral("detailSummary"));
            rows->addWidget(label);
            continue;
        }
        auto* row = new QWidget;
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(new QLabel(QStringLiteral("明细表「%1」按").arg(detail.sheet)));
        {
            auto* choice = new QComboBox;
            choice->setObjectName(QStringLiteral("detailLink"));
            choice->addItems(detail.shared);
            choice->setCurrentText(detail.link);
            choice->setProperty("sheet", detail.sheet);
            choice->setAccessibleName(QStringLiteral("明细表「%1」的对应列").arg(detail.sheet));
            choice->setToolTip(QStringLiteral("两个工作表中这一列相同的行属于同一份文档"));
            const QString sheet = detail.sheet;
            connect(choice, &QComboBox::currentTextChanged, this,
                [this, sheet](const QString& link) { emit link_chosen(sheet, link); });
            line->addWidget(choice);
            choices.push_back(choice);
        }
        line->addWidget(new QLabel(rowCount));
        line->addStretch();
        rows->addWidget(row);
    }
    // The choices follow the placeholder list in the tab order, as they stand
    // below it, not after every control made before them (once in the window).
    QWidget* previous = m_placeholders;
    for (QWidget* choice : choices) {
        QWidget::setTabOrder(previous, choice);
        previous = choice;
        if (!focusedSheet.isEmpty() && choice->property("sheet").toString() == focusedSheet)
            choice->setFocus();
    }
    m_details->setVisible(!details.empty() || !refusal.isEmpty());
}

QList<QComboBox*> TemplatePanel::link_choices() const
{
    return m_details->findChildren<QComboBox*>(QStringLiteral("detailLink"));
}

void TemplatePanel::show_check(
    const TemplateCheck& check, const QStringList& headers, FillPlaces places, const std::vector<NearMiss>& more)
{
    m_fillAll = places == FillPlaces::Every;
    m_filled.clear();
    m_skipped.clear();
    for (const PlaceholderSite& site : check.skipped())
        (places == FillPlaces::Every && site.where != docx::Place::Comment ? m_filled : m_skipped).push_back(site);
    m_misses = template_near_misses(check, headers);
    m_misses.insert(m_misses.end(), more.begin(), more.end());
    QStringList lines;
    if (!m_filled.empty())
        lines << coloured(QStringLiteral("#27AE60"), skipped_line(m_filled, QStringLiteral("将一并填写")));
    if (!m_skipped.empty()) {
        lines << coloured(QStringLiteral("#F39C12"),
            skipped_line(m_skipped, places == FillPlaces::Every ? QStringLiteral("不会填写") : QStringLiteral("默认不会填写")));
    }
    if (!m_misses.empty())
        lines << coloured(QStringLiteral("#F39C12"), misses_line(m_misses));
    if (lines.isEmpty()) {
        m_check->clear();
        m_check->setToolTip(QString());
        m_check->setVisible(false);
        return;
    }
    m_check->setText(lines.join(QStringLiteral("<br>")) + QStringLiteral(" <a href=\"details\" style=\"color:#3498DB;\">详情</a>"));
    QString tip = check_details().toHtmlEscaped();
    tip.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    m_check->setToolTip(QStringLiteral("<qt>%1</qt>").arg(tip));
    m_check->setVisible(true);
}

// The result is plain text with nothing escaped; a caller that needs markup converts it, as
// show_check does for the tooltip. It is empty when all three lists are.
QString TemplatePanel::check_details() const
{
    const auto listed = [](const std::vector<PlaceholderSite>& sites) {
        QStringList lines;
        for (const PlaceholderSite& site : sites)
            lines << QStringLiteral("%1 — %2").arg(placeholder_token(site.text), place_name(site.where));
        return lines.join(QLatin1Char('\n'));
    };
    QStringList parts;
    if (!m_filled.empty())
        parts << QStringLiteral("以下占位符位于默认不会填写的位置，将一并填写:\n") + listed(m_filled);
    // m_fillAll tells why sites are still skipped: when it is set they are comments, left alone
    // even then; when it is not, the text names the checkbox to tick.
    if (!m_skipped.empty() && m_fillAll)
        parts << QStringLiteral("以下占位符位于批注中，不会填写:\n") + listed(m_skipped);
    else if (!m_skipped.empty()) {
        parts << QStringLiteral("以下占位符位于默认不会填写的位置:\n") + listed(m_skipped)
                + QStringLiteral("\n勾选「同时填写文本框、首页/偶数页页眉页脚、脚注和尾注」可一并填写（批注除外）。");
    }
    if (!m_misses.empty()) {
        QStringList lines;
        for (const NearMiss& miss : m_misses) {
            const QString hint = miss_hint(miss);
            // The three strings go in with one arg call, so a %2 written in the template stays as
            // it is.
            lines << QStringLiteral("%1 — %2%3")
                         .arg(shown_miss(miss), place_name(miss.where),
                             hint.isEmpty() ? QString() : QStringLiteral("，%1").arg(hint));
        }
        parts << QStringLiteral("可能写错的占位符:\n") + lines.join(QLatin1Char('\n'));
    }
    return parts.join(QStringLiteral("\n\n"));
}

void TemplatePanel::clear()
{
    m_path->clear();
    m_placeholders->clear();
    m_count->clear();
    m_match->clear();
    show_details({});
    show_check(TemplateCheck(), {});
}
