#pragma once

#include "Version.h"

#include <QIcon>

constexpr char APP_NAME[] = "Rowquill";
constexpr const char* APP_VERSION = ROWQUILL_VERSION;

// Who publishes Rowquill and where, as the About box shows it.
struct PublisherSite {
    const char* name;
    const char* url;
};
constexpr PublisherSite PUBLISHER_SITE = {"rowquill.example.org", "https://rowquill.example.org"};
constexpr char PUBLISHER_NOTICE[] = "Rowquill 开源项目 出品\n© 2026 Rowquill 项目 保留所有权利";

// The application icon, chosen once at start-up and shared by every window.
extern QIcon APP_ICON;
