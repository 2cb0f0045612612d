// libFuzzer target: a number format code (the input after its first eight
// bytes, as UTF-8) compiled and applied to the number those bytes hold, to
// text, and to a few awkward numbers; whatever the code, it must render. The
// same text is also taken as a placeholder's format ("[金额:…]") and applied
// to that number and to itself as cell text.
#include "sheet/ChineseAmount.h"
#include "sheet/NumberFormat.h"
#include "sheet/ValueFormat.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    double value = 0;
    if (size >= sizeof value) {
        std::memcpy(&value, data, sizeof value);
        data += sizeof value;
        size -= sizeof value;
    }
    const QString code = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const NumberFormat format(code);
    for (const double number : {value, 0.0, -1.5, 46083.75, 1e300, -1e-300, 123456789012.0,
             std::numeric_limits<double>::infinity(), std::nan("")}) {
        format.format_number(number, false);
        format.format_number(number, true);
    }
    format.format_text(QStringLiteral("文本"));

    chinese_capital_amount(value);
    for (const QString& name : {code, QStringLiteral("大写"), QStringLiteral("中文数字"), QStringLiteral("小写")}) {
        const std::optional<ValueFormat> asked = ValueFormat::parse(name);
        if (!asked)
            continue;
        CellValue number;
        number.kind = CellValue::Kind::Float;
        number.number = value;
        asked->apply(number);
        CellValue text;
        text.kind = CellValue::Kind::Text;
        text.text = code;
        asked->apply(text);
    }
    return 0;
}
