#pragma once

#include <QtEndian>

#include <cstring>

// Little-endian fields of the legacy binary formats, read from raw bytes.
inline quint16 u16(const char* p)
{
    return qFromLittleEndian<quint16>(p);
}

inline quint32 u32(const char* p)
{
    return qFromLittleEndian<quint32>(p);
}

inline double f64(const char* p)
{
    const quint64 bits = qFromLittleEndian<quint64>(p);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
