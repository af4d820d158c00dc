#include "objects/mesh/objectfeatures/bake/LcBakeImageFiles.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>
#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace
{

// A map file being written: a temporary file beside the target, renamed
// over it by commit() once every byte is written and synced. Whatever is
// not committed is removed.
class AtomicOutput
{
public:
    explicit AtomicOutput(const std::string& path) : target(path) {}
    ~AtomicOutput() { discard(); }
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;

    // False when the target cannot be replaced (a folder, a read-only map,
    // a missing or unwritable folder).
    bool open()
    {
        struct stat st;
        if (::stat(target.c_str(), &st) == 0)
        {
            if (!S_ISREG(st.st_mode) || ::access(target.c_str(), W_OK) != 0)
                return false;
        }
        const size_t slash = target.find_last_of('/');
        const std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
        const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
        if (name.empty())
            return false;
        std::string pattern = (slash == std::string::npos ? std::string() : folder) + "." + name + ".XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        fd = ::mkostemp(buffer.data(), O_CLOEXEC);
        if (fd < 0)
            return false;
        temporary.assign(buffer.data());
        folderPath = slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : target.substr(0, slash));
        // Readable by others like a file made by fopen.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
        return true;
    }

    bool write(const void* data, size_t size)
    {
        const char* bytes = static_cast<const char*>(data);
        while (size > 0 && !failed)
        {
            const ssize_t n = ::write(fd, bytes, std::min<size_t>(size, size_t(1) << 30));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
            {
                failed = true;
                break;
            }
            bytes += n;
            size -= size_t(n);
        }
        return !failed;
    }

    int descriptor() const { return fd; }
    void fail() { failed = true; }
    bool ok() const { return !failed; }

    bool commit()
    {
        if (fd < 0 || failed)
            return false;
        const bool synced = ::fsync(fd) == 0;
        const bool closed = ::close(fd) == 0;
        fd = -1;
        if (!synced || !closed || ::rename(temporary.c_str(), target.c_str()) != 0)
        {
            failed = true;
            return false;
        }
        temporary.clear();
        // The rename lasts only once the folder entry is on disk.
        const int dir = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0)
        {
            ::fsync(dir);
            ::close(dir);
        }
        return true;
    }

private:
    void discard()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        if (!temporary.empty())
            ::unlink(temporary.c_str());
        temporary.clear();
    }

    std::string target, temporary, folderPath;
    int fd = -1;
    bool failed = false;
};

// libtiff writes through these procedures into the temporary file, so that
// every write is checked and the descriptor stays ours to sync and close.
tmsize_t tiffRead(thandle_t handle, void* data, tmsize_t size)
{
    const int fd = static_cast<AtomicOutput*>(handle)->descriptor();
    const ssize_t n = ::read(fd, data, size_t(size));
    return n < 0 ? -1 : tmsize_t(n);
}

tmsize_t tiffWrite(thandle_t handle, void* data, tmsize_t size)
{
    AtomicOutput* out = static_cast<AtomicOutput*>(handle);
    return out->write(data, size_t(size)) ? size : -1;
}

toff_t tiffSeek(thandle_t handle, toff_t offset, int whence)
{
    AtomicOutput* out = static_cast<AtomicOutput*>(handle);
    const off_t at = ::lseek(out->descriptor(), off_t(offset), whence);
    if (at < 0)
    {
        out->fail();
        return toff_t(-1);
    }
    return toff_t(at);
}

int tiffClose(thandle_t)
{
    return 0;
}

toff_t tiffSize(thandle_t handle)
{
    struct stat st;
    if (::fstat(static_cast<AtomicOutput*>(handle)->descriptor(), &st) != 0)
        return 0;
    return toff_t(st.st_size);
}

int tiffMap(thandle_t, void**, toff_t*)
{
    return 0;
}

void tiffUnmap(thandle_t, void*, toff_t) {}

// Quiet libtiff's own messages for the duration of a write; failures come
// back through the results.
struct TiffQuiet
{
    TiffQuiet() : warning(TIFFSetWarningHandler(nullptr)), error(TIFFSetErrorHandler(nullptr)) {}
    ~TiffQuiet()
    {
        TIFFSetWarningHandler(warning);
        TIFFSetErrorHandler(error);
    }
    TIFFErrorHandler warning, error;
};

bool sizeOk(int width, int height)
{
    return width > 0 && height > 0;
}

