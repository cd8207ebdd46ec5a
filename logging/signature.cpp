#include "signature.h"

#include <cstring>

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

// Position of the '(' that opens the parameter list closed by the last ')',
// or -1. Position 0 is never taken.
int openingOfLastParameterList(const QByteArray &text)
{
    const int close = text.lastIndexOf(')');
    if (close < 0)
        return -1;
    int depth = 1;
    for (int i = close - 1; i >= 1; --i) {
        const char c = text.at(i);
        if (c == ')') {
            ++depth;
        } else if (c == '(' && --depth == 0) {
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

enum class Walk { Blank, Start, Unbalanced };

// Walks back from start to the blank that separates the name from its
// return type and calling-convention words, outside any brackets.
Walk findNameStart(const QByteArray &text, int start, int &blank)
{
    int parens = 0;
    int angles = 0;
    for (int i = start; i >= 0; --i) {
        if (parens < 0 || angles < 0)
            return Walk::Unbalanced;
        switch (text.at(i)) {
        case ')': ++parens; break;
        case '(': --parens; break;
        case '>': ++angles; break;
        case '<': --angles; break;
        case ' ':
            if (parens == 0 && angles == 0) {
                blank = i;
                return Walk::Blank;
            }
            break;
        default: break;
        }
    }
    blank = -1;
    return Walk::Start;
}

void removeTemplateArgumentLists(QByteArray &text)
{
    for (;;) {
        const int close = text.lastIndexOf('>');
        if (close <= 0 || !text.contains('<'))
            return;
        int depth = 1;
        int open = 1;
        for (int i = close - 1; i >= 1; --i) {
            const char c = text.at(i);
            if (c == '>') {
                ++depth;
            } else if (c == '<' && --depth == 0) {
                open = i;
                break;
            }
        }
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
        const int open = openingOfLastParameterList(text);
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
    int blank;
    if (findNameStart(text, nameWalkStart(text, last), blank) == Walk::Unbalanced)
        return text;
    text.remove(0, blank + 1);
    while (text.startsWith('*') || text.startsWith('&'))
        text.remove(0, 1);

    removeTemplateArgumentLists(text);
    return text;
}

QString signatureName(const char *signature)
{
    return QString::fromLatin1(reduceSignature(signature));
}
