// The HDF5 reader on a large DSEC-layout file (1280 x 720, x and y u16, t
// u32 less t_offset, p u8, ms_to_idx), each figure beside its bound in the
// same run: reading the same four datasets front to back with plain
// H5Dread, in the reader's stretch of rows, into their own types, nothing
// else.
// - the opening pass (createFileReader) beside that read;
// - readRange in consecutive 33 333 us windows over the whole file, as
//   playback reads, beside that read;
// - peak memory while reading, beyond the index and the largest result.
// Every figure is the best of kRounds rounds. Prints one JSON object on a
// line starting with "RESULT ".
//
//   formats_hdf5_bench generate <event bytes> <file> <none|blosc-zstd>
//   formats_hdf5_bench measure <file>
#include <hdf5.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "files/hdf5_file_reader.h"
#include "files/hdf5_library.h"
#include "quorvel/file_reader.h"
#include "../support/process_stats.h"

namespace {

using bench_support::Clock;
using bench_support::secondsSince;
using bench_support::statusKiB;

constexpr unsigned kWidth = 1280;
constexpr unsigned kHeight = 720;
// A power of two, so slabs in generate and stretches in measure can both be cut into whole chunks.
constexpr std::uint64_t kChunkRows = 32768;  // about what h5py picks for columns of this length
constexpr std::uint64_t kWindowUs = 33'333;
// Widths of the x, y, t and p columns together, 9 bytes: generate turns 9,000,000 bytes into
// 1,000,000 events. The ms_to_idx table comes on top.
constexpr std::uint64_t kEventBytes = 2 + 2 + 4 + 1;
constexpr int kRounds = 3;

// On Linux, writing 5 to clear_refs sets the process's peak resident size (VmHWM) back to its
// present size, so a later reading covers what follows. The stream flushes when it is destroyed on
// return.
void resetPeakMemory() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
}

