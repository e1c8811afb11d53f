/*
 * Builds the partial file's name by trying candidates until one is free; it reserves nothing, so
 * the caller has to claim the name.
 */
#include "convert/output_file.h"

#include <filesystem>
#include <system_error>

namespace quorvel::tools {

std::string partialNameBeside(const std::string& output) {
    const std::filesystem::path path(output);
    std::string base(".");
    base += path.filename().string();
    base += '.';
    base += std::to_string(processId());
    for (unsigned n = 0;; ++n) {
        std::string name = base;
        if (n != 0) name += '-' + std::to_string(n);
        name += ".partial";
        const std::filesystem::path candidate = path.parent_path() / name;
        std::error_code error;
        // A dangling link counts as taken. For out/run.csv and process 4711:
        // out/.run.csv.4711.partial, then out/.run.csv.4711-1.partial.
        if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, error))) return candidate.string();
    }
}

}  // namespace quorvel::tools
