#include "signature.h"

#include <cstring>
#include <optional>

namespace {

// g++ appends template arguments as " [with T = int]": cut at the leftmost
// '[' of the text (the first character is never taken).
void cutTrailingBracketPart(QByteArray &text)
{
    if (!text.endsWith(']'))
        return;
    for (int i = text.size() - 2; i >= 1; --i) {
        if (text.at(i) == '[')
            text.truncate(i);
    }
}

// g++ names a lambda "Enclosing::f()::<lambda(int)>"; removes that tail
// and tells whether there was one.
bool removeLambdaPart(QByteArray &text)
{
    static const char opening[] = "::<lambda(";
    const int start = text.indexOf(opening);
    if (start < 0)
        return false;
    const int openParen = start + int(sizeof opening) - 2;
    const int close = text.lastIndexOf(")>");
    if (close <= openParen)
        return false;
    text.remove(start, close + 2 - start);
    return true;
}

bool firstOccurrenceEndsAt(const QByteArray &text, const char *needle, int position)
{
    const int at = text.indexOf(needle);
    return at >= 0 && at + int(std::strlen(needle)) - 1 == position;
}

// Position of the bracket that opens the pair closed at close, found by
// walking back with a depth count; -1 when none does. Position 0 is never
// taken.
int matchingOpening(const QByteArray &text, int close, char opening, char closing)
{
    int depth = 1;
    for (int i = close - 1; i >= 1; --i) {
        const char c = text.at(i);
        if (c == closing) {
            ++depth;
        } else if (c == opening && --depth == 0) {
            return i;
        }
    }
    return -1;
}

// Where the backward walk over the name starts. Operators whose own
// characters are brackets would otherwise upset the depth count.
int nameWalkStart(const QByteArray &text, int last)
{
    switch (text.at(last)) {
    case ')':
        return firstOccurrenceEndsAt(text, "operator()", last) ? last - 2 : last;
    case '<':
        return firstOccurrenceEndsAt(text, "operator<", last) ? last - 1 : last;
    case '=':
        return firstOccurrenceEndsAt(text, "operator<=", last)
                       || firstOccurrenceEndsAt(text, "operator>=", last)
                   ? last - 2
                   : last;
    case '>':
        return firstOccurrenceEndsAt(text, "operator>", last) ? last - 1 : last;
    default:
        return last;
    }
}

// Walks back from start to the blank that separates the name from its
// return type and calling-convention words, outside any brackets: its
// position, -1 when there is none, nothing when a bracket is unmatched.
std::optional<int> blankBeforeName(const QByteArray &text, int start)
{
    int parens = 0;
    int angles = 0;
    for (int i = start; i >= 0; --i) {
        if (parens < 0 || angles < 0)
            return std::nullopt;
        switch (text.at(i)) {
        case ')': ++parens; break;
        case '(': --parens; break;
        case '>': ++angles; break;
        case '<': --angles; break;
        case ' ':
            if (parens == 0 && angles == 0)
                return i;
            break;
        default: break;
        }
    }
    return -1;
}

void removeTemplateArgumentLists(QByteArray &text)
{
    for (;;) {
        const int close = text.lastIndexOf('>');
        if (close <= 0 || !text.contains('<'))
            return;
        const int open = qMax(matchingOpening(text, close, '<', '>'), 1);
        text.remove(open, close - open + 1);
    }
}

} // namespace

QByteArray reduceSignature(const char *signature)
{
    if (!signature || !*signature)
        return QByteArray();
    QByteArray text(signature);

    cutTrailingBracketPart(text);
    const bool lambda = removeLambdaPart(text);
    text.replace("operator ", "operator");

    int last;
    for (;;) {
        const int open = matchingOpening(text, text.lastIndexOf(')'), '(', ')');
        if (open < 0)
            return text;
        text.truncate(open);
        last = open - 1;
        // A function that returns a function pointer ends in ')': its own
        // parameter list is inside that pair, "ret (*name(args))(args)".
        if (text.at(last) != ')' || firstOccurrenceEndsAt(text, "operator()", last))
            break;
        const int firstParen = text.indexOf('(');
        if (firstParen > 0)
            text.remove(0, firstParen);
        text.chop(1);
    }

    if (lambda)
        text.append("::lambda");
    const std::optional<int> blank = blankBeforeName(text, nameWalkStart(text, last));
    if (!blank)
        return text;
    text.remove(0, *blank + 1);
    while (text.startsWith('*') || text.startsWith('&'))
        text.remove(0, 1);

    removeTemplateArgumentLists(text);
    return text;
}

QString signatureName(const char *signature)
{
    return QString::fromLatin1(reduceSignature(signature));
}
