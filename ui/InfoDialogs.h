#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class QDialog;
class QWidget;

// One section of the usage guide: its title and its lines.
struct GuideSection {
    QString title;
    QStringList lines;
};

const QList<GuideSection>& usage_guide_sections();

// The usage guide and the About box, ready to be shown modally.
std::unique_ptr<QDialog> make_usage_guide(QWidget* parent);
std::unique_ptr<QDialog> make_about_box(QWidget* parent);
