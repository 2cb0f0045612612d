#include "Failure.h"

namespace fixture {

const char* kind_name(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::NotFound:
        return "NotFound";
    case ErrorKind::Unreadable:
        return "Unreadable";
    case ErrorKind::WrongFormat:
        return "WrongFormat";
    case ErrorKind::Encrypted:
        return "Encrypted";
    case ErrorKind::Damaged:
        return "Damaged";
    case ErrorKind::TooLarge:
        return "TooLarge";
    case ErrorKind::Unsupported:
        return "Unsupported";
    case ErrorKind::MissingComponent:
        return "MissingComponent";
    case ErrorKind::ConversionFailed:
        return "ConversionFailed";
    case ErrorKind::WriteFailed:
        return "WriteFailed";
    case ErrorKind::OutOfMemory:
        return "OutOfMemory";
    }
    return "?";
}

} // namespace fixture
