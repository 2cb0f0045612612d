#pragma once

#include "package/ZipAssembler.h"

#include <QByteArray>

// `data` deflated at the fastest level into a zip entry's content. Large data
// is cut into pieces compressed side by side on every core, each primed with
// the 32 KB before it and ended on a byte boundary, so the pieces join into
// one deflate stream that compresses almost as well as one pass.
ZipAssembler::Content deflate_content(const QByteArray& data);
