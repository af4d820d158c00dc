/*
 * Reads PLY data, ASCII or binary in either byte order, from a block of memory that the caller
 * keeps alive. `parseHeader` fills the element list and leaves the cursor on the first data byte;
 * `beginElement` then moves forward to an element, skipping the records before it. From there the
 * records are read one by one, as one list column, or taken in bulk by the three take methods,
 * which work on binary data only. All of these share `cursor`, `currentElement` and `recordsRead`,
 * so the reading order is the file order. Failures return false and leave a text in `message`.
 */
#include "common/LcPlyParser.h"

#include "common/LcObjTokenizer.h"
#include "common/LcLargeBlocks.h"
#include "common/LcParallel.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The words are views into `line`, so they are valid only while its bytes are.
std::vector<std::string_view> splitWords(std::string_view line)
{
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size())
    {
        while (i < line.size() && isBlank(line[i]))
            ++i;
        const size_t start = i;
        while (i < line.size() && !isBlank(line[i]))
            ++i;
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
    return words;
}

// Accepts both the classic and the sized spelling of a type, for example "uchar" and "uint8". On
// an unknown name `type` is left as it was.
bool scalarFromName(std::string_view name, LcPly::Scalar& type)
{
    using LcPly::Scalar;
    static const struct
    {
        const char* name;
        Scalar type;
    } names[] = {
        {"char", Scalar::Int8},     {"int8", Scalar::Int8},       {"uchar", Scalar::UInt8},
        {"uint8", Scalar::UInt8},   {"short", Scalar::Int16},     {"int16", Scalar::Int16},
        {"ushort", Scalar::UInt16}, {"uint16", Scalar::UInt16},   {"int", Scalar::Int32},
        {"int32", Scalar::Int32},   {"uint", Scalar::UInt32},     {"uint32", Scalar::UInt32},
        {"float", Scalar::Float32}, {"float32", Scalar::Float32}, {"double", Scalar::Float64},
        {"float64", Scalar::Float64},
    };
    for (const auto& entry : names)
        if (name == entry.name)
        {
            type = entry.type;
            return true;
        }
    return false;
}

bool isIntegral(LcPly::Scalar type)
{
    return type != LcPly::Scalar::Float32 && type != LcPly::Scalar::Float64;
}

// Copies through a byte array because values in a packed binary record may lie at any address,
// where a direct typed load would need alignment. Swapping mirrors the bytes, so 01 02 03 04
// becomes 04 03 02 01.
template <typename T>
T loadBytes(const char* p, bool swap)
{
    unsigned char raw[sizeof(T)];
    std::memcpy(raw, p, sizeof(T));
    if (swap)
        for (size_t i = 0; i < sizeof(T) / 2; ++i)
            std::swap(raw[i], raw[sizeof(T) - 1 - i]);
    T value;
    std::memcpy(&value, raw, sizeof(T));
    return value;
}

constexpr bool hostIsLittleEndian()
{
    return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
}
} // namespace

size_t LcPly::scalarSize(Scalar type)
{
    switch (type)
    {
    case Scalar::Int8:
    case Scalar::UInt8: return 1;
    case Scalar::Int16:
    case Scalar::UInt16: return 2;
    case Scalar::Int32:
    case Scalar::UInt32:
    case Scalar::Float32: return 4;
    case Scalar::Float64: return 8;
    }
    return 1;
}

// With repeated names the first property wins; -1 means there is none.
int LcPly::Element::findProperty(std::string_view propertyName) const
{
    for (size_t i = 0; i < properties.size(); ++i)
        if (properties[i].name == propertyName)
            return int(i);
    return -1;
}

// Returns false so that a caller can record the reason and leave in one statement.
bool LcPlyParser::fail(const std::string& text)
{
    message = text;
    return false;
}

