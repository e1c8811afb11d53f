/*
 * Builds HDF5 event files in memory with libhdf5 and reads the DSEC layout back. encode() lets
 * writeFile() choose the groups and names; the column layouts then go through writeEventColumns(),
 * writeColumn() and writeValues(), while the table layout calls writeValues() itself. Writers
 * report failure as false, which encode() turns into an empty image, whereas the reading side
 * throws. setUpLibrary() has to run before other library calls, so each public function that calls
 * libhdf5 itself starts with it.
 */
#include "hdf5_codec.h"

#include <hdf5.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <type_traits>

#ifndef _WIN32
#include <dlfcn.h>
#endif

#if QUORVEL_HDF5_OWN_FILTERS
#include <blosc.h>
#include <lzf.h>
#endif

namespace test_codec::hdf5 {
namespace {

// Closes what it holds when it goes.
struct Handle {
    // A negative id is how libhdf5 reports failure; the destructor skips it, so a failed create or
    // open can be held and tested afterwards. Handles in one scope close in reverse order, a
    // dataset before the group or file it was made in.
    hid_t id = H5I_INVALID_HID;
    herr_t (*close)(hid_t) = nullptr;
    Handle(hid_t i, herr_t (*c)(hid_t)) : id(i), close(c) {}
    ~Handle() {
        if (id >= 0 && close != nullptr) close(id);
    }
    // Two copies would close the same id twice.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    // Lets a Handle be passed straight to the H5 functions and compared with 0.
    operator hid_t() const { return id; }
};

// The filter registered under kUnavailableFilter while a file is written:
// it passes the bytes through.
std::size_t passThrough(unsigned, std::size_t, const unsigned[], std::size_t bytes, std::size_t*, void**) { return bytes; }

void setUpLibrary() {
    // The static's initializer runs once per process, however many calls are made.
    static const bool ready = [] {
        // Stops libhdf5 from printing its error stack. Failures then show only in return values,
        // so those have to be checked.
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
#ifndef _WIN32
        // Debian's LZF plugin needs liblzf's symbols loaded for everyone.
        dlopen("liblzf.so.1", RTLD_NOW | RTLD_GLOBAL);
#endif
        return true;
    }();
    (void)ready;
}

// The on-disk type is little-endian whatever the host, while memoryTypeOf() names the host's own
// form and H5Dwrite converts between them. Any type not listed falls through to double, so a new
// column type needs a branch in both functions. The ids are predefined by the library and must not
// be closed, hence no Handle around them.
template <class T>
hid_t fileTypeOf() {
    if constexpr (std::is_same_v<T, std::uint8_t>) return H5T_STD_U8LE;
    else if constexpr (std::is_same_v<T, std::int8_t>) return H5T_STD_I8LE;
    else if constexpr (std::is_same_v<T, std::uint16_t>) return H5T_STD_U16LE;
    else if constexpr (std::is_same_v<T, std::uint32_t>) return H5T_STD_U32LE;
    else if constexpr (std::is_same_v<T, std::int64_t>) return H5T_STD_I64LE;
    else if constexpr (std::is_same_v<T, std::uint64_t>) return H5T_STD_U64LE;
    else return H5T_IEEE_F64LE;
}
template <class T>
hid_t memoryTypeOf() {
    if constexpr (std::is_same_v<T, std::uint8_t>) return H5T_NATIVE_UINT8;
    else if constexpr (std::is_same_v<T, std::int8_t>) return H5T_NATIVE_INT8;
    else if constexpr (std::is_same_v<T, std::uint16_t>) return H5T_NATIVE_UINT16;
    else if constexpr (std::is_same_v<T, std::uint32_t>) return H5T_NATIVE_UINT32;
    else if constexpr (std::is_same_v<T, std::int64_t>) return H5T_NATIVE_INT64;
    else if constexpr (std::is_same_v<T, std::uint64_t>) return H5T_NATIVE_UINT64;
    else return H5T_NATIVE_DOUBLE;
}

// The dataset creation list of `options`' chunks and filter for datasets
// of `columns` columns.
hid_t creationList(const Options& options, std::size_t rows, unsigned columns) {
    // The caller owns the returned list and closes it, here by wrapping it in a Handle.
    const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
    // HDF5 applies filters to chunked datasets only, and a chunk dimension cannot be 0. Without
    // chunks the filter option therefore has no effect, and an empty dataset is stored plainly.
    if (options.chunkRows == 0 || rows == 0) return dcpl;
    // libhdf5 takes no chunk larger than its dataset.
    const hsize_t chunk[2] = {static_cast<hsize_t>(std::min(options.chunkRows, rows)), columns};
    // The rank must match the dataset's: one dimension for a column, with chunk[1] ignored, and
    // two for the table, where a chunk spans all its columns.
    H5Pset_chunk(dcpl, columns == 1 ? 1 : 2, chunk);
    // blosc's values: filter revision, blosc version, type size and chunk
    // bytes (the plugin fills them in), level, shuffle, codec.
    auto blosc = [dcpl](unsigned codec) {
        const unsigned values[7] = {0, 0, 0, 0, 5, 1, codec};
        // Optional means that a chunk the filter fails on is stored unfiltered instead of failing
        // the write.
        H5Pset_filter(dcpl, 32001, H5Z_FLAG_OPTIONAL, 7, values);
    };
    switch (options.filter) {
        case Filter::None: break;
        case Filter::Gzip: H5Pset_deflate(dcpl, 4); break;
        case Filter::GzipShuffle:
            // Filters run in the order they are added when writing and in reverse when reading, so
            // shuffle has to come before deflate for the compressor to see the regrouped bytes.
            H5Pset_shuffle(dcpl);
            H5Pset_deflate(dcpl, 4);
            break;
        case Filter::BloscZstd: blosc(5); break;
        case Filter::BloscLz4: blosc(1); break;
        case Filter::BloscBlosclz: blosc(0); break;
        case Filter::Lzf: H5Pset_filter(dcpl, 32000, H5Z_FLAG_OPTIONAL, 0, nullptr); break;
        // Mandatory makes the write fail if the filter cannot run, so encode() has to register the
        // pass-through before the dataset is made.
        case Filter::Unavailable: H5Pset_filter(dcpl, kUnavailableFilter, H5Z_FLAG_MANDATORY, 0, nullptr); break;
    }
    return dcpl;
}

// Writes `values` (rows of `columns` values of `bytes` bytes each, as the
// file stores them) into `dataset`. Where libhdf5 has no blosc and LZF
// plugins (the Windows build), the codec compresses those chunks itself
// with c-blosc and liblzf, as the plugins would, and writes them as they
// are: the reader's filters only decompress.
bool writeValues(hid_t dataset, hid_t memoryType, const void* values, std::size_t rows, unsigned columns,
                 std::size_t bytes, const Options& options) {
    if (rows == 0) return true;
#if QUORVEL_HDF5_OWN_FILTERS
    const bool blosc = options.filter == Filter::BloscZstd || options.filter == Filter::BloscLz4 ||
                       options.filter == Filter::BloscBlosclz;
    // This path hands over finished chunks, so libhdf5 converts nothing: memoryType goes unused
    // and the values must already have the file's type and byte order.
    if (options.chunkRows != 0 && (blosc || options.filter == Filter::Lzf)) {
        // Must be the same clamp as in creationList(), because H5Dwrite_chunk expects whole chunks
        // of the dataset's own size.
        const std::size_t chunkRows = std::min(options.chunkRows, rows);
        const std::size_t chunkBytes = chunkRows * columns * bytes;
        // BLOSC_MAX_OVERHEAD is the most blosc adds to data it cannot shrink, so with this room
        // incompressible chunks still fit.
        std::vector<std::uint8_t> chunk(chunkBytes), packed(chunkBytes + BLOSC_MAX_OVERHEAD);
        if (blosc) {
            blosc_set_compressor(options.filter == Filter::BloscZstd ? "zstd" : options.filter == Filter::BloscLz4 ? "lz4" : "blosclz");
        }
        for (std::size_t first = 0; first < rows; first += chunkRows) {
            // Chunks are whole: the last one's rows past the data are zeros.
            std::fill(chunk.begin(), chunk.end(), 0);
            // With 250 rows and chunks of 100, first takes 0, 100 and 200, and the last pass
            // copies 50 rows. The buffer is reused, so without the fill above the rest would hold
            // rows of the chunk before.
            const std::size_t n = std::min(chunkRows, rows - first) * columns * bytes;
            std::memcpy(chunk.data(), static_cast<const std::uint8_t*>(values) + first * columns * bytes, n);
            std::size_t size = 0;
            unsigned skipped = 0;
            if (blosc) {
                const int made = blosc_compress(5, 1, bytes, chunkBytes, chunk.data(), packed.data(), packed.size());
                if (made <= 0) return false;
                size = static_cast<std::size_t>(made);
            } else {
                // The output limit is the input size, so a result of 0 means the chunk did not get
                // smaller.
                size = lzf_compress(chunk.data(), static_cast<unsigned>(chunkBytes), packed.data(), static_cast<unsigned>(chunkBytes));
                if (size == 0) {
                    // Incompressible: stored as it is, the filter skipped.
                    packed.assign(chunk.begin(), chunk.end());
                    size = chunkBytes;
                    // Bit 0 of the mask marks the first filter of the pipeline as not applied, and
                    // LZF is the only one here. A reader then takes the chunk as plain bytes
                    // instead of trying to decompress it.
                    skipped = 1;
                }
            }
            // The offset counts rows and columns, not bytes, and has to fall on a chunk boundary.
            // The second entry matters only for the table.
            const hsize_t offset[2] = {first, 0};
            if (H5Dwrite_chunk(dataset, H5P_DEFAULT, skipped, offset, size, packed.data()) < 0) return false;
        }
        return true;
    }
#else
    (void)rows;
    (void)columns;
    (void)bytes;
    (void)options;
#endif
    return H5Dwrite(dataset, memoryType, H5S_ALL, H5S_ALL, H5P_DEFAULT, values) >= 0;
}

template <class T>
bool writeColumn(hid_t group, const char* name, const std::vector<T>& values, const Options& options) {
    // An empty vector still gives a dataset, with 0 rows, so the column exists under its name even
    // when there are no events.
    const hsize_t dims[1] = {values.size()};
    Handle space(H5Screate_simple(1, dims, nullptr), H5Sclose);
    Handle dcpl(creationList(options, values.size(), 1), H5Pclose);
    Handle dataset(H5Dcreate2(group, name, fileTypeOf<T>(), space, H5P_DEFAULT, dcpl, H5P_DEFAULT), H5Dclose);
    if (dataset < 0) return false;
    return writeValues(dataset, memoryTypeOf<T>(), values.data(), values.size(), 1, sizeof(T), options);
}

bool writeScalar(hid_t group, const char* name, std::int64_t value) {
    Handle space(H5Screate(H5S_SCALAR), H5Sclose);
    Handle dataset(H5Dcreate2(group, name, H5T_STD_I64LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Dclose);
    return dataset >= 0 && H5Dwrite(dataset, H5T_NATIVE_INT64, H5S_ALL, H5S_ALL, H5P_DEFAULT, &value) >= 0;
}

void writeIntegerAttribute(hid_t object, const char* name, const std::vector<std::int64_t>& values) {
    const hsize_t dims[1] = {values.size()};
    // One value becomes a scalar attribute and several a one-dimensional array: {640} is stored as
    // a scalar, {640, 480} as an array of two.
    Handle space(values.size() == 1 ? H5Screate(H5S_SCALAR) : H5Screate_simple(1, dims, nullptr), H5Sclose);
    Handle attribute(H5Acreate2(object, name, H5T_STD_I64LE, space, H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
    H5Awrite(attribute, H5T_NATIVE_INT64, values.data());
}

void writeTextAttribute(hid_t object, const char* name, const std::string& text) {
    // The predefined string type is read-only, so its size can be set only on a copy.
    Handle type(H5Tcopy(H5T_C_S1), H5Tclose);
    // A fixed string of one NUL holds the empty text.
    H5Tset_size(type, std::max<std::size_t>(text.size(), 1));
    Handle space(H5Screate(H5S_SCALAR), H5Sclose);
    Handle attribute(H5Acreate2(object, name, type, space, H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
    // H5Awrite reads as many bytes as the type's size, so the buffer has to match it: three bytes
    // for "640", with no NUL stored after them.
    const std::string stored = text.empty() ? std::string(1, '\0') : text;
    H5Awrite(attribute, type, stored.data());
}

// Entry k: the first index whose stored t is at least k ms (`perMs` units),
// for k = 0 ... entries - 1.
std::vector<std::uint64_t> msIndexOf(const std::vector<std::int64_t>& stored, std::int64_t perMs, std::size_t entries) {
    std::vector<std::uint64_t> index(entries);
    // i only moves forward, so one pass serves all entries, provided the times are sorted. Stored
    // times 0, 500, 1500, 3200 with perMs 1000 and 4 entries give 0, 2, 3, 3. An entry past the
    // last time would be stored.size().
    std::size_t i = 0;
    for (std::size_t k = 0; k < entries; ++k) {
        while (i < stored.size() && stored[i] < static_cast<std::int64_t>(k) * perMs) ++i;
        index[k] = i;
    }
    return index;
}

// t as `options` stores it: in its unit, less the offset.
std::vector<std::int64_t> storedTimes(const std::vector<Event>& events, const Options& options, std::int64_t shift) {
    std::vector<std::int64_t> t;
    t.reserve(events.size());
    for (const Event& e : events) {
        // The shift is in microseconds and is added before scaling, while the offset is already in
        // the stored unit and comes off last. Time 5 with shift 1, nanoseconds and offset 1000
        // gives 6 * 1000 - 1000 = 5000. An offset above the time leaves a negative value.
        const auto us = static_cast<std::int64_t>(e.t) + shift;
        t.push_back((options.nanoseconds ? us * 1000 : us) - options.timeOffset);
    }
    return t;
}

template <class T>
std::vector<T> converted(const std::vector<std::int64_t>& values) {
    // Each value is cast to T, so unsigned targets wrap: -1 becomes 4294967295 as u32, and u32
    // keeps just the low 32 bits of larger times.
    return std::vector<T>(values.begin(), values.end());
}

// x, y, t, p (and the ms index) of `events` into `group`.
bool writeEventColumns(hid_t group, const std::vector<Event>& events, const Options& options, std::int64_t shift,
                       const char* msIndexName, bool dsecEntries) {
    std::vector<std::uint16_t> x, y;
    std::vector<std::uint8_t> p;
    std::vector<std::int8_t> signedP;
    for (const Event& e : events) {
        x.push_back(e.x);
        y.push_back(e.y);
        p.push_back(e.p);
        signedP.push_back(e.p != 0 ? 1 : -1);
    }
    // Makes x longer than the other columns, which decodeDsec() refuses.
    for (std::size_t i = 0; i < options.extraXRows; ++i) x.push_back(static_cast<std::uint16_t>(i));
    const auto stored = storedTimes(events, options, shift);
    bool ok = writeColumn(group, "x", x, options) && writeColumn(group, "y", y, options);
    switch (options.time) {
        case TimeType::U32: ok = ok && writeColumn(group, "t", converted<std::uint32_t>(stored), options); break;
        case TimeType::I64: ok = ok && writeColumn(group, "t", stored, options); break;
        case TimeType::U64: ok = ok && writeColumn(group, "t", converted<std::uint64_t>(stored), options); break;
        case TimeType::Seconds: {
            std::vector<double> seconds;
            // The divisor follows the stored unit, so 1500000 us and 1500000000 ns both give 1.5.
            for (const std::int64_t t : stored) seconds.push_back(static_cast<double>(t) / (options.nanoseconds ? 1e9 : 1e6));
            ok = ok && writeColumn(group, "t", seconds, options);
            break;
        }
    }
    if (options.polarity) {
        ok = ok && (options.signedPolarity ? writeColumn(group, "p", signedP, options) : writeColumn(group, "p", p, options));
    }
    if (ok && options.unitAttribute) {
        // writeColumn() has closed its dataset by now, so t is opened again to attach the unit.
        Handle t(H5Dopen2(group, "t", H5P_DEFAULT), H5Dclose);
        writeTextAttribute(t, "units", options.time == TimeType::Seconds ? "s" : options.nanoseconds ? "ns" : "us");
    }
    // A null name means the layout has no index among its columns; the DSEC branch of writeFile()
    // writes its own at the root. The check for empty also protects stored.back().
    if (ok && options.msIndex && msIndexName != nullptr && !stored.empty()) {
        const std::int64_t perMs = options.nanoseconds ? 1'000'000 : 1000;
        // A negative last time would otherwise turn into an enormous entry count in the cast
        // below.
        const std::int64_t last = std::max<std::int64_t>(0, stored.back());
        // With a last time of 3200 us this gives 3 entries, for 0 to 2 ms, or 4 with dsecEntries,
        // which also covers the millisecond the last event falls in.
        const std::size_t entries = static_cast<std::size_t>(last / perMs) + (dsecEntries ? 1 : 0);
        auto index = msIndexOf(stored, perMs, entries);
        // A negative wrongMsEntry leaves the index correct, and one past its end is ignored.
        if (options.wrongMsEntry >= 0 && static_cast<std::size_t>(options.wrongMsEntry) < index.size()) {
            ++index[static_cast<std::size_t>(options.wrongMsEntry)];
        }
        // Options{} in place of options keeps the chunking and filter chosen for the event columns
        // away from the index.
        ok = writeColumn(group, msIndexName, index, Options{});
    }
    return ok;
}

void writeSize(hid_t group, const Options& options) {
    // Text takes precedence: it is written even when width is 0, and the numeric forms are then
    // skipped.
    if (options.sizeAsText) {
        writeTextAttribute(group, "width", options.widthText);
        writeTextAttribute(group, "height", options.heightText);
        return;
    }
    // Width 0 stands for a file that states no size, whatever the height.
    if (options.width == 0) return;
    if (options.sensorSizeAttribute) {
        writeIntegerAttribute(group, "sensor_size", {options.width, options.height});
    } else {
        writeIntegerAttribute(group, "width", {options.width});
        writeIntegerAttribute(group, "height", {options.height});
    }
}

bool writeFile(hid_t file, const std::vector<Event>& events, const Options& options) {
    switch (options.layout) {
        case Layout::Dsec: {
            Handle group(H5Gcreate2(file, "events", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
            if (!writeEventColumns(group, events, options, 0, nullptr, true)) return false;
            writeSize(group, options);
            // ms_to_idx beside the group, at the root.
            if (options.msIndex && !events.empty()) {
                const auto stored = storedTimes(events, options, 0);
                const std::int64_t perMs = options.nanoseconds ? 1'000'000 : 1000;
                // The + 1 gives the millisecond of the last event its own entry: a last time of
                // 3200 us yields entries for 0 to 3 ms.
                auto entries = msIndexOf(stored, perMs, static_cast<std::size_t>(std::max<std::int64_t>(0, stored.back()) / perMs) + 1);
                if (options.wrongMsEntry >= 0 && static_cast<std::size_t>(options.wrongMsEntry) < entries.size()) {
                    ++entries[static_cast<std::size_t>(options.wrongMsEntry)];
                }
                if (!writeColumn(file, "ms_to_idx", entries, Options{})) return false;
            }
            // storedTimes() took this offset off every time, in the stored unit; decodeDsec() adds
            // it back.
            return writeScalar(file, "t_offset", options.timeOffset);
        }
        case Layout::M3ed: {
            // Other sensors' groups come first in name order.
            Handle imu(H5Gcreate2(file, "imu", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
            if (!writeColumn(imu, "accel", std::vector<double>{1.0, 2.0}, Options{})) return false;
            Handle camera(H5Gcreate2(file, "prophesee", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
            Handle left(H5Gcreate2(camera, "left", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
            Handle right(H5Gcreate2(camera, "right", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
            if (!writeEventColumns(left, events, options, 0, "ms_map_idx", false)) return false;
            writeSize(left, options);
            // The right camera gets the same events one microsecond later, so a reader that picks
            // the wrong group shows it in the times. Only the left group carries the size.
            return writeEventColumns(right, events, options, 1, "ms_map_idx", false);
        }
        case Layout::EventsGroup: {
            Handle group(H5Gcreate2(file, "events", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
            writeSize(group, options);
            return writeEventColumns(group, events, options, 0, nullptr, false);
        }
        case Layout::Root: {
            writeSize(file, options);
            return writeEventColumns(file, events, options, 0, nullptr, false);
        }
        case Layout::Table: {
            // t, x, y, p in one type: t's.
            const auto stored = storedTimes(events, options, 0);
            std::vector<double> rows;
            for (std::size_t i = 0; i < events.size(); ++i) {
                const double t = options.time == TimeType::Seconds
                                     ? static_cast<double>(stored[i]) / (options.nanoseconds ? 1e9 : 1e6)
                                     : static_cast<double>(stored[i]);
                // The table has its p column whatever options.polarity says; signedPolarity only
                // chooses between -1 and 0 for OFF.
                const double p = events[i].p != 0 ? 1.0 : (options.signedPolarity ? -1.0 : 0.0);
                rows.insert(rows.end(), {t, static_cast<double>(events[i].x), static_cast<double>(events[i].y), p});
            }
            const hsize_t dims[2] = {events.size(), 4};
            Handle space(H5Screate_simple(2, dims, nullptr), H5Sclose);
            Handle dcpl(creationList(options, events.size(), 4), H5Pclose);
            const bool floating = options.time == TimeType::Seconds;
            Handle dataset(H5Dcreate2(file, "events", floating ? H5T_IEEE_F64LE : H5T_STD_I64LE, space, H5P_DEFAULT, dcpl,
                                      H5P_DEFAULT),
                           H5Dclose);
            if (dataset < 0) return false;
            writeSize(file, options);
            if (events.empty()) return true;
            if (floating) return writeValues(dataset, H5T_NATIVE_DOUBLE, rows.data(), events.size(), 4, 8, options);
            // The rows were gathered as doubles, which hold whole numbers exactly up to 2^53, and
            // are turned back into integers here. Both forms take 8 bytes a value, which is what
            // writeValues() is told.
            const std::vector<std::int64_t> integers(rows.begin(), rows.end());
            return writeValues(dataset, H5T_NATIVE_INT64, integers.data(), events.size(), 4, 8, options);
        }
    }
    return false;
}

}  // namespace

Bytes encode(const std::vector<Event>& events, const Options& options) {
    setUpLibrary();
    static const H5Z_class2_t passThroughClass = {
        H5Z_CLASS_T_VERS, static_cast<H5Z_filter_t>(kUnavailableFilter), 1, 1, "test pass-through", nullptr, nullptr,
        passThrough};
    // The registration covers the writing only. It has to come before writeFile(), whose datasets
    // demand this filter.
    if (options.filter == Filter::Unavailable) H5Zregister(&passThroughClass);

    Bytes image;
    {
        // In memory, never on disk: the file image is what the caller gets.
        Handle fapl(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
        // The file grows in memory in steps of 1 MiB, and the final 0 turns the backing store off,
        // so closing it writes nothing under the name given to H5Fcreate.
        H5Pset_fapl_core(fapl, 1 << 20, 0);
        Handle file(H5Fcreate("quorvel_test_codec.h5", H5F_ACC_TRUNC, H5P_DEFAULT, fapl), H5Fclose);
        // The flush has to come before the image is taken, or data and metadata still in the
        // library's caches would be absent from it. If any step fails, image stays empty.
        if (file >= 0 && writeFile(file, events, options) && H5Fflush(file, H5F_SCOPE_GLOBAL) >= 0) {
            // A null buffer asks for the size alone; the second call then fills the resized
            // vector.
            const ssize_t size = H5Fget_file_image(file, nullptr, 0);
            if (size > 0) {
                image.resize(static_cast<std::size_t>(size));
                H5Fget_file_image(file, image.data(), image.size());
            }
        }
    }
    // The block above has closed the file and its datasets by now. From here on the library does
    // not know the filter, so reading such chunks fails as it would for any missing filter.
    if (options.filter == Filter::Unavailable) H5Zunregister(static_cast<H5Z_filter_t>(kUnavailableFilter));
    return image;
}

bool write(const std::string& path, const std::vector<Event>& events, const Options& options) {
    const Bytes bytes = encode(events, options);
    // Returning before the stream is opened leaves a file already at this path untouched, since
    // opening would truncate it.
    if (bytes.empty()) return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

namespace {

// Being noreturn, it lets the checks below go on without a return of their own. The Handles in
// scope still close as the exception unwinds.
[[noreturn]] void unreadable(const std::string& what) { throw std::runtime_error("HDF5: " + what); }

// A whole integer column, converted to u64 (negative values wrap, which a
// check against the events shows).
std::vector<std::uint64_t> readColumn(hid_t file, const std::string& name, std::string* typeName = nullptr) {
    const Handle dataset(H5Dopen2(file, name.c_str(), H5P_DEFAULT), H5Dclose);
    if (dataset < 0) unreadable("no dataset " + name);
    const Handle type(H5Dget_type(dataset), H5Tclose);
    // This also refuses times stored as floating-point seconds, so files written with
    // TimeType::Seconds cannot be read back here.
    if (H5Tget_class(type) != H5T_INTEGER) unreadable(name + " holds no integers");
    if (typeName != nullptr) {
        *typeName = std::string(H5Tget_sign(type) == H5T_SGN_NONE ? "uint" : "int") + std::to_string(8 * H5Tget_size(type));
    }
    const Handle space(H5Dget_space(dataset), H5Sclose);
    // Counts all elements and is negative on failure, which the next line turns into an empty
    // column.
    const hssize_t rows = H5Sget_simple_extent_npoints(space);
    std::vector<std::uint64_t> values(static_cast<std::size_t>(std::max<hssize_t>(rows, 0)));
    if (!values.empty() && H5Dread(dataset, H5T_NATIVE_UINT64, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) < 0) {
        unreadable(name + " cannot be read (a filter missing?)");
    }
    return values;
}

unsigned readAttribute(hid_t on, const char* name) {
    // A missing attribute reads as 0, so a file without a size decodes with width and height 0.
    if (H5Aexists(on, name) <= 0) return 0;
    const Handle attribute(H5Aopen(on, name, H5P_DEFAULT), H5Aclose);
    unsigned value = 0;
    if (H5Aread(attribute, H5T_NATIVE_UINT, &value) < 0) unreadable(std::string("the attribute ") + name + " cannot be read");
    return value;
}

}  // namespace

DsecContents decodeDsec(const std::string& path) {
    setUpLibrary();
    DsecContents out;
    const Handle file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
    if (file < 0) unreadable("the file cannot be opened");
    const Handle events(H5Gopen2(file, "events", H5P_DEFAULT), H5Gclose);
    if (events < 0) unreadable("no group /events");
    out.decoded.width = readAttribute(events, "width");
    out.decoded.height = readAttribute(events, "height");
    std::string tType;
    const auto x = readColumn(file, "/events/x");
    const auto y = readColumn(file, "/events/y");
    const auto t = readColumn(file, "/events/t", &tType);
    const auto p = readColumn(file, "/events/p");
    out.tTypes.push_back(tType);
    // The loop below indexes all four columns by the length of t, so the lengths have to agree
    // first.
    if (x.size() != t.size() || y.size() != t.size() || p.size() != t.size()) unreadable("columns of different lengths");
    if (H5Lexists(file, "t_offset", H5P_DEFAULT) > 0) {
        const Handle offset(H5Dopen2(file, "t_offset", H5P_DEFAULT), H5Dclose);
        if (offset < 0 || H5Dread(offset, H5T_NATIVE_INT64, H5S_ALL, H5S_ALL, H5P_DEFAULT, &out.timeOffset) < 0) {
            unreadable("t_offset cannot be read");
        }
        // Lets a caller tell a stored offset of 0 from a file that has none.
        out.hasTimeOffset = true;
    }
    if (H5Lexists(file, "ms_to_idx", H5P_DEFAULT) > 0) out.msToIdx = readColumn(file, "/ms_to_idx");
    for (std::size_t i = 0; i < t.size(); ++i) {
        // The sum wraps modulo 2^64, so a negative offset works as well: 5000 with offset -1000
        // gives 4000. Times stay in the file's own unit, with nanoseconds not scaled back to
        // microseconds.
        out.decoded.events.push_back({t[i] + static_cast<std::uint64_t>(out.timeOffset), static_cast<std::uint16_t>(x[i]),
                                      static_cast<std::uint16_t>(y[i]), static_cast<std::uint8_t>(p[i] != 0 ? 1 : 0)});
    }
    return out;
}

bool filterAvailable(unsigned id) {
    setUpLibrary();
    // The query may load a plugin from disk, so setUpLibrary() has to come first to make the
    // liblzf symbols visible to it.
    return H5Zfilter_avail(static_cast<H5Z_filter_t>(id)) > 0;
}

}  // namespace test_codec::hdf5
