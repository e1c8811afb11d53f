// quorvel-convert IN OUT [--from T] [--to T] [--roi x,y,w,h] [--format F] [--force]
// (see the README).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/progress_line.h"
#include "common/terminal.h"
#include "common/time_text.h"
#include "convert/conversion.h"

namespace {

// Printed to standard output for --help and to standard error after a mistake. Option names and
// defaults here have to follow the parsing in main().
constexpr const char* kUsage =
    "usage: quorvel-convert IN OUT [--from T] [--to T] [--roi x,y,w,h] [--format F] [--force]\n"
    "  Writes the events and triggers of IN (any file the driver reads), or a range or region of it,\n"
    "  into the new file OUT.\n"
    "  --from T, --to T  the range [from, to): from the recording's start (\"1500000\", \"250ms\", \"1.5s\",\n"
    "                    \"2m\"; plain numbers are microseconds) or, after '@', a time of the file's own\n"
    "  --roi x,y,w,h     only the events of that region, moved to its corner (the output's sensor is w x h)\n"
    "  --format F        evt3, evt2, csv, aedat4 (LZ4), aedat4-lz4, aedat4-zstd, aedat4-none, hdf5 (blosc-zstd),\n"
    "                    hdf5-zstd, hdf5-gzip, hdf5-none; else from OUT's extension (.raw .evt3 .evt2 .csv .txt\n"
    "                    .aedat4 .h5 .hdf5)\n"
    "  --force           replace OUT when it exists\n"
    "  Exit status: 0 when OUT was written, 1 when not, 2 on a wrong command line, 130 when stopped.\n";

// Returns the exit status for a wrong command line, so that main() can report and leave with one
// `return usage(...)`.
int usage(const std::string& problem) {
    std::fprintf(stderr, "quorvel-convert: %s\n%s", problem.c_str(), kUsage);
    return 2;
}

}  // namespace

// Parses the command line into a ConversionRequest, runs convertFile() with hooks that feed the
// progress line and the stop flag, and turns its result into a message and an exit status. Wrong
// arguments end it before a file is touched.
int main(int argc, char** argv) {
    using namespace quorvel::tools;
    ConversionRequest request;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Steps `i` on to the option's value, so the loop does not see it again. The next argument
        // is taken whatever it looks like: in "--from --to 2s" the value is "--to", which then
        // fails as a time.
        const auto value = [&](const char* option) -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            (void)option;
            return std::string(argv[++i]);
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--force") {
            request.replace = true;
        } else if (arg == "--from" || arg == "--to") {
            const auto text = value(arg.c_str());
            const auto time = text ? parseTimeArgument(*text) : std::nullopt;
            // A missing value and an unreadable one both arrive here as empty. When an option is
            // repeated, the last one counts.
            if (!time) return usage(arg + " needs a time such as 1.5s, 250ms, 1500000 or @1605537493718345");
            (arg == "--from" ? request.from : request.to) = time;
        } else if (arg == "--roi") {
            const auto text = value("--roi");
            request.region = text ? parseRegion(*text) : std::nullopt;
            if (!request.region) return usage("--roi needs x,y,w,h in whole numbers, w and h at least 1");
        } else if (arg == "--format") {
            const auto text = value("--format");
            if (!text) return usage("--format needs a format's name");
            std::string why;
            request.format = outputFormatNamed(*text, why);
            if (!request.format) return usage(why);
        } else if (arg.size() > 1 && arg[0] == '-' && arg != "--") {
            // A lone "-" does not get here: it is taken as a name.
            return usage("unknown option " + arg);
        } else {
            if (arg == "--" && i + 1 < argc) {
                // What follows "--" is a name even with a leading dash, so a file called "-a.raw"
                // can be given.
                for (++i; i < argc; ++i) names.emplace_back(argv[i]);
                break;
            }
            names.push_back(arg);
        }
    }
    // Checked after the loop, so options may stand before, between or after the two names.
    if (names.size() != 2) return usage("give one input and one output");
    request.input = names[0];
    request.output = names[1];

    // Set up before the conversion creates its partial file, so that a first Ctrl-C lets
    // convertFile() return and remove it instead of ending the process midway.
    catchStopRequests();
    ProgressLine progress(standardErrorIsTerminal());
    const std::string label = "converting " + std::filesystem::path(request.input).filename().string();
    const auto started = std::chrono::steady_clock::now();
    ConversionHooks hooks;
    hooks.stop = stopRequested;
    // Both lambdas refer to locals of main(), which outlive the convertFile() call that uses them.
    // `now` is set so that this line is not held back by the interval.
    hooks.opening = [&] { progress.show("opening " + std::filesystem::path(request.input).filename().string(), "", true); };
    hooks.progress = [&](double fraction, std::uint64_t events) {
        // The clock started before the input was opened, so the rate is an average over the whole
        // run so far, opening included. The test for zero avoids a division by zero on the first
        // call.
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        progress.show(label, fraction, countText(events) + " events, " + rateText(seconds > 0 ? static_cast<double>(events) / seconds : 0));
    };
    const ConversionResult result = convertFile(request, hooks);
    // Before the messages below, which would otherwise be printed over the remains of the progress
    // line.
    progress.clear();
    if (!result.written) {
        std::fprintf(stderr, "quorvel-convert: %s\n", result.problem.c_str());
        // 130 is what shells report for a program ended by Ctrl-C (128 + 2), so scripts can tell a
        // stop from a failure.
        return result.stopped ? 130 : 1;
    }
    // The summary goes to standard output, while progress and errors go to standard error.
    std::printf("wrote %s events and %s triggers to %s (%s)\n", countText(result.events).c_str(),
                countText(result.triggers).c_str(), request.output.c_str(), result.format.name().c_str());
    if (result.triggersLeftOut != 0) {
        std::printf("left out %s triggers on channels %s cannot hold\n", countText(result.triggersLeftOut).c_str(),
                    result.format.name().c_str());
    }
    return 0;
}
