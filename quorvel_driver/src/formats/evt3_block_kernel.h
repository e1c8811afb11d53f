// The block algorithm of evt3_blocks.h, written once for every vector path.
// Each path's file describes its lanes (a type L, below) and includes this
// header inside its own target region, so that the same algorithm compiles
// to SSE2, AVX2 or AVX-512 code; nothing here may be included elsewhere.
// The including file has already included what this header uses:
// <algorithm>, <bit>, <cstdint>, <cstring>, <emmintrin.h>, formats/evt3_blocks.h,
// formats/evt3_block_tables.h and formats/evt3_format.h.
//
// L describes one block of L::kWords 16-bit lanes (lane i = word i):
//   V, M                        lanes and a lane mask
//   load(p), splat(u16), andV, orV, addV, subV, maxV, shiftRight<n>(V)
//   eq, gt (signed; every value compared here is below 0x8000) -> M
//   mAnd, mOr, mAndNot(a, b) = b and not a, lanes(M) -> bit i = lane i
//   select(M, V) (zero elsewhere), blend(M, a, b) (a where M, else b)
//   firstLane() -> M of lane 0
//   scanMax(V), scanAdd(V): inclusive prefix maximum and sum over the lanes
//   scanLatest(V, M): per lane the value of the latest marked lane at or
//                     before it (lane 0 is always marked); scanLatestRow
//                     the same for values below 2^11
//   lastValue(V), store(u16*, V)
//   storeRests(u64*, x, y, polarity): per lane x | y << 16 | polarity << 32
//   bitsPerLane(V): the bits set in each lane
//   Counts, noCounts(), addCounts(Counts, V), sumCounts(Counts): the bits
//                     set over all lanes, summed across blocks
//   bitCount(u64)
//   expand(out, record, mask): the records of a vector word, one per bit
//                     of `mask` (the record with x + bit), and spare
//                     records past them
//   CountedLows<B> (optional): the time lows for counting, in place of
//                     ScannedLows below
// A record is the time in bytes 0..7 and the rest, x | y << 16 |
// polarity << 32, in bytes 8..15, written with one store.
// It goes inside the path's own (unnamed) namespace, so that each path's
// copy is its own.

using BlockWord = std::uint16_t;

// A word type as the lane value that bits 15..12 of its words shift down to.
constexpr BlockWord typeLane(evt3::WordType type) { return static_cast<BlockWord>(type); }

inline unsigned blockWordAt(const std::uint8_t* words, unsigned lane) {
    BlockWord w;
    std::memcpy(&w, words + 2 * lane, 2);
    return w;
}

inline __m128i blockRecord(std::uint64_t time, std::uint64_t rest) {
    return _mm_set_epi64x(static_cast<long long>(rest), static_cast<long long>(time));
}

inline unsigned lastSetLane(std::uint64_t lanes) { return 63u - static_cast<unsigned>(std::countl_zero(lanes)); }

// Where a vector's base x is carried across the lanes it is kept above zero
// by this much: less than it lies between a VECT_BASE_X and the sum of the
// advances before it in a block.
constexpr unsigned kBaseCarryOffset = 32 * 12;

// The lane masks and values of one block.
template <class L>
struct BlockWords {
    using V = typename L::V;
    using M = typename L::M;
    V w, v11, v12;
    M isY, isX, isBase, is12, is8, isLow, isVector;

    explicit BlockWords(const std::uint8_t* words) {
        w = L::load(words);
        const V type = L::template shiftRight<12>(w);
        v11 = L::andV(w, L::splat(0x07FF));
        v12 = L::andV(w, L::splat(0x0FFF));
        isY = L::eq(type, L::splat(typeLane(evt3::WordType::AddrY)));
        isX = L::eq(type, L::splat(typeLane(evt3::WordType::AddrX)));
        isBase = L::eq(type, L::splat(typeLane(evt3::WordType::VectBaseX)));
        is12 = L::eq(type, L::splat(typeLane(evt3::WordType::Vect12)));
        is8 = L::eq(type, L::splat(typeLane(evt3::WordType::Vect8)));
        isLow = L::eq(type, L::splat(typeLane(evt3::WordType::TimeLow)));
        isVector = L::mOr(is12, is8);
    }

