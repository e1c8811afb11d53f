// openPlayback: opens one event file (closing the one before), builds its
// timeline and publishes its first frame. Playback does not start by itself.
#include <string>

#include "base/ansi_path.h"
#include "base/call_frame.h"
#include "playback/file_existence.h"
#include "playback/open_stop.h"
#include "playback/playback_arithmetic.h"
#include "playback/playback_bindings.h"
#include "playback/render.h"
#include "playback/timeline.h"

namespace quorvel_native {

namespace {

std::unique_ptr<quorvel::EvFileReader> openPlaybackReader(const std::string& path) {
    std::unique_ptr<quorvel::EvFileReader> reader =
        quorvel::EvFileReader::createFileReader(utf8ToAnsiPath(path));
    // The message names the caller's UTF-8 text, not the converted bytes.
    if (!reader || !reader->isOpen()) throw ModuleError("failed to open playback file: " + path);
    return reader;
}

// Fills the freshly reset session from the reader; what it does not set
// stays at the defaults of a closed file. Playback mutex held.
void loadPlaybackFile(PlaybackSession& session, const std::string& path, const std::string& rgbPath) {
    std::unique_ptr<quorvel::EvFileReader> reader = openPlaybackReader(path);
    // The getters' results are not examined: one that leaves its out-value
    // alone reads as 0.
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t count = 0;
    reader->getStartTimestamp(start);
    reader->getEndTimestamp(end);
    reader->getEventCount(count);
    const std::uint16_t width = reader->getWidth();
    const std::uint16_t height = reader->getHeight();
    if (width == 0 || height == 0) throw ModuleError("invalid playback frame size");

    session.reader = std::move(reader);
    session.state = PlaybackState::Loaded;
    session.eventFilePath = path;
    session.rgbFilePath = rgbPath;
    session.startTimestampUs = start;
    session.endTimestampUs = std::max(start, end);
    session.cursorUs = start;
    session.eventCount = count;
    session.width = width;
    session.height = height;

    session.accumulation.assign(static_cast<std::size_t>(width) * height, std::uint8_t{0});
}

napi_value makeOpenedFileObject(napi_env env, const PlaybackSession& session) {
    napi_value result = makeObject(env);
    setProperty(env, result, "eventFilePath", makeString(env, session.eventFilePath));
    if (!session.rgbFilePath.empty()) setProperty(env, result, "rgbFilePath", makeString(env, session.rgbFilePath));
    setProperty(env, result, "width", makeNumber(env, session.width));
    setProperty(env, result, "height", makeNumber(env, session.height));
    setProperty(env, result, "startTimestampUs", makeUnsignedNumber(env, session.startTimestampUs));
    setProperty(env, result, "endTimestampUs", makeUnsignedNumber(env, session.endTimestampUs));
    setProperty(env, result, "eventCount", makeUnsignedNumber(env, session.eventCount));
    return result;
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

        // Held from the stop to the end, so that no other environment starts
        // a worker on the file that is about to close. An open of another
        // environment that holds it gives up first.
        // Made before any lock is taken: it touches the JavaScript heap.
        PlaybackOpenStop stop(env, session, path);
        PlaybackWorkerLock workerLock = lockPlaybackWorkerForReset(session);
        stopPlaybackWorker(session, workerLock);
        std::unique_lock<std::mutex> lock(session.mutex);
        // From here the previous file is closed, whether or not this one opens.
        resetPlaybackSession(session, lock);
        try {
            stop.check();
            loadPlaybackFile(session, path, rgbPath);
            // The reader's own opening pass may have taken long.
            stop.check();
            buildTimeline(session, stop);
            showPlaybackFrameNow(session, playbackFrameAtJob(session, session.startTimestampUs));
        } catch (...) {
            // A file whose index or first frame failed, or whose open was cut
            // short, is not left half open. (After a failure before the
            // reader was stored this is a no-op.)
            resetPlaybackSession(session, lock);
            throw;
        }
        return makeOpenedFileObject(env, session);
    });
}

}  // namespace js
}  // namespace quorvel_native
