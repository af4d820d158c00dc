/*
 * Serves lines as views into a block buffer that refill() loads with fread; only a line that
 * crosses a block end is copied, piece by piece, into longLine. A view holds just until the
 * following call of next(), which may clear longLine or overwrite the block. LcTokens and
 * lcSkipBlanks cut such views further without copying.
 */
#include "objects/referencemesh/LcLineReader.h"

#include <cstring>

LcLineReader::LcLineReader(FILE* input, size_t blockSize) : file(input), block(blockSize) {}

bool LcLineReader::refill()
{
    if (atEnd)
        return false;
    begin = 0;
    end = std::fread(block.data(), 1, block.size(), file);
    if (end == 0)
    {
        // fread returns 0 both at the end and on an error; ferror tells the two apart. atEnd then
        // stops further reads.
        atEnd = true;
        readError = std::ferror(file) != 0;
        return false;
    }
    return true;
}

bool LcLineReader::next(std::string_view& line)
{
    longLine.clear();
    bool spanning = false;
    for (;;)
    {
        if (begin == end && !refill())
        {
            if (!spanning)
                return false;
            line = longLine; // the last line has no line end
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            return true;
        }
        const char* start = block.data() + begin;
        const void* found = std::memchr(start, '\n', end - begin);
        if (found)
        {
            const size_t length = size_t(static_cast<const char*>(found) - start);
            // For "ab\r\n" length is 3, so consumed grows by 4 while the caller gets "ab".
            consumed += length + 1;
            begin += length + 1;
            if (spanning)
            {
                longLine.append(start, length);
                line = longLine;
            }
            else
                line = std::string_view(start, length);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            return true;
        }
        longLine.append(start, end - begin);
        consumed += end - begin;
        begin = end;
        spanning = true;
    }
}

bool LcTokens::next(std::string_view& token)
{
    size_t i = 0;
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t'))
        ++i;
    if (i == rest.size())
    {
        // A rest of blanks alone yields no token, not an empty one.
        rest = {};
        return false;
    }
    size_t j = i;
    while (j < rest.size() && rest[j] != ' ' && rest[j] != '\t')
        ++j;
    token = rest.substr(i, j - i);
    rest.remove_prefix(j);
    return true;
}

std::string_view lcSkipBlanks(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    return text.substr(i);
}