// Exchanges bytes 0 and 2 of pixels [first, last) of `stride` bytes (3 or 4).
void swapRedBlueScalar(uint8_t* pixels, size_t stride, size_t first, size_t last)
{
    for (size_t p = first; p != last; ++p)
        std::swap(pixels[p * stride], pixels[p * stride + 2]);
}

#if defined(__x86_64__) || defined(__i386__)
// The same, sixteen bytes at a time: the byte loop costs more than the
// write of a large map to the page cache.
__attribute__((target("ssse3"))) void swapRedBlueSsse3(uint8_t* pixels, size_t stride, size_t first,
                                                       size_t last)
{
    size_t p = first;
    if (stride == 3)
    {
        // Sixteen pixels (48 bytes, three registers) per step; a byte moves
        // at most two places, so each register takes a byte or two from
        // its neighbours. Plain loads and stores: stores that overlap the
        // next load would stall the loop on every step.
        const char z = char(-128);
        const __m128i a0 = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, z);
        const __m128i a1 = _mm_setr_epi8(z, z, z, z, z, z, z, z, z, z, z, z, z, z, z, 1);
        const __m128i b0 = _mm_setr_epi8(z, 15, z, z, z, z, z, z, z, z, z, z, z, z, z, z);
        const __m128i b1 = _mm_setr_epi8(0, z, 4, 3, 2, 7, 6, 5, 10, 9, 8, 13, 12, 11, z, 15);
        const __m128i b2 = _mm_setr_epi8(z, z, z, z, z, z, z, z, z, z, z, z, z, z, 0, z);
        const __m128i c1 = _mm_setr_epi8(14, z, z, z, z, z, z, z, z, z, z, z, z, z, z, z);
        const __m128i c2 = _mm_setr_epi8(z, 3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10, 15, 14, 13);
        for (; p + 16 <= last; p += 16)
        {
            __m128i* at = reinterpret_cast<__m128i*>(pixels + p * 3);
            const __m128i x = _mm_loadu_si128(at), y = _mm_loadu_si128(at + 1), w = _mm_loadu_si128(at + 2);
            _mm_storeu_si128(at, _mm_or_si128(_mm_shuffle_epi8(x, a0), _mm_shuffle_epi8(y, a1)));
            _mm_storeu_si128(at + 1, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(x, b0), _mm_shuffle_epi8(y, b1)),
                                                  _mm_shuffle_epi8(w, b2)));
            _mm_storeu_si128(at + 2, _mm_or_si128(_mm_shuffle_epi8(y, c1), _mm_shuffle_epi8(w, c2)));
        }
    }
    else
    {
        const __m128i order = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
        for (; p + 4 <= last; p += 4)
        {
            __m128i* at = reinterpret_cast<__m128i*>(pixels + p * 4);
            _mm_storeu_si128(at, _mm_shuffle_epi8(_mm_loadu_si128(at), order));
        }
    }
    swapRedBlueScalar(pixels, stride, p, last);
}
#endif

void swapRedBlue(uint8_t* pixels, size_t stride, size_t first, size_t last)
{
#if defined(__x86_64__) || defined(__i386__)
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3 && (stride == 3 || stride == 4))
    {
        swapRedBlueSsse3(pixels, stride, first, last);
        return;
    }
#endif
    swapRedBlueScalar(pixels, stride, first, last);
}

// Bytes per write call. Each system call is dear on a virtual machine and
// a chunk this size is still written between two turns of the window.
constexpr size_t kChunkBytes = size_t(8) << 20;
// TIFF rows are made, not only moved, before their write.
constexpr size_t kTiffChunkBytes = size_t(1) << 20;

// Runs prepare(0), then for every chunk k: write(k) on this thread while
// prepare(k + 1) runs beside it, so the conversion hides behind the write.
// Stops at the first write that returns false.
template <typename Prepare, typename Write>
bool pipelineChunks(size_t chunks, const Prepare& prepare, const Write& write)
{
    if (chunks == 0)
        return true;
    prepare(size_t(0));
    bool ok = true;
    for (size_t k = 0; ok && k < chunks; ++k)
    {
        tbb::task_group next;
        if (k + 1 < chunks)
            next.run([&prepare, k] { prepare(k + 1); });
        ok = write(k);
        next.wait();
    }
    return ok;
}