    // The checks that need no carried value: word types, rows and ADDR_X
    // inside the sensor. A block takes ADDR_Y and ADDR_X through TIME_LOW;
    // the type between ADDR_Y and ADDR_X is no word's, and the types past
    // TIME_LOW (time high, triggers, the ignored ones) are the exact
    // decoder's.
    M plainlyBad(const Evt3BlockLimits& limits) const {
        const V type = L::template shiftRight<12>(w);
        constexpr BlockWord kNoWordsType = typeLane(evt3::WordType::AddrY) + 1;
        static_assert(kNoWordsType + 1 == typeLane(evt3::WordType::AddrX));
        M bad = L::mOr(L::eq(type, L::splat(kNoWordsType)), L::gt(type, L::splat(typeLane(evt3::WordType::TimeLow))));
        bad = L::mOr(bad, L::mAnd(isY, L::gt(v11, L::splat(static_cast<BlockWord>(limits.height - 1)))));
        return L::mOr(bad, L::mAnd(isX, L::gt(v11, L::splat(static_cast<BlockWord>(limits.width - 1)))));
    }

    // Per lane the time low in force: the latest TIME_LOW at or before it,
    // or the state's. A TIME_LOW below an earlier one (time going back) is
    // left unmarked in `back`.
    V timeLows(std::uint32_t timeLowIn, M& back) const {
        const V low = L::maxV(L::scanMax(L::select(isLow, v12)), L::splat(static_cast<BlockWord>(timeLowIn)));
        back = L::mAndNot(L::eq(low, v12), isLow);
        return low;
    }

    // The bits that are events: a vector's mask, bit 0 for ADDR_X.
    V eventBits() const {
        const V bits12 = L::select(is12, v12);
        const V bits8 = L::select(is8, L::andV(w, L::splat(0x00FF)));
        return L::orV(L::orV(bits12, bits8), L::select(isX, L::splat(1)));
    }

    V advances() const { return L::orV(L::select(is12, L::splat(12)), L::select(is8, L::splat(8))); }

    // Per lane the latest VECT_BASE_X's value (kept above zero by
    // kBaseCarryOffset) minus the advances before it, with its polarity in
    // bit 12, or the state's; `sums` are the inclusive sums of advances.
    V carriedBases(V sums, const Evt3BlockState& s) const {
        // At a VECT_BASE_X the advance is 0, so the sum before it is `sums`.
        const V atBase = L::orV(L::subV(L::addV(v11, L::splat(kBaseCarryOffset)), sums),
                                L::andV(L::addV(w, w), L::splat(0x1000)));
        const V fromState = L::splat(static_cast<BlockWord>((s.baseX + kBaseCarryOffset) | (s.polarity << 12)));
        return L::scanLatest(L::blend(isBase, atBase, fromState), L::mOr(isBase, L::firstLane()));
    }

    // Vectors that would reach past the sensor's last column, from the base
    // each starts at.
    M pastTheEdge(V bases, V adv, const Evt3BlockLimits& limits) const {
        return L::mAnd(isVector, L::gt(L::addV(bases, adv), L::splat(static_cast<BlockWord>(limits.width))));
    }
};

template <class L>
std::uint32_t allLanes() {
    return L::kWords == 32 ? 0xFFFFFFFFu : (1u << L::kWords) - 1u;
}

// The time lows of a block for counting: whether they go back, the last,
// and the one in force at a lane. From a scan; a path may bring its own
// (L::CountedLows).
template <class L>
struct ScannedLows {
    typename L::V low;
    bool back;
    ScannedLows(const BlockWords<L>& b, std::uint32_t timeLowIn) {
        typename L::M backLanes;
        low = b.timeLows(timeLowIn, backLanes);
        back = L::lanes(backLanes) != 0;
    }
    std::uint32_t last() const { return L::lastValue(low); }
    std::uint32_t at(unsigned lane) const {
        BlockWord lows[L::kWords];
        L::store(lows, low);
        return lows[lane];
    }
};

template <class L>
struct CountedLowsFor {
    using type = ScannedLows<L>;
};
template <class L>
    requires requires { typename L::template CountedLows<BlockWords<L>>; }
