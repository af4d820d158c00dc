/*
 * Cuts text in memory into lines and turns pieces of a line into numbers and face corners without
 * copying. `nextLine` moves a cursor through the data, while the static readers shorten the
 * caller's view by what they consumed. The float and double readers share one template that
 * converts short decimals itself and leaves the rest to the library. Corners come out as written
 * in the file, and `resolveIndex` then maps them to array positions.
 */
#include "common/LcObjTokenizer.h"

#include <charconv>
#include <limits>
#include <cstring>

bool LcObjTokenizer::nextLine(std::string_view& line)
{
    if (cursor >= end)
        return false;
    // The last line may lack a line feed; it then runs to the end of the data. The view points
    // into that data and is valid only as long as the data is.
    const char* lineEnd = static_cast<const char*>(std::memchr(cursor, '\n', size_t(end - cursor)));
    const char* stop = lineEnd ? lineEnd : end;
    line = std::string_view(cursor, size_t(stop - cursor));
    cursor = stop < end ? stop + 1 : end;
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return true;
}

namespace
{
// Decimal numbers whose mantissa and power of ten are both exact in T are
// converted with one exactly rounded multiplication or division (float:
// mantissa below 2^24, |power| <= 10; double: 2^53 and 22); the result is the
// one std::from_chars gives. Everything else goes to std::from_chars.
template <typename T>
const char* parseDecimal(const char* first, const char* last, T& value)
{
    constexpr uint64_t maxMantissa = sizeof(T) == 4 ? (uint64_t(1) << 24) : (uint64_t(1) << 53);
    constexpr int maxPower = sizeof(T) == 4 ? 10 : 22;
    static const T powers[] = {T(1e0),  T(1e1),  T(1e2),  T(1e3),  T(1e4),  T(1e5),  T(1e6),  T(1e7),
                               T(1e8),  T(1e9),  T(1e10), T(1e11), T(1e12), T(1e13), T(1e14), T(1e15),
                               T(1e16), T(1e17), T(1e18), T(1e19), T(1e20), T(1e21), T(1e22)};
    const char* p = first;
    if (p < last && *p == '+')
        ++p;
    // std::from_chars accepts a minus but no plus, so the fallback starts after a plus and still
    // sees the minus.
    const char* start = p;
    bool negative = false;
    if (p < last && *p == '-')
    {
        negative = true;
        ++p;
    }
    uint64_t mantissa = 0;
    int power = 0;
    bool digits = false, tooLong = false;
    for (; p < last && unsigned(*p - '0') < 10; ++p)
    {
        digits = true;
        // Digits stop accumulating once the limit is reached. The mantissa is below 2^53 before
        // each multiplication by ten, so it cannot overflow 64 bits.
        if (mantissa >= maxMantissa)
            tooLong = true;
        else
            mantissa = mantissa * 10 + uint64_t(*p - '0');
    }
    if (p < last && *p == '.')
        for (++p; p < last && unsigned(*p - '0') < 10; ++p)
        {
            digits = true;
            if (mantissa >= maxMantissa)
                tooLong = true;
            else
            {
                // Each fraction digit lowers the power by one: "12.5" becomes mantissa 125 and
                // power -1.
                mantissa = mantissa * 10 + uint64_t(*p - '0');
                --power;
            }
        }
    if (p < last && (*p == 'e' || *p == 'E') && digits)
    {
        const char* e = p + 1;
        bool negativeExponent = false;
        if (e < last && (*e == '+' || *e == '-'))
            negativeExponent = *e++ == '-';
        // The exponent is consumed only when a digit follows, so for "1e" the number ends before
        // the e.
        if (e < last && unsigned(*e - '0') < 10)
        {
            int exponent = 0;
            // The cap keeps the exponent below 1000000, so it cannot overflow an int; a value that
            // large fails the power test below anyway.
            for (; e < last && unsigned(*e - '0') < 10; ++e)
                if (exponent < 100000)
                    exponent = exponent * 10 + (*e - '0');
            power += negativeExponent ? -exponent : exponent;
            p = e;
        }
    }
    if (digits && !tooLong && mantissa <= maxMantissa && power >= -maxPower && power <= maxPower)
    {
        T v = T(mantissa);
        // "-2.5e3" has mantissa 25 and power -1 + 3 = 2, giving 25 * 100 = 2500, then negated.
        // Negative powers divide because 0.1 and its like are not exact in binary, while 10 is.
        v = power < 0 ? v / powers[-power] : v * powers[power];
        value = negative ? -v : v;
        return p;
    }
    const auto r = std::from_chars(start, last, value);
    if (r.ec == std::errc())
        return r.ptr;
    if (r.ec != std::errc::result_out_of_range)
        return nullptr;
    // Beyond the type's range: a tiny value reads as zero and a huge one as
    // infinity (with its sign), instead of failing the whole file.
    double wide = 0.0;
    // A float such as 1e-50 fits a double and narrows to 0. If the double overflows or underflows
    // too, the sign of the written exponent decides between zero and infinity.
    const auto w = std::from_chars(start, last, wide);
    if (w.ec == std::errc())
        value = T(wide);
    else
    {
        const std::string_view number(start, size_t(w.ptr - start));
        const size_t e = number.find_first_of("eE");
        const bool tiny = e != std::string_view::npos && e + 1 < number.size() && number[e + 1] == '-';
        value = tiny ? T(0) : std::numeric_limits<T>::infinity();
        if (negative)
            value = -value;
    }
    return r.ptr;
}

// On failure the leading blanks are gone from `text`, but the unreadable characters stay.
template <typename T>
bool readNumber(std::string_view& text, T& value)
{
    LcObjTokenizer::skipBlanks(text);
    const char* end = parseDecimal(text.data(), text.data() + text.size(), value);
    if (!end)
        return false;
    text.remove_prefix(size_t(end - text.data()));
    return true;
}
} // namespace

