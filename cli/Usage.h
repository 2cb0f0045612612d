#pragma once

#include <QString>
#include <QStringList>

// The help texts of rowquill-cli. The options of generate are listed once,
// and its synopsis in every help text is built from that list.

QString main_usage(); // rowquill-cli --help
QString placeholders_usage();
QString sheet_usage();
QString check_usage();
QString generate_usage(); // generate --help: the synopsis and every option explained

// "用法: rowquill-cli generate --data 工作簿 --template 模板 [--sheet 工作表] ...", on one line.
QString generate_synopsis();
// The options of generate that take a value, and those that do not.
QStringList generate_valued_options();
QStringList generate_flags();