// Resets all state first, so one parser can be used for several files in turn. The parser keeps
// pointers into `data` and does not copy it, so the bytes have to outlive all later reading and
// any record pointers handed out.
bool LcPlyParser::parseHeader(const char* data, size_t size)
{
    begin = data;
    end = data + size;
    cursor = data;
    elementList.clear();
    commentList.clear();
    message.clear();
    // -1 means that no element has been begun; the record readers refuse to work until
    // `beginElement` has been called.
    currentElement = -1;
    recordsRead = 0;

    bool first = true;
    bool haveFormat = false;
    for (;;)
    {
        if (cursor >= end)
            return fail("the header has no end_header line");
        const char* lineEnd = static_cast<const char*>(std::memchr(cursor, '\n', size_t(end - cursor)));
        // The cursor moves past the line before it is interpreted, so after "end_header" it
        // already stands on the first data byte. That matters for binary data, where no blank may
        // be skipped.
        const char* next = lineEnd ? lineEnd + 1 : end;
        std::string_view line(cursor, size_t((lineEnd ? lineEnd : end) - cursor));
        cursor = next;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const auto words = splitWords(line);
        if (first)
        {
            if (words.size() != 1 || words[0] != "ply")
                return fail("not a PLY file");
            first = false;
            continue;
        }
        if (words.empty())
            continue;
        const std::string_view key = words[0];
        if (key == "format")
        {
            if (words.size() < 3)
                return fail("bad format line");
            if (words[1] == "ascii")
                fileFormat = LcPly::Format::Ascii;
            else if (words[1] == "binary_little_endian")
                fileFormat = LcPly::Format::BinaryLittleEndian;
            else if (words[1] == "binary_big_endian")
                fileFormat = LcPly::Format::BinaryBigEndian;
            else
                return fail("unknown format " + std::string(words[1]));
            haveFormat = true;
        }
        else if (key == "comment" || key == "obj_info")
        {
            // The key is the first word of the line, so the first match is the key itself. The
            // rest is cut from the line and not rebuilt from `words`, which keeps the inner
            // spacing of a comment. An obj_info line is accepted but not stored.
            const size_t at = line.find(key) + key.size();
            std::string_view rest = line.substr(at);
            while (!rest.empty() && isBlank(rest.front()))
                rest.remove_prefix(1);
            if (key == "comment")
                commentList.emplace_back(rest);
        }
        else if (key == "element")
        {
            if (words.size() < 3)
                return fail("bad element line");
            LcPly::Element element;
            element.name = std::string(words[1]);
            const auto r = std::from_chars(words[2].data(), words[2].data() + words[2].size(), element.count);
            // The number has to fill the whole word, so "12x" is refused and not read as 12.
            if (r.ec != std::errc() || r.ptr != words[2].data() + words[2].size())
                return fail("bad element count");
            elementList.push_back(std::move(element));
        }
        else if (key == "property")
        {
            // A property belongs to the element declared last before it, and the order of
            // declaration is the order of the values in a record.
            if (elementList.empty())
                return fail("property before any element");
            LcPly::Property property;
            if (words.size() >= 5 && words[1] == "list")
            {
                property.isList = true;
                // The length field of a list has to be an integer type, while the items may be of
                // any known type.
                if (!scalarFromName(words[2], property.countType) || !isIntegral(property.countType)
                    || !scalarFromName(words[3], property.type))
                    return fail("bad list property types");
                property.name = std::string(words[4]);
            }
            else if (words.size() >= 3 && words[1] != "list")
            {
                if (!scalarFromName(words[1], property.type))
                    return fail("unknown property type " + std::string(words[1]));
                property.name = std::string(words[2]);
            }
            else
                return fail("bad property line");
            elementList.back().properties.push_back(std::move(property));
        }
        else if (key == "end_header")
            break;
        // Other lines (some writers put bare text in the header) carry
        // nothing the reader needs.
    }
    if (!haveFormat)
        return fail("the header has no format line");
    // Such records would take no bytes, so the amount of data could not limit their count.
    // Refusing them here means that an element with records has at least one property.
    for (const auto& element : elementList)
        if (element.count > 0 && element.properties.empty())
            return fail("element " + element.name + " has records but no properties");
    return true;
}

