#include "formats/aedat4_writer.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "formats/aedat4_format.h"
#include "formats/aedat4_generated.h"
#include "formats/body_compressor.h"
#include "formats/buffered_event_writer.h"
#include "formats/sensor_size.h"

namespace quorvel {
namespace {

using aedat4::Compression;

constexpr std::int32_t kEventStream = 0;
constexpr std::int32_t kTriggerStream = 1;
// Where the IOHeader's size prefix sits: right after the version line.
constexpr std::uint64_t kHeaderOffset = aedat4::kMagic.size();
// Beyond this many compressing threads the writing itself is the bound.
constexpr unsigned kMostThreads = 8;

Compression compressionOf(PacketCompression compression) {
    switch (compression) {
    case PacketCompression::None: return Compression::None;
    case PacketCompression::Lz4: return Compression::Lz4;
    case PacketCompression::Zstd: return Compression::Zstd;
    }
    return Compression::Lz4;
}

// The name the XML gives a stream's compression.
const char* xmlCompressionName(Compression compression) {
    switch (compression) {
    case Compression::None: return "NONE";
    case Compression::Lz4:
    case Compression::Lz4High: return "LZ4";
    case Compression::Zstd:
    case Compression::ZstdHigh: return "ZSTD";
    }
    return "NONE";
}

std::string streamXml(Compression compression, unsigned width, unsigned height) {
    const std::string base = "/mainloop/Recorder/outInfo/";
    const std::string codec = xmlCompressionName(compression);
    const auto attr = [](const char* key, const char* type, const std::string& value) {
        return std::string("<attr key=\"") + key + "\" type=\"" + type + "\">" + value + "</attr>";
    };
    std::string xml = "<dv version=\"2.0\"><node name=\"outInfo\" path=\"" + base + "\">";
    xml += "<node name=\"0\" path=\"" + base + "0/\">" + attr("compression", "string", codec) +
           attr("originalModuleName", "string", "quorvel") + attr("originalOutputName", "string", "events") +
           attr("typeDescription", "string", "Array of polarity events.") + attr("typeIdentifier", "string", "EVTS") +
           "<node name=\"info\" path=\"" + base + "0/info/\">" + attr("sizeX", "int", std::to_string(width)) +
           attr("sizeY", "int", std::to_string(height)) + attr("source", "string", "quorvel") + "</node></node>";
    xml += "<node name=\"1\" path=\"" + base + "1/\">" + attr("compression", "string", codec) +
           attr("originalModuleName", "string", "quorvel") + attr("originalOutputName", "string", "triggers") +
           attr("typeDescription", "string", "Array of trigger events.") + attr("typeIdentifier", "string", "TRIG") +
           "<node name=\"info\" path=\"" + base + "1/info/\">" + attr("source", "string", "quorvel") + "</node></node>";
    return xml + "</node></dv>";
}

// The IOHeader as a size-prefixed buffer. Every field is written, the
// table's place too when it is -1, so that the header written again at the
// end, with the place, has the very same layout and size.
std::vector<std::uint8_t> ioHeader(Compression compression, std::int64_t tablePosition, const std::string& xml) {
    flatbuffers::FlatBufferBuilder builder(1024 + xml.size());
    builder.ForceDefaults(true);
    const auto info = builder.CreateString(xml);
    const auto root = aedat4::CreateIOHeader(builder, static_cast<std::int32_t>(compression), tablePosition, info);
    builder.FinishSizePrefixed(root, aedat4::kHeaderIdentifier);
    return {builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize()};
}

void putLittleEndian32(std::uint8_t* at, std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The events of a packet: room for kPacketEvents, filled from the start
// without being zeroed first.
struct EventBlock {
    std::unique_ptr<aedat4::Event[]> events;
    std::size_t count = 0;

    aedat4::Event* room() {
        if (!events) events = std::make_unique_for_overwrite<aedat4::Event[]>(aedat4::kPacketEvents);
        return events.get();
    }
    void swap(EventBlock& other) {
        events.swap(other.events);
        std::swap(count, other.count);
    }
};

// One packet on its way: filled by the caller's thread, built and
// compressed by a worker, written by the caller's thread, in order.
struct PacketJob {
    enum class State { Free, Filled, Encoding, Encoded };
    State state = State::Free;
    std::int32_t stream = kEventStream;
    EventBlock events;
    std::vector<std::pair<std::int64_t, std::int8_t>> triggers;  // time, trigger type
    std::int64_t firstTime = 0;
    std::int64_t lastTime = 0;
    std::vector<std::uint8_t> bytes;  // packet header and body, once encoded
    bool encoded = false;             // false: the codec failed

    std::size_t elements() const { return stream == kEventStream ? events.count : triggers.size(); }
};

// Builds the FlatBuffer of a packet and compresses it; one per thread.
class PacketEncoder {
public:
    // Room for a whole packet of events, so that no packet makes the
    // builder grow (and move what it holds).
    explicit PacketEncoder(Compression compression)
        : compressor_(compression), builder_(aedat4::kPacketEvents * sizeof(aedat4::Event) + 4096) {}

    void encode(PacketJob& job) {
        builder_.Clear();
        if (job.stream == kEventStream) {
            const auto elements = builder_.CreateVectorOfStructs(job.events.events.get(), job.events.count);
            builder_.FinishSizePrefixed(aedat4::CreateEventPacket(builder_, elements), aedat4::kEventsIdentifier);
        } else {
            offsets_.clear();
            for (const auto& [time, type] : job.triggers) offsets_.push_back(aedat4::CreateTrigger(builder_, time, type));
            const auto elements = builder_.CreateVector(offsets_);
            builder_.FinishSizePrefixed(aedat4::CreateTriggerPacket(builder_, elements), aedat4::kTriggersIdentifier);
        }
        job.encoded = compressor_.compress(builder_.GetBufferPointer(), builder_.GetSize());
        if (!job.encoded) return;
        job.bytes.resize(aedat4::kPacketHeaderBytes + compressor_.size());
        putLittleEndian32(job.bytes.data(), job.stream);
        putLittleEndian32(job.bytes.data() + 4, static_cast<std::int32_t>(compressor_.size()));
        std::memcpy(job.bytes.data() + aedat4::kPacketHeaderBytes, compressor_.data(), compressor_.size());
    }

private:
    aedat4::BodyCompressor compressor_;
    flatbuffers::FlatBufferBuilder builder_;
    std::vector<flatbuffers::Offset<aedat4::Trigger>> offsets_;
};

// Packets encoded on worker threads and handed back in the order they were
// filled. Without workers, a packet is encoded when it is submitted.
//
// Threads: fill(), submit(), takeEncoded() and waitEncoded() from the
// writer's thread only; the workers touch a job only between Filled and
// Encoded, under the mutex for the state.
class PacketPipeline {
public:
    PacketPipeline(Compression compression, unsigned workers)
        : jobs_(workers == 0 ? 1 : 2 * workers + 2), inline_(workers == 0 ? std::make_unique<PacketEncoder>(compression) : nullptr) {
        for (unsigned i = 0; i < workers; ++i) {
            threads_.emplace_back([this, compression] { work(compression); });
        }
    }
    ~PacketPipeline() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        filled_.notify_all();
        for (auto& thread : threads_) thread.join();
    }
    PacketPipeline(const PacketPipeline&) = delete;
    PacketPipeline& operator=(const PacketPipeline&) = delete;

    // The job to fill next, or null when the oldest job must be written
    // first (the ring is full: take it with waitEncoded()). One job at a
    // time: the next fill() comes after this one's submit().
    PacketJob* fill() {
        PacketJob& job = jobs_[filled_count_ % jobs_.size()];
        std::lock_guard<std::mutex> lock(mutex_);
        return job.state == PacketJob::State::Free ? &job : nullptr;
    }

    void submit(PacketJob& job) {
        ++filled_count_;
        if (inline_) {
            inline_->encode(job);
            job.state = PacketJob::State::Encoded;
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            job.state = PacketJob::State::Filled;
        }
        filled_.notify_one();
    }

    // The oldest job not yet written, when it is encoded (null otherwise,
    // or when none is waiting); once written, free() it.
    PacketJob* takeEncoded() {
        if (written_ == filled_count_) return nullptr;
        PacketJob& job = jobs_[written_ % jobs_.size()];
        std::lock_guard<std::mutex> lock(mutex_);
        return job.state == PacketJob::State::Encoded ? &job : nullptr;
    }
    // The same, waiting for it to be encoded.
    PacketJob* waitEncoded() {
        if (written_ == filled_count_) return nullptr;
        PacketJob& job = jobs_[written_ % jobs_.size()];
        std::unique_lock<std::mutex> lock(mutex_);
        encoded_.wait(lock, [&job] { return job.state == PacketJob::State::Encoded; });
        return &job;
    }
    void free(PacketJob& job) {
        ++written_;
        job.events.count = 0;
        job.triggers.clear();
        std::lock_guard<std::mutex> lock(mutex_);
        job.state = PacketJob::State::Free;
    }

private:
    void work(Compression compression) {
        PacketEncoder encoder(compression);
        std::unique_lock<std::mutex> lock(mutex_);
        while (true) {
            PacketJob* job = nullptr;
            filled_.wait(lock, [&] {
                job = nextFilled();
                return stopping_ || job != nullptr;
            });
            if (job == nullptr) return;
            job->state = PacketJob::State::Encoding;
            lock.unlock();
            encoder.encode(*job);
            lock.lock();
            job->state = PacketJob::State::Encoded;
            encoded_.notify_all();
        }
    }

    // Called with the mutex held: the oldest job filled and not taken.
    PacketJob* nextFilled() {
        for (auto& job : jobs_) {
            if (job.state == PacketJob::State::Filled) return &job;
        }
        return nullptr;
    }

    std::vector<PacketJob> jobs_;
    std::unique_ptr<PacketEncoder> inline_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable filled_;
    std::condition_variable encoded_;
    bool stopping_ = false;
    // Only the writer's thread touches these.
    std::uint64_t filled_count_ = 0;
    std::uint64_t written_ = 0;
};

struct TableEntry {
    std::int64_t bodyOffset = 0;
    std::int32_t stream = 0;
    std::int32_t size = 0;
    std::int64_t elements = 0;
    std::int64_t firstTime = 0;
    std::int64_t lastTime = 0;
};

// What gathers for one stream's next packet, on the writer's thread.
struct PendingPacket {
    EventBlock events;
    std::vector<std::pair<std::int64_t, std::int8_t>> triggers;
    std::int64_t firstTime = 0;
    std::int64_t lastTime = 0;

