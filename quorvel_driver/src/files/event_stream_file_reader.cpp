// Event Stream files (.es, version 2; layout in formats/event_stream_format.h)
// of DVS or ATIS events (decoding rules in formats/event_stream_decoder.h).
// Streams of generic or colour events, other versions and types are
// refused, saying why. Times count from the stream's start.
#include "files/file_probe.h"
#include "files/indexed_file_reader.h"
#include "files/reader_factories.h"
#include "files/cancellable_factory.h"
#include "formats/event_stream_decoder.h"
#include "formats/sensor_size.h"

namespace quorvel {
namespace {

using event_stream::Type;

// Opens an Event Stream file in two steps: the header bytes are checked here, then
// IndexedFileReader makes the reader from the open file. An empty return with refusal untouched
// means the file is not this format's; once the magic matches, each header check that fails sets a
// refusal.
class EventStreamReaderFactory final : public CancellableReaderFactory {
public:
    explicit EventStreamReaderFactory(IndexPassPlan pass) : pass_(pass) {}

    // A file that starts with "Event Stream" and is refused says why.
    std::unique_ptr<EvFileReader> tryOpenRequest(FileOpenRequest& request) override {
        const std::string& path = request.path;
        std::string& refusal = request.refusal;
        // The head may come back shorter than asked when the file is small, so its size is checked
        // before each group of bytes is indexed.
        auto probe = probeFile(path, event_stream::kHeaderBytes);
        if (!probe || probe->head.size() < event_stream::kMagic.size() ||
            std::string_view(reinterpret_cast<const char*>(probe->head.data()), event_stream::kMagic.size()) !=
                event_stream::kMagic) {
            return {};
        }
        const auto& head = probe->head;
        // Version and type lie in bytes 12 to 15, so 16 bytes are enough to name what the file is;
        // the sensor size after them is checked for later.
        if (head.size() < 16) {
            refusal = "Event Stream header cut short";
            return {};
        }
        const std::string version = std::to_string(head[12]) + "." + std::to_string(head[13]) + "." + std::to_string(head[14]);
        if (head[12] != event_stream::kMajorVersion) {
            refusal = "Event Stream version " + version + " is not read (2.x is)";
            return {};
        }
        const auto type = static_cast<Type>(head[15]);
        switch (type) {
        case Type::Dvs:
        case Type::Atis: break;
        case Type::Generic:
            refusal = "Event Stream of generic events is not read: they hold no pixels (DVS and ATIS events are read)";
            return {};
        case Type::Colour:
            refusal = "Event Stream of colour events is not read (DVS and ATIS events are)";
            return {};
        default:
            refusal = "Event Stream of type " + std::to_string(head[15]) + " is not read (DVS and ATIS events are)";
            return {};
        }
        // Checked after the type, so that a short stream of generic or colour events is refused
        // for its type and not as cut short.
        if (head.size() < event_stream::kHeaderBytes) {
            refusal = "Event Stream header cut short";
            return {};
        }
        // Little-endian 16-bit sides: bytes 0x80 0x02 give 128 + 2 * 256 = 640.
        const unsigned width = head[16] | (head[17] << 8);
        const unsigned height = head[18] | (head[19] << 8);
        if (!isSensorSize(width, height)) {
            refusal = "Event Stream header gives a sensor of " + std::to_string(width) + " x " + std::to_string(height) +
                      " pixels (" + kSensorSizeRule + ")";
            return {};
        }
        IndexedFileSetup setup;
        setup.dataOffset = event_stream::kHeaderBytes;
        setup.width = width;
        setup.height = height;
        setup.pass = pass_;
        setup.format.name = "Event Stream";
        setup.format.version = version;
        // Only Dvs and Atis get past the switch, so anything but Dvs is ATIS here.
        setup.format.detail = type == Type::Dvs ? "DVS events" : "ATIS events";
        // setup points at this local and at why below, so both must stay in scope until open has
        // returned.
        const OpenCancellation cancellation(request.cancelled);
        setup.cancellation = &cancellation;
        std::string why;
        setup.refusal = &why;
        auto reader = IndexedFileReader<EventStreamDecoder>::open(std::move(probe->file), EventStreamDecoder(type, width, height),
                                                                  EventStreamState{}, setup, &shared_);
        // The reason is collected in why first so that it can be given its prefix; with no reason,
        // refusal stays as it was.
        if (!reader && !why.empty()) refusal = "Event Stream file: " + why;
        return reader;
    }

private:
    const IndexPassPlan pass_;
    // Handed to each open, so that readers of one file opened through this factory can share an
    // index.
    SharedIndexes<FileIndex<EventStreamState>> shared_;
};

}  // namespace

std::shared_ptr<FileReaderFactory> makeEventStreamReaderFactory(IndexPassPlan pass) {
    return std::make_shared<EventStreamReaderFactory>(pass);
}

}  // namespace quorvel