int LcPlyParser::findElement(std::string_view name) const
{
    for (size_t i = 0; i < elementList.size(); ++i)
        if (elementList[i].name == name)
            return int(i);
    return -1;
}

// Gives an upper limit for reserving memory: the declared count, cut down to what the remaining
// bytes could hold. A false count in a short file therefore cannot cause a huge allocation. It is
// measured from the current cursor, and an unknown element gives 0.
uint64_t LcPlyParser::countHint(int element) const
{
    if (element < 0 || size_t(element) >= elementList.size())
        return 0;
    const auto& e = elementList[size_t(element)];
    uint64_t minBytes = 0;
    // Smallest size of a record. A text value needs one character and a separator; a binary list
    // may be empty, so only its length field counts.
    for (const auto& p : e.properties)
        minBytes += fileFormat == LcPly::Format::Ascii ? 2
                    : p.isList                         ? LcPly::scalarSize(p.countType)
                                                       : LcPly::scalarSize(p.type);
    // Three text values give 6 - 1 = 5 bytes, so a final record "1 2 3" without a line end still
    // counts as one.
    if (fileFormat == LcPly::Format::Ascii && minBytes > 1)
        minBytes -= 1;  // the last value of the file needs no separator
    if (minBytes == 0)
        return 0;
    const uint64_t left = uint64_t(end - cursor);
    return std::min<uint64_t>(e.count, left / minBytes);
}

// Reads one value at the cursor and moves past it. Double serves as the common type because it
// holds every 32-bit integer and every float exactly.
bool LcPlyParser::readScalar(LcPly::Scalar type, double& value)
{
    using LcPly::Scalar;
    if (fileFormat == LcPly::Format::Ascii)
    {
        // Line feeds count as blanks, so a text record may be spread over several lines or share
        // one with others. The declared type is not consulted for text.
        while (cursor < end && isBlank(*cursor))
            ++cursor;
        if (cursor >= end)
            return fail("the data ends early");
        const char* after = LcObjTokenizer::parseNumber(cursor, end, value);
        // The value has to end at a blank or at the end of the data; "1.5abc" fails and is not
        // read as 1.5.
        if (!after || (after < end && !isBlank(*after)))
            return fail("a value cannot be read");
        cursor = after;
        return true;
    }
    const size_t bytes = LcPly::scalarSize(type);
    if (size_t(end - cursor) < bytes)
        return fail("the data ends early");
    // Swapping is needed exactly when file and host differ: a big-endian file on a little-endian
    // host gives false != true, which is true.
    const bool swap = (fileFormat == LcPly::Format::BinaryLittleEndian) != hostIsLittleEndian();
    switch (type)
    {
    case Scalar::Int8: value = double(int8_t(*cursor)); break;
    case Scalar::UInt8: value = double(uint8_t(*cursor)); break;
    case Scalar::Int16: value = double(loadBytes<int16_t>(cursor, swap)); break;
    case Scalar::UInt16: value = double(loadBytes<uint16_t>(cursor, swap)); break;
    case Scalar::Int32: value = double(loadBytes<int32_t>(cursor, swap)); break;
    case Scalar::UInt32: value = double(loadBytes<uint32_t>(cursor, swap)); break;
    case Scalar::Float32: value = double(loadBytes<float>(cursor, swap)); break;
    case Scalar::Float64: value = loadBytes<double>(cursor, swap); break;
    }
    cursor += bytes;
    return true;
}

