#include "common/LcObjTokenizer.h"

#include <charconv>
#include <cstring>

bool LcObjTokenizer::nextLine(std::string_view& line)
{
    if (cursor >= end)
        return false;
    const char* lineEnd = static_cast<const char*>(std::memchr(cursor, '\n', size_t(end - cursor)));
    const char* stop = lineEnd ? lineEnd : end;
    line = std::string_view(cursor, size_t(stop - cursor));
    cursor = lineEnd ? lineEnd + 1 : end;
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return true;
}

void LcObjTokenizer::skipBlanks(std::string_view& text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\v' || text[i] == '\f'))
        ++i;
    text.remove_prefix(i);
}

std::string_view LcObjTokenizer::nextToken(std::string_view& text)
{
    skipBlanks(text);
    size_t i = 0;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r')
        ++i;
    const std::string_view token = text.substr(0, i);
    text.remove_prefix(i);
    return token;
}

namespace
{
template <typename T>
bool readNumber(std::string_view& text, T& value)
{
    LcObjTokenizer::skipBlanks(text);
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (first < last && *first == '+')
        ++first;
    const auto r = std::from_chars(first, last, value);
    if (r.ec != std::errc())
        return false;
    text.remove_prefix(size_t(r.ptr - text.data()));
    return true;
}
} // namespace

bool LcObjTokenizer::readFloat(std::string_view& text, float& value)
{
    return readNumber(text, value);
}

bool LcObjTokenizer::readDouble(std::string_view& text, double& value)
{
    return readNumber(text, value);
}

bool LcObjTokenizer::readInt(std::string_view& text, int64_t& value)
{
    return readNumber(text, value);
}

bool LcObjTokenizer::parseCorner(std::string_view token, Corner& corner)
{
    corner = Corner();
    const char* p = token.data();
    const char* last = p + token.size();
    auto readIndex = [&](int64_t& value) {
        const char* first = p;
        if (first < last && *first == '+')
            ++first;
        const auto r = std::from_chars(first, last, value);
        if (r.ec != std::errc())
            return false;
        p = r.ptr;
        return true;
    };
    if (!readIndex(corner.v) || corner.v == 0)
        return false;
    if (p == last)
        return true;
    if (*p++ != '/')
        return false;
    if (p < last && *p != '/')
    {
        if (!readIndex(corner.t) || corner.t == 0)
            return false;
    }
    if (p == last)
        return true;
    if (*p++ != '/')
        return false;
    if (!readIndex(corner.n) || corner.n == 0)
        return false;
    return p == last;
}

int64_t LcObjTokenizer::resolveIndex(int64_t fileIndex, size_t count)
{
    const int64_t n = int64_t(count);
    if (fileIndex > 0)
        return fileIndex <= n ? fileIndex - 1 : -1;
    if (fileIndex < 0)
        return -fileIndex <= n ? n + fileIndex : -1;
    return -1;
}
