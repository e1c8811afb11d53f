// ROS 2 bags of event_camera_msgs/msg/EventPacket messages, in either
// container (sqlite_bag.h, mcap_bag.h): the reader factory, which decides
// from the packets what is read.
//
// The topic read is the first of type EventPacket by name. Its first
// message whose CDR reads gives the encoding and the sensor (width and
// height); the bag is refused when that message is big-endian CDR (or of
// another encapsulation), has big-endian payloads, an encoding other than
// evt3, libcaer and libcaer_cmp (mono and trigger are deprecated and not
// read), or a sensor size no file may state (sensor_size.h). Later messages that differ in any of
// these are skipped, and so is a message whose CDR does not read.
//
// A bag opened before, by this process or another, has what its pass
// counted read from the index cache (cached_bag_index.h) instead of a pass
// over its messages, when the cache holds it for the very same file.
#include <memory>
#include <string>

#include "files/bag_file_reader.h"
#include "files/bag_index_pass.h"
#include "files/cached_bag_index.h"
#include "files/index_cache_slot.h"
#include "files/mcap_bag.h"
#include "files/reader_factories.h"
#include "files/shared_indexes.h"
#include "files/sqlite_bag.h"
#include "formats/evt3_packet_decoder.h"
#include "formats/libcaer_cmp_packet_decoder.h"
#include "formats/libcaer_packet_decoder.h"
#include "formats/sensor_size.h"

namespace quorvel {
namespace {

constexpr const char* kEvt3 = "evt3";
constexpr const char* kLibcaer = "libcaer";
constexpr const char* kLibcaerCmp = "libcaer_cmp";

// What the first message that reads says of the packets, or why the bag is
// refused.
struct PacketKind {
    std::string encoding;
    unsigned width = 0;
    unsigned height = 0;
    std::string refusal;
};

PacketKind packetKindOf(const BagContainer& bag, const RandomAccessFile& file) {
    PacketKind kind;
    const auto cursor = bag.cursor(file, false);
    if (!cursor) {
        kind.refusal = "the bag's database cannot be read";
        return kind;
    }
    const std::string topic = "the topic " + bag.topic;
    for (const BagMessage& m : bag.messages) {
        const auto bytes = cursor->message(m);
        if (!bytes) continue;
        ros2::EventPacket packet;
        switch (ros2::parseEventPacket(bytes->data, bytes->size, packet)) {
        case ros2::CdrResult::Damaged: continue;
        case ros2::CdrResult::BigEndianCdr: kind.refusal = topic + " holds big-endian CDR, which is not read"; return kind;
        case ros2::CdrResult::OtherEncapsulation: {
            char id[8];
            std::snprintf(id, sizeof id, "%04x", ros2::encapsulationOf(bytes->data, bytes->size));
            kind.refusal = topic + " holds CDR of encapsulation 0x" + std::string(id) + ", which is not read (only little-endian CDR is)";
            return kind;
        }
        case ros2::CdrResult::Ok: break;
        }
        kind.encoding = std::string(packet.encoding);
        kind.width = packet.width;
        kind.height = packet.height;
        if (packet.bigEndianPayload) {
            kind.refusal = topic + " holds packets with big-endian payloads (is_bigendian set), which are not read";
        } else if (kind.encoding != kEvt3 && kind.encoding != kLibcaer && kind.encoding != kLibcaerCmp) {
            kind.refusal = topic + " holds packets of encoding \"" + kind.encoding +
                           "\", which is not read (the encodings read are evt3, libcaer and libcaer_cmp)";
        } else if (!isSensorSize(kind.width, kind.height)) {
            kind.refusal = topic + " holds packets of a sensor of " + std::to_string(kind.width) + " x " +
                           std::to_string(kind.height) + " pixels, which is no sensor's";
        }
        return kind;
    }
    kind.refusal = bag.messages.empty() ? topic + " holds no messages" : topic + " holds no EventPacket that reads";
    return kind;
}

FileFormat formatOf(const BagIndexBase& index) {
    FileFormat format;
    format.name = "ROS 2 bag";
    format.detail = index.container->description + ", topic " + index.container->topic + ", " + index.encoding;
    format.absoluteTime = index.encoding != kEvt3;
    return format;
}

class Ros2BagReaderFactory final : public FileReaderFactory {
public:
    Ros2BagReaderFactory(SortLimits sorting, IndexPassPlan pass) : sorting_(std::move(sorting)), pass_(pass) {}

    std::unique_ptr<EvFileReader> tryOpen(const std::string& path) override {
        FileOpenRequest request;
        request.path = path;
        return tryOpenRequest(request);
    }

