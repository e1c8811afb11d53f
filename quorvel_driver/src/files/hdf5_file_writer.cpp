/*
 * Writes a stream of events into a new HDF5 file through libhdf5, column by column. The factory
 * checks the options, creates the file at the path and has the writer lay out its groups and
 * datasets before handing it over. Events then gather in memory buffers, one per column, and go to
 * the datasets a whole chunk at a time, while an index of milliseconds grows beside them.
 * Finishing writes the partly filled buffers and the time offset, closes the file and checks the
 * path. The first failure is kept and stops all later writing.
 */
#include "files/hdf5_file_writer.h"

#include <hdf5.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "files/hdf5_library.h"
#include "platform/regular_file.h"
#include "formats/buffered_event_writer.h"
#include "formats/hdf5_layout.h"
#include "formats/sensor_size.h"

namespace quorvel {
namespace {

using hdf5::Id;

// gzip's level: libhdf5's and h5py's usual one.
constexpr unsigned kGzipLevel = 4;
// blosc's values as DSEC's files hold them: filter and blosc versions, the
// element size and chunk bytes (which the plugin sets itself too), level 5,
// byte shuffle, zstd.
constexpr unsigned kBloscLevel = 5;
constexpr unsigned kBloscShuffle = 1;
constexpr unsigned kBloscZstd = 5;

// One growing column: its dataset, the type its values are handed over
// in, and how many rows it holds.
struct Column {
    Id dataset;
    hid_t memoryType = H5I_INVALID_HID;
    // Counts only rows already in the dataset, not those still buffered, so it is also the row
    // where the next write starts.
    std::uint64_t rows = 0;
};

class Hdf5FileWriter final : public EvFileWriter {
public:
    // origin_ must stay declared before lastTime_, which is initialised from it. The buffers are
    // reserved at one chunk and emptied on reaching it, so appending does not reallocate them.
    Hdf5FileWriter(std::string path, const FileWriterOptions& options, FileHandle held)
        : path_(std::move(path)), options_(options), held_(std::move(held)), origin_(options.startTimeUs.value_or(0)),
          lastTime_(origin_) {
        x_.reserve(hdf5::kChunkRows);
        y_.reserve(hdf5::kChunkRows);
        t_.reserve(hdf5::kChunkRows);
        p_.reserve(hdf5::kChunkRows);
        ms_.reserve(hdf5::kMsIndexChunkRows);
    }

    // Only closes the handles: rows still buffered are not written, as that is the work of
    // finish(). After finish() the handles are already empty and nothing is closed twice.
    ~Hdf5FileWriter() override {
        const auto lock = hdf5::lockLibrary();
        columns_ = {};
        msIndex_ = {};
        events_ = Id();
        file_ = Id();
    }

