/*
 * Runs an action and turns a thrown EngineError into a value a test can compare, with kinds
 * printable by QtTest.
 */
#pragma once

#include "EngineError.h"

#include <QString>
#include <QtTest>

namespace fixture {

// What an engine operation raised, if anything.
struct Failure {
    bool raised = false;
    ErrorKind kind = ErrorKind::Damaged;
    QString message;
};

template <typename Action> Failure failure_of(Action&& action)
{
    try {
        action();
        return {};
    } catch (const EngineError& error) {
        // Exceptions of other types pass through to the caller.
        return {true, error.kind(), error.message()};
    }
}

const char* kind_name(ErrorKind kind);

} // namespace fixture

namespace QTest {
template <> inline char* toString(const ErrorKind& kind)
{
    // QtTest frees this string with delete[], so it needs a heap copy.
    return qstrdup(fixture::kind_name(kind));
}
} // namespace QTest

Q_DECLARE_METATYPE(ErrorKind)
