/*
 * Compiles Excel number format codes into tokens and renders numbers, dates and text with them.
 * The constructor splits a code at its semicolons, and SectionCompiler turns each part into a
 * token list with flags. format_number picks a section by condition or sign and passes the value
 * to the date, fraction, scientific or plain renderer; the last two share the rounding of
 * fixed_digits and the placing of digits into placeholders. Values a section cannot show fall back
 * to general_number_text. StyleFormats compiles each distinct code of a workbook once and maps
 * style numbers to the results.
 */
#include "sheet/NumberFormat.h"

#include "sheet/CellText.h"

#include <QDate>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

// One piece of a compiled section. The kind decides which other fields mean anything; renderers
// append the text of tokens they do not treat specially, and it is empty unless the compiler set
// it.
struct NumberFormat::Token {
    enum class Kind {
        Literal,
        Digit, // 0 # ?
        Point,
        Percent,
        Exponent, // E+ or E-
        Slash, // a fraction's
        Text, // @
        General,
        Year,
        Month,
        Day,
        Weekday, // ddd, dddd
        ChineseWeekday, // aaa, aaaa
        Hour,
        Minute,
        Second,
        SubSecond,
        AmPm,
        ElapsedHours,
        ElapsedMinutes,
        ElapsedSeconds,
    };
    Kind kind = Kind::Literal;
    QString text; // a literal's text; an AM/PM marker as written
    int length = 0; // letters of a date part, digits of a sub-second
    QChar digit; // '0', '#' or '?'
    bool plus = false; // E+
};

// The tokens of one section with what the compiler learnt on the way. Of the flags that choose a
// renderer, date is tested first, then fraction, then scientific. percents and scale change the
// value before any digit is taken from it.
struct NumberFormat::Section {
    std::vector<Token> tokens;
    bool hasCondition = false;
    QString op;
    double operand = 0;
    bool date = false;
    bool twelveHour = false;
    bool text = false;
    bool grouping = false;
    int scale = 0; // trailing commas: each divides by 1000
    int percents = 0;
    bool scientific = false;
    bool fraction = false;
    int chineseNumerals = 0; // [DBNum1] lower-case, [DBNum2] financial


    // Meaningful only when hasCondition is set. The final comparison serves "=" and also "==",
    // which read_bracket takes as one operator.
    bool matches(double value) const
    {
        if (op == QLatin1String(">"))
            return value > operand;
        if (op == QLatin1String(">="))
            return value >= operand;
        if (op == QLatin1String("<"))
            return value < operand;
        if (op == QLatin1String("<="))
            return value <= operand;
        if (op == QLatin1String("<>"))
            return value != operand;
        return value == operand;
    }
};

