#pragma once

#include <QStringList>

class QTextStream;

// rowquill-cli on injectable streams. `arguments` excludes the program name.
// Exit codes: 0 success, 1 a load or run failure, 2 a usage error.
int run_cli(const QStringList& arguments, QTextStream& out, QTextStream& err);

// A JSON string literal for text.
QString json_quote(const QString& text);
