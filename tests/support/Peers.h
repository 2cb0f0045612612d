#pragma once

// The programs some checks need besides Rowquill. Linux's tests take them as
// given (scripts/install-deps.sh test installs them) and fail without them; a
// Windows machine may lack them (Microsoft Word, WPS Office, LibreOffice for
// Windows, zbarimg), and there the check skips, saying which.
namespace fixture {

// Why a check cannot convert what Rowquill wrote with LibreOffice and read the
// PDF back with poppler here, or nullptr.
const char* libreoffice_missing();
// Why Rowquill's own PDF output cannot run here, or nullptr.
const char* pdf_output_missing();
// Why Rowquill cannot convert a .doc template here, or nullptr.
const char* doc_conversion_missing();
// Why QR codes cannot be read back with zbarimg here, or nullptr.
const char* qr_reader_missing();

} // namespace fixture

#define SKIP_WITHOUT(missing)                                                                                          \
    do {                                                                                                               \
        if (const char* why = fixture::missing())                                                                      \
            QSKIP(why);                                                                                                \
    } while (false)
