/*
 * Writes a new file through stdio, keeping count of the bytes appended so that earlier ones can be
 * patched in place. The first failure sticks: later writes are refused and close returns false,
 * with problem() giving the reason. Callers should call close themselves, since the destructor
 * closes too but drops the result.
 */
#include "files/file_output.h"

#include <cstdio>

#include "platform/regular_file.h"

namespace quorvel {
namespace {

class FileOutput final : public ByteOutput {
public:
    FileOutput(std::string path, FileHandle file) : path_(std::move(path)), file_(std::move(file)) {}
    ~FileOutput() override { close(); }

    bool append(const std::uint8_t* data, std::size_t size) override {
        if (!usable()) return false;
        if (size != 0 && std::fwrite(data, 1, size, file_.get()) != size) return fail("writing failed (disk full?)");
        end_ += size;
        return true;
    }

    // Patches only bytes already appended: with end_ at 100, 4 bytes at offset 96 pass and 5 do
    // not.
    bool overwrite(std::uint64_t offset, const std::uint8_t* data, std::size_t size) override {
        if (!usable()) return false;
        if (offset + size > end_) return fail("a write over bytes that were never written");
        if (!seekTo(offset)) return fail("seeking in the file failed");
        const bool written = std::fwrite(data, 1, size, file_.get()) == size;
        // Goes back to the end even after a failed write, because append writes wherever the file
        // position stands.
        if (!seekTo(end_)) return fail("seeking in the file failed");
        return written || fail("writing failed (disk full?)");
    }

    // The path is compared while the file is still open, as the check needs its handle. A second
    // call finds no file and repeats the first outcome.
    bool close() override {
        if (!file_) return !failed_;
        const bool flushed = std::fflush(file_.get()) == 0;
        // Written to a file that the path no longer names, the output is
        // lost with it (or lies elsewhere): said, not passed over.
        const bool named = pathStillNames(path_, file_.get());
        const bool closed = std::fclose(file_.release()) == 0;
        if (!flushed || !closed) fail("writing failed (disk full?)");
        if (!named) fail("the path no longer names the file written: it was moved, removed or replaced while writing");
        return !failed_;
    }

    const std::string& problem() const override { return problem_; }

private:
    bool usable() const { return file_ && !failed_; }

    // Keeps the first reason, and returns false so that callers can return its result directly.
    bool fail(const char* why) {
        if (!failed_) problem_ = why;
        failed_ = true;
        return false;
    }

    bool seekTo(std::uint64_t offset) { return seekFile(file_.get(), offset); }

    const std::string path_;
    FileHandle file_;
    std::uint64_t end_ = 0;  // bytes appended
    bool failed_ = false;
    std::string problem_;
};

}  // namespace

std::unique_ptr<ByteOutput> createFileOutput(const std::string& path, std::string& refusal) {
    CreatedFile created = createRegularFile(path);
    if (!created.file) {
        refusal = "the path " + created.refusal;
        return {};
    }
    return std::make_unique<FileOutput>(path, std::move(created.file));
}

}  // namespace quorvel
