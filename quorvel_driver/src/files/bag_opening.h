// What opening a bag's container gives: the container with the messages of
// the topic the reader reads, or whether the file was of the container's
// kind at all and why it was refused.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "files/bag_container.h"

namespace quorvel {

struct BagOpening {
    std::shared_ptr<const BagContainer> container;  // set when opened
    // The file is of the container's kind (its magic matched), so a refusal
    // is this reader's to give.
    bool recognised = false;
    std::string refusal;
};

// Asked between pieces of a long listing; true gives it up. May be empty.
using BagCancelled = std::function<bool()>;

inline bool bagCancelled(const BagCancelled& cancelled) { return cancelled && cancelled(); }

}  // namespace quorvel