// Elements can only be entered going forward. Calling it again for the current element changes
// nothing, so a partly read element continues where it stopped.
bool LcPlyParser::beginElement(int element)
{
    if (element < 0 || size_t(element) >= elementList.size())
        return fail("no such element");
    if (element < currentElement)
        return fail("elements are read in file order");
    if (currentElement < 0)
    {
        currentElement = 0;
        recordsRead = 0;
    }
    LcPly::Record scratch;
    // Skipping decodes the remaining records of each element in between, because lists make record
    // lengths vary and the start of the next element is known only after reading them. A damaged
    // record in a skipped element therefore fails the call too.
    while (currentElement < element)
    {
        const auto& e = elementList[size_t(currentElement)];
        while (recordsRead < e.count)
            if (!readRecord(scratch))
                return false;
        ++currentElement;
        recordsRead = 0;
    }
    return true;
}

// Fills `record` with one value per scalar property and a range in `listValues` per list property.
// The vectors are reused, so passing the same record again saves allocations. After a failure the
// cursor stands inside the record and the record is not counted, so reading cannot be resumed
// there.
bool LcPlyParser::readRecord(LcPly::Record& record)
{
    if (currentElement < 0 || size_t(currentElement) >= elementList.size())
        return fail("no element begun");
    const auto& e = elementList[size_t(currentElement)];
    if (recordsRead >= e.count)
        return fail("every record of " + e.name + " has been read");
    const size_t n = e.properties.size();
    record.values.assign(n, 0.0);
    record.listBegin.assign(n, 0);
    record.listSize.assign(n, 0);
    record.listValues.clear();
    for (size_t p = 0; p < n; ++p)
    {
        const auto& property = e.properties[p];
        if (!property.isList)
        {
            if (!readScalar(property.type, record.values[p]))
                return false;
            continue;
        }
        double countValue = 0;
        if (!readScalar(property.countType, countValue))
            return false;
        // A list cannot hold more items than there are bytes left.
        if (!(countValue >= 0) || countValue != std::floor(countValue) || countValue > double(end - cursor)
            || countValue > 4294967295.0)
            return fail("bad list size");
        const uint32_t count = uint32_t(countValue);
        // All lists of a record share one array: with lists of 3 and 4 items the second begins at
        // 3. For a list, `values[p]` stays 0.
        record.listBegin[p] = uint32_t(record.listValues.size());
        record.listSize[p] = count;
        for (uint32_t i = 0; i < count; ++i)
        {
            double value = 0;
            if (!readScalar(property.type, value))
                return false;
            record.listValues.push_back(value);
        }
    }
    ++recordsRead;
    return true;
}

// Hands out the remaining records of the current element as raw bytes, without decoding. False has
// two meanings: for text data, no begun element or an element with a list, nothing was consumed
// and the slower readers can be used; for too little data the reason is in `message`.
bool LcPlyParser::takeFixedRecords(const char*& records, uint64_t& count, size_t& recordBytes)
{
    if (fileFormat == LcPly::Format::Ascii || currentElement < 0 || size_t(currentElement) >= elementList.size())
        return false;
    const auto& e = elementList[size_t(currentElement)];
    recordBytes = 0;
    for (const auto& p : e.properties)
    {
        if (p.isList)
            return false;
        recordBytes += LcPly::scalarSize(p.type);
    }
    count = e.count - recordsRead;
    // Dividing the bytes left avoids the product count * recordBytes, which could overflow for a
    // large declared count.
    if (recordBytes == 0 || count > uint64_t(end - cursor) / recordBytes)
        return fail("the data ends early");
    records = cursor;
    // Marks the whole element as read, so the next `beginElement` moves on from here without
    // decoding these records again.
    cursor += count * recordBytes;
    recordsRead = e.count;
    return true;
}

// Valid only when no property before the wanted one is a list, since lists have no fixed size.
// With three floats followed by a uchar, property 3 starts at byte 12.
size_t LcPlyParser::propertyOffset(const LcPly::Element& element, int property)
{
    size_t offset = 0;
    for (int p = 0; p < property; ++p)
        offset += LcPly::scalarSize(element.properties[size_t(p)].type);
    return offset;
}

