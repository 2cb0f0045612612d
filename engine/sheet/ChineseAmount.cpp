#include "sheet/ChineseAmount.h"

#include "sheet/CellText.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

const QString kDigits = QStringLiteral("零壹贰叁肆伍陆柒捌玖");
const QString kUnits = QStringLiteral(" 拾佰仟"); // within a group of four digits; none for the ones
constexpr double kLimit = 1e16;

// The amount in 分, rounded half up from its fifteen significant digits (a
// double's 1.005 is 1.00499…; Excel shows it, and 分 round it, as 1.005).
long long fen_of(double amount)
{
    const QString decimal = significant_decimal_text(amount);
    const int point = decimal.indexOf(QLatin1Char('.'));
    const QString whole = point < 0 ? decimal : decimal.left(point);
    QString fraction = point < 0 ? QString() : decimal.mid(point + 1);
    fraction = fraction.leftJustified(3, QLatin1Char('0'));
    long long fen = whole.toLongLong() * 100 + fraction.left(2).toLongLong();
    if (fraction.at(2) >= QLatin1Char('5'))
        ++fen;
    return fen;
}

// Whole yuan in capitals: groups of four digits under 万, 亿 and 万亿; one
// 零 for any run of zeros between digits, none at the end.
QString whole_amount(long long yuan)
{
    const QString digits = QString::number(yuan);
    const int length = digits.size();
    QString text;
    bool zeros = false;
    bool groupHasDigit = false;
    bool highHasDigit = false; // the 万亿 group, which shares its 亿 with the group below
    for (int i = 0; i < length; ++i) {
        const int position = length - 1 - i; // 0 for the ones
        const int digit = digits.at(i).digitValue();
        if (digit == 0) {
            zeros = !text.isEmpty();
        } else {
            if (zeros)
                text += kDigits.at(0);
            zeros = false;
            groupHasDigit = true;
            text += kDigits.at(digit);
            if (position % 4 != 0)
                text += kUnits.at(position % 4);
        }
        if (position % 4 != 0)
            continue;
        const int group = position / 4;
        if (group == 3 && groupHasDigit) {
            text += QStringLiteral("万");
            highHasDigit = true;
        } else if (group == 2 && (groupHasDigit || highHasDigit)) {
            text += QStringLiteral("亿");
        } else if (group == 1 && groupHasDigit) {
            text += QStringLiteral("万");
        }
        groupHasDigit = false;
    }
    return text;
}

} // namespace

std::optional<QString> chinese_capital_amount(double amount)
{
    if (!std::isfinite(amount) || std::abs(amount) >= kLimit)
        return std::nullopt;
    const long long fen = amount == 0 ? 0 : fen_of(std::abs(amount));
    if (fen / 100 >= static_cast<long long>(kLimit))
        return std::nullopt;
    const long long yuan = fen / 100;
    const int jiao = static_cast<int>(fen / 10 % 10);
    const int cents = static_cast<int>(fen % 10);
    QString text = amount < 0 && fen > 0 ? QStringLiteral("负") : QString();
    if (yuan > 0)
        text += whole_amount(yuan) + QStringLiteral("元");
    if (jiao == 0 && cents == 0)
        return text + (yuan > 0 ? QStringLiteral("整") : QStringLiteral("零元整"));
    if (jiao > 0)
        text += kDigits.at(jiao) + QStringLiteral("角");
    else if (yuan > 0)
        text += kDigits.at(0);
    if (cents > 0)
        text += kDigits.at(cents) + QStringLiteral("分");
    return text;
}
