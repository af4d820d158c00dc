#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// Reads a file line by line through a large block buffer. Lines of any
// length come back whole, without their line end; a '\r' before the '\n'
// (Windows files) is dropped too, so CRLF reads like LF.
class LcLineReader
{
public:
    explicit LcLineReader(FILE* file, size_t blockSize = size_t(1) << 20);
    // False at the end of the file (or on a read error).
    bool next(std::string_view& line);
    // Bytes consumed so far, line ends included.
    uint64_t bytesRead() const { return consumed; }
    bool failed() const { return readError; }

private:
    bool refill();

    FILE* file;
    std::vector<char> block;
    size_t begin = 0, end = 0;
    std::string longLine; // a line that runs over the end of the block
    uint64_t consumed = 0;
    bool atEnd = false;
    bool readError = false;
};

// Splits a line at blanks and tabs.
class LcTokens
{
public:
    explicit LcTokens(std::string_view text) : rest(text) {}
    bool next(std::string_view& token);
    std::string_view remaining() const { return rest; }

private:
    std::string_view rest;
};

// Leading blanks and tabs removed.
std::string_view lcSkipBlanks(std::string_view text);