    void at(std::int64_t t, bool first) {
        if (first) firstTime = t;
        lastTime = t;
    }
};

class Aedat4Writer final : public BufferedEventWriter {
public:
    Aedat4Writer(std::unique_ptr<ByteOutput> output, const FileWriterOptions& options, unsigned workers)
        : BufferedEventWriter(std::move(output), options),
          compression_(compressionOf(options.compression)),
          xml_(streamXml(compression_, options.width, options.height)),
          pipeline_(compression_, workers) {
    }

    bool writeStart() {
        header_ = ioHeader(compression_, -1, xml_);
        return buffer().append(aedat4::kMagic.data(), aedat4::kMagic.size()) && buffer().append(header_.data(), header_.size());
    }

    bool appendEvents(const EventRecord* events, std::size_t count) override {
        if (!usable()) return false;
        // A packet's events are EventRecords laid out as the format's
        // Event (the same 16 bytes: time, x, y, polarity 0 or 1, padding),
        // so that each goes over as one copy, the time and sensor in locals.
        static_assert(sizeof(aedat4::Event) == sizeof(EventRecord));
        std::uint64_t written = 0;
        for (std::size_t i = 0; i < count;) {
            EventBlock& packet = events_.events;
            const std::size_t had = packet.count;
            const std::size_t end = std::min(count, i + (aedat4::kPacketEvents - had));
            auto* out = reinterpret_cast<std::uint8_t*>(packet.room() + had);
            auto* const first = out;
            Order order = this->order();
            for (; i < end; ++i) {
                const EventRecord& e = events[i];
                if (!order.inSensor(e)) continue;
                // Time, then x, y, polarity and zero padding as one word.
                const std::uint64_t t = order.of(e.timestampUs);
                const std::uint64_t rest = std::uint64_t{e.x} | (std::uint64_t{e.y} << 16) | (std::uint64_t{e.polarity != 0} << 32);
                std::memcpy(out, &t, 8);
                std::memcpy(out + 8, &rest, 8);
                out += sizeof(aedat4::Event);
            }
            keep(order);
            packet.count = had + static_cast<std::size_t>(out - first) / sizeof(aedat4::Event);
            written += packet.count - had;
            if (packet.count != had) {
                if (had == 0) events_.firstTime = packet.events[0].timestamp();
                events_.lastTime = packet.events[packet.count - 1].timestamp();
            }
            if (packet.count == aedat4::kPacketEvents && !sendEvents()) {
                eventsWritten_ += written;
                return false;
            }
        }
        eventsWritten_ += written;
        return !failed();
    }