    std::unique_ptr<EvFileReader> tryOpenRequest(FileOpenRequest& request) override {
        auto file = RandomAccessFile::open(request.path);
        if (!file || file->size() == 0) return {};
        const auto key = IndexedFileKey::of(*file, 0, 0, 0);
        if (const auto index = shared_.find(key)) return readerOf(std::move(file), index);

        const BagCancelled cancelled = request.cancelled;
        BagOpening opening = openSqliteBag(*file, cancelled);
        if (!opening.recognised) opening = openMcapBag(*file, cancelled);
        if (!opening.recognised) return {};
        if (!opening.container) {
            request.refusal = std::move(opening.refusal);
            return {};
        }
        const PacketKind kind = packetKindOf(*opening.container, *file);
        if (!kind.refusal.empty()) {
            request.refusal = kind.refusal;
            return {};
        }
        BagPassSetup setup;
        setup.encoding = kind.encoding;
        setup.width = kind.width;
        setup.height = kind.height;
        setup.pass = pass_;
        setup.sorting = sorting_;
        setup.cancelled = cancelled;
        std::string why;
        setup.refusal = &why;
        std::shared_ptr<const BagIndexBase> index;
        if (kind.encoding == kEvt3) {
            index = indexOf(*file, opening.container, Evt3PacketDecoder(kind.width, kind.height), setup);
        } else if (kind.encoding == kLibcaer) {
            index = indexOf(*file, opening.container, LibcaerPacketDecoder(kind.width, kind.height), setup);
        } else {
            index = indexOf(*file, opening.container, LibcaerCmpPacketDecoder(kind.width, kind.height), setup);
        }
        if (!index) {
            if (!bagCancelled(cancelled)) {
                request.refusal = why.empty() ? "the events are out of time order and cannot be sorted" : why;
            }
            return {};
        }
        shared_.keep(key, index);
        return readerOf(std::move(file), index);
    }

private:
    // The index of the bag: from the index cache when it holds one that
    // reads beside this listing, else made by the opening pass (and then
    // kept in the cache when it holds nothing the cache does not).
    template <class Decoder>
    static std::shared_ptr<const BagIndexBase> indexOf(const RandomAccessFile& file, std::shared_ptr<const BagContainer> bag,
                                                       const Decoder& decoder, const BagPassSetup& setup) {
        using Index = BagIndex<typename Decoder::State>;
        std::shared_ptr<IndexCacheSlot> slot =
            IndexCacheSlot::of(file, cachedBagReading<Decoder>(*bag, setup.encoding, setup.width, setup.height));
        std::optional<IndexCacheEntry> entry = slot ? slot->find() : std::nullopt;
        std::shared_ptr<Index> index;
        if (entry) {
            index = readBagIndex<Decoder>(entry->index, bag, setup.encoding, setup.width, setup.height);
            if (index) index->fromCache = true;
        }
        if (!index) index = BagIndexPass<Decoder>(file, std::move(bag), decoder, setup).run();
        if (!index) return {};
        adoptCacheSlot(std::move(slot), index, entry, cacheable(*index), [](const Index& i) { return writeBagIndex(i); });
        return index;
    }

    template <class Decoder>
    static std::unique_ptr<EvFileReader> readerAs(std::unique_ptr<RandomAccessFile> file,
                                                  const std::shared_ptr<const BagIndexBase>& base, Decoder decoder) {
        auto index = std::dynamic_pointer_cast<const BagIndex<typename Decoder::State>>(base);
        if (!index) return {};
        auto cursor = index->container->cursor(*file, false);
        if (!cursor) return {};
        FileFormat format = formatOf(*index);
        return std::make_unique<BagFileReader<Decoder>>(std::move(file), std::move(cursor), std::move(decoder), std::move(index),
                                                        std::move(format));
    }

    static std::unique_ptr<EvFileReader> readerOf(std::unique_ptr<RandomAccessFile> file,
                                                  const std::shared_ptr<const BagIndexBase>& index) {
        const unsigned w = index->width, h = index->height;
        if (index->encoding == kEvt3) return readerAs(std::move(file), index, Evt3PacketDecoder(w, h));
        if (index->encoding == kLibcaer) return readerAs(std::move(file), index, LibcaerPacketDecoder(w, h));
        return readerAs(std::move(file), index, LibcaerCmpPacketDecoder(w, h));
    }

    const SortLimits sorting_;
    const IndexPassPlan pass_;
    SharedIndexes<BagIndexBase> shared_;
};

}  // namespace

std::shared_ptr<FileReaderFactory> makeRos2BagReaderFactory(SortLimits sorting, IndexPassPlan pass) {
    return std::make_shared<Ros2BagReaderFactory>(std::move(sorting), pass);
}

}  // namespace quorvel
