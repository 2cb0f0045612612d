/*
 * Turns an ErrorKind into printable text by using its value as an index into a fixed table.
 */
#include "Failure.h"

#include <iterator>

namespace fixture {

const char* kind_name(ErrorKind kind)
{
    // In the order ErrorKind declares them.
    static const char* const kNames[] = {"NotFound", "Unreadable", "WrongFormat", "Encrypted", "Damaged", "TooLarge",
        "Unsupported", "MissingComponent", "ConversionFailed", "WriteFailed", "OutOfMemory"};
    // OutOfMemory must stay the last enumerator: the check counts up to it and cannot notice
    // reordering.
    static_assert(std::size(kNames) == static_cast<std::size_t>(ErrorKind::OutOfMemory) + 1, "a name for every kind");
    return kNames[static_cast<std::size_t>(kind)];
}

} // namespace fixture