    bool appendTrigger(const TriggerRecord& trigger) override {
        if (!usable()) return false;
        if (trigger.id > 1) {
            ++triggersLeftOut_;
            return true;
        }
        const auto t = static_cast<std::int64_t>(inOrder(trigger.timestampUs));
        const bool rising = trigger.polarity != 0;
        const auto type = trigger.id == 0 ? (rising ? aedat4::TriggerType::ExternalRisingEdge : aedat4::TriggerType::ExternalFallingEdge)
                                          : (rising ? aedat4::TriggerType::GeneratorRisingEdge : aedat4::TriggerType::GeneratorFallingEdge);
        triggers_.at(t, triggers_.triggers.empty());
        triggers_.triggers.emplace_back(t, static_cast<std::int8_t>(type));
        ++triggersWritten_;
        if (triggers_.triggers.size() == aedat4::kPacketTriggers && !send(triggers_, kTriggerStream)) return false;
        return !failed();
    }

private:
    bool writeEnd() override {
        if (!sendEvents()) return false;
        while (PacketJob* job = pipeline_.waitEncoded()) {
            if (!write(*job)) return false;
        }
        if (!tableKept_ || table_.empty()) return true;
        const std::uint64_t position = buffer().offset();
        if (!writeTable()) return false;
        // The header again, now with the table's place: the same size.
        const auto header = ioHeader(compression_, static_cast<std::int64_t>(position), xml_);
        if (header.size() != header_.size()) return fail("the file's header changed its size");
        return buffer().flush() && buffer().output().overwrite(kHeaderOffset, header.data(), header.size());
    }