    // Makes the file's groups and datasets; false with problem() set.
    bool make() {
        const auto lock = hdf5::lockLibrary();
        file_ = Id(H5Fcreate(path_.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT));
        if (!file_) return fail("the file could not be made");
        events_ = Id(H5Gcreate2(file_.get(), std::string(hdf5::kEventsGroup).c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
        if (!events_) return fail("the events group could not be made");
        if (!attribute(events_.get(), hdf5::kWidthAttribute, options_.width) ||
            !attribute(events_.get(), hdf5::kHeightAttribute, options_.height)) {
            return false;
        }
        // The order x, y, t, p is the one flushColumns() relies on when it pairs buffers with
        // columns_. The first column that fails ends the chain, with its reason kept.
        return column(columns_[0], events_.get(), hdf5::kX, H5T_STD_U16LE, H5T_NATIVE_UINT16, 2, hdf5::kChunkRows) &&
               column(columns_[1], events_.get(), hdf5::kY, H5T_STD_U16LE, H5T_NATIVE_UINT16, 2, hdf5::kChunkRows) &&
               column(columns_[2], events_.get(), hdf5::kT, H5T_STD_I64LE, H5T_NATIVE_INT64, 8, hdf5::kChunkRows) &&
               column(columns_[3], events_.get(), hdf5::kP, H5T_STD_U8LE, H5T_NATIVE_UINT8, 1, hdf5::kChunkRows) &&
               column(msIndex_, file_.get(), hdf5::kDsecMsIndex, H5T_STD_U64LE, H5T_NATIVE_UINT64, 8, hdf5::kMsIndexChunkRows);
    }

    bool appendEvents(const EventRecord* events, std::size_t count) override {
        if (!usable()) return false;
        for (std::size_t i = 0; i < count; ++i) {
            const EventRecord& e = events[i];
            // An event outside the sensor is passed over before it can touch the running time, the
            // index or the count, so eventsWritten() leaves it out and the call still succeeds.
            if (e.x >= options_.width || e.y >= options_.height) continue;
            // Times never go back in the file: an event at 1400 after one at 1500 is stored as
            // 1500. As lastTime_ starts at origin_, an event before the start gets t = 0 and the
            // unsigned subtraction below cannot wrap. The millisecond index depends on this order.
            lastTime_ = std::max(lastTime_, e.timestampUs);
            const std::uint64_t t = lastTime_ - origin_;
            // Every millisecond up to this event's begins at it.
            const std::uint64_t ms = t / 1000;
            if (ms >= nextMs_ && nextMs_ < hdf5::kMostMsEntries) {
                // The row this event will have in the file, so it must be taken before the event
                // is pushed: with 65536 rows written and 12 buffered it is 65548.
                const std::uint64_t index = columns_[0].rows + x_.size();
                const std::uint64_t last = std::min(ms, hdf5::kMostMsEntries - 1);
                // Fills the gap since the last entry. With origin 0 and events at 500 and 3200 us,
                // the first gives entry 0 = row 0; the second, in millisecond 3, gives entries 1,
                // 2 and 3 = row 1, and nextMs_ becomes 4.
                for (; nextMs_ <= last; ++nextMs_) {
                    ms_.push_back(index);
                    // Flushed inside the loop because one event can add many entries: a silent
                    // hour adds 3,600,000, which is over 219 chunks.
                    if (ms_.size() == hdf5::kMsIndexChunkRows && !flushMsIndex()) return false;
                }
            }
            x_.push_back(e.x);
            y_.push_back(e.y);
            t_.push_back(static_cast<std::int64_t>(t));
            p_.push_back(e.polarity != 0 ? 1 : 0);
            ++eventsWritten_;
            // Flushing exactly at a full chunk makes each write begin on a chunk boundary and fill
            // that chunk, so it is compressed once. Only finish() writes a shorter piece.
            if (x_.size() == hdf5::kChunkRows && !flushColumns()) return false;
        }
        return !failed_;
    }

    bool appendTrigger(const TriggerRecord&) override {
        if (!usable()) return false;
        ++triggersLeftOut_;
        // Leaving a trigger out is no failure, so a mixed stream goes on.
        return true;
    }

    bool finish() override {
        // A second call does no work and repeats the first one's result.
        if (finished_) return !failed_;
        finished_ = true;
        {
            const auto lock = hdf5::lockLibrary();
            // After an earlier failure nothing more is written. The offset comes last, once both
            // flushes have succeeded.
            if (!failed_ && flushColumns() && flushMsIndex()) {
                const Id space(H5Screate(H5S_SCALAR));
                const Id offset(H5Dcreate2(file_.get(), std::string(hdf5::kTimeOffset).c_str(), H5T_STD_I64LE, space.get(),
                                           H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
                const auto value = static_cast<std::int64_t>(origin_);
                if (!offset || H5Dwrite(offset.get(), H5T_NATIVE_INT64, H5S_ALL, H5S_ALL, H5P_DEFAULT, &value) < 0) {
                    fail("t_offset could not be written");
                }
            }
            // The datasets and the group go before the file: by default libhdf5 keeps a file open
            // underneath while objects in it are open, even after its own identifier is closed.
            columns_ = {};
            msIndex_ = {};
            events_ = Id();
            if (file_) {
                const hid_t file = file_.get();
                // Closed here, and said so, rather than by the handle.
                if (H5Fflush(file, H5F_SCOPE_GLOBAL) < 0) fail("the file could not be written out");
                file_ = Id();
            }
        }
        // The file libhdf5 wrote is the one created at the path, unless the
        // path was swapped meanwhile: said, not passed over.
        if (!pathStillNames(path_, held_.get()) && !failed_) {
            fail("the path no longer names the file written: it was moved, removed or replaced while writing");
        }
        // Released only now, since the check above compares the path with this handle.
        held_.reset();
        return !failed_;
    }

    const std::string& problem() const override { return problem_; }
    std::uint64_t eventsWritten() const override { return eventsWritten_; }
    std::uint64_t triggersWritten() const override { return 0; }
    std::uint64_t triggersLeftOut() const override { return triggersLeftOut_; }

private:
    bool usable() const { return !finished_ && !failed_; }

    // Keeps the first reason only, as later failures tend to follow from it, and adds libhdf5's
    // own words when it has some. It returns false so that callers can return its result directly.
    bool fail(const std::string& what) {
        if (!failed_) {
            const std::string why = hdf5::errorText();
            problem_ = why.empty() ? what : what + ": " + why;
        }
        failed_ = true;
        return false;
    }

    bool attribute(hid_t on, std::string_view name, unsigned value) {
        const Id space(H5Screate(H5S_SCALAR));
        const Id attribute(H5Acreate2(on, std::string(name).c_str(), H5T_STD_U32LE, space.get(), H5P_DEFAULT, H5P_DEFAULT));
        if (!attribute || H5Awrite(attribute.get(), H5T_NATIVE_UINT, &value) < 0) return fail("the sensor's size could not be written");
        return true;
    }

    // A 1-D dataset that grows, in chunks of `chunkRows`, filtered as the
    // options say.
    bool column(Column& out, hid_t in, std::string_view name, hid_t fileType, hid_t memoryType, unsigned elementBytes,
                std::size_t chunkRows) {
        // Starts with no rows and no upper limit; HDF5 allows an unlimited dimension only in a
        // chunked dataset.
        const hsize_t now[1] = {0}, most[1] = {H5S_UNLIMITED}, chunk[1] = {chunkRows};
        const Id space(H5Screate_simple(1, now, most));
        const Id properties(H5Pcreate(H5P_DATASET_CREATE));
        if (!space || !properties || H5Pset_chunk(properties.get(), 1, chunk) < 0) return fail("a dataset could not be laid out");
        switch (options_.columns) {
        case ColumnCompression::BloscZstd: {
            const unsigned values[7] = {2, 2, elementBytes, static_cast<unsigned>(chunkRows * elementBytes), kBloscLevel,
                                        kBloscShuffle, kBloscZstd};
            // Mandatory means a chunk the filter cannot handle fails the write instead of being
            // stored unfiltered. The fourth value is the chunk's size in bytes: for t, 65536 rows
            // of 8 bytes give 524288.
            if (H5Pset_filter(properties.get(), hdf5::kFilterBlosc, H5Z_FLAG_MANDATORY, 7, values) < 0) {
                return fail("the blosc filter cannot be set");
            }
            break;
        }
        case ColumnCompression::Gzip:
            // Filters run in the order they are set, so shuffle must come first: it groups the
            // bytes of equal significance, which deflate then packs better.
            if (H5Pset_shuffle(properties.get()) < 0 || H5Pset_deflate(properties.get(), kGzipLevel) < 0) {
                return fail("the gzip filter cannot be set");
            }
            break;
        case ColumnCompression::None: break;
        }
        out.dataset = Id(H5Dcreate2(in, std::string(name).c_str(), fileType, space.get(), H5P_DEFAULT, properties.get(), H5P_DEFAULT));
        out.memoryType = memoryType;
        out.rows = 0;
        if (!out.dataset) return fail("the dataset " + std::string(name) + " could not be made");
        return true;
    }

    // Writes `rows` values at the column's end.
    bool append(Column& column, const void* values, std::size_t rows) {
        // Nothing to write is a success: finish() meets this when the last chunk was just flushed
        // or no event came.
        if (rows == 0) return true;
        const hsize_t size[1] = {column.rows + rows}, start[1] = {column.rows}, count[1] = {rows};
        if (H5Dset_extent(column.dataset.get(), size) < 0) return fail("a dataset could not grow");
        // Asked for after the dataset has grown, since the space returned has the size of that
        // moment. With 65536 rows held and 10 to add, the size becomes 65546 and the selection is
        // 10 rows from 65536.
        const Id fileSpace(H5Dget_space(column.dataset.get()));
        const Id memorySpace(H5Screate_simple(1, count, nullptr));
        if (!fileSpace || !memorySpace || H5Sselect_hyperslab(fileSpace.get(), H5S_SELECT_SET, start, nullptr, count, nullptr) < 0 ||
            H5Dwrite(column.dataset.get(), column.memoryType, memorySpace.get(), fileSpace.get(), H5P_DEFAULT, values) < 0) {
            return fail("writing the events failed (disk full?)");
        }
        column.rows += rows;
        return true;
    }

    bool flushColumns() {
        const auto lock = hdf5::lockLibrary();
        const bool ok = append(columns_[0], x_.data(), x_.size()) && append(columns_[1], y_.data(), y_.size()) &&
                        append(columns_[2], t_.data(), t_.size()) && append(columns_[3], p_.data(), p_.size());
        // Emptied even when a write failed; the failure is kept, so no later call adds rows after
        // the gap.
        x_.clear();
        y_.clear();
        t_.clear();
        p_.clear();
        return ok;
    }

    bool flushMsIndex() {
        const auto lock = hdf5::lockLibrary();
        const bool ok = append(msIndex_, ms_.data(), ms_.size());
        ms_.clear();
        return ok;
    }

    const std::string path_;
    const FileWriterOptions options_;
    FileHandle held_;  // the file created at the path, for the check at the end
    const std::uint64_t origin_;
    std::uint64_t lastTime_;
    Id file_;
    Id events_;
    std::array<Column, 4> columns_;  // x, y, t, p
    Column msIndex_;
    std::vector<std::uint16_t> x_, y_;  // the rows not written yet
    std::vector<std::int64_t> t_;
    std::vector<std::uint8_t> p_;
    std::vector<std::uint64_t> ms_;
    std::uint64_t nextMs_ = 0;  // the first millisecond without an entry
    std::uint64_t eventsWritten_ = 0;
    std::uint64_t triggersLeftOut_ = 0;
    bool finished_ = false;
    bool failed_ = false;
    std::string problem_;
};

}  // namespace

std::unique_ptr<EvFileWriter> makeHdf5FileWriter(const std::string& path, const FileWriterOptions& options,
                                                 std::string& refusal) {
    refusal = sensorRefusal("HDF5", options, kMaxSensorSide);
    if (!refusal.empty()) return {};
    {
        const auto lock = hdf5::lockLibrary();
        // Checked before the file is created, so a missing filter leaves whatever is at the path
        // untouched.
        if (options.columns == ColumnCompression::BloscZstd && H5Zfilter_avail(hdf5::kFilterBlosc) <= 0) {
            // Called only to clear the error stack, so that a later failure does not report this
            // one's reason.
            hdf5::errorText();
            refusal = "libhdf5 has no blosc filter (32001) here: install its plugin, or write the columns with gzip";
            return {};
        }
    }
    // The regular file at the path, never through a link; libhdf5 then
    // writes it over by name.
    CreatedFile created = createRegularFile(path);
    if (!created.file) {
        refusal = "the path " + created.refusal;
        return {};
    }
    auto writer = std::make_unique<Hdf5FileWriter>(path, options, std::move(created.file));
    if (!writer->make()) {
        refusal = writer->problem();
        return {};
    }
    return writer;
}

}  // namespace quorvel