// Does not check the length: the caller makes sure that the bytes of `type` are there. It changes
// no member, so parallel chunks can call it at the same time.
double LcPlyParser::decodeScalar(const char* p, LcPly::Scalar type) const
{
    using LcPly::Scalar;
    const bool swap = (fileFormat == LcPly::Format::BinaryLittleEndian) != hostIsLittleEndian();
    switch (type)
    {
    case Scalar::Int8: return double(int8_t(*p));
    case Scalar::UInt8: return double(uint8_t(*p));
    case Scalar::Int16: return double(loadBytes<int16_t>(p, swap));
    case Scalar::UInt16: return double(loadBytes<uint16_t>(p, swap));
    case Scalar::Int32: return double(loadBytes<int32_t>(p, swap));
    case Scalar::UInt32: return double(loadBytes<uint32_t>(p, swap));
    case Scalar::Float32: return double(loadBytes<float>(p, swap));
    case Scalar::Float64: return loadBytes<double>(p, swap);
    }
    return 0.0;
}

// Collects one list property over all remaining records, stepping over the other properties.
// Results are appended to `sizes` and `items`, which are not cleared here; the items of a list
// follow those of the list before it.
bool LcPlyParser::readListColumn(int property, std::vector<uint32_t>& sizes, std::vector<int64_t>& items)
{
    if (currentElement < 0 || size_t(currentElement) >= elementList.size())
        return fail("no element begun");
    const auto& e = elementList[size_t(currentElement)];
    if (property < 0 || size_t(property) >= e.properties.size() || !e.properties[size_t(property)].isList)
        return fail("no such list property");
    const bool binary = fileFormat != LcPly::Format::Ascii;
    const auto& only = e.properties[size_t(property)];
    if (binary && e.properties.size() == 1 && isIntegral(only.type))
    {
        // The usual face element, a lone list of integers: read straight
        // from the bytes, without a record per face.
        using LcPly::Scalar;
        const size_t countBytes = LcPly::scalarSize(only.countType), itemBytes = LcPly::scalarSize(only.type);
        const bool swap = (fileFormat == LcPly::Format::BinaryLittleEndian) != hostIsLittleEndian();
        // The member itself is the loop counter, so `recordsRead` stays in step with the records
        // completed. No floor test is needed here because binary integer lengths are always whole.
        for (; recordsRead < e.count; ++recordsRead)
        {
            if (size_t(end - cursor) < countBytes)
                return fail("the data ends early");
            const double countValue = decodeScalar(cursor, only.countType);
            cursor += countBytes;
            if (!(countValue >= 0) || countValue > 4294967295.0)
                return fail("bad list size");
            const uint64_t count = uint64_t(countValue);
            if (count > uint64_t(end - cursor) / itemBytes)
                return fail("the data ends early");
            sizes.push_back(uint32_t(count));
            for (uint64_t i = 0; i < count; ++i, cursor += itemBytes)
            {
                // Items of 32 bits in host order are copied directly; other types and swapped data
                // go through double, which loses nothing for integers of up to 32 bits.
                if (!swap && only.type == Scalar::Int32)
                {
                    int32_t v;
                    std::memcpy(&v, cursor, 4);
                    items.push_back(v);
                }
                else if (!swap && only.type == Scalar::UInt32)
                {
                    uint32_t v;
                    std::memcpy(&v, cursor, 4);
                    items.push_back(v);
                }
                else
                    items.push_back(int64_t(decodeScalar(cursor, only.type)));
            }
        }
        return true;
    }
    for (; recordsRead < e.count; ++recordsRead)
    {
        for (size_t p = 0; p < e.properties.size(); ++p)
        {
            const auto& prop = e.properties[p];
            double value = 0;
            if (!prop.isList)
            {
                // The value is not used, but reading it is what moves the cursor to the next
                // property.
                if (!readScalar(prop.type, value))
                    return false;
                continue;
            }
            double countValue = 0;
            if (!readScalar(prop.countType, countValue))
                return false;
            if (!(countValue >= 0) || countValue != std::floor(countValue) || countValue > double(end - cursor)
                || countValue > 4294967295.0)
                return fail("bad list size");
            const uint32_t count = uint32_t(countValue);
            const size_t itemBytes = LcPly::scalarSize(prop.type);
            // The product is formed in 64 bits: the largest length times 8 bytes stays far below
            // the limit.
            if (binary && uint64_t(count) * itemBytes > uint64_t(end - cursor))
                return fail("the data ends early");
            // In binary data an unwanted list is jumped over in one step. Text items have no fixed
            // width, so they have to be read one after the other.
            if (int(p) != property)
            {
                if (binary)
                    cursor += count * itemBytes;
                else
                    for (uint32_t i = 0; i < count; ++i)
                        if (!readScalar(prop.type, value))
                            return false;
                continue;
            }
            sizes.push_back(count);
            for (uint32_t i = 0; i < count; ++i)
            {
                if (binary)
                {
                    value = decodeScalar(cursor, prop.type);
                    cursor += itemBytes;
                }
                else if (!readScalar(prop.type, value))
                    return false;
                // The range test comes first and keeps the conversion to int64_t defined, whose
                // limit is about 9.22e18; it refuses NaN and infinity as well. An item such as 2.5
                // fails the floor test.
                if (!(value >= -9.2e18 && value <= 9.2e18) || value != std::floor(value))
                    return fail("a list item is not a whole number");
                items.push_back(int64_t(value));
            }
        }
    }
    return true;
}

