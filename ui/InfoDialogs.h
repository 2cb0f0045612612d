#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QDialog;
class QMenuBar;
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

// The menu bar's two menus, "使用说明" and "关于我们", each with its one action;
// F1 in the bar's window opens the guide too.
void add_help_menus(QMenuBar* bar, const std::function<void()>& usage_guide, const std::function<void()>& about);
