#pragma once

#include <QIcon>

constexpr char APP_NAME[] = "Rowquill";
constexpr char APP_VERSION[] = "1.0.0";

// The application icon, chosen once at start-up and shared by every window.
extern QIcon APP_ICON;
