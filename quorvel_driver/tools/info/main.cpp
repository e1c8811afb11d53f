// quorvel-info FILE... : what each event file holds (see the README).
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/progress_line.h"
#include "common/terminal.h"
#include "info/file_survey.h"
#include "info/survey_report.h"

namespace {

// Goes to standard output when asked for with --help, and to standard error, with status 2, when
// the command line is wrong.
constexpr const char* kUsage =
    "usage: quorvel-info [--json] [--opening-only] FILE...\n"
    "  Tells what each event file holds: format, sensor, events (ON/OFF), first and last time,\n"
    "  duration, triggers per channel, mean and peak rate, and what a clean file would not hold.\n"
    "  --json  one JSON object per file and line, for programs\n"
    "  --opening-only  open each file as a player would and stop there: whether it is read, the\n"
    "          format, sensor, span and count, and what opening it met; no pass over the events\n"
    "  Exit status: 0 when every file was read, 1 when one was refused, 2 on a wrong command line.\n";

// Files this large get a progress line on a terminal.
constexpr std::uint64_t kProgressBytes = std::uint64_t{1} << 30;

}  // namespace

// Reads the whole command line before any file is opened, so a wrong option leaves no partial
// output. The files are then surveyed one after another, and one that is refused does not keep the
// rest from being read.
int main(int argc, char** argv) {
    using namespace quorvel::tools;
    bool json = false;
    bool openingOnly = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--json") {
            json = true;
        } else if (arg == "--opening-only") {
            openingOnly = true;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--") {
            // After "--" the rest are file names, even those that start with a dash. A lone "-" is
            // taken as a file name as well.
            for (++i; i < argc; ++i) files.emplace_back(argv[i]);
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "quorvel-info: unknown option %s\n%s", arg.c_str(), kUsage);
            return 2;
        } else {
            files.push_back(arg);
        }
    }
    if (files.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    catchStopRequests();
    bool allRead = true;
    for (const std::string& file : files) {
        std::error_code error;
        const auto size = std::filesystem::file_size(file, error);
        // `size` means nothing when file_size() failed, so `error` is tested before it.
        ProgressLine progress(standardErrorIsTerminal() && !error && size > kProgressBytes);
        SurveyHooks hooks;
        hooks.stop = stopRequested;
        const std::string name = std::filesystem::path(file).filename().string();
        const auto started = std::chrono::steady_clock::now();
        // Holds references to locals of this loop turn, which outlive the survey call that uses
        // it.
        hooks.progress = [&](const char* stage, double fraction) {
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            char elapsed[32];
            std::snprintf(elapsed, sizeof(elapsed), "%.1f s", seconds);
            // A negative fraction means that the extent is unknown, as during the opening, so only
            // the elapsed time is shown.
            if (fraction < 0) {
                progress.show(std::string(stage) + " " + name, elapsed);
            } else {
                progress.show(std::string(stage) + " " + name, fraction, elapsed);
            }
        };
        const FileSurvey survey = openingOnly ? surveyOpening(file, hooks) : surveyFile(file, hooks);
        // Takes the progress line away before the report is printed.
        progress.clear();
        if (json) {
            // dump() without an indent puts the object on one line, as the usage text promises.
            std::printf("%s\n", surveyJson(survey).dump().c_str());
        } else {
            std::printf("%s", surveyText(survey).c_str());
        }
        // Lets a program reading through a pipe have each report before the next file is begun.
        std::fflush(stdout);
        allRead = allRead && survey.read;
        // Leaves the remaining files unread, after the stopped one's report has been printed. 130
        // is the shell's customary status for a program ended by an interrupt.
        if (survey.stopped) return 130;
    }
    return allRead ? 0 : 1;
}
