#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A PLY reader over bytes in memory (see LcFileBytes): the header is parsed
// into elements and properties, then the records of each element are read in
// file order, every value converted to double (exact for every PLY integer
// type). ASCII, binary little-endian and binary big-endian files, every
// scalar type and list properties are handled. Counts are never trusted:
// countHint() caps an element's count by the bytes left, and a record that
// runs past the end of the data fails the read.
namespace LcPly
{
enum class Format
{
    Ascii,
    BinaryLittleEndian,
    BinaryBigEndian,
};

enum class Scalar : uint8_t
{
    Int8,
    UInt8,
    Int16,
    UInt16,
    Int32,
    UInt32,
    Float32,
    Float64,
};

size_t scalarSize(Scalar type);

struct Property
{
    std::string name;
    Scalar type = Scalar::Float32;     // the value type (of the items for a list)
    bool isList = false;
    Scalar countType = Scalar::UInt8;  // lists only
};

struct Element
{
    std::string name;
    uint64_t count = 0;
    std::vector<Property> properties;
    // -1 when absent.
    int findProperty(std::string_view propertyName) const;
};

// One record: values[p] is scalar property p (0 for a list property);
// list property p holds listSize[p] values from listValues[listBegin[p]].
struct Record
{
    std::vector<double> values;
    std::vector<uint32_t> listBegin;
    std::vector<uint32_t> listSize;
    std::vector<double> listValues;

    double scalar(int property) const { return values[size_t(property)]; }
    const double* list(int property, uint32_t& size) const
    {
        size = listSize[size_t(property)];
        return listValues.data() + listBegin[size_t(property)];
    }
};
} // namespace LcPly

class LcPlyParser
{
public:
    // Parses the header of `size` bytes at `data`; the bytes are not copied
    // and must outlive the parser. False with error() set on a bad header.
    bool parseHeader(const char* data, size_t size);

    const std::string& error() const { return message; }
    // Bytes from the start of the data to the first record not yet read
    // (right after parseHeader, the header's length).
    size_t offset() const { return size_t(cursor - begin); }
    LcPly::Format format() const { return fileFormat; }
    const std::vector<LcPly::Element>& elements() const { return elementList; }
    const std::vector<std::string>& comments() const { return commentList; }
    // -1 when absent.
    int findElement(std::string_view name) const;
    // The element's count, capped by how many records the bytes left after
    // the header can hold at all. Use it to reserve storage.
    uint64_t countHint(int element) const;

    // Moves to the first record of an element at or after the current one,
    // reading over the records of the elements before it.
    bool beginElement(int element);
    // Reads the next record of the current element. False with error() set
    // when the data ends early or a value cannot be read, or when every
    // record of the element has been read.
    bool readRecord(LcPly::Record& record);

    // Bulk reading of the rest of the current element (every record not yet
    // read); both fail with error() set when the data ends early.
    //
    // Binary files whose element has only scalar properties: the records lie
    // back to back, `recordBytes` each; `records` points at the first. They
    // count as read. False without error() and nothing consumed when the
    // file is ASCII or the element has a list property.
    bool takeFixedRecords(const char*& records, uint64_t& count, size_t& recordBytes);
    // The byte offset of a scalar property inside such a record.
    static size_t propertyOffset(const LcPly::Element& element, int property);
    // One binary scalar at `p` in the file's byte order.
    double decodeScalar(const char* p, LcPly::Scalar type) const;
    // Appends, for every record, the length of list property `property` to
    // `sizes` and its items (which must be whole numbers) to `items`; other
    // properties are read over.
    bool readListColumn(int property, std::vector<uint32_t>& sizes, std::vector<int64_t>& items);
    // Binary files whose element is one integer list and nothing else (the
    // usual face element): every record's list at once, `starts` replaced by
    // the running starts of the lists (one more entry than records, the
    // first 0) and `items` by the items, decoded in parallel; an item outside
    // 0 .. 2^31 - 1 becomes -1. Fails with error() set when the data ends
    // early, a length is bad or the items would not fit 32-bit starts; false
    // without error() and nothing consumed for an element of another shape.
    bool takeIndexLists(std::vector<uint32_t>& starts, std::vector<int32_t>& items);
    // Binary files whose element is one integer list of 32-bit items and
    // nothing else, every list of exactly three items (a triangle mesh's
    // faces): the records lie back to back, `recordBytes` each (the length
    // field, then the three items) from `records`, and count as read. False
    // without error() and nothing consumed for an element of another shape,
    // with a list of another length or with fewer bytes left than such
    // records need (the record-by-record reading then tells what is wrong).
    bool takeTriangleLists(const char*& records, uint64_t& count, size_t& recordBytes);

private:
    bool readScalar(LcPly::Scalar type, double& value);
    bool fail(const std::string& text);

    const char* begin = nullptr;
    const char* end = nullptr;
    const char* cursor = nullptr;
    LcPly::Format fileFormat = LcPly::Format::Ascii;
    std::vector<LcPly::Element> elementList;
    std::vector<std::string> commentList;
    std::string message;
    int currentElement = -1;
    uint64_t recordsRead = 0;
};