struct CountedLowsFor<L> {
    using type = typename L::template CountedLows<BlockWords<L>>;
};

// One block, counting only. False leaves `s` as it was.
template <class L>
inline bool countBlock(const std::uint8_t* words, Evt3BlockState& s, const Evt3BlockLimits& limits,
                       typename L::Counts& counts, std::uint32_t& lastEventLow) {
    using V = typename L::V;
    const BlockWords<L> b(words);
    const typename CountedLowsFor<L>::type lows(b, s.timeLow);
    const std::uint32_t endLow = lows.last();
    // One branch for all that sends a block to the exact decoder.
    if ((L::lanes(b.plainlyBad(limits)) != 0) | lows.back | (endLow >= limits.lowLimit)) return false;

    const std::uint64_t lanes12 = L::lanes(b.is12);
    const std::uint64_t lanes8 = L::lanes(b.is8);
    const std::uint64_t baseLanes = L::lanes(b.isBase);
    const std::uint32_t advance = 12 * L::bitCount(lanes12) + 8 * L::bitCount(lanes8);
    // No vector passes a base plus the advances after it in the block, nor
    // the state's base plus the advances before the block's first base:
    // when none of these leaves the sensor, no vector needs a base of its
    // own to be checked.
    const V adv = b.advances();
    const V sums = L::scanAdd(adv);
    const V reach = L::subV(L::addV(b.v11, L::splat(static_cast<BlockWord>(advance))), sums);
    const std::uint64_t beforeFirstBase = (baseLanes & (~baseLanes + 1)) - 1;  // every lane when there is none
    const std::uint32_t advanceFromState = 12 * L::bitCount(lanes12 & beforeFirstBase) + 8 * L::bitCount(lanes8 & beforeFirstBase);
    const bool mayReach = (s.baseX + advanceFromState > limits.width) |
                          (L::lanes(L::mAnd(b.isBase, L::gt(reach, L::splat(static_cast<BlockWord>(limits.width))))) != 0);
    if (mayReach) {
        const V carried = L::andV(b.carriedBases(sums, s), L::splat(0x0FFF));
        const V bases = L::addV(L::subV(carried, L::splat(kBaseCarryOffset)), L::subV(sums, adv));
        if (L::lanes(b.pastTheEdge(bases, adv, limits)) != 0) return false;
    }

    const V bits = b.eventBits();
    counts = L::addCounts(counts, bits);
    const std::uint64_t eventLanes = ~L::lanes(L::eq(bits, L::splat(0))) & allLanes<L>();
    if (eventLanes != 0) lastEventLow = lows.at(lastSetLane(eventLanes));
    s.timeLow = endLow;
    if (const std::uint64_t rows = L::lanes(b.isY); rows != 0) s.y = blockWordAt(words, lastSetLane(rows)) & 0x07FFu;
    if (baseLanes != 0) {
        const unsigned lane = lastSetLane(baseLanes);
        const unsigned w = blockWordAt(words, lane);
        s.baseX = (w & 0x07FFu) + 12 * L::bitCount(lanes12 >> lane) + 8 * L::bitCount(lanes8 >> lane);
        s.polarity = (w >> 11) & 1u;
    } else {
        s.baseX += advance;
    }
    return true;
}

