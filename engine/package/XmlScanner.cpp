/*
 * Walks XML in a memory buffer as a stream of tokens, without building a tree. Each call to next()
 * moves the position past one tag or run of text and leaves the name, the attributes or the text
 * as views into the buffer, so the buffer must outlive the scanner and the views taken from it.
 * Attributes are split only when attributes() is called, and entities are resolved only when
 * append_decoded() is given a raw view, so content the caller passes over costs little. Markup
 * that has no proper end raises an EngineError through malformed().
 */
#include "package/XmlScanner.h"

#include "EngineError.h"

#include <cstring>

namespace {

// The four characters XML counts as white space; unlike std::isspace, the answer does not depend
// on the locale.
bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view local_part(std::string_view qualified)
{
    // "w:p" gives "p", and a name without a colon comes back whole.
    const std::size_t colon = qualified.find(':');
    return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

const char* find(const char* from, const char* end, std::string_view what)
{
    while (from < end) {
        const void* hit = std::memchr(from, what[0], static_cast<std::size_t>(end - from));
        if (!hit)
            return nullptr;
        const char* at = static_cast<const char*>(hit);
        if (static_cast<std::size_t>(end - at) >= what.size() && std::memcmp(at, what.data(), what.size()) == 0)
            return at;
        // Resume one character after the failed match, not after its whole length, since matches
        // may overlap: looking for "]]>" in "]]]>" fails at 0 and succeeds at 1.
        from = at + 1;
    }
    return nullptr;
}

void append_code_point(char32_t cp, QString& out)
{
    // The characters XML 1.0 allows. Others, such as NUL or a lone surrogate written as a
    // reference, are dropped without an error.
    const bool valid = (cp >= 0x20 && cp <= 0xD7FF) || cp == 0x9 || cp == 0xA || cp == 0xD
        || (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
    if (!valid)
        return;
    // Beyond 0xFFFF one UTF-16 unit is not enough: 0x1F600 becomes the pair 0xD83D 0xDE00.
    if (cp >= 0x10000) {
        out += QChar(QChar::highSurrogate(cp));
        out += QChar(QChar::lowSurrogate(cp));
    } else {
        out += QChar(static_cast<char16_t>(cp));
    }
}

} // namespace

XmlScanner::XmlScanner(const char* data, std::size_t size)
    : m_position(data)
    , m_end(data + size)
{
}

void XmlScanner::malformed() const
{
    throw EngineError(ErrorKind::Damaged, QStringLiteral("文件已损坏：XML 格式错误"));
}

XmlScanner::Token XmlScanner::next()
{
    // The second half of a self-closing element. m_name is untouched since its StartElement, so
    // name() is still right for this EndElement.
    if (m_pendingEnd) {
        m_pendingEnd = false;
        return Token::EndElement;
    }
    for (;;) {
        if (m_position >= m_end)
            return Token::End;
        if (*m_position != '<') {
            const void* open = std::memchr(m_position, '<', static_cast<std::size_t>(m_end - m_position));
            const char* stop = open ? static_cast<const char*>(open) : m_end;
            // The view may hold undecoded entities. White space between tags is reported as text
            // too, and text after the last tag runs to the end of the buffer.
            m_text = std::string_view(m_position, static_cast<std::size_t>(stop - m_position));
            m_cdata = false;
            m_position = stop;
            return Token::Text;
        }
        const char* p = m_position + 1;
        if (p >= m_end)
            malformed();
        if (*p == '?') {
            const char* close = find(p, m_end, "?>");
            if (!close)
                malformed();
            m_position = close + 2;
            continue;
        }
        if (*p == '!') {
            if (static_cast<std::size_t>(m_end - p) >= 3 && std::memcmp(p, "!--", 3) == 0) {
                // The search starts after the opening "!--", so its dashes cannot be counted as
                // part of the closing "-->".
                const char* close = find(p + 3, m_end, "-->");
                if (!close)
                    malformed();
                m_position = close + 3;
                continue;
            }
            if (static_cast<std::size_t>(m_end - p) >= 8 && std::memcmp(p, "![CDATA[", 8) == 0) {
                const char* close = find(p + 8, m_end, "]]>");
                if (!close)
                    malformed();
                m_text = std::string_view(p + 8, static_cast<std::size_t>(close - (p + 8)));
                // Tells the caller that an "&" in this text is literal and must not go through
                // append_decoded().
                m_cdata = true;
                m_position = close + 3;
                return Token::Text;
            }
            // <!DOCTYPE ...>, possibly with an internal subset in brackets.
            int depth = 0;
            const char* q = p + 1;
            // A ">" inside the brackets does not end the declaration: in <!DOCTYPE a [<!ENTITY b
            // "c">]> the first ">" is met at depth 1 and passed over, the second at depth 0 stops
            // the loop.
            for (; q < m_end; ++q) {
                if (*q == '[')
                    ++depth;
                else if (*q == ']')
                    --depth;
                else if (*q == '>' && depth <= 0)
                    break;
            }
            if (q >= m_end)
                malformed();
            m_position = q + 1;
            continue;
        }
        const bool closing = *p == '/';
        if (closing)
            ++p;
        const char* nameStart = p;
        while (p < m_end && !is_space(*p) && *p != '>' && *p != '/')
            ++p;
        // An empty name, as in "</>" or "< a>", or a buffer that ends inside the name.
        if (p == nameStart || p >= m_end)
            malformed();
        m_name = local_part(std::string_view(nameStart, static_cast<std::size_t>(p - nameStart)));
        // Find the end of the tag, skipping quoted attribute values.
        const char* attributesStart = p;
        char quote = 0;
        // In <a b="x>y"> the first ">" lies between quotes and is skipped. Only the same kind of
        // quote closes a value, so an apostrophe may stand inside double quotes.
        for (; p < m_end; ++p) {
            if (quote) {
                if (*p == quote)
                    quote = 0;
            } else if (*p == '"' || *p == '\'') {
                quote = *p;
            } else if (*p == '>') {
                break;
            }
        }
        if (p >= m_end)
            malformed();
        // Only a slash directly before ">" counts; in <a b="x/"> the character there is the quote.
        // The slash is then left out of m_attributes, so attributes() does not take it for a name.
        const bool selfClosing = !closing && p > attributesStart && *(p - 1) == '/';
        m_attributes =
            std::string_view(attributesStart, static_cast<std::size_t>(p - attributesStart - (selfClosing ? 1 : 0)));
        m_position = p + 1;
        if (closing)
            return Token::EndElement;
        // Makes the next call return the matching EndElement, so callers see <a/> and <a></a> as
        // the same pair of tokens.
        m_pendingEnd = selfClosing;
        return Token::StartElement;
    }
}

// Values are views of the raw text, still to be decoded. Prefixes are dropped before names are
// compared, and when two attributes share a local name the later value stands.
void XmlScanner::attributes(const std::string_view* names, std::string_view* values, int count) const
{
    std::size_t i = 0;
    const std::string_view a = m_attributes;
    while (i < a.size()) {
        while (i < a.size() && is_space(a[i]))
            ++i;
        const std::size_t nameStart = i;
        while (i < a.size() && a[i] != '=' && !is_space(a[i]))
            ++i;
        const std::string_view qualified = a.substr(nameStart, i - nameStart);
        const std::string_view name = local_part(qualified);
        while (i < a.size() && (is_space(a[i]) || a[i] == '='))
            ++i;
        // Either the list has ended, perhaps after trailing white space, or no quoted value
        // follows. Values found so far are kept.
        if (i >= a.size() || (a[i] != '"' && a[i] != '\''))
            return;
        const char quote = a[i++];
        const std::size_t valueStart = i;
        while (i < a.size() && a[i] != quote)
            ++i;
        // Namespace declarations are passed over, because the local part of xmlns:r is "r" and
        // would answer a request for an attribute of that name.
        for (int k = 0; k < count && qualified.substr(0, 5) != "xmlns"; ++k) {
            if (name == names[k]) {
                values[k] = a.substr(valueStart, i - valueStart);
                break;
            }
        }
        // Step over the closing quote, or it would begin the next name.
        ++i;
    }
}

void XmlScanner::append_decoded(std::string_view raw, QString& out)
{
    std::size_t start = 0;
    for (;;) {
        const std::size_t amp = raw.find('&', start);
        const std::size_t stop = amp == std::string_view::npos ? raw.size() : amp;
        if (stop > start)
            out += QString::fromUtf8(raw.data() + start, static_cast<int>(stop - start));
        if (amp == std::string_view::npos)
            return;
        const std::size_t semicolon = raw.find(';', amp);
        // No semicolon close enough to end a reference: the ampersand is kept as a plain character
        // and decoding resumes right after it.
        if (semicolon == std::string_view::npos || semicolon - amp > 12) {
            out += QLatin1Char('&');
            start = amp + 1;
            continue;
        }
        const std::string_view entity = raw.substr(amp + 1, semicolon - amp - 1);
        if (entity == "lt") {
            out += QLatin1Char('<');
        } else if (entity == "gt") {
            out += QLatin1Char('>');
        } else if (entity == "amp") {
            out += QLatin1Char('&');
        } else if (entity == "quot") {
            out += QLatin1Char('"');
        } else if (entity == "apos") {
            out += QLatin1Char('\'');
        } else if (entity.size() > 1 && entity[0] == '#') {
            const bool hex = entity[1] == 'x' || entity[1] == 'X';
            char32_t cp = 0;
            // At least one digit must follow "#" or "#x"; otherwise the reference adds nothing.
            bool ok = entity.size() > (hex ? 2u : 1u);
            for (std::size_t k = hex ? 2 : 1; ok && k < entity.size(); ++k) {
                const char c = entity[k];
                int digit = -1;
                if (c >= '0' && c <= '9')
                    digit = c - '0';
                else if (hex && c >= 'a' && c <= 'f')
                    digit = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F')
                    digit = c - 'A' + 10;
                // Checked before multiplying, so cp stays at most 0x10FFFF * 16 + 15 and cannot
                // wrap round to a valid character. For "#x41" cp goes 0, 4, 0x41, which is "A".
                ok = digit >= 0 && cp <= 0x10FFFF;
                cp = cp * (hex ? 16 : 10) + static_cast<char32_t>(digit);
            }
            if (ok)
                append_code_point(cp, out);
        } else {
            // An entity of a document type: shown as written, never expanded.
            out += QString::fromUtf8(raw.data() + amp, static_cast<int>(semicolon - amp + 1));
        }
        start = semicolon + 1;
    }
}