    // The events gathered, after the triggers gathered while they came
    // (which lie within their times), so that the trigger stream keeps up.
    bool sendEvents() { return send(triggers_, kTriggerStream) && send(events_, kEventStream); }

    // Hands what `pending` gathered to the pipeline as one packet (nothing
    // when it is empty), and writes the packets that are ready.
    bool send(PendingPacket& pending, std::int32_t stream) {
        if (pending.events.count == 0 && pending.triggers.empty()) return true;
        PacketJob* job = nullptr;
        while ((job = pipeline_.fill()) == nullptr) {
            PacketJob* oldest = pipeline_.waitEncoded();
            if (oldest == nullptr || !write(*oldest)) return false;
        }
        job->stream = stream;
        job->events.swap(pending.events);
        job->triggers.swap(pending.triggers);
        job->firstTime = pending.firstTime;
        job->lastTime = pending.lastTime;
        pipeline_.submit(*job);
        while (PacketJob* ready = pipeline_.takeEncoded()) {
            if (!write(*ready)) return false;
        }
        return true;
    }

    bool write(PacketJob& job) {
        if (!job.encoded) return fail("a packet could not be compressed");
        if (tableKept_) {
            if (table_.size() == aedat4::kMostTableEntries) {
                // Readers walk the packets of a file without a table.
                tableKept_ = false;
                table_ = {};
            } else {
                const auto size = static_cast<std::int32_t>(job.bytes.size() - aedat4::kPacketHeaderBytes);
                table_.push_back({static_cast<std::int64_t>(buffer().offset() + aedat4::kPacketHeaderBytes), job.stream,
                                  size, static_cast<std::int64_t>(job.elements()), job.firstTime, job.lastTime});
            }
        }
        const bool written = buffer().append(job.bytes.data(), job.bytes.size());
        pipeline_.free(job);
        return written;
    }

    bool writeTable() {
        flatbuffers::FlatBufferBuilder builder(64 + 64 * table_.size());
        std::vector<flatbuffers::Offset<aedat4::FileDataDefinition>> entries;
        entries.reserve(table_.size());
        for (const TableEntry& e : table_) {
            const aedat4::PacketHeader packet(e.stream, e.size);
            entries.push_back(aedat4::CreateFileDataDefinition(builder, e.bodyOffset, &packet, e.elements, e.firstTime, e.lastTime));
        }
        const auto list = builder.CreateVector(entries);
        builder.FinishSizePrefixed(aedat4::CreateFileDataTable(builder, list), aedat4::kDataTableIdentifier);
        aedat4::BodyCompressor compressor(compression_);
        if (!compressor.compress(builder.GetBufferPointer(), builder.GetSize())) return fail("the data table could not be compressed");
        return buffer().append(compressor.data(), compressor.size());
    }

    const Compression compression_;
    const std::string xml_;
    std::vector<std::uint8_t> header_;
    PacketPipeline pipeline_;
    PendingPacket events_;
    PendingPacket triggers_;
    std::vector<TableEntry> table_;
    bool tableKept_ = true;
};

unsigned workersFor(unsigned threads, PacketCompression compression) {
    if (threads != 0) return threads;
    // An uncompressed packet is a copy: nothing to share out.
    if (compression == PacketCompression::None) return 0;
    const unsigned machine = std::thread::hardware_concurrency();
    return std::clamp(machine > 1 ? machine - 1 : 1u, 1u, kMostThreads);
}

}  // namespace

std::unique_ptr<EvFileWriter> makeAedat4Writer(std::unique_ptr<ByteOutput> output, const FileWriterOptions& options,
                                               std::string& refusal, unsigned threads) {
    refusal = sensorRefusal("AEDAT 4", options, kMaxSensorSide);
    if (!refusal.empty()) return {};
    return started(std::make_unique<Aedat4Writer>(std::move(output), options, workersFor(threads, options.compression)),
                   &Aedat4Writer::writeStart, refusal);
}

}  // namespace quorvel