const char* LcObjTokenizer::parseNumber(const char* first, const char* last, float& value)
{
    return parseDecimal(first, last, value);
}

const char* LcObjTokenizer::parseNumber(const char* first, const char* last, double& value)
{
    return parseDecimal(first, last, value);
}

bool LcObjTokenizer::readFloat(std::string_view& text, float& value)
{
    return readNumber(text, value);
}

bool LcObjTokenizer::readDouble(std::string_view& text, double& value)
{
    return readNumber(text, value);
}

// A number beyond 64 bits fails like a missing one, and only the blanks before it are consumed.
bool LcObjTokenizer::readInt(std::string_view& text, int64_t& value)
{
    skipBlanks(text);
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

bool LcObjTokenizer::parseCorner(std::string_view token, Corner& corner)
{
    corner = Corner();
    const char* p = token.data();
    const char* last = p + token.size();
    auto readIndex = [&](int64_t& value) {
        const char* first = p;
        if (first < last && *first == '+')
            ++first;
        // Up to 18 digits cannot overflow: read them directly; longer
        // numbers go to the library for its range check.
        const char* q = first;
        // The largest value of 18 digits, 10^18 - 1, is below the 64-bit limit of about 9.22 *
        // 10^18. A 19th digit fails the test after the loop and sends the whole number to the
        // library.
        const bool negative = q < last && *q == '-';
        q += negative;
        const char* digits = q;
        int64_t magnitude = 0;
        while (q < last && unsigned(*q - '0') < 10 && q - digits < 18)
            magnitude = magnitude * 10 + (*q++ - '0');
        if (q > digits && (q == last || unsigned(*q - '0') >= 10))
        {
            value = negative ? -magnitude : magnitude;
            p = q;
            return true;
        }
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
    // For "7//3" a second slash follows at once, so t stays 0 and n is read as 3. A bare "7/" is
    // accepted as v alone, whereas "7/2/" fails because n is missing.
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
    // With 8 elements read, 1 gives 0, 8 gives 7, -1 gives 7 and -8 gives 0; 9 and -9 give -1.
    if (fileIndex > 0)
        return fileIndex <= n ? fileIndex - 1 : -1;
    if (fileIndex < 0)
        return -fileIndex <= n ? n + fileIndex : -1;
    return -1;
}
