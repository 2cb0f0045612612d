#pragma once

#include <QtGlobal>

#include <algorithm>
#include <limits>

// How long one document's conversion (a .doc into .docx, a document into PDF)
// may take before it is taken for hung and ended.
constexpr int kConversionTimeLimitMs = 120000;

// The time limit for one document holding `rows` merged rows: a document's
// own, and a second more for each row, since its conversion may take as long
// as the rows' would each; never less than `per_document_ms`.
inline int merged_time_limit_ms(int per_document_ms, int rows)
{
    constexpr qint64 kPerRowMs = 1000;
    const qint64 merged = kConversionTimeLimitMs + kPerRowMs * rows;
    return static_cast<int>(std::clamp<qint64>(merged, per_document_ms, std::numeric_limits<int>::max()));
}