// Writes `bytes` of events (9 bytes each) at about 8 Mev/s, a slab at a
// time.
int generate(std::uint64_t bytes, const std::string& path, const std::string& filter) {
    const std::uint64_t events = bytes / kEventBytes;
    // Held until return, so the HDF5 calls below all run under the library lock.
    const auto lock = quorvel::hdf5::lockLibrary();
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    if (file < 0) return 1;
    const hid_t group = H5Gcreate2(file, "events", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    const hsize_t dims[1] = {events};
    const hid_t space = H5Screate_simple(1, dims, nullptr);
    const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
    const hsize_t chunk[1] = {kChunkRows};
    // HDF5 applies filters to chunks, so the chunked layout is needed for the compressed variant.
    // Any filter name other than "blosc-zstd" leaves the columns uncompressed.
    H5Pset_chunk(dcpl, 1, chunk);
    if (filter == "blosc-zstd") {
        const unsigned values[7] = {0, 0, 0, 0, 5, 1, 5};
        // Being optional, the filter may fail on a chunk without failing the write: HDF5 then
        // stores that chunk unfiltered.
        H5Pset_filter(dcpl, 32001, H5Z_FLAG_OPTIONAL, 7, values);
    }
    // Pairs the little-endian type on disk with the native type of the buffers; H5Dwrite converts
    // between them. The order x, y, t, p must match `data` in the write loop, which pairs them by
    // index.
    struct Column {
        const char* name;
        hid_t fileType, memoryType;
        std::size_t bytes;
        hid_t dataset;
    } columns[] = {{"x", H5T_STD_U16LE, H5T_NATIVE_UINT16, 2, -1},
                   {"y", H5T_STD_U16LE, H5T_NATIVE_UINT16, 2, -1},
                   {"t", H5T_STD_U32LE, H5T_NATIVE_UINT32, 4, -1},
                   {"p", H5T_STD_U8LE, H5T_NATIVE_UINT8, 1, -1}};
    for (auto& c : columns) {
        c.dataset = H5Dcreate2(group, c.name, c.fileType, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
        if (c.dataset < 0) return 1;
    }
    // 4,194,304 rows, exactly 128 chunks, so a slab starts on a chunk boundary and no chunk is
    // filled by two writes. It also bounds the buffers to 36 MiB however large the file.
    constexpr std::uint64_t kSlab = std::uint64_t{1} << 22;
    std::vector<std::uint16_t> x(kSlab), y(kSlab);
    std::vector<std::uint32_t> t(kSlab);
    std::vector<std::uint8_t> p(kSlab);
    // A fixed seed gives the same events on every run. It must not be zero: the shifts and xors
    // below would then return zero forever.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    std::uint64_t time = 0, ms = 0;
    std::vector<std::uint64_t> msIndex;
    for (std::uint64_t first = 0; first < events; first += kSlab) {
        // The last slab may be short: 5,000,000 events make one of 4,194,304 and one of 805,696.
        const std::uint64_t n = std::min(kSlab, events - first);
        for (std::uint64_t i = 0; i < n; ++i) {
            const std::uint64_t r = next();
            // The top four bits give 0 to 15, and two of those 16 values advance the clock: one
            // event in eight, so eight events per microsecond on average. Time never goes back,
            // which keeps t sorted.
            time += (r >> 60) < 2 ? 1 : 0;  // 8 Mev/s on average
            x[i] = static_cast<std::uint16_t>(r % kWidth);
            y[i] = static_cast<std::uint16_t>((r >> 16) % kHeight);
            t[i] = static_cast<std::uint32_t>(time);
            p[i] = static_cast<std::uint8_t>((r >> 40) & 1);
            // Entry ms becomes the row of the first event at or after ms * 1000 us. If row 8003 is
            // the first to reach 1000 us, entry 1 is 8003. The first event, at 0 or 1 us, fills
            // entry 0 with row 0.
            while (ms * 1000 <= time) {
                msIndex.push_back(first + i);
                ++ms;
            }
        }
        const hsize_t start[1] = {first}, count[1] = {n};
        const hid_t memory = H5Screate_simple(1, count, nullptr);
        // H5S_SELECT_SET replaces the previous slab's selection in the shared file space. It must
        // select as many rows as `memory` holds, or H5Dwrite fails.
        H5Sselect_hyperslab(space, H5S_SELECT_SET, start, nullptr, count, nullptr);
        const void* data[] = {x.data(), y.data(), t.data(), p.data()};
        for (int c = 0; c < 4; ++c) {
            if (H5Dwrite(columns[c].dataset, columns[c].memoryType, memory, space, H5P_DEFAULT, data[c]) < 0) return 1;
        }
        H5Sclose(memory);
    }
    for (auto& c : columns) H5Dclose(c.dataset);
    const hsize_t msDims[1] = {msIndex.size()};
    const hid_t msSpace = H5Screate_simple(1, msDims, nullptr);
    const hid_t msSet = H5Dcreate2(file, "ms_to_idx", H5T_STD_U64LE, msSpace, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    H5Dwrite(msSet, H5T_NATIVE_UINT64, H5S_ALL, H5S_ALL, H5P_DEFAULT, msIndex.data());
    const hid_t scalar = H5Screate(H5S_SCALAR);
    const hid_t offset = H5Dcreate2(file, "t_offset", H5T_STD_I64LE, scalar, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    // Far beyond 32 bits, which is why t counts from zero and the absolute start is stored apart,
    // as one 64-bit scalar.
    const std::int64_t offsetUs = 1'600'000'000'000'000;
    H5Dwrite(offset, H5T_NATIVE_INT64, H5S_ALL, H5S_ALL, H5P_DEFAULT, &offsetUs);
    for (const hid_t d : {msSet, offset}) H5Dclose(d);
    for (const hid_t s : {msSpace, scalar, space}) H5Sclose(s);
    H5Pclose(dcpl);
    H5Gclose(group);
    // Closed last, after the objects inside it, since HDF5 puts off the real close while any are
    // open. A failure here becomes the exit status.
    return H5Fclose(file) < 0 ? 1 : 0;
}

// The bound: the four datasets read front to back with H5Dread, in the
// reader's stretches, into their own types.
double readDatasetsSeconds(const std::string& path, std::uint64_t stretchRows, std::uint64_t& rows) {
    const auto lock = quorvel::hdf5::lockLibrary();
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    if (file < 0) return 0;
    const char* names[] = {"/events/x", "/events/y", "/events/t", "/events/p"};
    const hid_t types[] = {H5T_NATIVE_UINT16, H5T_NATIVE_UINT16, H5T_NATIVE_UINT32, H5T_NATIVE_UINT8};
    const std::size_t sizes[] = {2, 2, 4, 1};
    hid_t sets[4], spaces[4];
    for (int c = 0; c < 4; ++c) {
        sets[c] = H5Dopen2(file, names[c], H5P_DEFAULT);
        spaces[c] = H5Dget_space(sets[c]);
    }
    hsize_t dims[1] = {0};
    H5Sget_simple_extent_dims(spaces[0], dims, nullptr);
    // The row count comes from x alone and is taken to hold for the other three columns. measure
    // later compares it with the reader's own count.
    rows = dims[0];
    std::vector<std::uint8_t> buffers[4];
    // Opening the file and its datasets stays outside the timing; allocating the buffers falls
    // inside it.
    const auto start = Clock::now();
    for (std::uint64_t first = 0; first < rows; first += stretchRows) {
        const hsize_t at[1] = {first}, count[1] = {std::min(stretchRows, rows - first)};
        const hid_t memory = H5Screate_simple(1, count, nullptr);
        for (int c = 0; c < 4; ++c) {
            // The first stretch allocates; later ones reuse that capacity, and a short last
            // stretch just lowers the size.
            buffers[c].resize(count[0] * sizes[c]);
            H5Sselect_hyperslab(spaces[c], H5S_SELECT_SET, at, nullptr, count, nullptr);
            H5Dread(sets[c], types[c], memory, spaces[c], H5P_DEFAULT, buffers[c].data());
        }
        H5Sclose(memory);
    }
    const double seconds = secondsSince(start);
    for (int c = 0; c < 4; ++c) {
        H5Sclose(spaces[c]);
        H5Dclose(sets[c]);
    }
    H5Fclose(file);
    return seconds;
}

int measure(const std::string& path) {
    std::ifstream probe(path, std::ios::binary | std::ios::ate);
    const auto fileBytes = static_cast<double>(probe.tellg());
    // Rounds the reader's stretch down to whole chunks, but at least one: 100,000 rows would give
    // 98,304, and 20,000 would give 32,768. A chunk of the generated file is then not split
    // between two stretches.
    const std::uint64_t stretch = std::max<std::uint64_t>(1, quorvel::Hdf5FileReader::kStretchRows / kChunkRows) * kChunkRows;

    resetPeakMemory();
    // The baseline for peakBeyondMiB, taken before any reader or read buffer exists.
    const std::uint64_t baseKiB = statusKiB("VmRSS:");
    double openSeconds = 1e30, boundSeconds = 1e30;
    std::uint64_t rows = 0;
    std::unique_ptr<quorvel::EvFileReader> reader;
    for (int round = 0; round < kRounds; ++round) {
        // Destroys the previous round's reader first, so two indexes are never held at once and do
        // not inflate the peak.
        reader.reset();
        boundSeconds = std::min(boundSeconds, readDatasetsSeconds(path, stretch, rows));
        const auto opened = Clock::now();
        reader = quorvel::EvFileReader::createFileReader(path);
        openSeconds = std::min(openSeconds, secondsSince(opened));
        if (!reader) {
            std::fprintf(stderr, "cannot open %s\n", path.c_str());
            return 1;
        }
    }
    std::uint64_t start = 0, end = 0, count = 0;
    reader->getStartTimestamp(start);
    reader->getEndTimestamp(end);
    reader->getEventCount(count);
    // The reference cast throws std::bad_cast if the factory picked another kind of reader.
    const auto& hdf5 = dynamic_cast<const quorvel::Hdf5FileReader&>(*reader);
    const std::size_t indexBytes = hdf5.index().stretches.memoryBytes();

    double readSeconds = 1e30;
    std::uint64_t decoded = 0, peakKiB = 0;
    std::size_t largestResult = 0;
    for (int round = 0; round < kRounds; ++round) {
        // Goes on lowering the same minimum as the opening rounds, so the bound is the best of six
        // runs.
        boundSeconds = std::min(boundSeconds, readDatasetsSeconds(path, stretch, rows));
        decoded = 0;
        const auto t0 = Clock::now();
        // The last window may run past the end: a span of 100,000 us takes four, starting 0,
        // 33,333, 66,666 and 99,999 us after the start.
        for (std::uint64_t t = start; t < end; t += kWindowUs) {
            auto events = reader->readRange(t, kWindowUs);
            decoded += events->size();
            // Capacity rather than size, because the subtraction below needs the memory held, not
            // the part in use.
            largestResult = std::max(largestResult, events->capacity());
        }
        readSeconds = std::min(readSeconds, secondsSince(t0));
        // VmHWM never falls by itself, so one full pass is enough and later rounds cannot add to
        // the figure.
        if (round == 0) peakKiB = statusKiB("VmHWM:");
    }
    // Converted before subtracting, so a small difference can go negative instead of wrapping.
    // With a peak of 300,000 KiB, a baseline of 20,000 and 81,920 for index and result, 198,080
    // KiB remain, printed as 193.44 MiB.
    const double beyondKiB = static_cast<double>(peakKiB) - static_cast<double>(baseKiB) -
                             static_cast<double>(indexBytes + largestResult * sizeof(quorvel::EventRecord)) / 1024.0;
    std::printf(
        "RESULT {\"file\":\"%s\",\"fileBytes\":%.0f,\"events\":%llu,\"spanUs\":%llu,\"detail\":\"%s\","
        "\"openSeconds\":%.3f,\"readSeconds\":%.3f,\"boundSeconds\":%.3f,"
        "\"openMevps\":%.1f,\"readMevps\":%.1f,\"boundMevps\":%.1f,"
        "\"indexMiB\":%.3f,\"largestResultMiB\":%.2f,\"peakBeyondMiB\":%.2f}\n",
        path.c_str(), fileBytes, static_cast<unsigned long long>(count), static_cast<unsigned long long>(end - start),
        hdf5.fileFormat().detail.c_str(), openSeconds, readSeconds, boundSeconds,
        static_cast<double>(count) / openSeconds / 1e6, static_cast<double>(decoded) / readSeconds / 1e6,
        static_cast<double>(rows) / boundSeconds / 1e6, static_cast<double>(indexBytes) / 1048576.0,
        static_cast<double>(largestResult * sizeof(quorvel::EventRecord)) / 1048576.0, beyondKiB / 1024.0);
    // Three independent counts must agree: events returned by the last round's windows, the
    // reader's total and the rows in the file. The RESULT line is already out by then, so the exit
    // status is what marks a mismatch.
    if (decoded != count || count != rows) {
        std::fprintf(stderr, "read %llu events of %llu (%llu rows)\n", static_cast<unsigned long long>(decoded),
                     static_cast<unsigned long long>(count), static_cast<unsigned long long>(rows));
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "generate") return generate(std::strtoull(argv[2], nullptr, 10), argv[3], argv[4]);
    if (argc == 3 && std::string(argv[1]) == "measure") return measure(argv[2]);
    std::fprintf(stderr, "usage: formats_hdf5_bench generate <event bytes> <file> <none|blosc-zstd>\n"
                         "       formats_hdf5_bench measure <file>\n");
    // Status 2 means wrong usage, as distinct from 1 for a run that failed.
    return 2;
}
