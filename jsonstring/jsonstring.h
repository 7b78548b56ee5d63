#ifndef CAPABILITY_JSONSTRING_H
#define CAPABILITY_JSONSTRING_H

#include <QString>

#include <cstring>

namespace JsonString {

/*
 * The content of a JSON string, without the surrounding quotes: '"', '\\' and
 * U+0000..U+001F are escaped (RFC 8259, section 7), and so is a lone UTF-16
 * surrogate, which has no UTF-8 form. Everything else, non-ASCII text and
 * surrogate pairs included, is copied unchanged.
 */

/// One text measured for escaping: the size it takes escaped, then written.
class Escaped
{
public:
    explicit Escaped(const QString &text);

    /// Number of characters that write() writes.
    int size() const { return m_size; }
    /// Writes the escaped text at @p out and returns the end of what it wrote.
    QChar *write(QChar *out) const;

private:
    const QString &m_text;
    int m_size;
};

/// Appends @p text escaped to @p out.
void appendEscaped(QString &out, const QString &text);

/// Makes room for @p extra more characters at the end of @p text and returns
/// where they go; the caller fills all of them.
inline QChar *extend(QString &text, int extra)
{
    const int size = text.size();
    text.resize(size + extra);
    return text.data() + size;
}

/// Writes the literal @p piece (a u"" string) at @p out.
template <int N> inline QChar *writeLiteral(QChar *out, const char16_t (&piece)[N])
{
    std::memcpy(out, piece, (N - 1) * sizeof(QChar));
    return out + (N - 1);
}

template <int N> inline int literalSize(const char16_t (&)[N])
{
    return N - 1;
}

} // namespace JsonString

#endif // CAPABILITY_JSONSTRING_H
