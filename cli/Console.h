#pragma once

// What the command line needs to know about its console, free of Qt.

// Whether standard input is a terminal someone can answer questions at.
bool stdin_is_terminal();
// Whether standard error is a terminal a progress bar can be drawn on.
bool stderr_is_terminal();
