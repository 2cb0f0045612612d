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

// The time limit for `documents` documents converted as one: what they would
// have one by one, but no more than a merged document of as many rows.
inline int batch_time_limit_ms(int per_document_ms, int documents)
{
    const qint64 apart = static_cast<qint64>(per_document_ms) * std::max(documents, 1);
    return static_cast<int>(std::min<qint64>(apart, merged_time_limit_ms(per_document_ms, documents)));
}
