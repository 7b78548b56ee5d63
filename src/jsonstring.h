#ifndef CAPABILITY_JSONSTRING_H
#define CAPABILITY_JSONSTRING_H

class QString;

namespace JsonString {

/**
 * Appends @p text to @p out as the content of a JSON string, without the
 * surrounding quotes: '"', '\\' and U+0000..U+001F are escaped (RFC 8259,
 * section 7), and so is a lone UTF-16 surrogate, which has no UTF-8 form.
 * Everything else, non-ASCII text and surrogate pairs included, is copied
 * unchanged.
 */
void appendEscaped(QString &out, const QString &text);

} // namespace JsonString

#endif // CAPABILITY_JSONSTRING_H