// Hands out the remaining faces as raw records when each is a list of exactly three 32-bit
// indices. On false nothing was consumed and no message is set, so the caller can go on with
// `takeIndexLists` or `readListColumn`.
bool LcPlyParser::takeTriangleLists(const char*& records, uint64_t& count, size_t& recordBytes)
{
    if (fileFormat == LcPly::Format::Ascii || currentElement < 0 || size_t(currentElement) >= elementList.size())
        return false;
    const auto& e = elementList[size_t(currentElement)];
    using LcPly::Scalar;
    if (e.properties.size() != 1 || !e.properties[0].isList || !isIntegral(e.properties[0].countType)
        || (e.properties[0].type != Scalar::Int32 && e.properties[0].type != Scalar::UInt32))
        return false;
    const Scalar countType = e.properties[0].countType;
    const size_t countBytes = LcPly::scalarSize(countType);
    // With a uchar length, a record is 1 + 12 = 13 bytes: the length field, then three indices.
    const size_t bytes = countBytes + 3 * sizeof(uint32_t);
    const uint64_t n = e.count - recordsRead;
    // Were every list three long, the records would take n * bytes; a file
    // shorter than that has some other shape or ends early, which the
    // general reading tells apart.
    if (n > uint64_t(end - cursor) / bytes)
        return false;
    const char* first = cursor;
    std::atomic<bool> other{false};
    // The length fields are looked for at fixed distances before it is known that they are there.
    // This is sound: the first record's place is certain, and each length of 3 fixes the place of
    // the next. The first list of another length is therefore still read at its true place and
    // ends the attempt.
    lcparallel::forChunks(
        size_t(n),
        [&](size_t from, size_t to) {
            // Relaxed order is enough because the flag only lets other chunks stop early. The
            // final load comes after the loop has joined all chunks.
            for (size_t r = from; r != to && !other.load(std::memory_order_relaxed); ++r)
                if (decodeScalar(first + r * bytes, countType) != 3.0)
                    other.store(true, std::memory_order_relaxed);
        },
        65536);
    if (other.load())
        return false;
    records = first;
    count = n;
    recordBytes = bytes;
    cursor += n * bytes;
    recordsRead = e.count;
    return true;
}

