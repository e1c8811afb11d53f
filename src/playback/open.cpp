// openPlayback: opens one event file (closing the one before), builds its
// timeline and publishes its first frame. Playback does not start by itself.
//
// The open reads (the reader's opening pass, the timeline, the first frame)
// without the playback mutex, holding only the worker lock, so that no
// worker runs and no other open or reset can begin; meanwhile the session
// shows no file, never a half-opened one, and every query and command of
// every environment answers at once. The finished file is installed under
// the mutex in one step.
#include <string>

#include "base/ansi_path.h"
#include "base/call_frame.h"
#include "playback/file_existence.h"
#include "playback/file_opening.h"
#include "playback/open_stop.h"
#include "playback/playback_arithmetic.h"
#include "playback/playback_bindings.h"
#include "playback/timeline.h"
#include "playback/worker_loop.h"

namespace quorvel_native {

namespace {

// What the reader says of the file, read once, as the open reads it.
struct OpenedFileFacts {
    std::uint64_t start = 0;
    std::uint64_t end = 0;  // never below start
    std::uint64_t eventCount = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
};

std::unique_ptr<quorvel::EvFileReader> openPlaybackReader(const std::string& path, PlaybackOpenStop& stop) {
    std::unique_ptr<quorvel::EvFileReader> reader = openEventFileReader(utf8ToAnsiPath(path), stop);
    // The message names the caller's UTF-8 text, not the converted bytes.
    if (!reader || !reader->isOpen()) throw ModuleError("failed to open playback file: " + path);
    return reader;
}

OpenedFileFacts readFileFacts(const quorvel::EvFileReader& reader) {
    // The getters' results are not examined: one that leaves its out-value
    // alone reads as 0.
    OpenedFileFacts facts;
    reader.getStartTimestamp(facts.start);
    std::uint64_t end = 0;
    reader.getEndTimestamp(end);
    facts.end = std::max(facts.start, end);
    reader.getEventCount(facts.eventCount);
    facts.width = reader.getWidth();
    facts.height = reader.getHeight();
    if (facts.width == 0 || facts.height == 0) throw ModuleError("invalid playback frame size");
    return facts;
}

// The first window of the file, with the settings a new file starts with.
PlaybackFrameJob firstFrameJob(const OpenedFileFacts& facts) {
    PlaybackFileState defaults;
    defaults.startTimestampUs = facts.start;
    defaults.endTimestampUs = facts.end;
    return playbackFrameAtJob(defaults, facts.start);
}

// Shows the loaded file: its description, timeline and first frame
// (sequence 1), state Loaded. Playback mutex held; the session was reset.
void installPlaybackFile(PlaybackSession& session, const std::string& path, const std::string& rgbPath,
                         const OpenedFileFacts& facts, SharedTimeline timeline, const PlaybackFrameJob& first) {
    session.fileNumber = ++session.filesOpened;
    session.state = PlaybackState::Loaded;
    session.eventFilePath = path;
    session.rgbFilePath = rgbPath;
    session.startTimestampUs = facts.start;
    session.endTimestampUs = facts.end;
    session.eventCount = facts.eventCount;
    session.width = facts.width;
    session.height = facts.height;
    session.timeline = std::move(timeline);
    session.effectiveAccumulationUs = first.lengthUs;
    publishPlaybackFrame(session, first.frameTimestampUs);
    session.cursorUs = first.cursorAfterUs;
    session.reader.setServing(true);
}

napi_value makeOpenedFileObject(napi_env env, const std::string& path, const std::string& rgbPath,
                                const OpenedFileFacts& facts) {
    napi_value result = makeObject(env);
    setProperty(env, result, "eventFilePath", makeString(env, path));
    if (!rgbPath.empty()) setProperty(env, result, "rgbFilePath", makeString(env, rgbPath));
    setProperty(env, result, "width", makeNumber(env, facts.width));
    setProperty(env, result, "height", makeNumber(env, facts.height));
    setProperty(env, result, "startTimestampUs", makeUnsignedNumber(env, facts.start));
    setProperty(env, result, "endTimestampUs", makeUnsignedNumber(env, facts.end));
    setProperty(env, result, "eventCount", makeUnsignedNumber(env, facts.eventCount));
    return result;
}

// Everything of the open that reads: the reader into the session's reading
// side, its facts, its timeline and its first frame, drawn. No mutex held;
// the worker lock held and no worker running.
OpenedFileFacts loadPlaybackFile(PlaybackSession& session, const std::string& path, PlaybackOpenStop& stop,
                                 SharedTimeline& timeline, PlaybackFrameJob& first) {
    std::unique_ptr<quorvel::EvFileReader> file = openPlaybackReader(path, stop);
    const OpenedFileFacts facts = readFileFacts(*file);
    session.reader.load(std::move(file), facts.width, facts.height);
    // The reader's own opening pass may have taken long.
    stop.check();
    const TimelineFileFacts timelineFacts{utf8ToAnsiPath(path), facts.start, facts.end, facts.eventCount,
                                          facts.width, facts.height};
    timeline = std::make_shared<const std::vector<TimelineEntry>>(
        buildTimeline(*session.reader.file(), timelineFacts, stop));
    first = firstFrameJob(facts);
    session.reader.draw(first.fromUs, first.lengthUs, [] { return false; });
    return facts;
}

}  // namespace

namespace js {

napi_value openPlayback(napi_env env, napi_callback_info info, PlaybackSession& session) {
    return callBoundary(env, [&] {
        const ArgumentList arguments = readCallArguments(env, info, 2);
        requireArguments(arguments, 1, "openPlayback requires an event file path");
        const std::string path = readStringArgument(env, arguments[0]);
        const std::string rgbPath =
            arguments.size() > 1 && isStringValue(env, arguments[1]) ? readStringArgument(env, arguments[1]) : "";

        // Nothing has changed yet: a failure here leaves a playing file playing.
        if (!playbackFileExists(path)) throw ModuleError("playback file not found: " + path);

        // Made before any lock is taken: it touches the JavaScript heap.
        PlaybackOpenStop stop(env, path);
        // Held to the end, so that no other environment starts a worker on
        // the file that is about to close, or opens another meanwhile.
        const PlaybackWorker::Lock workerLock = session.worker.lockForOpen(stop);
        session.worker.stop(workerLock, session.mutex, session.wakeup);
        // From here the previous file is closed, whether or not this one opens.
        resetPlaybackSession(session, workerLock);
        OpenedFileFacts facts;
        try {
            stop.check();
            SharedTimeline timeline;
            PlaybackFrameJob first;
            facts = loadPlaybackFile(session, path, stop, timeline, first);
            stop.check();
            {
                std::lock_guard<std::mutex> lock(session.mutex);
                installPlaybackFile(session, path, rgbPath, facts, std::move(timeline), first);
            }
            session.worker.start(workerLock, [&session](const std::atomic<bool>& stopWorker) {
                runPlaybackWorker(session, stopWorker);
            });
        } catch (...) {
            // A file whose index or first frame failed, whose worker could not
            // start, or whose open was cut short, is not left half open.
            resetPlaybackSession(session, workerLock);
            throw;
        }
        return makeOpenedFileObject(env, path, rgbPath, facts);
    });
}

}  // namespace js
}  // namespace quorvel_native