// Writes rows of `rowBytes` bytes, made by `fillRow(fileRow, out)` on all
// threads, into strip 0 of a TIFF whose tags `setTags` sets. The rows go
// to the file a chunk of rows at a time, so the file holds exactly the
// bytes a write per row would give.
template <typename SetTags, typename FillRow>
bool writeTiffRows(const std::string& path, int height, size_t rowBytes, const SetTags& setTags,
                   const FillRow& fillRow, const LcBakeWriteStop& stop)
{
    // Chunks small enough to stay in the cache between being filled and
    // being written: with 8 MiB chunks every byte of a float map went to
    // memory and back once more, which made the float writer slower than
    // one row at a time.
    const size_t chunkRows =
        std::max<size_t>(1, std::min<size_t>(size_t(height), kTiffChunkBytes / rowBytes));
    const size_t chunks = (size_t(height) + chunkRows - 1) / chunkRows;
    // Two chunks: one being written, the next being filled.
    const size_t buffers = chunks > 1 ? 2 : 1;
    std::unique_ptr<uint8_t[]> rows(new (std::nothrow) uint8_t[buffers * chunkRows * rowBytes]);
    if (!rows)
        return false;
    AtomicOutput out(path);
    if (!out.open())
        return false;
    TiffQuiet quiet;
    TIFF* tif = TIFFClientOpen(path.c_str(), "w", &out, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize,
                               tiffMap, tiffUnmap);
    if (!tif)
        return false;
    auto chunkOf = [&](size_t k) { return rows.get() + (k % buffers) * chunkRows * rowBytes; };
    auto countOf = [&](size_t k) { return std::min(chunkRows, size_t(height) - k * chunkRows); };
    bool ok = setTags(tif);
    ok = ok
         && pipelineChunks(
             chunks,
             [&](size_t k) {
                 uint8_t* chunk = chunkOf(k);
                 tbb::parallel_for(tbb::blocked_range<size_t>(0, countOf(k), 64),
                                   [&](const tbb::blocked_range<size_t>& r) {
                                       for (size_t i = r.begin(); i != r.end(); ++i)
                                           fillRow(int(k * chunkRows + i), chunk + i * rowBytes);
                                   });
             },
             [&](size_t k) {
                 const tmsize_t bytes = tmsize_t(countOf(k) * rowBytes);
                 if (TIFFWriteRawStrip(tif, 0, chunkOf(k), bytes) != bytes)
                     return false;
                 if (stop && stop())
                     out.fail();
                 return out.ok();
             });
    ok = ok && TIFFFlush(tif) == 1;
    TIFFClose(tif);
    return ok && out.ok() && out.commit();
}

} // namespace

int bakeWriteTga(const std::string& path, int width, int height, int bitsPerPixel, uint8_t* pixels,
                 const LcBakeWriteStop& stop)
{
    if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF || bitsPerPixel <= 0 || bitsPerPixel > 255
        || (!pixels && bitsPerPixel >= 8))
        return -1;
    AtomicOutput out(path);
    if (!out.open())
        return -5;
    const uint8_t header[18] = {0,
                                0,
                                uint8_t(bitsPerPixel == 24 || bitsPerPixel == 32 ? 2 : 3),
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                uint8_t(width & 0xFF),
                                uint8_t(width >> 8),
                                uint8_t(height & 0xFF),
                                uint8_t(height >> 8),
                                uint8_t(bitsPerPixel),
                                0};
    const size_t stride = size_t(bitsPerPixel / 8);
    const size_t bytes = size_t(width) * size_t(height) * stride;
    if (!out.write(header, sizeof header))
        return -4;
    // The exchange of a chunk runs while the chunk before it is written;
    // each chunk goes to the file while it is still in the cache.
    const size_t chunk = stride == 0 ? std::max<size_t>(bytes, 1) : kChunkBytes / stride * stride;
    const size_t chunks = (bytes + chunk - 1) / chunk;
    const bool written = pipelineChunks(
        chunks,
        [&](size_t k) {
            if (stride < 3)
                return;
            const size_t at = k * chunk, n = std::min(chunk, bytes - at);
            tbb::parallel_for(tbb::blocked_range<size_t>(at / stride, (at + n) / stride, size_t(1) << 18),
                              [&](const tbb::blocked_range<size_t>& r) {
                                  swapRedBlue(pixels, stride, r.begin(), r.end());
                              });
        },
        [&](size_t k) {
            const size_t at = k * chunk;
            return out.write(pixels + at, std::min(chunk, bytes - at)) && !(stop && stop());
        });
    if (!written)
        return -4;
    // The TGA 2.0 footer (no extension or developer area): readers of the
    // older format ignore it, and some readers (Qt's) need it.
    static const char kFooter[26] = {0, 0, 0, 0, 0, 0, 0, 0, 'T', 'R', 'U', 'E', 'V', 'I', 'S', 'I', 'O',
                                     'N', '-', 'X', 'F', 'I', 'L', 'E', '.', 0};
    if (!out.write(kFooter, sizeof kFooter) || !out.commit())
        return -4;
    return 0;
}

