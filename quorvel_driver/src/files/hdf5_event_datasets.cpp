#include "files/hdf5_event_datasets.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string_view>
#include <tuple>

#include "formats/sensor_size.h"

namespace quorvel {
namespace {

using hdf5::Id;

// What the chunk cache of a column holds: its chunks met by a stretch and
// by the reads around it, so that a chunk that two stretches share, or a
// read of a few rows, is decompressed once.
constexpr std::size_t kLeastChunkCacheBytes = std::size_t{1} << 20;
constexpr std::size_t kMostChunkCacheBytes = std::size_t{16} << 20;
constexpr std::size_t kChunkCacheSlots = 1009;  // a prime, as libhdf5 asks
// Beyond what any filter makes of event columns: gzip's best is about 1000
// to one, and zstd reaches more only on runs of one value, where events
// vary from row to row (their t, x and y never stand still for thousands
// of rows).
constexpr std::uint64_t kMostExpansion = 4096;

hid_t memoryType(Hdf5Values values) {
    switch (values) {
        case Hdf5Values::U8: return H5T_NATIVE_UINT8;
        case Hdf5Values::I8: return H5T_NATIVE_INT8;
        case Hdf5Values::U16: return H5T_NATIVE_UINT16;
        case Hdf5Values::I32: return H5T_NATIVE_INT32;
        case Hdf5Values::U32: return H5T_NATIVE_UINT32;
        case Hdf5Values::I64: return H5T_NATIVE_INT64;
        case Hdf5Values::U64: return H5T_NATIVE_UINT64;
        case Hdf5Values::F64: return H5T_NATIVE_DOUBLE;
        case Hdf5Values::None: break;
    }
    return H5I_INVALID_HID;
}

// The number a stored type is: class, bytes, sign.
struct StoredNumber {
    bool integer = false;
    bool floating = false;
    bool isSigned = false;
    std::size_t bytes = 0;
};

StoredNumber storedNumber(hid_t dataset) {
    StoredNumber n;
    const Id type(H5Dget_type(dataset));
    if (!type) return n;
    const H5T_class_t kind = H5Tget_class(type.get());
    n.bytes = H5Tget_size(type.get());
    if (kind == H5T_INTEGER) {
        n.integer = true;
        n.isSigned = H5Tget_sign(type.get()) == H5T_SGN_2;
    } else if (kind == H5T_FLOAT) {
        n.floating = true;
    }
    if (n.bytes == 0 || n.bytes > 8) n = StoredNumber{};
    return n;
}

// The types the columns are read in: as stored where the fast loops take
// that type, else one that holds every value (libhdf5 converts).
Hdf5Values timeValues(const StoredNumber& n) {
    if (n.floating) return Hdf5Values::F64;
    if (!n.isSigned && n.bytes == 8) return Hdf5Values::U64;
    if (!n.isSigned && n.bytes <= 4) return Hdf5Values::U32;
    return Hdf5Values::I64;
}
Hdf5Values coordinateValues(const StoredNumber& n) {
    return n.integer && !n.isSigned && n.bytes <= 2 ? Hdf5Values::U16 : Hdf5Values::I32;
}
Hdf5Values polarityValues(const StoredNumber& n) {
    if (n.integer && n.bytes == 1) return n.isSigned ? Hdf5Values::I8 : Hdf5Values::U8;
    return Hdf5Values::I32;
}

// Whether `name` is a hard link in `group` (soft and external links are not
// followed: an external one would open another file).
bool hardLink(hid_t group, const std::string& name) {
    if (H5Lexists(group, name.c_str(), H5P_DEFAULT) <= 0) return false;
    H5L_info_t info;
    return H5Lget_info(group, name.c_str(), &info, H5P_DEFAULT) >= 0 && info.type == H5L_TYPE_HARD;
}

H5O_type_t objectType(hid_t group, const std::string& name) {
    if (!hardLink(group, name)) return H5O_TYPE_UNKNOWN;
    H5O_info_t info;
    if (H5Oget_info_by_name2(group, name.c_str(), &info, H5O_INFO_BASIC, H5P_DEFAULT) < 0) return H5O_TYPE_UNKNOWN;
    return info.type;
}

Id openDataset(hid_t group, const std::string& name, hid_t access = H5P_DEFAULT) {
    if (objectType(group, name) != H5O_TYPE_DATASET) return Id{};
    return Id(H5Dopen2(group, name.c_str(), access));
}

Id openGroup(hid_t group, const std::string& name) {
    if (objectType(group, name) != H5O_TYPE_GROUP) return Id{};
    return Id(H5Gopen2(group, name.c_str(), H5P_DEFAULT));
}

// The dims of a dataset whose data lie in the file (contiguous, chunked or
// compact), rank 1 or 2; empty otherwise.
std::vector<hsize_t> datasetDims(hid_t dataset) {
    const Id dcpl(H5Dget_create_plist(dataset));
    if (!dcpl) return {};
    const H5D_layout_t storage = H5Pget_layout(dcpl.get());
    if (storage != H5D_CONTIGUOUS && storage != H5D_CHUNKED && storage != H5D_COMPACT) return {};
    if (H5Pget_external_count(dcpl.get()) != 0) return {};
    const Id space(H5Dget_space(dataset));
    if (!space || H5Sget_simple_extent_type(space.get()) != H5S_SIMPLE) return {};
    const int rank = H5Sget_simple_extent_ndims(space.get());
    if (rank < 1 || rank > 2) return {};
    std::vector<hsize_t> dims(static_cast<std::size_t>(rank));
    if (H5Sget_simple_extent_dims(space.get(), dims.data(), nullptr) < 0) return {};
    return dims;
}

// Rows per chunk of a chunked dataset; 0 for any other.
std::uint64_t chunkRowsOf(hid_t dataset) {
    const Id dcpl(H5Dget_create_plist(dataset));
    if (!dcpl || H5Pget_layout(dcpl.get()) != H5D_CHUNKED) return 0;
    std::array<hsize_t, 2> chunk{};
    const int rank = H5Pget_chunk(dcpl.get(), 2, chunk.data());
    return rank >= 1 ? static_cast<std::uint64_t>(chunk[0]) : 0;
}

// The filters of a dataset: appended to `names` (each once), or the
// refusal when one is not available.
bool checkFilters(hid_t dataset, std::vector<std::string>& names, std::string& refusal) {
    const Id dcpl(H5Dget_create_plist(dataset));
    if (!dcpl) return false;
    const int filters = H5Pget_nfilters(dcpl.get());
    for (int i = 0; i < filters; ++i) {
        unsigned flags = 0, config = 0;
        std::array<unsigned, 16> values{};
        std::size_t valueCount = values.size();
        std::array<char, 128> stored{};
        const H5Z_filter_t id = H5Pget_filter2(dcpl.get(), static_cast<unsigned>(i), &flags, &valueCount, values.data(),
                                               stored.size(), stored.data(), &config);
        if (id < 0) return false;
        const auto filter = static_cast<unsigned>(id);
        std::string name(hdf5::filterName(filter));
        if (name.empty()) name = stored[0] != '\0' ? std::string(stored.data()) : "unknown";
        // H5Zfilter_avail loads the filter's plugin when it can.
        if (H5Zfilter_avail(id) <= 0) {
            refusal = "HDF5 filter " + std::to_string(filter) + " (" + name + ") is not available";
            return false;
        }
        if (filter == hdf5::kFilterBlosc && valueCount > hdf5::kBloscCompressorValue) {
            const std::string_view codec = hdf5::bloscCompressorName(values[hdf5::kBloscCompressorValue]);
            if (!codec.empty()) name += " (" + std::string(codec) + ")";
        }
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    return true;
}

// The dataset `name` of `group` opened with a chunk cache sized for its
// chunks.
Id openWithCache(hid_t group, const std::string& name) {
    Id probe = openDataset(group, name);
    if (!probe) return probe;
    std::size_t bytes = kLeastChunkCacheBytes;
    const Id dcpl(H5Dget_create_plist(probe.get()));
    const Id type(H5Dget_type(probe.get()));
    if (dcpl && type && H5Pget_layout(dcpl.get()) == H5D_CHUNKED) {
        std::array<hsize_t, 2> chunk{1, 1};
        const int rank = H5Pget_chunk(dcpl.get(), 2, chunk.data());
        if (rank >= 1) {
            const double chunkBytes = static_cast<double>(chunk[0]) * static_cast<double>(rank == 2 ? chunk[1] : 1) *
                                      static_cast<double>(H5Tget_size(type.get()));
            bytes = static_cast<std::size_t>(std::clamp(4 * chunkBytes, static_cast<double>(kLeastChunkCacheBytes),
                                                        static_cast<double>(kMostChunkCacheBytes)));
        }
    }
    const Id access(H5Pcreate(H5P_DATASET_ACCESS));
    if (!access || H5Pset_chunk_cache(access.get(), kChunkCacheSlots, bytes, 0.75) < 0) return probe;
    Id cached = openDataset(group, name, access.get());
    return cached ? std::move(cached) : std::move(probe);
}

// A numeric attribute's values (at most `most`) as the texts of the
// numbers they are: integers in decimal, a floating value that is whole
// likewise, any other "-" (which no side parses as). Nothing when there is
// no such attribute.
std::vector<std::string> numberTexts(hid_t object, const std::string& name, std::size_t most) {
    if (H5Aexists(object, name.c_str()) <= 0) return {};
    const Id attribute(H5Aopen(object, name.c_str(), H5P_DEFAULT));
    if (!attribute) return {};
    const Id type(H5Aget_type(attribute.get()));
    const Id space(H5Aget_space(attribute.get()));
    if (!type || !space) return {};
    const H5T_class_t kind = H5Tget_class(type.get());
    if (kind != H5T_INTEGER && kind != H5T_FLOAT) return {};
    const hssize_t count = H5Sget_simple_extent_npoints(space.get());
    if (count < 1 || static_cast<std::size_t>(count) > most) return {};
    std::vector<double> values(static_cast<std::size_t>(count));
    if (H5Aread(attribute.get(), H5T_NATIVE_DOUBLE, values.data()) < 0) return {};
    std::vector<std::string> texts;
    for (const double v : values) {
        const bool whole = v >= 0 && v < 1e15 && std::floor(v) == v;
        texts.push_back(whole ? std::to_string(static_cast<std::uint64_t>(v)) : std::string("-"));
    }
    return texts;
}

// A string attribute's text (fixed or variable length), or nothing.
std::optional<std::string> stringAttribute(hid_t object, const std::string& name) {
    if (H5Aexists(object, name.c_str()) <= 0) return std::nullopt;
    const Id attribute(H5Aopen(object, name.c_str(), H5P_DEFAULT));
    if (!attribute) return std::nullopt;
    const Id type(H5Aget_type(attribute.get()));
    const Id space(H5Aget_space(attribute.get()));
    if (!type || !space || H5Tget_class(type.get()) != H5T_STRING || H5Sget_simple_extent_npoints(space.get()) != 1) {
        return std::nullopt;
    }
    if (H5Tis_variable_str(type.get()) > 0) {
        const Id memory(H5Tcopy(H5T_C_S1));
        H5Tset_size(memory.get(), H5T_VARIABLE);
        // h5py writes UTF-8; libhdf5 converts between no two character sets.
        H5Tset_cset(memory.get(), H5Tget_cset(type.get()));
        char* text = nullptr;
        if (H5Aread(attribute.get(), memory.get(), &text) < 0 || text == nullptr) return std::nullopt;
        std::string out(text);
        H5free_memory(text);
        return out;
    }
    const std::size_t bytes = H5Tget_size(type.get());
    if (bytes == 0 || bytes > 256) return std::nullopt;
    std::string out(bytes, '\0');
    if (H5Aread(attribute.get(), type.get(), out.data()) < 0) return std::nullopt;
    out.resize(std::min(out.find('\0'), out.size()));
    return out;
}

// The sensor size that `object`'s attributes state: `width` and `height`
// (numbers, or texts as a header writes them), else `sensor_size` =
// (width, height[, channels]). One side alone is a size stated wrong.
StatedSensorSize statedSize(hid_t object) {
    auto side = [object](std::string_view name) -> std::optional<std::string> {
        const std::string key(name);
        if (auto text = stringAttribute(object, key)) return text;
        const auto numbers = numberTexts(object, key, 1);
        if (numbers.size() == 1) return numbers[0];
        if (H5Aexists(object, key.c_str()) > 0) return std::string("-");  // of some other kind
        return std::nullopt;
    };
    const auto width = side(hdf5::kWidthAttribute);
    const auto height = side(hdf5::kHeightAttribute);
    if (width || height) return width && height ? StatedSensorSize::of(*width, *height) : StatedSensorSize::malformed();
    if (H5Aexists(object, std::string(hdf5::kSensorSizeAttribute).c_str()) > 0) {
        const auto size = numberTexts(object, std::string(hdf5::kSensorSizeAttribute), 3);
        return size.size() >= 2 ? StatedSensorSize::of(size[0], size[1]) : StatedSensorSize::malformed();
    }
    return StatedSensorSize::none();
}

// A scalar (or one-element) numeric dataset's value.
template <class T>
std::optional<T> scalarValue(hid_t group, const std::string& name, hid_t type) {
    const Id dataset = openDataset(group, name);
    if (!dataset) return std::nullopt;
    const StoredNumber n = storedNumber(dataset.get());
    if (!n.integer && !n.floating) return std::nullopt;
    const Id space(H5Dget_space(dataset.get()));
    if (!space || H5Sget_simple_extent_npoints(space.get()) != 1) return std::nullopt;
    T value{};
    if (H5Dread(dataset.get(), type, H5S_ALL, H5S_ALL, H5P_DEFAULT, &value) < 0) return std::nullopt;
    return value;
}

bool holdsEvents(hid_t group) {
    return objectType(group, std::string(hdf5::kX)) == H5O_TYPE_DATASET &&
           objectType(group, std::string(hdf5::kY)) == H5O_TYPE_DATASET &&
           objectType(group, std::string(hdf5::kT)) == H5O_TYPE_DATASET;
}

// The path of the first group below `group` (at `path`), in name order and
// depth first, that holds x, y and t; empty when none does within the
// bounds of the search.
std::string findEventGroup(hid_t group, const std::string& path, unsigned level, unsigned& visited) {
    if (level >= hdf5::kMostGroupLevels) return {};
    std::vector<std::string> children;
    hsize_t at = 0;
    struct Walk {
        std::vector<std::string>* children;
        unsigned* visited;
    } walk{&children, &visited};
    H5Literate(
        group, H5_INDEX_NAME, H5_ITER_INC, &at,
        [](hid_t, const char* name, const H5L_info_t* info, void* data) -> herr_t {
            auto* w = static_cast<Walk*>(data);
            if (++*w->visited > hdf5::kMostLinksVisited) return 1;
            if (info->type == H5L_TYPE_HARD) w->children->emplace_back(name);
            return 0;
        },
        &walk);
    for (const std::string& name : children) {
        if (visited > hdf5::kMostLinksVisited) break;
        const Id child = openGroup(group, name);
        if (!child) continue;
        const std::string childPath = (path == "/" ? "" : path) + "/" + name;
        if (holdsEvents(child.get())) return childPath;
        std::string found = findEventGroup(child.get(), childPath, level + 1, visited);
        if (!found.empty()) return found;
    }
    return {};
}

std::string parentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

}  // namespace

Hdf5EventDatasets::~Hdf5EventDatasets() {
    // The datasets before the file, all under one hold of the lock.
    const auto lock = hdf5::lockLibrary();
    for (Column* c : {&t_, &x_, &y_, &p_, &msIndex_}) {
        c->space.reset();
        c->dataset.reset();
    }
    file_.reset();
}

std::unique_ptr<Hdf5EventDatasets> Hdf5EventDatasets::open(const std::string& path, std::string& refusal) {
    const auto lock = hdf5::lockLibrary();
    auto sets = std::make_unique<Hdf5EventDatasets>();
    sets->file_ = Id(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
    if (!sets->file_) {
        const std::string reason = hdf5::errorText();
        refusal = "libhdf5 cannot open the HDF5 file" + (reason.empty() ? std::string() : ": " + reason);
        return {};
    }
    const hid_t file = sets->file_.get();
    Hdf5EventLayout& layout = sets->layout_;

    // Where the events are.
    Id group;
    bool table = false;
    const std::string eventsName(hdf5::kEventsGroup);
    if (Id events = openGroup(file, eventsName); events && holdsEvents(events.get())) {
        group = std::move(events);
        layout.group = "/" + eventsName;
    } else if (Id dataset = openDataset(file, std::string(hdf5::kEventsTable)); dataset) {
        const auto dims = datasetDims(dataset.get());
        if (dims.size() == 2 && dims[1] == hdf5::kTableColumns) {
            table = true;
            group = Id(H5Gopen2(file, "/", H5P_DEFAULT));
            layout.group = "/";
        }
    }
    if (!group) {
        Id root(H5Gopen2(file, "/", H5P_DEFAULT));
        if (root && holdsEvents(root.get())) {
            group = std::move(root);
            layout.group = "/";
        } else if (root) {
            unsigned visited = 0;
            const std::string found = findEventGroup(root.get(), "/", 0, visited);
            if (!found.empty()) {
                group = Id(H5Gopen2(file, found.c_str(), H5P_DEFAULT));
                layout.group = found;
            }
        }
    }
    if (!group) {
        refusal = "the HDF5 file holds no event datasets (x, y and t in a group, or an N x 4 table \"events\")";
        return {};
    }
    const Id parent(H5Gopen2(file, parentOf(layout.group).c_str(), H5P_DEFAULT));

    // The columns.
    std::vector<std::string> filters;
    const char* missing = nullptr;
    auto openColumn = [&](Column& column, const std::string& name, int tableColumn) -> bool {
        column.dataset = openWithCache(group.get(), name);
        if (!column.dataset) return false;
        const auto dims = datasetDims(column.dataset.get());
        if (dims.size() != (tableColumn < 0 ? 1u : 2u)) return false;
        if (!checkFilters(column.dataset.get(), filters, refusal)) return false;
        const StoredNumber n = storedNumber(column.dataset.get());
        if (!n.integer && !n.floating) return false;
        column.space = Id(H5Dget_space(column.dataset.get()));
        column.tableColumn = tableColumn;
        if (&column == &sets->t_) column.values = timeValues(n);
        else if (&column == &sets->p_) column.values = polarityValues(n);
        else column.values = coordinateValues(n);
        return column.space.valid();
    };
    if (table) {
        // Four handles of one dataset, which share its chunk cache.
        const std::string name(hdf5::kEventsTable);
        if (!openColumn(sets->t_, name, hdf5::kTableT)) missing = "events";
        else if (!openColumn(sets->x_, name, hdf5::kTableX) || !openColumn(sets->y_, name, hdf5::kTableY) ||
                 !openColumn(sets->p_, name, hdf5::kTableP)) {
            missing = "events";
        }
    } else if (!openColumn(sets->t_, std::string(hdf5::kT), -1)) {
        missing = "t";
    } else if (!openColumn(sets->x_, std::string(hdf5::kX), -1)) {
        missing = "x";
    } else if (!openColumn(sets->y_, std::string(hdf5::kY), -1)) {
        missing = "y";
    } else if (objectType(group.get(), std::string(hdf5::kP)) == H5O_TYPE_DATASET &&
               !openColumn(sets->p_, std::string(hdf5::kP), -1)) {
        missing = "p";
    }
    if (missing != nullptr) {
        if (refusal.empty()) {
            refusal = "the HDF5 dataset \"" + std::string(missing) + "\" in " + layout.group +
                      (table ? " is not an N x 4 table of numbers stored in the file"
                             : " is not a 1-D dataset of numbers stored in the file");
        }
        return {};
    }
    // One loop type for both coordinates.
    if (sets->x_.values != sets->y_.values) sets->x_.values = sets->y_.values = Hdf5Values::I32;
    layout.t = sets->t_.values;
    layout.x = sets->x_.values;
    layout.y = sets->y_.values;
    layout.p = sets->p_.dataset ? sets->p_.values : Hdf5Values::None;
    const auto rowsOf = [](const Column& column) {
        hsize_t dims[2] = {0, 0};
        H5Sget_simple_extent_dims(column.space.get(), dims, nullptr);
        return static_cast<std::uint64_t>(dims[0]);
    };
    layout.rows = rowsOf(sets->t_);
    layout.longestRows = layout.rows;
    layout.chunkRows = chunkRowsOf(sets->t_.dataset.get());
    for (const Column* c : {&sets->t_, &sets->x_, &sets->y_, &sets->p_}) {
        if (!c->dataset) continue;
        layout.rows = std::min(layout.rows, rowsOf(*c));
        layout.longestRows = std::max(layout.longestRows, rowsOf(*c));
        const std::uint64_t chunk = chunkRowsOf(c->dataset.get());
        if (chunk != 0) layout.smallestChunkRows = layout.smallestChunkRows == 0 ? chunk : std::min(layout.smallestChunkRows, chunk);
    }
    for (std::size_t i = 0; i < filters.size(); ++i) layout.filters += (i == 0 ? "" : ", ") + filters[i];
    // Rows that no chunk was written for read as fill values: a damaged or
    // crafted file may claim far more rows than its bytes hold, and costs
    // its reader only what its bytes could hold, kMostExpansion to one.
    hsize_t fileBytes = 0;
    H5Fget_filesize(file, &fileBytes);
    std::uint64_t rowBytes = 0;
    for (const Column* c : {&sets->t_, &sets->x_, &sets->y_, &sets->p_}) {
        rowBytes += c->dataset ? storedNumber(c->dataset.get()).bytes : 0;
    }
    const double mostRows = static_cast<double>(fileBytes) * static_cast<double>(kMostExpansion) / static_cast<double>(rowBytes);
    if (static_cast<double>(layout.rows) > mostRows) {
        layout.rowsBeyondFile = layout.rows - static_cast<std::uint64_t>(mostRows);
        layout.rows = static_cast<std::uint64_t>(mostRows);
    }

    // t's unit: stated, else seconds for floating values, else microseconds
    // (nanoseconds for values only nanoseconds since 1970 reach, below).
    const bool floatingTime = layout.t == Hdf5Values::F64;
    layout.unit = floatingTime ? hdf5::TimeUnit::Seconds : hdf5::TimeUnit::Microseconds;
    for (const std::string_view attribute : hdf5::kUnitAttributes) {
        if (const auto text = stringAttribute(sets->t_.dataset.get(), std::string(attribute))) {
            if (const auto unit = hdf5::timeUnitNamed(*text)) {
                layout.unit = *unit;
                layout.unitStated = true;
                break;
            }
        }
    }

    // DSEC's offset and the millisecond index: with the events, else beside
    // their group.
    const std::string offsetName(hdf5::kTimeOffset);
    bool hasOffset = false;
    for (const hid_t where : {group.get(), parent.get()}) {
        if (where < 0 || table) continue;
        if (floatingTime) {
            if (const auto value = scalarValue<double>(where, offsetName, H5T_NATIVE_DOUBLE)) {
                layout.timeOffsetValue = std::isfinite(*value) ? *value : 0.0;
                hasOffset = true;
                break;
            }
        } else if (const auto value = scalarValue<std::int64_t>(where, offsetName, H5T_NATIVE_INT64)) {
            layout.timeOffset = *value;
            hasOffset = true;
            break;
        }
    }
    bool dsecIndex = false, m3edIndex = false;
    for (const hid_t where : {group.get(), parent.get()}) {
        if (where < 0 || table || sets->msIndex_.dataset) continue;
        for (const std::string_view name : {hdf5::kM3edMsIndex, hdf5::kDsecMsIndex}) {
            Id dataset = openDataset(where, std::string(name));
            if (!dataset) continue;
            const auto dims = datasetDims(dataset.get());
            const StoredNumber n = storedNumber(dataset.get());
            std::vector<std::string> ignored;
            std::string unavailable;
            if (dims.size() != 1 || !n.integer || !checkFilters(dataset.get(), ignored, unavailable)) continue;
            sets->msIndex_.dataset = std::move(dataset);
            sets->msIndex_.space = Id(H5Dget_space(sets->msIndex_.dataset.get()));
            sets->msIndex_.values = Hdf5Values::U64;
            layout.msIndexEntries = static_cast<std::uint64_t>(dims[0]);
            layout.msIndexName = std::string(name);
            (name == hdf5::kM3edMsIndex ? m3edIndex : dsecIndex) = true;
            break;
        }
    }
    if (!floatingTime && !layout.unitStated && layout.rows > 0) {
        std::vector<std::uint8_t> first;
        if (sets->readColumn(sets->t_, 0, 1, first)) {
            std::int64_t value = 0;
            if (layout.t == Hdf5Values::U32) value = *reinterpret_cast<const std::uint32_t*>(first.data());
            else value = *reinterpret_cast<const std::int64_t*>(first.data());
            const std::int64_t offset = layout.timeOffset > 0 ? layout.timeOffset : 0;
            if (value > 0 && static_cast<std::uint64_t>(value) >= hdf5::kNanosecondTimesFrom - std::min<std::uint64_t>(
                                                                       static_cast<std::uint64_t>(offset), hdf5::kNanosecondTimesFrom)) {
                layout.unit = hdf5::TimeUnit::Nanoseconds;
            }
        }
        H5Eclear2(H5E_DEFAULT);
    }

    // The sensor, where the file states it: with the events, else beside
    // their group, else at the root. A size stated that is no sensor's
    // refuses the file, as every format's does.
    StatedSensorSize size = statedSize(group.get());
    if (!size.stated) size = statedSize(parent.get());
    if (!size.stated) {
        const Id root(H5Gopen2(file, "/", H5P_DEFAULT));
        size = statedSize(root.get());
    }
    H5Eclear2(H5E_DEFAULT);
    if (size.stated && !size.valid) {
        refusal = "the HDF5 file's attributes state a sensor size that no sensor has (width and height from 1 to " +
                  std::to_string(kMaxSensorSide) + ")";
        return {};
    }
    layout.width = size.width;
    layout.height = size.height;

    if (table) layout.name = "N x 4";
    else if (m3edIndex) layout.name = "M3ED";
    else if (dsecIndex || (hasOffset && layout.group == "/" + eventsName)) layout.name = "DSEC";
    else layout.name = "plain";
    H5Eclear2(H5E_DEFAULT);
    return sets;
}

bool Hdf5EventDatasets::readColumn(Column& column, std::uint64_t first, std::uint64_t count,
                                   std::vector<std::uint8_t>& out) {
    const std::size_t bytes = valueBytes(column.values);
    out.resize(static_cast<std::size_t>(count) * bytes);
    if (count == 0) return true;
    hsize_t start[2] = {first, column.tableColumn < 0 ? 0 : static_cast<hsize_t>(column.tableColumn)};
    hsize_t counts[2] = {count, 1};
    if (H5Sselect_hyperslab(column.space.get(), H5S_SELECT_SET, start, nullptr, counts, nullptr) < 0) return false;
    const hsize_t memoryDims[1] = {count};
    const Id memory(H5Screate_simple(1, memoryDims, nullptr));
    if (!memory) return false;
    return H5Dread(column.dataset.get(), memoryType(column.values), memory.get(), column.space.get(), H5P_DEFAULT,
                   out.data()) >= 0;
}

bool Hdf5EventDatasets::read(std::uint64_t first, std::uint64_t count, Hdf5Rows& out) {
    const auto lock = hdf5::lockLibrary();
    out.count = 0;
    const bool ok = readColumn(t_, first, count, out.t) && readColumn(x_, first, count, out.x) &&
                    readColumn(y_, first, count, out.y) &&
                    (!p_.dataset || readColumn(p_, first, count, out.p));
    if (!ok) {
        H5Eclear2(H5E_DEFAULT);
        return false;
    }
    out.count = count;
    return true;
}

bool Hdf5EventDatasets::readMsIndex(std::uint64_t first, std::uint64_t count, std::vector<std::uint64_t>& out) {
    const auto lock = hdf5::lockLibrary();
    std::vector<std::uint8_t> bytes;
    if (!msIndex_.dataset || !readColumn(msIndex_, first, count, bytes)) {
        H5Eclear2(H5E_DEFAULT);
        return false;
    }
    out.resize(static_cast<std::size_t>(count));
    std::copy_n(reinterpret_cast<const std::uint64_t*>(bytes.data()), count, out.data());
    return true;
}

}  // namespace quorvel