// One block into records from `out`. Returns where the records end, or
// null (with `s` unchanged and nothing written) when the block is not
// ordinary.
template <class L>
[[gnu::always_inline]] inline EventRecord* emitBlock(const std::uint8_t* words, Evt3BlockState& s, const Evt3BlockLimits& limits,
                              std::uint64_t timeBase, EventRecord* out, std::uint32_t& lastEventLow) {
    using V = typename L::V;
    const BlockWords<L> b(words);
    typename L::M back;
    const V low = b.timeLows(s.timeLow, back);
    const V adv = b.advances();
    const V sums = L::scanAdd(adv);
    const V carried = b.carriedBases(sums, s);
    const V bases = L::addV(L::subV(L::andV(carried, L::splat(0x0FFF)), L::splat(kBaseCarryOffset)), L::subV(sums, adv));
    const auto bad = L::mOr(L::mOr(b.plainlyBad(limits), back), b.pastTheEdge(bases, adv, limits));
    if (L::lanes(bad) != 0) return nullptr;
    const std::uint32_t endLow = L::lastValue(low);
    if (endLow >= limits.lowLimit) return nullptr;

    // Each value goes to memory as soon as it is made: fewer of them live
    // at once, which the narrower paths' few registers need.
    BlockWord lows[L::kWords], masks[L::kWords], firsts[L::kWords];
    std::uint64_t rests[L::kWords];
    L::store(lows, low);
    const V x = L::blend(b.isX, b.v11, bases);
    const V polarity = L::blend(b.isX, L::andV(L::template shiftRight<11>(b.w), L::splat(1)), L::template shiftRight<12>(carried));
    const std::uint32_t endCarried = L::lastValue(carried);
    const std::uint32_t endBase = (endCarried & 0x0FFFu) - kBaseCarryOffset + L::lastValue(sums);
    const V rows = L::scanLatestRow(L::blend(b.isY, b.v11, L::splat(static_cast<BlockWord>(s.y))),
                                    L::mOr(b.isY, L::firstLane()));
    L::storeRests(rests, x, rows, polarity);
    const std::uint32_t endY = L::lastValue(rows);
    // Each word's first record goes after the events of the words before
    // it. Vectors write spare records past their own, so they go first, in
    // order (a later word's records overwrite an earlier one's spares), and
    // single events, one record each, after them.
    const V bits = b.eventBits();
    L::store(masks, bits);
    const V perLane = L::bitsPerLane(bits);
    const V ends = L::scanAdd(perLane);
    L::store(firsts, L::subV(ends, perLane));
    const std::uint64_t eventLanes = ~L::lanes(L::eq(bits, L::splat(0))) & allLanes<L>();
    const std::uint64_t singleLanes = L::lanes(b.isX);
    if (eventLanes != 0) lastEventLow = lows[lastSetLane(eventLanes)];
    for (std::uint64_t vectors = L::lanes(b.isVector) & eventLanes; vectors != 0; vectors &= vectors - 1) {
        const unsigned lane = static_cast<unsigned>(std::countr_zero(vectors));
        L::expand(out + firsts[lane], blockRecord(timeBase | lows[lane], rests[lane]), masks[lane]);
    }
    for (std::uint64_t singles = singleLanes; singles != 0; singles &= singles - 1) {
        const unsigned lane = static_cast<unsigned>(std::countr_zero(singles));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + firsts[lane]), blockRecord(timeBase | lows[lane], rests[lane]));
    }
    out += L::lastValue(ends);
    s.timeLow = endLow;
    s.y = endY;
    s.baseX = endBase;
    s.polarity = endCarried >> 12;
    return out;
}

template <class L>
Evt3BlockRun countRun(const std::uint8_t* words, std::size_t blocks, Evt3BlockState& state,
                      const Evt3BlockLimits& limits) {
    Evt3BlockState s = state;
    typename L::Counts counts = L::noCounts();
    Evt3BlockRun run;
    std::size_t b = 0;
    while (b < blocks && countBlock<L>(words + 2 * L::kWords * b, s, limits, counts, run.lastEventLow)) ++b;
    state = s;
    run.words = b * L::kWords;
    run.events = L::sumCounts(counts);
    return run;
}

template <class L>
Evt3BlockRun emitRun(const std::uint8_t* words, std::size_t blocks, Evt3BlockState& state,
                     const Evt3BlockLimits& limits, std::uint64_t timeBase, EventRecord*& out,
                     const EventRecord* limit) {
    Evt3BlockState s = state;
    EventRecord* cursor = out;
    EventRecord* const first = out;
    Evt3BlockRun run;
    std::size_t b = 0;
    while (b < blocks && static_cast<std::size_t>(limit - cursor) >= kEvt3BlockRoom) {
        EventRecord* const next = emitBlock<L>(words + 2 * L::kWords * b, s, limits, timeBase, cursor, run.lastEventLow);
        if (next == nullptr) break;
        cursor = next;
        ++b;
    }
    state = s;
    out = cursor;
    run.words = b * L::kWords;
    run.events = static_cast<std::uint64_t>(cursor - first);
    return run;
}