bool bakeWriteTiff8Bit(const std::string& path, int width, int height, const uint8_t* pixels, int channels,
                       const LcBakeWriteStop& stop)
{
    if (!sizeOk(width, height) || !pixels || channels < 3)
        return false;
    const size_t rowBytes = size_t(width) * 3;
    return writeTiffRows(
        path, height, rowBytes,
        [&](TIFF* tif) {
            return TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width)) == 1
                   && TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height)) == 1
                   && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3)) == 1
                   && TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(8)) == 1
                   && TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG)) == 1
                   && TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB)) == 1;
        },
        [&](int fileRow, uint8_t* row) {
            // The file's first row is the buffer's last.
            const size_t y = size_t(height - 1 - fileRow);
            const uint8_t* in = pixels + size_t(channels) * y * size_t(width);
            if (channels == 3)
                std::memcpy(row, in, rowBytes);
            else
                for (size_t x = 0; x < size_t(width); ++x)
                    std::memcpy(row + 3 * x, in + size_t(channels) * x, 3);
        },
        stop);
}

bool bakeWriteTiffFloat(const std::string& path, int width, int height, const float* values,
                        const LcBakeWriteStop& stop)
{
    if (!sizeOk(width, height) || !values)
        return false;
    const size_t rowBytes = size_t(width) * 3 * sizeof(float);
    return writeTiffRows(
        path, height, rowBytes,
        [&](TIFF* tif) {
            return TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width)) == 1
                   && TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height)) == 1
                   && TIFFSetField(tif, TIFFTAG_ORIENTATION, uint16_t(ORIENTATION_TOPLEFT)) == 1
                   && TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(32)) == 1
                   && TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(height)) == 1
                   && TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, uint16_t(SAMPLEFORMAT_IEEEFP)) == 1
                   && TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG)) == 1
                   && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3)) == 1
                   && TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB)) == 1;
        },
        [&](int fileRow, uint8_t* row) {
            const float* in = values + size_t(height - 1 - fileRow) * size_t(width);
            float* out = reinterpret_cast<float*>(row);
            for (size_t x = 0; x < size_t(width); ++x)
                out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = in[x];
        },
        stop);
}

int bakeTgaStatus(LcTgaError error)
{
    switch (error)
    {
    case LcTgaError::None: return LcTgaStatusRead;
    case LcTgaError::ColourMapped: return LcTgaStatusIndexed;
    case LcTgaError::UnsupportedType:
    case LcTgaError::EmptyImage:
    case LcTgaError::UnsupportedDepth: return LcTgaStatusCompressed;
    case LcTgaError::TooLarge:
    case LcTgaError::OutOfMemory: return LcTgaStatusMemory;
    case LcTgaError::OpenFailed: return LcTgaStatusOpenError;
    case LcTgaError::ShortHeader:
    case LcTgaError::Truncated:
    case LcTgaError::RunBeyondImage:
    case LcTgaError::ReadFailed: return LcTgaStatusReadError;
    }
    return LcTgaStatusReadError;
}

LcBakeTgaRead bakeReadTga(const std::string& path)
{
    LcBakeTgaRead result;
    LcTgaError error = LcTgaError::None;
    if (readTgaFile(path, result.image, &error))
    {
        result.status = LcTgaStatusRead;
        result.imageType = result.image.imageType;
    }
    else
        result.status = bakeTgaStatus(error);
    return result;
}

const char* bakeTgaStatusMessage(int status)
{
    switch (status)
    {
    case LcTgaStatusCompressed: return "Error loading reference colormap: COMPRESSED FILE";
    case LcTgaStatusMemory: return "Error loading reference colormap: MEMORY ERROR";
    case LcTgaStatusIndexed: return "Error loading reference colormap: INDEXED COLOR";
    case LcTgaStatusReadError: return "Error loading reference colormap: FILE READ ERROR";
    case LcTgaStatusOpenError: return "Error loading reference colormap: FILE OPEN ERROR";
    default: return "";
    }
}
