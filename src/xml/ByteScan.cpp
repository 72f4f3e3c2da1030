// The portable scanners, the choice among the paths, and the check of plain
// UTF-8 characters that every path shares.

#include "xml/ByteScan.h"

namespace xml {

namespace {

// The kind a table gives a byte: kPlain passes it, kStop sends it to a closer look, and kLineFeed
// is counted and passed.
enum : uint8_t { kPlain = 0, kStop = 1, kLineFeed = 2 };

// What a byte is to each scan (the quote or stop byte of a call comes on top).
struct ScanTables {
    uint8_t text[256];
    uint8_t value[256];
    uint8_t markup[256];
    uint8_t name[256];
    // Being constexpr, all four tables are built at compile time. "control" covers bytes below 20
    // hex and from 7F hex on. DEL and every byte from 80 hex on therefore start as stops and are
    // passed only later, as plain UTF-8.
    constexpr ScanTables() : text(), value(), markup(), name() {
        for (int b = 0; b < 256; ++b) {
            bool control = b < 0x20 || b >= 0x7F;
            // No control byte is exempted here, so attribute values stop at tab, LF and CR as
            // well.
            value[b] = control || b == '<' || b == '&' ? kStop : kPlain;
            markup[b] = control && b != '\t' ? kStop : kPlain;
            text[b] = markup[b] || b == '<' || b == '&' || b == ']' ? kStop : kPlain;
            // The name table holds 1 for a name byte, read as a truth value rather than as a kind.
            name[b] = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                      b == '-' || b == '.' || b == '_';
        }
        // This is set after the loop so that line feeds, otherwise stops as control bytes, become
        // kLineFeed in the text and markup tables only.
        text[uint8_t('\n')] = markup[uint8_t('\n')] = kLineFeed;
    }
};
constexpr ScanTables kTables;

// The loop of the text scan (`kMarkup` false) and of the markup scan, which
// stops at `stop` too.
template <bool kMarkup>
const uint8_t* feedScanPortable(const uint8_t* p, const uint8_t* end, uint8_t stop,
                                LineFeeds& lines, PlainUtf8 high) {
    const uint8_t* table = kMarkup ? kTables.markup : kTables.text;
    // The markup stop byte is checked before the table, so it ends the scan even where the table
    // calls it plain.
    while (p < end && (!kMarkup || *p != stop)) {
        uint8_t kind = table[*p];
        if (kind == kPlain) {
            ++p;
            continue;
        }
        if (kind == kLineFeed) {
            ++lines.count;
            lines.last = p++;
            continue;
        }
        // An ASCII stop makes pastPlainUtf8 return null and ends the scan there. High bytes are
        // passed only when `high` allows it and they form plain characters.
        const uint8_t* q = pastPlainUtf8(p, end, high);
        if (!q)
            break;
        p = q;
    }
    return p;
}

const uint8_t* textPortable(const uint8_t* p, const uint8_t* end, LineFeeds& lines,
                            PlainUtf8 high) {
    return feedScanPortable<false>(p, end, 0, lines, high);
}

const uint8_t* markupPortable(const uint8_t* p, const uint8_t* end, uint8_t stop, LineFeeds& lines,
                              PlainUtf8 high) {
    return feedScanPortable<true>(p, end, stop, lines, high);
}

const uint8_t* valuePortable(const uint8_t* p, const uint8_t* end, uint8_t quote, PlainUtf8 high) {
    while (p < end) {
        // The value table does not hold the quote, so it is tested here. Being ASCII, the quote
        // then makes pastPlainUtf8 return null.
        if (!kTables.value[*p] && *p != quote) {
            ++p;
            continue;
        }
        const uint8_t* q = pastPlainUtf8(p, end, high);
        if (!q)
            break;
        p = q;
    }
    return p;
}

const uint8_t* namePortable(const uint8_t* p, const uint8_t* end) {
    while (p < end && kTables.name[*p])
        ++p;
    return p;
}

// blocks is false, so quickTextStop and scanValue never scan ahead inline with these scanners.
constexpr ByteScanner kPortable = {textPortable, valuePortable, markupPortable,
                                   namePortable, "portable",    false};

const ByteScanner* best() {
    // The static local is initialised once, on the first call, by C++'s thread-safe
    // initialisation. It prefers AVX2, then SSE2, then the tables.
    static const ByteScanner* const chosen = [] {
        if (const ByteScanner* s = scannerFor(ScanPath::Avx2))
            return s;
        if (const ByteScanner* s = scannerFor(ScanPath::Sse2))
            return s;
        return &kPortable;
    }();
    return chosen;
}

// The first scan of the process chooses the scanners, then hands over: the
// pointer is set before any constructor runs, whatever the order of
// initialisation.
const uint8_t* textFirst(const uint8_t* p, const uint8_t* end, LineFeeds& lines, PlainUtf8 high) {
    // Later scans read the stored pointer and skip this step. The second best() call only reads
    // the static.
    g_byteScanner.store(best(), std::memory_order_relaxed);
    return best()->text(p, end, lines, high);
}
const uint8_t* valueFirst(const uint8_t* p, const uint8_t* end, uint8_t quote, PlainUtf8 high) {
    g_byteScanner.store(best(), std::memory_order_relaxed);
    return best()->value(p, end, quote, high);
}
const uint8_t* markupFirst(const uint8_t* p, const uint8_t* end, uint8_t stop, LineFeeds& lines,
                           PlainUtf8 high) {
    g_byteScanner.store(best(), std::memory_order_relaxed);
    return best()->markup(p, end, stop, lines, high);
}
const uint8_t* nameFirst(const uint8_t* p, const uint8_t* end) {
    g_byteScanner.store(best(), std::memory_order_relaxed);
    return best()->name(p, end);
}
constexpr ByteScanner kFirst = {textFirst, valueFirst, markupFirst, nameFirst, "unchosen", false};

} // namespace

// This is constant-initialised to kFirst, so a scan run during static initialisation already finds
// working functions.
std::atomic<const ByteScanner*> g_byteScanner{&kFirst};

const ByteScanner& chosenByteScanner() {
    const ByteScanner* s = g_byteScanner.load(std::memory_order_relaxed);
    if (s != &kFirst)
        return *s;
    // Choosing here gives callers a real scanner without waiting for a scan. The exchange replaces
    // only kFirst; when it fails, s receives the scanner stored meanwhile.
    const ByteScanner* chosen = best();
    // A path forced in the meantime stays.
    return g_byteScanner.compare_exchange_strong(s, chosen, std::memory_order_relaxed) ? *chosen
                                                                                       : *s;
}

const ByteScanner* portableScanner() {
    return &kPortable;
}

const ByteScanner* scannerFor(ScanPath path) {
    switch (path) {
    case ScanPath::Portable:
        return &kPortable;
    case ScanPath::Sse2:
        return sse2Scanner();
    case ScanPath::Avx2:
        return avx2Scanner();
    case ScanPath::Best:
        return best();
    }
    // Reached only for a value outside the enumerators.
    return nullptr;
}

bool scanPathAvailable(ScanPath path) {
    return scannerFor(path) != nullptr;
}

bool setScanPath(ScanPath path) {
    const ByteScanner* s = scannerFor(path);
    if (!s)
        return false;
    g_byteScanner.store(s, std::memory_order_relaxed);
    return true;
}

const uint8_t* skipPlainUtf8(const uint8_t* p, const uint8_t* end, bool v11) {
    while (p < end) {
        uint32_t b0 = p[0];
        // 0xC0 and 0xC1 could lead only two-byte forms of ASCII, which would be overlong.
        if (b0 < 0xC2)
            break; // ASCII, a stray continuation byte, or an overlong lead
        if (b0 < 0xE0) {
            // A character cut off by `end`, or one with a bad continuation byte, stops the skip so
            // the careful reader sees it.
            if (end - p < 2 || (p[1] & 0xC0) != 0x80)
                break;
            // XML 1.1 restricts U+0080 to U+009F but for NEL, a line end.
            if (v11 && b0 == 0xC2 && p[1] < 0xA0)
                break;
            p += 2;
            continue;
        }
        if (b0 < 0xF0) {
            if (end - p < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80)
                break;
            // For example, E2 80 A8 decodes to 2028 hex. It passes in XML 1.0 but stops the skip
            // in 1.1.
            uint32_t cp = (b0 & 0x0F) << 12 | uint32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
            // Overlong forms, surrogates, U+FFFE and U+FFFF, LINE SEPARATOR.
            if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF) || cp >= 0xFFFE ||
                (v11 && cp == 0x2028))
                break;
            p += 3;
            continue;
        }
        // Leads above F4 would begin values beyond U+10FFFF.
        if (b0 > 0xF4 || end - p < 4 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 ||
            (p[3] & 0xC0) != 0x80)
            break;
        uint32_t cp = (b0 & 0x07) << 18 | uint32_t(p[1] & 0x3F) << 12 | uint32_t(p[2] & 0x3F) << 6 |
                      (p[3] & 0x3F);
        // F0 8F BF BF decodes to FFFF and is overlong. F4 90 80 80 decodes to 110000, past the
        // range. Both stop here.
        if (cp < 0x10000 || cp > 0x10FFFF)
            break;
        p += 4;
    }
    return p;
}

} // namespace xml
