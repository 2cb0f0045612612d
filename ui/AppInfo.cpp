/*
 * Gives the shared icon its one definition, null until assigned.
 */
#include "AppInfo.h"

QIcon APP_ICON;