namespace {

using Token = NumberFormat::Token;
using Kind = NumberFormat::Token::Kind;

Token make_token(Kind kind, const QString& text = QString(), int length = 0)
{
    Token token;
    token.kind = kind;
    token.text = text;
    token.length = length;
    return token;
}

// Monday comes first, to match the weekday numbers 0 to 6 used by ShownTime.
const char* const kEnglishWeekdays[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
const char* const kChineseWeekdays[] = {"一", "二", "三", "四", "五", "六", "日"};
const char* const kEnglishMonths[] = {"January", "February", "March", "April", "May", "June", "July", "August",
    "September", "October", "November", "December"};

// The code's sections, split at semicolons outside quotes, brackets and escapes.
QStringList split_sections(const QString& code)
{
    QStringList sections;
    QString current;
    bool quoted = false;
    bool bracket = false;
    for (int i = 0; i < code.size(); ++i) {
        const QChar c = code[i];
        if (quoted) {
            // Inside quotes or brackets only the closing mark is looked for, so the semicolon in
            // "a;b" splits nothing.
            quoted = c != QLatin1Char('"');
        } else if (bracket) {
            bracket = c != QLatin1Char(']');
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char('[')) {
            bracket = true;
        } else if ((c == QLatin1Char('\\') || c == QLatin1Char('!') || c == QLatin1Char('_') || c == QLatin1Char('*'))
            && i + 1 < code.size()) {
            // The mark and the character it governs are copied together. Otherwise \; would end a
            // section and \" would open a quotation that swallows the semicolons after it.
            current += c;
            current += code[++i];
            continue;
        } else if (c == QLatin1Char(';')) {
            sections << current;
            current.clear();
            continue;
        }
        current += c;
    }
    // The last section has no semicolon behind it and is added even when empty: "0;" gives two
    // sections, and an empty code gives one. The list therefore has at least one element, which
    // the constructor needs.
    sections << current;
    return sections;
}

void add_literal(std::vector<Token>& tokens, const QString& text)
{
    if (text.isEmpty())
        return;
    // Growing the previous literal keeps neighbouring text in one token. render_fraction depends
    // on this when it looks for a fixed denominator in the single literal after the slash.
    if (!tokens.empty() && tokens.back().kind == Kind::Literal)
        tokens.back().text += text;
    else
        tokens.push_back(make_token(Kind::Literal, text));
}

// What a bracket holds: a condition, a colour, a currency or locale, elapsed time.
void read_bracket(const QString& content, NumberFormat::Section& section, std::vector<Token>& tokens)
{
    if (content.isEmpty())
        return;
    const QChar first = content[0];
    if (first == QLatin1Char('>') || first == QLatin1Char('<') || first == QLatin1Char('=')) {
        // For ">=100" the second character belongs to the operator, so the operand starts at index
        // 2; for ">100" it starts at index 1. An operand that is not a number leaves the section
        // without a condition.
        int opLength = 1;
        if (content.size() > 1 && (content[1] == QLatin1Char('=') || content[1] == QLatin1Char('>')))
            opLength = 2;
        bool ok = false;
        const double operand = content.mid(opLength).trimmed().toDouble(&ok);
        if (ok) {
            section.hasCondition = true;
            section.op = content.left(opLength);
            section.operand = operand;
        }
        return;
    }
    if (first == QLatin1Char('$')) {
        // [$¥-804]: the symbol before the locale id shows; [$-F800] shows nothing.
        const int dash = content.indexOf(QLatin1Char('-'));
        // In "$¥-804" the dash is at index 2, so one character is taken. In "$-F800" it is at 1,
        // which gives an empty text and no token. Without a dash the length of -1 takes all the
        // rest.
        add_literal(tokens, content.mid(1, dash < 0 ? -1 : dash - 1));
        return;
    }
    const QString lower = content.toLower();
    // Elapsed time is a run of a single letter, such as [h] or [mm]; its length becomes the least
    // number of digits shown. A colour name such as Red mixes letters and falls through.
    if (std::all_of(lower.begin(), lower.end(), [&](QChar c) { return c == lower[0]; })) {
        const Kind kind = lower[0] == QLatin1Char('h') ? Kind::ElapsedHours
            : lower[0] == QLatin1Char('m')             ? Kind::ElapsedMinutes
            : lower[0] == QLatin1Char('s')             ? Kind::ElapsedSeconds
                                                       : Kind::Literal;
        if (kind != Kind::Literal) {
            tokens.push_back(make_token(kind, QString(), static_cast<int>(lower.size())));
            section.date = true;
        }
    }
    if (lower == QLatin1String("dbnum1") || lower == QLatin1String("dbnum2"))
        section.chineseNumerals = lower.back().digitValue();
    // Colours, locale-only tags and anything else show nothing.
}

// Reads a section's code left to right into tokens.
class SectionCompiler {
public:
    explicit SectionCompiler(const QString& code)
        : m_code(code)
        , m_n(code.size())
    {
    }

    // Each reader looks at the character at m_i and, if it takes it, leaves m_i on the last
    // character it used, so that the loop steps past it. The order matters: quoted letters must be
    // taken before they can pass for date parts, and "E+" must be seen as an exponent before a
    // lone e is read as a year.
    NumberFormat::Section compile()
    {
        for (m_i = 0; m_i < m_n; ++m_i) {
            if (!read_literal_part() && !read_number_part() && !read_date_part())
                add_literal(m_tokens, QString(m_code[m_i]));
        }
        // Both passes need the finished token list: minutes are known by their neighbours, and
        // digits turn literal if a date part stands anywhere in the section.
        name_minutes();
        if (m_section.date)
            make_digits_literal();
        // The section is moved out, so an object compiles only once.
        return std::move(m_section);
    }

private:
    // Quoted and escaped text, padding, fill, a bracketed part, "General".
    bool read_literal_part()
    {
        const QChar c = m_code[m_i];
        if (c == QLatin1Char('"')) {
            // A quotation or bracket that is never closed runs to the end of the code.
            const int end = m_code.indexOf(QLatin1Char('"'), m_i + 1);
            add_literal(m_tokens, m_code.mid(m_i + 1, (end < 0 ? m_n : end) - m_i - 1));
            m_i = end < 0 ? m_n : end;
        } else if ((c == QLatin1Char('\\') || c == QLatin1Char('!')) && m_i + 1 < m_n) {
            add_literal(m_tokens, m_code.mid(++m_i, 1));
        } else if (c == QLatin1Char('_') && m_i + 1 < m_n) {
            ++m_i;
            // In Excel the mark reserves the width of the character after it; here that becomes
            // one plain space, and the character itself is skipped.
            add_literal(m_tokens, QStringLiteral(" "));
        } else if (c == QLatin1Char('*') && m_i + 1 < m_n) {
            ++m_i; // fill to the column's width: nothing in a document
        } else if (c == QLatin1Char('[')) {
            const int end = m_code.indexOf(QLatin1Char(']'), m_i + 1);
            read_bracket(m_code.mid(m_i + 1, (end < 0 ? m_n : end) - m_i - 1), m_section, m_tokens);
            m_i = end < 0 ? m_n : end;
        } else if (m_code.mid(m_i, 7).compare(QLatin1String("General"), Qt::CaseInsensitive) == 0) {
            // Taken as a whole word, since letter by letter its e would be read as a year.
            m_tokens.push_back(make_token(Kind::General));
            m_i += 6;
        } else {
            return false;
        }
        return true;
    }

    // Digit placeholders, the decimal point, commas, percent, exponent, fraction slash, text.
    bool read_number_part()
    {
        const QChar c = m_code[m_i];
        if (c == QLatin1Char('0') || c == QLatin1Char('#') || c == QLatin1Char('?')) {
            Token digit = make_token(Kind::Digit);
            digit.digit = c;
            m_tokens.push_back(digit);
        } else if (c == QLatin1Char('.')) {
            read_point();
        } else if (c == QLatin1Char(',')) {
            read_comma();
        } else if (c == QLatin1Char('%')) {
            m_tokens.push_back(make_token(Kind::Percent, QStringLiteral("%")));
            ++m_section.percents;
        } else if ((c == QLatin1Char('E') || c == QLatin1Char('e')) && m_i + 1 < m_n
            && (m_code[m_i + 1] == QLatin1Char('+') || m_code[m_i + 1] == QLatin1Char('-'))) {
            // E counts as an exponent only with a sign behind it. The sign is consumed here and
            // survives as plus, which decides whether positive exponents show one.
            Token exponent = make_token(Kind::Exponent);
            exponent.plus = m_code[m_i + 1] == QLatin1Char('+');
            m_tokens.push_back(exponent);
            m_section.scientific = true;
            ++m_i;
        } else if (c == QLatin1Char('/') && !m_tokens.empty() && m_tokens.back().kind == Kind::Digit) {
            // Only a slash right after a digit placeholder makes a fraction. In yyyy/m/d it
            // follows a date part and ends up as a literal.
            read_fraction_slash();
        } else if (c == QLatin1Char('@')) {
            m_tokens.push_back(make_token(Kind::Text));
            m_section.text = true;
        } else {
            return false;
        }
        return true;
    }

    void read_point()
    {
        // After seconds: the decimals of a second.
        if (!m_tokens.empty() && m_tokens.back().kind == Kind::Second && m_i + 1 < m_n
            && m_code[m_i + 1] == QLatin1Char('0')) {
            // The point and its zeros become one token. In "mm:ss.0" the point is at index 5 and
            // the zeros end before index 7, so the length is 7 - 5 - 1 = 1.
            int end = m_i + 1;
            while (end < m_n && m_code[end] == QLatin1Char('0'))
                ++end;
            m_tokens.push_back(make_token(Kind::SubSecond, QString(), end - m_i - 1));
            m_i = end - 1;
        } else if (!m_afterPoint) {
            // Only the first point becomes a Point token and later ones are literals, so the
            // renderers need to look for just one.
            m_tokens.push_back(make_token(Kind::Point));
            m_afterPoint = true;
        } else {
            add_literal(m_tokens, QStringLiteral("."));
        }
    }

    void read_comma()
    {
        // Between digit placeholders it groups thousands; after the last one it scales.
        const bool digitBefore = !m_tokens.empty() && m_tokens.back().kind == Kind::Digit;
        const bool digitAfter = m_i + 1 < m_n
            && (m_code[m_i + 1] == QLatin1Char('0') || m_code[m_i + 1] == QLatin1Char('#')
                || m_code[m_i + 1] == QLatin1Char('?'));
        // "#,##0" has placeholders on both sides of the comma and groups. In "0,," the first comma
        // has none after it and scales; the second scales because it follows a comma that already
        // did. With scale 2, 12345678 is divided by a million and shows as 12.
        if (digitBefore && digitAfter && !m_afterPoint)
            m_section.grouping = true;
        else if (digitBefore
            || (!m_tokens.empty() && m_section.scale > 0 && m_i > 0 && m_code[m_i - 1] == QLatin1Char(',')))
            ++m_section.scale;
        else
            add_literal(m_tokens, QStringLiteral(","));
    }

    void read_fraction_slash()
    {
        m_tokens.push_back(make_token(Kind::Slash));
        m_section.fraction = true;
        // A fixed denominator is every digit after the slash: ?/16, ?/100.
        if (m_i + 1 < m_n && m_code[m_i + 1] >= QLatin1Char('1') && m_code[m_i + 1] <= QLatin1Char('9')) {
            // The first digit must be 1 to 9, but the rest may be zeros, so the 100 of ?/100 stays
            // one literal instead of leaving two zeros as placeholders.
            int end = m_i + 1;
            while (end < m_n && m_code[end].isDigit())
                ++end;
            add_literal(m_tokens, m_code.mid(m_i + 1, end - m_i - 1));
            m_i = end - 1;
        }
    }

    // AM/PM markers and the letters of dates and times.
    bool read_date_part()
    {
        const QChar lower = m_code[m_i].toLower();
        // The markers are tested before the single letters, because the M in them would otherwise
        // be read as a month.
        if (m_code.mid(m_i, 5).compare(QLatin1String("AM/PM"), Qt::CaseInsensitive) == 0) {
            add_date_token(Kind::AmPm, QStringLiteral("AM/PM"));
            m_section.twelveHour = true;
            m_i += 4;
        } else if (m_code.mid(m_i, 3).compare(QLatin1String("A/P"), Qt::CaseInsensitive) == 0) {
            add_date_token(Kind::AmPm, m_code.mid(m_i, 3));
            m_section.twelveHour = true;
            m_i += 2;
        } else if (m_code.mid(m_i, 5) == QStringLiteral("上午/下午")) {
            add_date_token(Kind::AmPm, QStringLiteral("上午/下午"));
            m_section.twelveHour = true;
            m_i += 4;
        } else if (lower == QLatin1Char('y') || lower == QLatin1Char('e')) {
            const int length = run(lower);
            // One e is already the full year, so it is given the length of yyyy.
            add_date_token(Kind::Year, QString(), lower == QLatin1Char('e') ? 4 : length);
        } else if (lower == QLatin1Char('m')) {
            add_date_token(Kind::Month, QString(), run(QLatin1Char('m')));
        } else if (lower == QLatin1Char('d')) {
            const int length = run(QLatin1Char('d'));
            // d and dd are the day of the month; from three letters on it is the weekday's name.
            add_date_token(length >= 3 ? Kind::Weekday : Kind::Day, QString(), length);
        } else if (lower == QLatin1Char('a') && m_i + 2 < m_n && m_code[m_i + 1].toLower() == QLatin1Char('a')
            && m_code[m_i + 2].toLower() == QLatin1Char('a')) {
            // One or two letters a are not a weekday and remain literal text.
            add_date_token(Kind::ChineseWeekday, QString(), run(QLatin1Char('a')));
        } else if (lower == QLatin1Char('h')) {
            add_date_token(Kind::Hour, QString(), run(QLatin1Char('h')));
        } else if (lower == QLatin1Char('s')) {
            add_date_token(Kind::Second, QString(), run(QLatin1Char('s')));
        } else {
            return false;
        }
        return true;
    }

    void add_date_token(Kind kind, const QString& text, int length = 0)
    {
        m_tokens.push_back(make_token(kind, text, length));
        m_section.date = true;
    }

    // How many times `letter` repeats from here, in either case; moves to the last of them.
    int run(QChar letter)
    {
        int end = m_i;
        while (end < m_n && m_code[end].toLower() == letter)
            ++end;
        const int length = end - m_i;
        m_i = end - 1;
        return length;
    }

    // "m" after an hour or before a second is minutes.
    void name_minutes()
    {
        // Names of months (three letters or more) are never minutes. In "yyyy/m/d h:mm" the first
        // m stands between a year and a day and stays a month, while mm follows an hour and
        // becomes minutes; in "mm:ss" the seconds after it decide.
        for (std::size_t k = 0; k < m_tokens.size(); ++k) {
            if (m_tokens[k].kind != Kind::Month || m_tokens[k].length > 2)
                continue;
            // Literals such as ":" are stepped over to reach the nearest real part. The index is
            // signed so that a search to the left can run below 0 and stop.
            auto nearest = [&](int step) {
                for (int j = static_cast<int>(k) + step; j >= 0 && j < static_cast<int>(m_tokens.size()); j += step) {
                    if (m_tokens[j].kind != Kind::Literal)
                        return m_tokens[j].kind;
                }
                return Kind::Literal;
            };
            const Kind before = nearest(-1);
            const Kind after = nearest(1);
            if (before == Kind::Hour || before == Kind::ElapsedHours || after == Kind::Second
                || after == Kind::ElapsedSeconds)
                m_tokens[k].kind = Kind::Minute;
        }
    }

    // In a date, digits and points are literal: yyyy.m.d, dd.mm.yyyy.
    void make_digits_literal()
    {
        for (Token& token : m_tokens) {
            if (token.kind == Kind::Digit)
                token = make_token(Kind::Literal, QString(token.digit));
            else if (token.kind == Kind::Point)
                token = make_token(Kind::Literal, QStringLiteral("."));
        }
    }

    // A reference, so the code passed in must outlive the compiler. compile_section does all its
    // work within one expression, which satisfies this.
    const QString& m_code;
    const int m_n;
    int m_i = 0;
    NumberFormat::Section m_section;
    // Refers into m_section and has to be declared after it, since members are initialised in the
    // order of their declaration.
    std::vector<Token>& m_tokens = m_section.tokens;
    // Set by the first decimal point. From there on a comma no longer groups thousands.
    bool m_afterPoint = false;
};

NumberFormat::Section compile_section(const QString& code)
{
    return SectionCompiler(code).compile();
}

// |value| rounded to `decimals` places the way Excel rounds: from its 15
// significant digits, half away from zero. The integer digits ("" for zero)
// and exactly `decimals` fraction digits.
std::pair<std::string, std::string> fixed_digits(double value, int decimals)
{
    value = std::fabs(value);
    // Zero has no integer digits. Whether a 0 shows before the point is decided by the
    // placeholders in place_integer.
    if (value == 0 || !std::isfinite(value))
        return {std::string(), std::string(static_cast<std::size_t>(decimals), '0')};
    char buffer[40];
    // Fourteen decimals plus the leading digit make 15 significant digits, which hides binary
    // noise. 1.005 is stored slightly below that value but prints as 1.00500000000000, so two
    // decimals give 1.01 rather than 1.00.
    std::snprintf(buffer, sizeof buffer, "%.14e", value);
    std::string digits;
    int exponent = 0;
    // Only digits and the e are looked at, so it does not matter which decimal separator the
    // locale prints.
    for (const char* p = buffer; *p; ++p) {
        if (*p >= '0' && *p <= '9')
            digits += *p;
        else if (*p == 'e') {
            exponent = std::atoi(p + 1);
            break;
        }
    }
    int point = exponent + 1; // digits before the decimal point
    const int keep = point + decimals;
    // Here even the first significant digit lies below the place that decides the rounding: 0.004
    // with one decimal has point -2 and keep -1. A keep of exactly 0 must go on, because 0.05 with
    // one decimal still rounds up to 0.1.
    if (keep < 0)
        return {std::string(), std::string(static_cast<std::size_t>(decimals), '0')};
    if (keep < static_cast<int>(digits.size())) {
        const bool up = digits[static_cast<std::size_t>(keep)] >= '5';
        digits.resize(static_cast<std::size_t>(keep));
        // The carry runs left through nines. For 9.99 with one decimal, "99" becomes "00" and runs
        // out of digits, so a 1 goes in front and the point moves right: 10.0.
        if (up) {
            int k = keep - 1;
            while (k >= 0 && digits[static_cast<std::size_t>(k)] == '9')
                digits[static_cast<std::size_t>(k--)] = '0';
            if (k >= 0)
                ++digits[static_cast<std::size_t>(k)];
            else {
                digits.insert(digits.begin(), '1');
                ++point;
            }
        }
    }
    std::string integer;
    std::string fraction;
    // Position p (0-based from the first significant digit) has place value point-1-p.
    for (int place = std::max(point, 1) - 1; place >= -decimals; --place) {
        const int p = point - 1 - place;
        const char digit = p >= 0 && p < static_cast<int>(digits.size()) ? digits[static_cast<std::size_t>(p)] : '0';
        if (place >= 0)
            integer += digit;
        else
            fraction += digit;
    }
    // Leading zeros are dropped, so 0.5 comes back as an empty integer part and "5".
    const std::size_t nonZero = integer.find_first_not_of('0');
    integer = nonZero == std::string::npos ? std::string() : integer.substr(nonZero);
    return {integer, fraction};
}

int count_digits(const std::vector<Token>& tokens, std::size_t begin, std::size_t end)
{
    return static_cast<int>(std::count_if(tokens.begin() + static_cast<std::ptrdiff_t>(begin),
        tokens.begin() + static_cast<std::ptrdiff_t>(end), [](const Token& t) { return t.kind == Kind::Digit; }));
}

QString grouped(const QString& digits)
{
    QString result;
    for (int i = 0; i < digits.size(); ++i) {
        // A comma goes wherever a multiple of three digits is left: in 1234567, before indexes 1
        // and 4.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            result += QLatin1Char(',');
        result += digits[i];
    }
    return result;
}

// Digits placed into placeholders right to left; the first placeholder takes
// whatever digits are left over.
QString place_integer(const std::vector<Token>& tokens, std::size_t begin, std::size_t end, QString digits,
    bool grouping)
{
    const int placeholders = count_digits(tokens, begin, end);
    // The placeholders from the first '0' on always show a digit.
    int forced = 0;
    // In "#,##0" the first 0 is the fourth of four placeholders, so forced is 4 - 4 + 1 = 1 and an
    // empty integer part shows as 0. "000" forces three digits and turns 7 into 007.
    int seen = 0;
    for (std::size_t k = begin; k < end && forced == 0; ++k) {
        if (tokens[k].kind != Kind::Digit)
            continue;
        ++seen;
        if (tokens[k].digit == QLatin1Char('0'))
            forced = placeholders - seen + 1;
    }
    while (digits.size() < forced)
        digits.prepend(QLatin1Char('0'));
    if (grouping) {
        // Literals among grouped digits are rare: the digits take the first
        // placeholder's place, the other literals keep theirs.
        QString out;
        bool placed = false;
        for (std::size_t k = begin; k < end; ++k) {
            if (tokens[k].kind == Kind::Digit) {
                if (!placed)
                    out += grouped(digits);
                placed = true;
            } else {
                out += tokens[k].text;
            }
        }
        return out;
    }
    QString out;
    // Under "000-0000" there are seven placeholders. 5551234 gives one digit to each and reads
    // 555-1234; with 15551234 the first placeholder takes 8 - 6 = 2 digits, for 1555-1234.
    int remaining = placeholders;
    int next = 0; // digits consumed from the left
    for (std::size_t k = begin; k < end; ++k) {
        if (tokens[k].kind != Kind::Digit) {
            out += tokens[k].text;
            continue;
        }
        // When there are fewer digits than placeholders, the left ones stay empty until as many
        // digits as placeholders remain. Under "###" the single digit of 5 lands in the last one;
        // a ? that gets no digit shows a space.
        const int available = digits.size() - next;
        if (remaining == placeholders) {
            // The first placeholder: every digit beyond what the others take.
            const int take = std::max(0, available - (remaining - 1));
            if (take > 0) {
                out += digits.mid(next, take);
                next += take;
            } else if (tokens[k].digit == QLatin1Char('?')) {
                out += QLatin1Char(' ');
            }
        } else if (available >= remaining) {
            out += digits[next++];
        } else if (tokens[k].digit == QLatin1Char('?')) {
            out += QLatin1Char(' ');
        }
        --remaining;
    }
    return out;
}

QString place_fraction(const std::vector<Token>& tokens, std::size_t begin, std::size_t end, const std::string& digits)
{
    // Trailing zeros of # and ? placeholders do not show (? keeps a space).
    std::vector<std::size_t> placeholders;
    for (std::size_t k = begin; k < end; ++k) {
        if (tokens[k].kind == Kind::Digit)
            placeholders.push_back(k);
    }
    // digits must hold one digit per placeholder, as the callers ensure by rounding to that count.
    // Under "0.0##", 1.5 arrives as "500" and shrinks to one shown digit, giving 1.5. For 2 the
    // digits are "000", but the placeholder 0 stops the cut, giving 2.0.
    std::size_t shown = placeholders.size();
    while (shown > 0 && digits[shown - 1] == '0' && tokens[placeholders[shown - 1]].digit != QLatin1Char('0'))
        --shown;
    QString out;
    std::size_t index = 0;
    for (std::size_t k = begin; k < end; ++k) {
        if (tokens[k].kind != Kind::Digit) {
            out += tokens[k].text;
            continue;
        }
        if (index < shown)
            out += QLatin1Char(digits[index]);
        else if (tokens[k].digit == QLatin1Char('?'))
            out += QLatin1Char(' ');
        ++index;
    }
    return out;
}


// The closest fraction to `value` (in [0, 1)) with a denominator below
// `limit`, or with exactly the denominator `fixed`: the last continued-fraction
// convergent that fits, or the semiconvergent after it when that is closer.
std::pair<long long, long long> best_fraction(double value, long long limit, long long fixed)
{
    // A fixed denominator is never reduced: 0.4 in sixteenths is 6.4 rounded to 6, hence 6/16.
    if (fixed > 0)
        return {std::llround(value * static_cast<double>(fixed)), fixed};
    const long long maxDenominator = limit - 1;
    // p1/q1 is the latest convergent and p0/q0 the one before it; 0/1 and 1/0 are the usual
    // starting pair. For 0.14159 with a limit of 10 the convergents are 0/1 and 1/7. The next
    // denominator would be over 100, so the semiconvergent 1/8 is compared with 1/7 and loses.
    long long p0 = 0, q0 = 1, p1 = 1, q1 = 0;
    double rest = value;
    for (int step = 0; step < 64; ++step) {
        const double whole = std::floor(rest);
        // Compared as doubles, before whole is turned into an integer, so a huge term from a tiny
        // remainder cannot overflow. On the first step the denominator is 1 and the limit allows
        // at least 9, so q1 is no longer 0 when the division below is reached.
        if (whole * static_cast<double>(q1) + static_cast<double>(q0) > static_cast<double>(maxDenominator)) {
            const long long k = (maxDenominator - q0) / q1;
            const long long ps = k * p1 + p0;
            const long long qs = k * q1 + q0;
            auto error = [&](long long p, long long q) { return std::fabs(value - static_cast<double>(p) / static_cast<double>(q)); };
            return qs > 0 && error(ps, qs) < error(p1, q1) ? std::make_pair(ps, qs) : std::make_pair(p1, q1);
        }
        const long long a = static_cast<long long>(whole);
        const long long p2 = a * p1 + p0;
        const long long q2 = a * q1 + q0;
        p0 = p1;
        q0 = q1;
        p1 = p2;
        q1 = q2;
        const double fraction = rest - whole;
        // An exact hit leaves a remainder of about zero, whose reciprocal would be a meaningless
        // next term. 0.5 stops here at 1/2, and 0 at 0/1.
        if (fraction < 1e-12 || std::fabs(value - static_cast<double>(p1) / static_cast<double>(q1)) < 1e-15)
            break;
        rest = 1 / fraction;
    }
    return {p1, q1};
}

// The first token of this kind in [begin, end), or `end`.
std::size_t find_token(const std::vector<Token>& tokens, Kind kind, std::size_t begin, std::size_t end)
{
    // Returning end for a missing token lets callers use the result directly as the bound of a
    // range.
    while (begin < end && tokens[begin].kind != kind)
        ++begin;
    return begin;
}

QString padded(long long number, int width, QChar pad)
{
    // The width is a minimum; a longer number is written in full.
    return QStringLiteral("%1").arg(number, width, 10, pad);
}

QString render_fraction(const NumberFormat::Section& section, double value)
{
    const std::vector<Token>& tokens = section.tokens;
    const std::size_t slash = find_token(tokens, Kind::Slash, 0, tokens.size());
    // The numerator is the run of placeholders right before the slash; the
    // placeholders before that, the whole part.
    std::size_t numeratorBegin = slash;
    // In "# ?/?" the blank between # and ? ends the walk, so # is the whole part. Without a whole
    // part the entire magnitude goes into the fraction, and 2.5 under "?/?" shows as 5/2.
    while (numeratorBegin > 0 && tokens[numeratorBegin - 1].kind == Kind::Digit)
        --numeratorBegin;
    const bool whole = count_digits(tokens, 0, numeratorBegin) > 0;
    std::size_t denominatorEnd = slash + 1;
    QString fixedText;
    while (denominatorEnd < tokens.size() && tokens[denominatorEnd].kind == Kind::Digit)
        ++denominatorEnd;
    if (denominatorEnd == slash + 1 && denominatorEnd < tokens.size() && tokens[denominatorEnd].kind == Kind::Literal) {
        // A fixed denominator: "# ?/16".
        const QString text = tokens[denominatorEnd].text;
        int digits = 0;
        while (digits < text.size() && text[digits].isDigit())
            ++digits;
        fixedText = text.left(digits);
    }
    // One placeholder below the slash allows denominators up to 9, two allow up to 99. Where no
    // fixed denominator was read, its empty text converts to 0, the value best_fraction takes as
    // none.
    const int denominatorDigits = count_digits(tokens, slash + 1, denominatorEnd);
    const long long fixed = fixedText.toLongLong();
    // Excel's denominators have a few digits; nine at most keep the arithmetic whole.
    const long long limit = static_cast<long long>(std::pow(10.0, std::clamp(denominatorDigits, 1, 9)));
    const double magnitude = std::fabs(value);
    if (!(magnitude < 1e15))
        return general_number_text(magnitude); // beyond whole numbers a fraction can hold
    long long integer = whole ? static_cast<long long>(std::floor(magnitude)) : 0;
    auto [numerator, denominator] = best_fraction(magnitude - static_cast<double>(integer), limit, fixed);
    // The fraction can round up to a whole: 0.99 with one-digit denominators is closest to 1/1, so
    // 2.99 becomes 3 with nothing after it.
    if (whole && numerator == denominator && fixed == 0) {
        ++integer;
        numerator = 0;
    }
    const int numeratorDigits = count_digits(tokens, numeratorBegin, slash);
    QString out;
    for (std::size_t k = 0; k < numeratorBegin; ++k) {
        if (tokens[k].kind == Kind::Digit) {
            // Only the first placeholder of a run writes the whole number. A whole part of 0 is
            // left out while a fraction follows, and the literals after it become spaces: 0.5
            // under "# ?/?" gives " 1/2".
            if (k == 0 || tokens[k - 1].kind != Kind::Digit)
                out += integer > 0 || numerator == 0 ? QString::number(integer) : QString();
        } else {
            out += integer > 0 || !whole || numerator == 0 ? tokens[k].text : QString(tokens[k].text.size(), QLatin1Char(' '));
        }
    }
    if (numerator == 0 && whole) {
        // Nothing after the whole number: the fraction's room stays blank.
        const int width = numeratorDigits + 1 + std::max(denominatorDigits, static_cast<int>(fixedText.size()));
        return (out + QString(width, QLatin1Char(' '))).trimmed();
    }
    out += padded(numerator, numeratorDigits, QLatin1Char(' '));
    out += QLatin1Char('/');
    out += fixed > 0 ? fixedText : QString::number(denominator).leftJustified(denominatorDigits, QLatin1Char(' '));
    for (std::size_t k = denominatorEnd + (fixed > 0 ? 1 : 0); k < tokens.size(); ++k)
        out += tokens[k].text;
    if (fixed > 0 && denominatorEnd < tokens.size())
        out += tokens[denominatorEnd].text.mid(fixedText.size());
    return out;
}

QString render_scientific(const NumberFormat::Section& section, double magnitude)
{
    const std::vector<Token>& tokens = section.tokens;
    const std::size_t exponentAt = find_token(tokens, Kind::Exponent, 0, tokens.size());
    const std::size_t point = find_token(tokens, Kind::Point, 0, exponentAt);
    const int integerDigits = std::max(1, count_digits(tokens, 0, point));
    const int decimals = count_digits(tokens, point, exponentAt);
    // Zero has no logarithm and is given the exponent 0.
    int exponent = magnitude == 0 ? 0 : static_cast<int>(std::floor(std::log10(magnitude)));
    // With several integer placeholders the exponent is a multiple of their count.
    auto align = [&](int e) {
        // Rounding down, not towards zero, keeps the mantissa at 1 or more. Under "##0.0E+0",
        // 12345 has exponent 4, aligned to 3, and shows as 12.3E+3; 0.00012 has exponent -4,
        // aligned to -6, and shows as 120.0E-6.
        return integerDigits > 1 ? static_cast<int>(std::floor(static_cast<double>(e) / integerDigits)) * integerDigits
                                 : e;
    };
    exponent = align(exponent);
    std::pair<std::string, std::string> mantissa = fixed_digits(magnitude / std::pow(10.0, exponent), decimals);
    // Rounding may add an integer digit: 9.999 under "0.00E+00" becomes 10.00. The exponent then
    // moves up one step and the digits are taken again from the magnitude, giving 1.00E+01.
    if (static_cast<int>(mantissa.first.size()) > integerDigits) {
        exponent = align(exponent + integerDigits);
        mantissa = fixed_digits(magnitude / std::pow(10.0, exponent), decimals);
    }
    QString out = place_integer(tokens, 0, point, QString::fromStdString(mantissa.first), false);
    if (point < exponentAt) {
        out += QLatin1Char('.');
        out += place_fraction(tokens, point + 1, exponentAt, mantissa.second);
    }
    out += QLatin1Char('E');
    // A negative exponent shows its minus under E- and E+ alike; a positive one gets a sign only
    // under E+.
    out += exponent < 0 ? QStringLiteral("-") : (tokens[exponentAt].plus ? QStringLiteral("+") : QString());
    // The placeholders behind E set the least width, so 5 under "E+00" is written 05. Other text
    // there follows the digits.
    const int exponentDigits = count_digits(tokens, exponentAt + 1, tokens.size());
    out += padded(std::abs(exponent), std::max(1, exponentDigits), QLatin1Char('0'));
    for (std::size_t k = exponentAt + 1; k < tokens.size(); ++k) {
        if (tokens[k].kind != Kind::Digit)
            out += tokens[k].text;
    }
    return out;
}

QString render_number(const NumberFormat::Section& section, double value)
{
    const std::vector<Token>& tokens = section.tokens;
    // Each percent sign multiplies by 100 and each scaling comma divides by 1000, so 0.256 under
    // "0.0%" is placed as 25.6. The sign is dropped here and left to format_number.
    double magnitude = std::fabs(value) * std::pow(100.0, section.percents) / std::pow(1000.0, section.scale);
    if (!std::isfinite(magnitude))
        return general_number_text(value); // scaled beyond any double: only a hostile code does that
    if (section.fraction)
        return render_fraction(section, magnitude);
    if (section.scientific)
        return render_scientific(section, magnitude);
    const std::size_t point = find_token(tokens, Kind::Point, 0, tokens.size());
    // Literals after the last placeholder (and percent signs) stay at the end.
    std::size_t lastDigit = tokens.size();
    for (std::size_t k = tokens.size(); k-- > 0;) {
        if (tokens[k].kind == Kind::Digit || tokens[k].kind == Kind::Point) {
            lastDigit = k;
            break;
        }
    }
    std::size_t firstDigit = 0;
    while (firstDigit < tokens.size() && tokens[firstDigit].kind != Kind::Digit && tokens[firstDigit].kind != Kind::Point)
        ++firstDigit;
    // Returning here also means that lastDigit was set by the loop above; otherwise it would still
    // be tokens.size(), and the ranges below would run past the end.
    if (firstDigit == tokens.size()) {
        // No placeholder at all: the literals alone ("General" was handled before).
        QString out;
        for (const Token& token : tokens)
            out += token.text;
        return out;
    }
    const int decimals = point < tokens.size() ? count_digits(tokens, point, tokens.size()) : 0;
    const auto [integer, fraction] = fixed_digits(magnitude, decimals);
    QString out;
    for (std::size_t k = 0; k < firstDigit; ++k)
        out += tokens[k].text;
    // For "0.00%" the point is token 1 and the last placeholder token 3: the integer part is token
    // 0, the fraction tokens 2 and 3, and the percent sign follows. Without a point, point equals
    // tokens.size() and the last placeholder ends the integer part.
    const std::size_t integerEnd = std::min(point, lastDigit + 1);
    out += place_integer(tokens, firstDigit, integerEnd, QString::fromStdString(integer), section.grouping);
    if (point < tokens.size()) {
        out += QLatin1Char('.');
        out += place_fraction(tokens, point + 1, lastDigit + 1, fraction);
    }
    for (std::size_t k = lastDigit + 1; k < tokens.size(); ++k)
        out += tokens[k].text;
    return out;
}

// Chinese numerals: lower-case (一二三, 十百千) or financial (壹贰叁, 拾佰仟).
struct Numerals {
    const char* const* digits;
    const char* const* units; // 十 百 千
};
const char* const kLowerDigits[] = {"〇", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
const char* const kLowerUnits[] = {"十", "百", "千"};
const char* const kUpperDigits[] = {"零", "壹", "贰", "叁", "肆", "伍", "陆", "柒", "捌", "玖"};
const char* const kUpperUnits[] = {"拾", "佰", "仟"};

Numerals numerals(int style)
{
    // Style 2 is the financial set; any other style gets the lower-case one.
    return style == 2 ? Numerals {kUpperDigits, kUpperUnits} : Numerals {kLowerDigits, kLowerUnits};
}

// Each digit as its numeral: 2026 as 二〇二六.
QString numeral_digits(const QString& digits, int style)
{
    QString out;
    for (const QChar c : digits)
        out += c.isDigit() ? QString::fromUtf8(numerals(style).digits[c.digitValue()]) : QString(c);
    return out;
}

// A whole number with its units: 12323 as 一万二千三百二十三, 10 as 十.
QString numeral_number(const QString& digits, int style)
{
    const Numerals n = numerals(style);
    const QString zero = QString::fromUtf8(n.digits[0]); // 〇 lower-case, 零 financial
    QString trimmed = digits;
    while (trimmed.size() > 1 && trimmed.front() == QLatin1Char('0'))
        trimmed.remove(0, 1);
    if (trimmed == QLatin1String("0"))
        return QString::fromUtf8(n.digits[0]);
    const char* const kGroups[] = {"", "万", "亿", "万亿"};
    QString out;
    bool pendingZero = false;
    const int length = trimmed.size();
    // Digits are read from the left, with within as the position inside a group of four. For 10203
    // the 1 at place 4 gives 一万, the zeros wait, 2 gives 〇二百 and 3 gives 〇三: 一万〇二百〇三.
    for (int i = 0; i < length; ++i) {
        const int digit = trimmed[i].digitValue();
        const int place = length - 1 - i; // 0 ones, 1 tens, ...
        const int within = place % 4;
        if (digit == 0) {
            // A zero is only remembered and gets written before the next digit that is not zero. A
            // run of zeros thus shows once, and trailing zeros not at all: 100 is 一百.
            pendingZero = true;
        } else {
            if (pendingZero && !out.isEmpty())
                out += zero;
            pendingZero = false;
            out += QString::fromUtf8(n.digits[digit]);
            if (within > 0)
                out += QString::fromUtf8(n.units[within - 1]);
        }
        // In 120000 the group ends at index 1 and holds "12", so 万 follows. In 100000000 the
        // middle group is "0000" and its name is left out, which gives 一亿.
        if (within == 0 && place > 0) {
            // The end of a group of four: its name, when the group held any digit.
            const QString group = trimmed.mid(std::max(0, i - 3), std::min(4, i + 1));
            if (group.toInt() != 0)
                out += QString::fromUtf8(kGroups[std::min(3, place / 4)]);
        }
    }
    // 十五 and 十万 rather than 一十五 and 一十万 at the start (lower-case only).
    const QString oneTen = QString::fromUtf8(n.digits[1]) + QString::fromUtf8(n.units[0]);
    // The length test holds when the leading digit is the tens of its group, as with 2 or 6
    // digits. 15 becomes 十五, while 110 has three digits and stays 一百一十.
    if (style == 1 && (length - 1) % 4 == 1 && out.startsWith(oneTen))
        out.remove(0, 1);
    return out;
}

// Every run of digits in rendered number text as numerals: the whole part
// with units, digits after a point one by one.
QString numeral_text(const QString& text, int style)
{
    QString out;
    int i = 0;
    bool afterPoint = false;
    while (i < text.size()) {
        if (!text[i].isDigit()) {
            // The character right before a run of digits decides how it is read. In "1,234.50" the
            // run up to the point is a whole number, 一千二百三十四, and the 50 after it is spelt digit
            // by digit, 五〇. Any other character ends this state again.
            afterPoint = text[i] == QLatin1Char('.');
            if (text[i] != QLatin1Char(',')) // grouping has no place among units
                out += text[i];
            ++i;
            continue;
        }
        int end = i;
        while (end < text.size() && (text[end].isDigit() || (!afterPoint && text[end] == QLatin1Char(','))))
            ++end;
        QString digits = text.mid(i, end - i);
        digits.remove(QLatin1Char(','));
        out += afterPoint ? numeral_digits(digits, style) : numeral_number(digits, style);
        i = end;
    }
    return out;
}

// A date value as a section shows it: rounded to its smallest shown unit and
// placed on Excel's calendar.
struct ShownTime {
    CivilDateTime when;
    int weekday = -1; // Monday 0 .. Sunday 6, when the calendar does not say
    double ticks = 0; // the value in shown units: seconds, or their decimals
    double unit = 1; // ticks in a second
    int subSecondDigits = 0;
    // Set when the code has [h], [m] or [s]. Plain minutes and seconds are then taken from
    // totalSeconds instead of the clock time.
    bool elapsed = false;
    long long totalSeconds = 0;
};

// Excel's first days: day 0 shows as 1900-01-00, day 60 as the 1900-02-29
// that never was, and 1900-01-01 was a Sunday to it.
CivilDateTime excel_first_days(double rounded, int& weekday)
{
    const double day = std::floor(rounded);
    CivilDateTime first = fraction_to_time(rounded - day).value_or(CivilDateTime {});
    const std::optional<CivilDateTime> real = day >= 1 ? serial_to_datetime(day, false) : std::nullopt;
    if (real) {
        first.year = real->year;
        first.month = real->month;
        first.day = real->day;
    } else {
        first.year = 1900;
        first.month = day == 0 ? 1 : 2;
        first.day = day == 0 ? 0 : 29;
    }
    // Day 1 gives 6, a Sunday, and day 60 gives 2, a Wednesday. Day 61, the real 1900-03-01, was a
    // Thursday, so the two calendars join without a gap.
    weekday = (static_cast<int>(day) + 5) % 7;
    return first;
}

// Nothing when the value shows as General instead: too large to count in
// shown units, or a day that never was (elapsed time alone needs no day).
std::optional<ShownTime> shown_time(const NumberFormat::Section& section, double value, bool date1904)
{
    const std::vector<Token>& tokens = section.tokens;
    ShownTime shown;
    for (const Token& token : tokens) {
        if (token.kind == Kind::SubSecond)
            shown.subSecondDigits = std::min(token.length, 3); // Excel shows milliseconds at most
        shown.elapsed = shown.elapsed || token.kind == Kind::ElapsedHours || token.kind == Kind::ElapsedMinutes
            || token.kind == Kind::ElapsedSeconds;
    }
    shown.unit = std::pow(10.0, shown.subSecondDigits);
    // The whole value is rounded before it is split into parts, so a carry reaches every one of
    // them. 0.999999 of a day is 86399.91 seconds, rounds to 86400 and shows as midnight of the
    // next day, not as 23:59:60.
    shown.ticks = std::nearbyint(value * 86400.0 * shown.unit);
    // Below this bound a double still holds each whole number exactly, and the ticks fit into a
    // long long.
    if (!(std::fabs(shown.ticks) < 9e15))
        return std::nullopt;
    const double rounded = shown.ticks / (86400.0 * shown.unit);
    std::optional<CivilDateTime> moment = serial_to_datetime(rounded, date1904);
    constexpr double kFirstRealLeapMarch = 61; // 1900-03-01 in the 1900 system
    if (!date1904 && rounded >= 0 && rounded < kFirstRealLeapMarch)
        moment = excel_first_days(rounded, shown.weekday);
    const bool calendar = std::any_of(tokens.begin(), tokens.end(), [](const Token& t) {
        return t.kind == Kind::Year || t.kind == Kind::Month || t.kind == Kind::Day || t.kind == Kind::Weekday
            || t.kind == Kind::ChineseWeekday;
    });
    // A code with only elapsed parts can do without a date, since totalSeconds carries the value;
    // any calendar part makes the date a must.
    if (!moment && (!shown.elapsed || calendar))
        return std::nullopt;
    shown.when = moment.value_or(CivilDateTime {});
    // Rounded down, because the remainder is shown separately: 1.5 seconds with one decimal is 15
    // ticks, hence 1 second and a sub-second of 5.
    shown.totalSeconds = static_cast<long long>(std::floor(shown.ticks / shown.unit));
    return shown;
}

QString month_text(int month, int length)
{
    if (length <= 2)
        return padded(month, length, QLatin1Char('0'));
    const QString name = QString::fromLatin1(kEnglishMonths[month - 1]);
    // Three letters give Jan, four January, and five or more just J. The month must be 1 to 12, as
    // it indexes the table.
    return length == 3 ? name.left(3) : length == 4 ? name : name.left(1);
}

QString am_pm_text(const Token& token, bool pm)
{
    if (token.text == QStringLiteral("上午/下午"))
        return pm ? QStringLiteral("下午") : QStringLiteral("上午");
    // Three characters means the A/P form. The letter is taken from the marker itself, so a/p
    // stays in lower case.
    if (token.text.size() == 3)
        return pm ? token.text.mid(2, 1) : token.text.left(1);
    return pm ? QStringLiteral("PM") : QStringLiteral("AM");
}

// Appends what a date or time token shows; false for any other token.
bool append_date_token(QString& out, const Token& token, const ShownTime& shown, const NumberFormat::Section& section)
{
    const CivilDateTime& when = shown.when;
    const long long totalSeconds = shown.totalSeconds;
    // QDate knows neither 1900-01-00 nor 1900-02-29, so the weekday set by excel_first_days goes
    // first. QDate counts Monday as 1, hence the minus one.
    const auto weekday = [&] {
        return shown.weekday >= 0 ? shown.weekday : QDate(when.year, when.month, when.day).dayOfWeek() - 1;
    };
    switch (token.kind) {
    case Kind::Year:
        // Up to two letters show 26 for 2026; three or more show all four digits.
        out +=
            token.length <= 2 ? padded(when.year % 100, 2, QLatin1Char('0')) : padded(when.year, 4, QLatin1Char('0'));
        break;
    case Kind::Month:
        out += month_text(when.month, token.length);
        break;
    case Kind::Day:
        out += padded(when.day, token.length, QLatin1Char('0'));
        break;
    case Kind::Weekday: {
        const QString name = QString::fromLatin1(kEnglishWeekdays[weekday()]);
        out += token.length == 3 ? name.left(3) : name;
        break;
    }
    case Kind::ChineseWeekday: {
        const QString name = QString::fromUtf8(kChineseWeekdays[weekday()]);
        out += token.length == 3 ? name : QStringLiteral("星期") + name;
        break;
    }
    case Kind::Hour: {
        int hour = when.hour;
        // On the twelve-hour clock both 0 and 12 show as 12, and 13 as 1.
        if (section.twelveHour)
            hour = hour % 12 == 0 ? 12 : hour % 12;
        out += padded(hour, std::min(token.length, 2), QLatin1Char('0'));
        break;
    }
    case Kind::Minute:
        // 1.5 days under "[h]:mm:ss" are 129600 seconds: 36 hours, with minutes and seconds as
        // what is left over from the same total, so 36:00:00.
        out +=
            padded(shown.elapsed ? totalSeconds / 60 % 60 : when.minute, std::min(token.length, 2), QLatin1Char('0'));
        break;
    case Kind::Second:
        out += padded(shown.elapsed ? totalSeconds % 60 : when.second, std::min(token.length, 2), QLatin1Char('0'));
        break;
    case Kind::SubSecond: {
        // The remainder of the ticks within one second: 61.25 seconds with two decimals are 6125
        // ticks, with 100 to the second, which leaves 25.
        const long long fraction = static_cast<long long>(shown.ticks) % static_cast<long long>(shown.unit);
        out += QLatin1Char('.') + padded(fraction, shown.subSecondDigits, QLatin1Char('0'));
        break;
    }
    case Kind::AmPm:
        out += am_pm_text(token, when.hour >= 12);
        break;
    case Kind::ElapsedHours:
        out += padded(totalSeconds / 3600, token.length, QLatin1Char('0'));
        break;
    case Kind::ElapsedMinutes: {
        // Beside elapsed hours the minutes stop at 59; alone they carry the full time. Ninety
        // minutes are 1:30 under "[h]:[mm]" but 90 under "[m]".
        const bool hoursShown = std::any_of(
            section.tokens.begin(), section.tokens.end(), [](const Token& t) { return t.kind == Kind::ElapsedHours; });
        out += padded(hoursShown ? totalSeconds / 60 % 60 : totalSeconds / 60, token.length, QLatin1Char('0'));
        break;
    }
    case Kind::ElapsedSeconds:
        out += padded(totalSeconds, token.length, QLatin1Char('0'));
        break;
    default:
        return false;
    }
    return true;
}

QString render_date(const NumberFormat::Section& section, double value, bool date1904)
{
    const std::optional<ShownTime> shown = shown_time(section, value, date1904);
    if (!shown)
        return general_number_text(value);
    QString out;
    for (const Token& token : section.tokens) {
        if (!append_date_token(out, token, *shown, section)) {
            out += token.text;
            continue;
        }
        if (section.chineseNumerals) {
            // The year digit by digit (二〇二六), the other parts with units (十二).
            int begin = out.size();
            // Walks back over the digits the token has just written. Earlier date parts are
            // numerals by now, which isDigit does not accept, so they end the walk.
            while (begin > 0 && out[begin - 1].isDigit())
                --begin;
            const QString part = out.mid(begin);
            out.chop(part.size());
            out += token.kind == Kind::Year ? numeral_digits(part, section.chineseNumerals)
                                            : numeral_number(part, section.chineseNumerals);
        }
    }
    return out;
}

} // namespace

NumberFormat::NumberFormat(const QString& code)
{
    // Excel takes codes of at most 255 characters; a longer one (only a
    // damaged or hostile file has it) shows as General.
    constexpr int kMaxCodeLength = 255;
    const bool usable = !code.isEmpty() && code.size() <= kMaxCodeLength;
    const QStringList parts = split_sections(usable ? code : QStringLiteral("General"));
    // Sections beyond the fourth are ignored. split_sections returns at least one part, so back()
    // below has an element to look at.
    for (int i = 0; i < parts.size() && i < 4; ++i)
        m_sections.push_back(compile_section(parts[i]));
    // The fourth section is for text, and so is a last one holding "@"
    // ("0.00;@", "0;-0;@"); the numbers use the sections before it.
    if (m_sections.size() == 4 || m_sections.back().text)
        m_textSection = static_cast<int>(m_sections.size()) - 1;
}

// These are defaulted here, after the full definition of Section, because destroying or copying
// m_sections needs the complete type.
NumberFormat::~NumberFormat() = default;
NumberFormat::NumberFormat(const NumberFormat&) = default;
NumberFormat& NumberFormat::operator=(const NumberFormat&) = default;
NumberFormat::NumberFormat(NumberFormat&&) noexcept = default;
NumberFormat& NumberFormat::operator=(NumberFormat&&) noexcept = default;

const NumberFormat::Section* NumberFormat::section_for(double value, bool* negative_shown_by_section) const
{
    *negative_shown_by_section = false;
    // The text section is left out of the count and never gets a number. For a code such as "@" no
    // section remains, and the caller shows the number as General.
    const int numeric = static_cast<int>(m_sections.size()) - (m_textSection >= 0 ? 1 : 0);
    if (m_textSection == 0 || numeric == 0)
        return nullptr;
    const bool conditional =
        std::any_of(m_sections.begin(), m_sections.begin() + numeric, [](const Section& s) { return s.hasCondition; });
    // With any condition present, order replaces sign: the first section that matches, or that has
    // no condition, wins. A negative value gets its minus from format_number here, since the flag
    // stays false.
    if (conditional) {
        for (int i = 0; i < numeric; ++i) {
            const Section& section = m_sections[static_cast<std::size_t>(i)];
            if (!section.hasCondition || section.matches(value))
                return &section;
        }
        return nullptr;
    }
    // Under "0.00;(0.00)" the value -5 shows as (5.00). The flag tells format_number that the
    // section itself marks the negative, so no minus is added.
    if (value < 0 && numeric >= 2) {
        *negative_shown_by_section = true;
        return &m_sections[1];
    }
    // Zero has its own section only from three on; with two it uses the first.
    if (value == 0 && numeric >= 3)
        return &m_sections[2];
    return &m_sections[0];
}

QString NumberFormat::format_number(double value, bool date1904) const
{
    if (!std::isfinite(value))
        return general_number_text(value);
    bool negativeBySection = false;
    const Section* section = section_for(value, &negativeBySection);
    if (!section)
        return general_number_text(value);
    // Dates are tested before anything else, and a negative value has no date to show, so it
    // appears as a General number.
    if (section->date)
        return value < 0 ? general_number_text(value) : render_date(*section, value, date1904);
    const bool general = std::any_of(
        section->tokens.begin(), section->tokens.end(), [](const Token& t) { return t.kind == Kind::General; });
    QString text;
    if (general) {
        // General may stand among literals, as in General"元". Only the magnitude goes in, because
        // the sign is put in front of the whole text below.
        for (const Token& token : section->tokens)
            text += token.kind == Kind::General ? general_number_text(std::fabs(value)) : token.text;
    } else {
        text = render_number(*section, value);
    }
    // Looked up before numerals replace the digits, which this test would not recognise. It keeps
    // a value that rounds to zero free of a sign: -0.001 under "0.00" shows 0.00, not -0.00.
    const bool showsNonZero = std::any_of(text.begin(), text.end(), [](QChar c) { return c >= QLatin1Char('1') && c <= QLatin1Char('9'); });
    if (section->chineseNumerals)
        text = numeral_text(text, section->chineseNumerals);
    if (value < 0 && !negativeBySection && showsNonZero)
        text.prepend(QLatin1Char('-'));
    return text;
}

bool NumberFormat::shows_value() const
{
    // All sections count, the text section included. A code of bare semicolons or quoted words
    // shows nothing of the value, while one placeholder, date part, General or @ anywhere is
    // enough.
    return std::any_of(m_sections.begin(), m_sections.end(), [](const Section& section) {
        return std::any_of(section.tokens.begin(), section.tokens.end(), [](const Token& t) {
            switch (t.kind) {
            case Kind::Literal:
            case Kind::Point:
            case Kind::Percent:
            case Kind::Exponent:
            case Kind::Slash:
                return false;
            default:
                return true;
            }
        });
    });
}

// Uses the lower-case numerals, so 1,234.5 becomes 一千二百三十四.五.
QString chinese_numeral_text(const QString& number_text)
{
    return numeral_text(number_text, 1);
}

QString NumberFormat::format_text(const QString& text) const
{
    // Without a text section, text passes through unchanged. With one, each @ is replaced by the
    // text and the rest adds its literals; a fourth section without @ hides the text itself.
    if (m_textSection < 0)
        return text;
    QString out;
    for (const Token& token : m_sections[static_cast<std::size_t>(m_textSection)].tokens)
        out += token.kind == Kind::Text ? text : token.text;
    return out;
}

// The position in style_format_ids is the style number. A code the workbook defines for an id goes
// before the built-in one, and an id known to neither becomes General. Styles that share a code
// share one compiled format through the map.
void StyleFormats::build(const std::vector<int>& style_format_ids, const std::map<int, QString>& codes)
{
    clear();
    std::map<QString, int> compiled;
    auto index_of = [&](const QString& code) {
        const auto found = compiled.find(code);
        if (found != compiled.end())
            return found->second;
        m_formats.emplace_back(code);
        const int index = static_cast<int>(m_formats.size()) - 1;
        compiled.emplace(code, index);
        return index;
    };
    index_of(QStringLiteral("General")); // index 0: styles the workbook does not have
    for (const int id : style_format_ids) {
        const auto own = codes.find(id);
        m_styleFormat.push_back(index_of(own != codes.end() ? own->second : builtin_format_code(id)));
    }
}

void StyleFormats::clear()
{
    m_formats.clear();
    m_styleFormat.clear();
}

const NumberFormat* StyleFormats::format_of(int style) const
{
    // Null only while no formats are built. A style number out of range gets General, the first
    // entry. The pointer is good until the next build() or clear(), both of which empty m_formats.
    if (m_formats.empty())
        return nullptr;
    if (style < 0 || static_cast<std::size_t>(style) >= m_styleFormat.size())
        return &m_formats.front();
    return &m_formats[static_cast<std::size_t>(m_styleFormat[static_cast<std::size_t>(style)])];
}

// Shows a number as Excel's General does: whole numbers in full, others with as many decimals as
// fit into 11 characters including the sign, and very large or very small ones in scientific form.
QString general_number_text(double value)
{
    if (!std::isfinite(value))
        return QString::number(value);
    if (value == 0)
        return QStringLiteral("0");
    const QString sign = value < 0 ? QStringLiteral("-") : QString();
    const double magnitude = std::fabs(value);
    // Scientific with up to five decimals (1.23457E+11), from the printed
    // digits: dividing by a power of ten fails for the smallest numbers.
    auto scientific = [&] {
        char buffer[32];
        // 123456789012 prints as 1.23457e+11 and becomes 1.23457E+11. For 1e11 the zeros and then
        // the bare point are cut from 1.00000, which leaves 1E+11.
        std::snprintf(buffer, sizeof buffer, "%.5e", magnitude);
        const QString printed = QString::fromLatin1(buffer);
        const int e = printed.indexOf(QLatin1Char('e'));
        QString mantissa = printed.left(e);
        while (mantissa.endsWith(QLatin1Char('0')))
            mantissa.chop(1);
        if (mantissa.endsWith(QLatin1Char('.')))
            mantissa.chop(1);
        const int exponent = printed.mid(e + 1).toInt();
        return sign + mantissa
            + QStringLiteral("E%1%2")
                  .arg(exponent < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                  .arg(std::abs(exponent), 2, 10, QLatin1Char('0'));
    };
    if (magnitude >= 1e11 || magnitude < 1e-9)
        return scientific();
    // Whole numbers as they are; others with as many decimals as fit.
    if (magnitude == std::floor(magnitude))
        return sign + QString::number(static_cast<qint64>(magnitude));
    // For one third there is one integer digit, so 11 - 1 - 1 = 9 decimals fit: 0.333333333. The
    // minus of a negative value costs one of them.
    const int room = 11 - sign.size();
    const int integerDigits = std::max(1, static_cast<int>(std::floor(std::log10(magnitude))) + 1);
    // The loop needs no condition of its own: each pass returns or goes down by one decimal, and
    // at 0 decimals it returns either way.
    for (int decimals = std::clamp(room - integerDigits - 1, 0, 10);; --decimals) {
        const auto [integer, fractionDigits] = fixed_digits(magnitude, decimals);
        QString fraction = QString::fromStdString(fractionDigits);
        while (fraction.endsWith(QLatin1Char('0')))
            fraction.chop(1);
        const QString whole = integer.empty() ? QStringLiteral("0") : QString::fromStdString(integer);
        const QString text = whole + (fraction.isEmpty() ? QString() : QLatin1Char('.') + fraction);
        // Rounding up may cost a character (9.99… to 10): one decimal fewer then.
        if (text.size() <= room)
            return sign + text;
        if (decimals == 0)
            return scientific(); // 99999999999.5 rounds to 12 digits
    }
}

QString builtin_format_code(int id)
{
    struct Builtin {
        int id;
        const char* code;
    };
    // ECMA-376 Part 1, 18.8.30, with the ids Excel gives East Asian formats on
    // a Simplified Chinese system.
    static const Builtin kBuiltins[] = {
        {0, "General"},
        {1, "0"},
        {2, "0.00"},
        {3, "#,##0"},
        {4, "#,##0.00"},
        {5, "\"¥\"#,##0;\"¥\"-#,##0"},
        {6, "\"¥\"#,##0;[Red]\"¥\"-#,##0"},
        {7, "\"¥\"#,##0.00;\"¥\"-#,##0.00"},
        {8, "\"¥\"#,##0.00;[Red]\"¥\"-#,##0.00"},
        {9, "0%"},
        {10, "0.00%"},
        {11, "0.00E+00"},
        {12, "# ?/?"},
        {13, "# ?" "?/?" "?"},
        {14, "yyyy/m/d"},
        {15, "d-mmm-yy"},
        {16, "d-mmm"},
        {17, "mmm-yy"},
        {18, "h:mm AM/PM"},
        {19, "h:mm:ss AM/PM"},
        {20, "h:mm"},
        {21, "h:mm:ss"},
        {22, "yyyy/m/d h:mm"},
        {27, "yyyy\"年\"m\"月\""},
        {28, "m\"月\"d\"日\""},
        {29, "m\"月\"d\"日\""},
        {30, "m-d-yy"},
        {31, "yyyy\"年\"m\"月\"d\"日\""},
        {32, "h\"时\"mm\"分\""},
        {33, "h\"时\"mm\"分\"ss\"秒\""},
        {34, "上午/下午h\"时\"mm\"分\""},
        {35, "上午/下午h\"时\"mm\"分\"ss\"秒\""},
        {36, "yyyy\"年\"m\"月\""},
        {37, "#,##0;-#,##0"},
        {38, "#,##0;[Red]-#,##0"},
        {39, "#,##0.00;-#,##0.00"},
        {40, "#,##0.00;[Red]-#,##0.00"},
        {41, "_ * #,##0_ ;_ * -#,##0_ ;_ * \"-\"_ ;_ @_ "},
        {42, "_ ¥* #,##0_ ;_ ¥* -#,##0_ ;_ ¥* \"-\"_ ;_ @_ "},
        {43, "_ * #,##0.00_ ;_ * -#,##0.00_ ;_ * \"-\"??_ ;_ @_ "},
        {44, "_ ¥* #,##0.00_ ;_ ¥* -#,##0.00_ ;_ ¥* \"-\"??_ ;_ @_ "},
        {45, "mm:ss"},
        {46, "[h]:mm:ss"},
        {47, "mm:ss.0"},
        {48, "##0.0E+0"},
        {49, "@"},
        {50, "yyyy\"年\"m\"月\""},
        {51, "m\"月\"d\"日\""},
        {52, "yyyy\"年\"m\"月\""},
        {53, "m\"月\"d\"日\""},
        {54, "m\"月\"d\"日\""},
        {55, "上午/下午h\"时\"mm\"分\""},
        {56, "上午/下午h\"时\"mm\"分\"ss\"秒\""},
        {57, "yyyy\"年\"m\"月\""},
        {58, "m\"月\"d\"日\""},
    };
    // Ids without an entry, such as 23 to 26, end up as General, the same as a style the workbook
    // does not have.
    for (const Builtin& builtin : kBuiltins) {
        if (builtin.id == id)
            return QString::fromUtf8(builtin.code);
    }
    return QStringLiteral("General");
}
