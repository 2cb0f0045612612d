#pragma once

#include <QStringView>
#include <QtGlobal>

class NumberFormat;

// One cell as a workbook reader delivers it, before it becomes cell text.
// Text views point into the reader's buffers and are valid only while the
// row holding them is being handed over.
struct CellValue {
    enum class Kind : quint8 {
        None, // no value at all
        Text, // text
        WholeNumber, // decimal digits with an optional leading "-" (any length)
        Integer, // a whole number held in `integer` (legacy booleans and error codes)
        Float, // a floating number in `number`
        Boolean, // `integer` is 1 or 0
        DateTime, // a serial day number in `number` under `date1904`
        IsoDateTime, // ISO 8601 date and time text
        Duration, // elapsed days in `number`, shown as hours:minutes:seconds
        Error, // an error value shown as its text (e.g. "#N/A")
    };

    Kind kind = Kind::None;
    // The legacy reader's date cell type: a Float whose format is a date format.
    bool is_date = false;
    bool date1904 = false;
    double number = 0;
    qint64 integer = 0;
    QStringView text;
    // The cell's number format, when the workbook is read for displayed text.
    const NumberFormat* format = nullptr;
};
