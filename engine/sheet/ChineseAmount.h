#pragma once

#include <QString>

#include <optional>

// An amount of money in Chinese capitals, as cheques and invoices write it:
// 12345.67 → 壹万贰仟叁佰肆拾伍元陆角柒分, 100 → 壹佰元整, 1005.5 → 壹仟零伍元伍角,
// 0.07 → 柒分, a negative amount with "负" before it. The amount is taken at
// Excel's fifteen significant digits and rounded half up to 分. Nothing for
// amounts of 10^16 and above, or that are not numbers.
std::optional<QString> chinese_capital_amount(double amount);