// Reads the remaining faces of a binary, lone integer list in two passes: one serial pass finds
// where each list starts, then the items are decoded in parallel. False without a new message
// means another layout. The cursor and `recordsRead` change only on success, though `starts` may
// already hold a part of the lengths when it fails.
bool LcPlyParser::takeIndexLists(std::vector<uint32_t>& starts, std::vector<int32_t>& items)
{
    if (fileFormat == LcPly::Format::Ascii || currentElement < 0 || size_t(currentElement) >= elementList.size())
        return false;
    const auto& e = elementList[size_t(currentElement)];
    if (e.properties.size() != 1 || !e.properties[0].isList || !isIntegral(e.properties[0].type)
        || !isIntegral(e.properties[0].countType))
        return false;
    using LcPly::Scalar;
    const auto& only = e.properties[0];
    const size_t countBytes = LcPly::scalarSize(only.countType), itemBytes = LcPly::scalarSize(only.type);
    const uint64_t records = e.count - recordsRead;
    // Each record has at least its length field. Testing this first also limits the reservation
    // below by the size of the data.
    if (records > uint64_t(end - cursor) / countBytes)
        return fail("the data ends early");
    // The lengths first, in one pass over the length fields.
    starts.clear();
    starts.reserve(size_t(records) + 1);
    starts.push_back(0);
    uint64_t total = 0;
    const char* p = cursor;
    for (uint64_t r = 0; r < records; ++r)
    {
        if (size_t(end - p) < countBytes)
            return fail("the data ends early");
        const double countValue = decodeScalar(p, only.countType);
        p += countBytes;
        if (!(countValue >= 0) || countValue > 4294967295.0)
            return fail("bad list size");
        const uint64_t count = uint64_t(countValue);
        if (count > uint64_t(end - p) / itemBytes)
            return fail("the data ends early");
        p += count * itemBytes;
        total += count;
        // The starts are stored in 32 bits, so the sum of all lengths has to fit.
        if (total > std::numeric_limits<uint32_t>::max())
            return fail("the file is too large");
        // Lengths 3, 4 and 3 give 0, 3, 7, 10. The extra last entry lets list f always be read as
        // the range from starts[f] to starts[f + 1].
        starts.push_back(uint32_t(total));
    }
    // Then the items, each record found from its list's start.
    items.clear();
    items.shrink_to_fit();
    items.reserve(size_t(total));
    // The advice is given between reserve and resize because resize is the first to write to the
    // new block, and pages are assigned on first touch.
    lcAdviseLargePages(items.data(), size_t(total) * sizeof(int32_t));
    items.resize(size_t(total));
    const char* data = cursor;
    const bool swap = (fileFormat == LcPly::Format::BinaryLittleEndian) != hostIsLittleEndian();
    const Scalar type = only.type;
    lcparallel::forChunks(
        size_t(records),
        [&](size_t first, size_t last) {
            for (size_t f = first; f != last; ++f)
            {
                // Before the items of list f lie f + 1 length fields and starts[f] items. With
                // uchar lengths, int items and starts 0, 3, 7, list 2 has its items at 2 * 1 + 7 *
                // 4 + 1 = 31.
                const char* q = data + f * countBytes + uint64_t(starts[f]) * itemBytes + countBytes;
                // The ranges of different lists do not overlap, so the chunks write to `items`
                // without synchronisation.
                for (uint32_t i = starts[f]; i != starts[f + 1]; ++i, q += itemBytes)
                {
                    int64_t v;
                    if (!swap && type == Scalar::Int32)
                    {
                        int32_t raw;
                        std::memcpy(&raw, q, 4);
                        v = raw;
                    }
                    else if (!swap && type == Scalar::UInt32)
                    {
                        uint32_t raw;
                        std::memcpy(&raw, q, 4);
                        v = raw;
                    }
                    else
                        v = int64_t(decodeScalar(q, type));
                    // Negative indices and those beyond 2147483647 become -1, so a uint item of
                    // 4294967295 is stored as -1. Whether an index is below the number of vertices
                    // is not tested here.
                    items[i] = v >= 0 && v <= std::numeric_limits<int32_t>::max() ? int32_t(v) : -1;
                }
            }
        },
        16384);
    // The first pass left `p` behind the last list, which is where the next element begins.
    cursor = p;
    recordsRead = e.count;
    return true;
}
