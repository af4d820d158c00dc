#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Line and token scanning for the line-based text formats (OBJ, OFF) over
// bytes in memory. Lines may be of any length; a carriage return before the
// line feed (and a lone one at the end of the data) belongs to the line end.
// Numbers are read with std::from_chars, so they follow the C locale whatever
// the process locale is.
class LcObjTokenizer
{
public:
    LcObjTokenizer(const char* data, size_t size) : cursor(data), end(data + size) {}

    // The next line without its line end; false at the end of the data.
    bool nextLine(std::string_view& line);
    // Bytes not yet handed out.
    size_t bytesLeft() const { return size_t(end - cursor); }

    // Token helpers: each skips blanks and tabs at the front of `text`, then
    // consumes what it read from it.
    static void skipBlanks(std::string_view& text)
    {
        size_t i = 0;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\v' || text[i] == '\f'))
            ++i;
        text.remove_prefix(i);
    }
    // The next run of characters up to a blank or tab; empty at the end.
    static std::string_view nextToken(std::string_view& text)
    {
        skipBlanks(text);
        size_t i = 0;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r')
            ++i;
        const std::string_view token = text.substr(0, i);
        text.remove_prefix(i);
        return token;
    }
    // A decimal floating-point number ("1", "-2.5e3", "+4", "nan", "inf").
    static bool readFloat(std::string_view& text, float& value);
    static bool readDouble(std::string_view& text, double& value);
    // A decimal integer with an optional sign.
    static bool readInt(std::string_view& text, int64_t& value);
    // A decimal number at [first, last) (no blanks skipped): the position
    // after it, or null when there is none. Short mantissas and exponents are
    // converted directly (exactly rounded); the rest goes to std::from_chars.
    static const char* parseNumber(const char* first, const char* last, float& value);
    static const char* parseNumber(const char* first, const char* last, double& value);

    // One face corner: v, v/t, v//n or v/t/n, as written in the file
    // (1-based, negative counts back from the last element so far; 0 means
    // absent for t and n). False when the corner is malformed or v is 0.
    struct Corner
    {
        int64_t v = 0;
        int64_t t = 0;
        int64_t n = 0;
    };
    static bool parseCorner(std::string_view token, Corner& corner);

    // Turns a file index (1-based or negative) into a 0-based one given the
    // number of elements read so far; -1 when 0 or out of range.
    static int64_t resolveIndex(int64_t fileIndex, size_t count);

private:
    const char* cursor;
    const char* end;
};
