#include "PanelWidgets.h"

#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace panel_widgets {

namespace {

// Lets the wheel pass an unfocused widget on to the pane around it.
class WheelNeedsFocus : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::Wheel && widget && !widget->hasFocus()) {
            // Handled but not accepted: the wheel goes on to the scroll area.
            event->ignore();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

// Return and Enter press a focused button as Space does: outside a dialog a
// button takes neither. With Ctrl they are left to the window's shortcuts.
class EnterPresses : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* button = qobject_cast<QPushButton*>(watched);
        if (event->type() == QEvent::KeyPress && button) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (is_plain_enter(key)) {
                if (!key->isAutoRepeat())
                    button->animateClick();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

bool is_plain_enter(const QKeyEvent* key)
{
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    return enter && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

QPushButton* make_button(const QString& text, const QString& object_name)
{
    auto* button = new QPushButton(text);
    button->setObjectName(object_name);
    button->setCursor(Qt::PointingHandCursor);
    button->installEventFilter(new EnterPresses(button));
    return button;
}

QVBoxLayout* settings_layout(QGroupBox* group)
{
    group->setObjectName(QStringLiteral("settingsGroup"));
    auto* layout = new QVBoxLayout(group);
    layout->setSpacing(8);
    return layout;
}

QHBoxLayout* path_row(QLineEdit** edit, const QString& placeholder, QPushButton** button)
{
    auto* row = new QHBoxLayout;
    *edit = new QLineEdit;
    (*edit)->setReadOnly(true);
    // Shown, not edited: Tab passes it by; a click still selects its text.
    (*edit)->setFocusPolicy(Qt::ClickFocus);
    (*edit)->setPlaceholderText(placeholder);
    *button = make_button(QStringLiteral("浏览"), QStringLiteral("btnBrowse"));
    row->addWidget(*edit, 1);
    row->addWidget(*button);
    return row;
}

void wheel_needs_focus(QWidget* widget)
{
    // Focus by click or tab only: a wheel that gave focus would then be taken.
    widget->setFocusPolicy(Qt::StrongFocus);
    widget->installEventFilter(new WheelNeedsFocus(widget));
}

QHBoxLayout* labelled_combo(const QString& label, int label_width, QComboBox** combo)
{
    auto* row = new QHBoxLayout;
    auto* caption = new QLabel(label);
    caption->setFixedWidth(label_width);
    *combo = new QComboBox;
    wheel_needs_focus(*combo);
    row->addWidget(caption);
    row->addWidget(*combo, 1);
    return row;
}

} // namespace panel_widgets
