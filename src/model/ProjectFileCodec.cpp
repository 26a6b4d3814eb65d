/*
 * Turns the document types into JSON text and back, and moves a whole project to and from disk.
 * Saving runs nested write() overloads that append to one Writer buffer; opening moves a Reader
 * over the bytes, with readObject handing each known member to a switch by its index in a member
 * table. Both directions track a member path and throw Failure, which encodeValue and decodeValue
 * turn into a ProjectFileError. A table's order, its required mask and its switch cases must be
 * kept in step, and so must the names and limits used by the two directions.
 */
#include "model/ProjectFileCodec.h"

#include <QFile>
#include <QSaveFile>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

// Values read from a file get their ids from the file, so they are built with
// a designated id to skip generating a fresh one.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace morvane {

// Path "a", reason "b" and offset 12 give "a: b (at byte 12)". A negative offset means that no
// byte position is known and leaves the last part out.
QString ProjectFileError::description() const {
    QString where = path.isEmpty() ? QStringLiteral("the document") : path;
    QString s = where + QStringLiteral(": ") + reason;
    if (offset >= 0) s += QStringLiteral(" (at byte %1)").arg(offset);
    return s;
}

namespace {

using namespace std::string_view_literals;

// ---------------------------------------------------------------------------
// Member paths for error messages. Segments are pushed and popped by hand (not
// by guards) so that after a failure unwinds, the stack still shows where it
// happened.

struct PathSegment {
    std::string_view name;  // member name (static storage) unless isIndex
    int64_t index = 0;
    bool isIndex = false;
};

class MemberPath {
public:
    // The deepest path the reader builds, such as
    // timelines[0].tracks[0].clips[0].masks[0].trackedPath[5][0], has 11 segments, so the stack
    // does not reallocate while it grows.
    MemberPath() { segments_.reserve(16); }
    void push(std::string_view name) { segments_.push_back({name, 0, false}); }
    void pushIndex(int64_t i) { segments_.push_back({{}, i, true}); }
    // Needs a segment on the stack, so each pop must answer one earlier push.
    void pop() { segments_.pop_back(); }
    // Overwrites the number in the top segment, which must be an index. A list can so push one
    // segment and reuse it for its elements.
    void setIndex(int64_t i) { segments_.back().index = i; }
    void clear() { segments_.clear(); }

    // A dot goes before a name unless it comes first, and an index follows without one: timelines,
    // index 0 and fps print as timelines[0].fps.
    QString toString() const {
        QString s;
        for (const auto& seg : segments_) {
            if (seg.isIndex) {
                s += QLatin1Char('[') + QString::number(seg.index) + QLatin1Char(']');
            } else {
                if (!s.isEmpty()) s += QLatin1Char('.');
                s += QLatin1StringView(seg.name.data(), static_cast<qsizetype>(seg.name.size()));
            }
        }
        return s;
    }

private:
    std::vector<PathSegment> segments_;
};

// Carries only the reason. The place is taken from the Writer or Reader in the catch block, which
// is why those objects are declared before the try.
struct Failure {
    QString reason;
};

// ---------------------------------------------------------------------------
// Member tables: the field names of one type in field order, with a small
// open-addressing hash for lookup by name.

template <size_t N>
class MemberTable {
public:
    // Uses linear probing: a name whose slot is taken moves on to the next free one, wrapping
    // round at the mask. Being constexpr, it lets the tables below be built at compile time.
    constexpr explicit MemberTable(const std::array<std::string_view, N>& names) : names_(names) {
        for (auto& s : slots_) s = -1;
        for (size_t i = 0; i < N; ++i) {
            size_t h = hash(names_[i]) & kMask;
            while (slots_[h] >= 0) h = (h + 1) & kMask;
            slots_[h] = static_cast<int>(i);
        }
    }
    // The probe ends at the first empty slot, which marks an unknown key. Different names can land
    // on the same slot, so the full text is compared before an index is answered.
    int find(std::string_view key) const {
        size_t h = hash(key) & kMask;
        while (slots_[h] >= 0) {
            if (names_[slots_[h]] == key) return slots_[h];
            h = (h + 1) & kMask;
        }
        return -1;
    }
    std::string_view name(int i) const { return names_[static_cast<size_t>(i)]; }
    static constexpr size_t size() { return N; }

private:
    // A power of two, so that masking with kSlots - 1 gives the remainder.
    static constexpr size_t kSlots = 256;
    static constexpr size_t kMask = kSlots - 1;
    // Keeps at least half of the slots empty, so that a probe for an unknown key ends at an empty
    // one instead of circling forever.
    static_assert(N * 2 <= kSlots);
    static constexpr size_t hash(std::string_view s) {
        uint32_t h = 2166136261u;
        // Goes through unsigned char so that a byte from 0x80 up is not sign-extended before the
        // xor.
        for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
        return h;
    }
    std::array<std::string_view, N> names_;
    std::array<int, kSlots> slots_{};
};

// Lets the compiler count the names, so that the table's N follows its list. The views do not copy
// the text; the string literals passed in live for the whole run.
template <typename... S>
constexpr auto names(S... s) {
    return std::array<std::string_view, sizeof...(S)>{std::string_view(s)...};
}

// The shift is undefined from 64 up, so a table read through readObject can have at most 64
// members. bit(n) - 1 sets the lowest n bits: bit(5) - 1 is 0b11111.
constexpr uint64_t bit(int i) { return uint64_t(1) << i; }

// ---------------------------------------------------------------------------
// Writing

class Writer {
public:
    explicit Writer(size_t reserve) { out_.reserve(reserve); }

    std::string& out() { return out_; }
    MemberPath& path() { return path_; }

    void raw(char c) { out_.push_back(c); }
    void raw(std::string_view s) { out_.append(s); }

    // Starts a member: a comma unless first, then "name":
    void key(bool& first, std::string_view name) {
        if (!first) out_.push_back(',');
        first = false;
        out_.push_back('"');
        // The name goes out without escaping, so it must be a plain literal. Names that come from
        // the document, such as effect parameters, go through string() instead.
        out_.append(name);
        out_.append("\":"sv);
    }

    void boolean(bool v) { out_.append(v ? "true"sv : "false"sv); }

    void integer(int64_t v) {
        // The longest text is that of the lowest value, 19 digits and a minus sign, so it fits.
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, v);
        out_.append(buf, r.ptr);
    }

    // A finite number; `name` is the member it belongs to, for the error.
    void number(double v, std::string_view name) {
        // JSON has no form for infinity or NaN. The name is pushed only on failure, which spares
        // ordinary numbers the path work; a caller whose own segments already name the place
        // passes an empty name.
        if (!std::isfinite(v)) {
            if (!name.empty()) path_.push(name);
            throw Failure{QStringLiteral("number is not finite (%1)").arg(v)};
        }
        // Whole values (the common case: 0, 1, pixel positions) go through
        // the integer formatter; -0 keeps its sign through the double one.
        if (v >= -9007199254740992.0 && v <= 9007199254740992.0) {
            // The range test must come first, since casting a double that does not fit int64_t is
            // undefined. 3.0 goes out as 3, while 2.5 changes in the cast and falls through to the
            // double formatter.
            const auto i = static_cast<int64_t>(v);
            if (static_cast<double>(i) == v && !(i == 0 && std::signbit(v))) {
                integer(i);
                return;
            }
        }
        // Without a given precision, to_chars writes the shortest text that reads back as the same
        // double, so saving and opening again does not shift a value.
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf, v);
        out_.append(buf, r.ptr);
    }

    void string(QStringView s) {
        out_.push_back('"');
        const char16_t* p = s.utf16();
        const char16_t* e = p + s.size();
        while (p < e) {
            char16_t c = *p++;
            if (c < 0x80) {
                switch (c) {
                case '"': out_.append("\\\""sv); break;
                case '\\': out_.append("\\\\"sv); break;
                // JSON allows a slash with or without the backslash, and stringBytes accepts both.
                case '/': out_.append("\\/"sv); break;
                case '\b': out_.append("\\b"sv); break;
                case '\f': out_.append("\\f"sv); break;
                case '\n': out_.append("\\n"sv); break;
                case '\r': out_.append("\\r"sv); break;
                case '\t': out_.append("\\t"sv); break;
                default:
                    if (c < 0x20) {
                        static const char hex[] = "0123456789abcdef";
                        char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
                        out_.append(u, 6);
                    } else {
                        out_.push_back(static_cast<char>(c));
                    }
                }
                continue;
            }
            char32_t cp = c;
            // A high and a low surrogate make one code point: D83D DE00 gives 0x10000 + (0x3D <<
            // 10) + 0x200 = 0x1F600. The test p < e keeps the look ahead inside the text.
            if (c >= 0xD800 && c <= 0xDBFF && p < e && *p >= 0xDC00 && *p <= 0xDFFF) {
                cp = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(*p) - 0xDC00);
                ++p;
            } else if (c >= 0xD800 && c <= 0xDFFF) {
                cp = 0xFFFD;  // a lone surrogate cannot be written as UTF-8
            }
            appendUtf8(cp);
        }
        out_.push_back('"');
    }

    void uuid(const QUuid& id) {
        static const char hex[] = "0123456789ABCDEF";
        // Room for 36 characters and the two quotes.
        char b[38];
        int n = 0;
        b[n++] = '"';
        auto put = [&](uint64_t v, int digits) {
            // Starts at the highest nibble and keeps leading zeros, so put(0x2A, 4) writes 002A.
            for (int i = digits - 1; i >= 0; --i) b[n++] = hex[(v >> (4 * i)) & 15];
        };
        put(id.data1, 8);
        b[n++] = '-';
        put(id.data2, 4);
        b[n++] = '-';
        put(id.data3, 4);
        b[n++] = '-';
        // The first two bytes of data4 form the fourth group and the other six the fifth, which
        // gives the 8-4-4-4-12 grouping that parseUuid demands.
        put(id.data4[0], 2);
        put(id.data4[1], 2);
        b[n++] = '-';
        for (int i = 2; i < 8; ++i) put(id.data4[i], 2);
        b[n++] = '"';
        out_.append(b, static_cast<size_t>(n));
    }

private:
    // Has no one-byte form, because string() deals with code points below 0x80 itself. U+20AC
    // takes the middle branch and becomes E2 82 AC.
    void appendUtf8(char32_t cp) {
        if (cp < 0x800) {
            out_.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out_.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out_.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out_.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out_.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out_.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out_.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out_.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out_.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    std::string out_;
    MemberPath path_;
};

// Writes each element of a list with its index on the path.
template <typename List, typename Fn>
void writeArray(Writer& w, std::string_view name, const List& list, Fn writeOne) {
    // Pushes two segments, the member's name and an index, so a failure in the third element reads
    // like clips[2]. The caller has already written the key.
    w.path().push(name);
    w.path().pushIndex(0);
    w.raw('[');
    int64_t i = 0;
    for (const auto& v : list) {
        if (i) w.raw(',');
        // Set before the element is written, so that a failure inside writeOne names this element
        // and not the one before it.
        w.path().setIndex(i++);
        writeOne(w, v);
    }
    w.raw(']');
    w.path().pop();
    w.path().pop();
}

void write(Writer& w, const Effect& e) {
    bool f = true;
    w.raw('{');
    w.key(f, "id"sv); w.uuid(e.id);
    w.key(f, "type"sv); w.string(e.type);
    w.key(f, "enabled"sv); w.boolean(e.enabled);
    w.key(f, "params"sv);
    w.path().push("params"sv);
    w.raw('{');
    bool pf = true;
    for (const auto& [k, v] : e.params) {
        if (!pf) w.raw(',');
        pf = false;
        w.string(k);
        w.raw(':');
        // Tested here, ahead of number(), so that the message can quote the key. A path segment
        // only views its name and needs one that outlives it, which a map key is not sure to do.
        if (!std::isfinite(v))
            throw Failure{QStringLiteral("number is not finite at key \"%1\" (%2)").arg(k).arg(v)};
        w.number(v, {});
    }
    w.raw('}');
    w.path().pop();
    w.raw('}');
}

void writeOptNumber(Writer& w, bool& f, std::string_view name, const std::optional<double>& v) {
    // An absent value writes no member at all instead of null. The reader takes both forms for an
    // optional member.
    if (!v) return;
    w.key(f, name);
    w.number(*v, name);
}
void writeOptBool(Writer& w, bool& f, std::string_view name, const std::optional<bool>& v) {
    if (!v) return;
    w.key(f, name);
    w.boolean(*v);
}
void writeOptString(Writer& w, bool& f, std::string_view name, const std::optional<QString>& v) {
    if (!v) return;
    w.key(f, name);
    w.string(*v);
}
void writeNumber(Writer& w, bool& f, std::string_view name, double v) {
    w.key(f, name);
    w.number(v, name);
}
void writeInt(Writer& w, bool& f, std::string_view name, int64_t v) {
    w.key(f, name);
    w.integer(v);
}
// The writer refuses what the reader refuses, so a save never leaves a file
// that cannot be opened again. `name` is the member the value belongs to.
[[noreturn]] void refuse(Writer& w, std::string_view name, QString reason) {
    // The name is pushed just before the throw because the simple member writers do not keep
    // theirs on the path.
    if (!name.empty()) w.path().push(name);
    throw Failure{std::move(reason)};
}
QString fpsRangeText(double fps) {
    // Six significant digits keep the message short: 23.976023976 shows as 23.976.
    return QStringLiteral("frame rate %1 is outside %2\u2026%3 frames per second")
        .arg(QString::number(fps, 'g', 6))
        .arg(ProjectFileCodec::kMinFPS)
        .arg(ProjectFileCodec::kMaxFPS);
}
void checkFrameForWriting(Writer& w, std::string_view name, int64_t v) {
    // Compares with both ends instead of taking the absolute value, since the lowest int64_t has
    // no positive counterpart.
    if (v > ProjectFileCodec::kMaxFrameMagnitude || v < -ProjectFileCodec::kMaxFrameMagnitude)
        refuse(w, name, QStringLiteral("frame number or length %1 is beyond ±2^40").arg(v));
}
void writeFrame(Writer& w, bool& f, std::string_view name, int64_t v) {
    // The check comes before the key is written, and readFrame applies the same bounds on opening.
    checkFrameForWriting(w, name, v);
    writeInt(w, f, name, v);
}
void writeCanvasSide(Writer& w, bool& f, std::string_view name, int64_t v) {
    if (v < 1 || v > ProjectFileCodec::kMaxCanvasSide)
        refuse(w, name, QStringLiteral("canvas side %1 is outside 1…%2").arg(v).arg(ProjectFileCodec::kMaxCanvasSide));
    writeInt(w, f, name, v);
}
void writeBool(Writer& w, bool& f, std::string_view name, bool v) {
    w.key(f, name);
    w.boolean(v);
}
void writeString(Writer& w, bool& f, std::string_view name, QStringView v) {
    w.key(f, name);
    w.string(v);
}

// Puts no index on the path, so a number that is not finite is reported at the list itself.
void writeNumberList(Writer& w, std::string_view name, const std::vector<double>& list) {
    w.raw('[');
    for (size_t i = 0; i < list.size(); ++i) {
        if (i) w.raw(',');
        w.number(list[i], name);
    }
    w.raw(']');
}

void write(Writer& w, const TextOverlay& t) {
    bool f = true;
    w.raw('{');
    // The names written here must match textMembers. A name not listed there is skipped as unknown
    // on opening, and its value is lost.
    w.key(f, "id"sv); w.uuid(t.id);
    writeString(w, f, "content"sv, t.content);
    writeString(w, f, "fontName"sv, t.fontName);
    writeOptString(w, f, "fontWeight"sv, t.fontWeight);
    writeNumber(w, f, "fontSize"sv, t.fontSize);
    writeNumber(w, f, "colorR"sv, t.colorR);
    writeNumber(w, f, "colorG"sv, t.colorG);
    writeNumber(w, f, "colorB"sv, t.colorB);
    writeNumber(w, f, "opacity"sv, t.opacity);
    writeNumber(w, f, "positionX"sv, t.positionX);
    writeNumber(w, f, "positionY"sv, t.positionY);
    writeOptNumber(w, f, "boxWidth"sv, t.boxWidth);
    writeOptNumber(w, f, "bgColorR"sv, t.bgColorR);
    writeOptNumber(w, f, "bgColorG"sv, t.bgColorG);
    writeOptNumber(w, f, "bgColorB"sv, t.bgColorB);
    writeOptNumber(w, f, "bgOpacity"sv, t.bgOpacity);
    writeBool(w, f, "enabled"sv, t.enabled);
    writeString(w, f, "animation"sv, t.animation);
    writeNumber(w, f, "animationDuration"sv, t.animationDuration);
    writeOptString(w, f, "effect"sv, t.effect);
    writeOptString(w, f, "fill"sv, t.fill);
    writeOptNumber(w, f, "fillBackdropOpacity"sv, t.fillBackdropOpacity);
    w.raw('}');
}

void write(Writer& w, const BlurRegion& b) {
    bool f = true;
    w.raw('{');
    w.key(f, "id"sv); w.uuid(b.id);
    writeString(w, f, "style"sv, b.style);
    writeString(w, f, "shape"sv, b.shape);
    writeNumber(w, f, "intensity"sv, b.intensity);
    writeNumber(w, f, "positionX"sv, b.positionX);
    writeNumber(w, f, "positionY"sv, b.positionY);
    writeNumber(w, f, "width"sv, b.width);
    writeNumber(w, f, "height"sv, b.height);
    writeBool(w, f, "enabled"sv, b.enabled);
    // A path that is present but empty writes an empty object and reads back as present and empty,
    // so the region still compares equal to the one saved.
    if (b.trackedPath) {
        w.key(f, "trackedPath"sv);
        w.path().push("trackedPath"sv);
        w.raw('{');
        bool kf = true;
        for (const auto& [frame, values] : *b.trackedPath) {
            if (!kf) w.raw(',');
            kf = false;
            // JSON member names are texts, so frame 12 goes out as "12" followed by its number
            // list. The name passed is empty because trackedPath is already on the path.
            checkFrameForWriting(w, {}, frame);
            w.raw('"');
            w.integer(frame);
            w.raw("\":"sv);
            // The frame number stands in for an index, so a bad value at frame 12 is reported at
            // trackedPath[12].
            w.path().pushIndex(frame);
            writeNumberList(w, {}, values);
            w.path().pop();
        }
        w.raw('}');
        w.path().pop();
    }
    writeOptBool(w, f, "edgeAware"sv, b.edgeAware);
    writeOptBool(w, f, "edgeInvert"sv, b.edgeInvert);
    writeOptString(w, f, "segmentMode"sv, b.segmentMode);
    writeOptNumber(w, f, "occludeOpacity"sv, b.occludeOpacity);
    if (b.pathPoints) {
        w.key(f, "pathPoints"sv);
        writeArray(w, "pathPoints"sv, *b.pathPoints,
                   [](Writer& w, const std::vector<double>& pt) { writeNumberList(w, {}, pt); });
    }
    w.raw('}');
}

void write(Writer& w, const Clip& c) {
    bool f = true;
    w.raw('{');
    // Members written without an if or a writeOpt call must be present, as clipRequired makes the
    // reader refuse a clip that lacks one. A new required member therefore needs a line here as
    // well as in readClip.
    w.key(f, "id"sv); w.uuid(c.id);
    if (c.mediaID) { w.key(f, "mediaID"sv); w.uuid(*c.mediaID); }
    writeString(w, f, "name"sv, c.name);
    w.key(f, "kind"sv); w.string(rawValue(c.kind));
    writeFrame(w, f, "startFrame"sv, c.startFrame);
    writeFrame(w, f, "durationFrames"sv, c.durationFrames);
    writeFrame(w, f, "trimStartFrame"sv, c.trimStartFrame);
    writeFrame(w, f, "trimEndFrame"sv, c.trimEndFrame);
    writeNumber(w, f, "positionX"sv, c.positionX);
    writeNumber(w, f, "positionY"sv, c.positionY);
    writeNumber(w, f, "scale"sv, c.scale);
    writeNumber(w, f, "scaleX"sv, c.scaleX);
    writeNumber(w, f, "scaleY"sv, c.scaleY);
    writeNumber(w, f, "rotation"sv, c.rotation);
    writeBool(w, f, "flipH"sv, c.flipH);
    writeBool(w, f, "flipV"sv, c.flipV);
    writeNumber(w, f, "opacity"sv, c.opacity);
    writeNumber(w, f, "volume"sv, c.volume);
    writeNumber(w, f, "speed"sv, c.speed);
    writeBool(w, f, "isFreeze"sv, c.isFreeze);
    writeString(w, f, "blendMode"sv, c.blendMode);
    writeNumber(w, f, "tintR"sv, c.tintR);
    writeNumber(w, f, "tintG"sv, c.tintG);
    writeNumber(w, f, "tintB"sv, c.tintB);
    writeNumber(w, f, "cropTop"sv, c.cropTop);
    writeNumber(w, f, "cropRight"sv, c.cropRight);
    writeNumber(w, f, "cropBottom"sv, c.cropBottom);
    writeNumber(w, f, "cropLeft"sv, c.cropLeft);
    writeNumber(w, f, "shadowsX"sv, c.shadowsX);
    writeNumber(w, f, "shadowsY"sv, c.shadowsY);
    writeNumber(w, f, "midtonesX"sv, c.midtonesX);
    writeNumber(w, f, "midtonesY"sv, c.midtonesY);
    writeNumber(w, f, "highlightsX"sv, c.highlightsX);
    writeNumber(w, f, "highlightsY"sv, c.highlightsY);
    writeNumber(w, f, "curve0"sv, c.curve0);
    writeNumber(w, f, "curve1"sv, c.curve1);
    writeNumber(w, f, "curve2"sv, c.curve2);
    writeNumber(w, f, "curve3"sv, c.curve3);
    writeNumber(w, f, "curve4"sv, c.curve4);
    writeNumber(w, f, "pan"sv, c.pan);
    writeFrame(w, f, "fadeInFrames"sv, c.fadeInFrames);
    writeFrame(w, f, "fadeOutFrames"sv, c.fadeOutFrames);
    writeBool(w, f, "denoise"sv, c.denoise);
    writeBool(w, f, "voiceEnhance"sv, c.voiceEnhance);
    w.key(f, "effects"sv);
    writeArray(w, "effects"sv, c.effects, [](Writer& w, const Effect& e) { write(w, e); });
    w.key(f, "texts"sv);
    writeArray(w, "texts"sv, c.texts, [](Writer& w, const TextOverlay& t) { write(w, t); });
    writeOptBool(w, f, "subjectOnTop"sv, c.subjectOnTop);
    writeOptBool(w, f, "subjectUseAI"sv, c.subjectUseAI);
    // An absent occluder list writes nothing and an empty one writes [], which keeps the two
    // apart. masks is a plain list and is written even when empty.
    if (c.occluders) {
        w.key(f, "occluders"sv);
        writeArray(w, "occluders"sv, *c.occluders, [](Writer& w, const BlurRegion& b) { write(w, b); });
    }
    w.key(f, "masks"sv);
    writeArray(w, "masks"sv, c.masks, [](Writer& w, const BlurRegion& b) { write(w, b); });
    if (c.groupID) { w.key(f, "groupID"sv); w.uuid(*c.groupID); }
    writeOptString(w, f, "labelColor"sv, c.labelColor);
    writeOptBool(w, f, "behindSubject"sv, c.behindSubject);
    w.raw('}');
}

void write(Writer& w, const Track& t) {
    bool f = true;
    w.raw('{');
    w.key(f, "id"sv); w.uuid(t.id);
    w.key(f, "kind"sv); w.string(rawValue(t.kind));
    writeString(w, f, "name"sv, t.name);
    writeBool(w, f, "muted"sv, t.muted);
    writeBool(w, f, "solo"sv, t.solo);
    writeBool(w, f, "hidden"sv, t.hidden);
    writeBool(w, f, "locked"sv, t.locked);
    w.key(f, "clips"sv);
    writeArray(w, "clips"sv, t.clips, [](Writer& w, const Clip& c) { write(w, c); });
    w.raw('}');
}

void write(Writer& w, const Timeline& t) {
    bool f = true;
    w.raw('{');
    w.key(f, "id"sv); w.uuid(t.id);
    writeString(w, f, "name"sv, t.name);
    writeNumber(w, f, "fps"sv, t.fps);  // refuses a non-finite rate
    // The negated test refuses whatever is not inside the range. The number is already in the
    // buffer by then, which does no harm, because a failure discards the whole buffer.
    if (!(t.fps >= ProjectFileCodec::kMinFPS && t.fps <= ProjectFileCodec::kMaxFPS)) refuse(w, "fps"sv, fpsRangeText(t.fps));
    writeCanvasSide(w, f, "width"sv, t.width);
    writeCanvasSide(w, f, "height"sv, t.height);
    writeOptBool(w, f, "formatChosenByUser"sv, t.formatChosenByUser);
    w.key(f, "tracks"sv);
    writeArray(w, "tracks"sv, t.tracks, [](Writer& w, const Track& tr) { write(w, tr); });
    w.raw('}');
}

void write(Writer& w, const MediaAsset& a) {
    bool f = true;
    w.raw('{');
    w.key(f, "id"sv); w.uuid(a.id);
    writeString(w, f, "name"sv, a.name);
    w.key(f, "kind"sv); w.string(rawValue(a.kind));
    if (a.url) {
        // The reader takes only a non-empty, strictly valid URL text.
        const QString text = a.url->toString(QUrl::FullyEncoded);
        // Parses the text again with the same strict mode as readAsset, so that a URL the reader
        // would refuse stops the save instead.
        if (text.isEmpty() || !QUrl(text, QUrl::StrictMode).isValid())
            refuse(w, "url"sv, QStringLiteral("\"%1\" is not a valid URL").arg(text));
        writeString(w, f, "url"sv, text);
    }
    writeFrame(w, f, "durationFrames"sv, a.durationFrames);
    // Natural sizes share the frame limit in both directions. Unlike a canvas side, they may be 0,
    // the value a MediaAsset starts with.
    writeFrame(w, f, "naturalWidth"sv, a.naturalWidth);
    writeFrame(w, f, "naturalHeight"sv, a.naturalHeight);
    w.raw('}');
}

void write(Writer& w, const ProjectFile& p) {
    bool f = true;
    w.raw('{');
    w.key(f, "id"sv); w.uuid(p.id);
    writeString(w, f, "name"sv, p.name);
    w.key(f, "timelines"sv);
    writeArray(w, "timelines"sv, p.timelines, [](Writer& w, const Timeline& t) { write(w, t); });
    // The id is not compared with the timelines written above; ProjectFile::activeTimeline falls
    // back to the first one when none matches.
    w.key(f, "activeTimelineID"sv); w.uuid(p.activeTimelineID);
    w.key(f, "mediaLibrary"sv);
    writeArray(w, "mediaLibrary"sv, p.mediaLibrary, [](Writer& w, const MediaAsset& a) { write(w, a); });
    w.raw('}');
}

// A rough size guess so the output buffer grows rarely.
size_t estimateSize(const ProjectFile& p) {
    size_t clips = 0;
    for (const auto& t : p.timelines)
        for (const auto& tr : t.tracks) clips += tr.clips.size();
    // 100 clips and 10 assets reserve 4096 + 204800 + 5120 = 214016 bytes. A guess that is too low
    // costs only a regrowth of the buffer.
    return 4096 + clips * 2048 + p.mediaLibrary.size() * 512;
}
// Serves the other document types. For a ProjectFile the plain function above is the better match,
// so overload resolution picks that one.
template <typename T>
size_t estimateSize(const T&) { return 4096; }

// ---------------------------------------------------------------------------
// Reading

class Reader {
public:
    // Views the bytes without copying them, so they must outlive the Reader and the string views
    // it hands out. p_ only moves forward, and after a failure offset() tells how far it had got.
    Reader(const char* begin, const char* end) : begin_(begin), p_(begin), end_(end) {}

    MemberPath& path() { return path_; }
    qint64 offset() const { return p_ - begin_; }

    [[noreturn]] void fail(QString reason) { throw Failure{std::move(reason)}; }

    void skipWs() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    char peek() {
        // White space is skipped here, ahead of a token, so the callers need not do it. Running
        // out of input throws, which lets them use the answer without a bounds test.
        skipWs();
        if (p_ >= end_) fail(QStringLiteral("unexpected end of the file"));
        return *p_;
    }

    // Consumes a JSON null if one comes next.
    bool consumeNull() {
        // One character decides. After an n the whole word must follow, so nul or nope is an error
        // and not a plain false.
        if (peek() != 'n') return false;
        literal("null"sv);
        return true;
    }

    void finish() {
        skipWs();
        // White space after the object is fine, but anything else, such as a second object, is
        // refused.
        if (p_ != end_) fail(QStringLiteral("unexpected text after the top-level object"));
    }

    // --- containers --------------------------------------------------------

    void beginObject() {
        char c = peek();
        if (c != '{') wrongForm("an object", c);
        ++p_;
        // The matching leave() runs in nextMember at the closing brace, so an object has to be
        // read to its end for the depth count to stay right.
        enter();
    }

    // Reads the next member name of the current object into `key`; false at
    // the closing brace. Call once per member, after its value was read.
    bool nextMember(std::string_view& key, bool& first) {
        char c = peek();
        if (c == '}') {
            ++p_;
            leave();
            return false;
        }
        // A comma is needed between members and refused before the first. After it a quote must
        // follow, so a trailing comma as in {"a":1,} is an error.
        if (!first) {
            if (c != ',') syntax("expected ',' or '}' in an object");
            ++p_;
            c = peek();
        }
        first = false;
        if (c != '"') syntax("expected a member name");
        // The key is a view into the input or into keyScratch_, which the names of a nested object
        // may overwrite. Callers must use or copy it before they read a value that can hold an
        // object.
        key = stringBytes(keyScratch_);
        if (peek() != ':') syntax("expected ':' after a member name");
        ++p_;
        return true;
    }

    void beginArray() {
        char c = peek();
        if (c != '[') wrongForm("an array", c);
        ++p_;
        enter();
    }

    bool nextElement(bool& first) {
        char c = peek();
        if (c == ']') {
            ++p_;
            // Balances the enter() of beginArray, as nextMember does for objects.
            leave();
            return false;
        }
        if (!first) {
            if (c != ',') syntax("expected ',' or ']' in an array");
            ++p_;
            // Only makes input that ends after the comma fail here. A ] after the comma is refused
            // by the reader of the element, which finds no value there.
            peek();
        }
        first = false;
        return true;
    }

    // --- scalars -----------------------------------------------------------

    bool readBool() {
        char c = peek();
        if (c == 't') { literal("true"sv); return true; }
        if (c == 'f') { literal("false"sv); return false; }
        wrongForm("true or false", c);
    }

    QString readString() {
        char c = peek();
        if (c != '"') wrongForm("a text", c);
        // stringBytes has already checked the UTF-8, so the conversion meets no broken sequence.
        // The QString owns its text and outlives the scratch buffer.
        std::string_view s = stringBytes(scratch_);
        return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
    }

    // The raw UTF-8 bytes of a string value; valid until the next read.
    std::string_view readStringBytes() {
        char c = peek();
        if (c != '"') wrongForm("a text", c);
        return stringBytes(scratch_);
    }

    double readDouble() {
        char c = peek();
        // Looks at the first character so that a text or null in place of a number gets a message
        // naming what was found, not just a malformed number.
        if (c != '-' && (c < '0' || c > '9')) wrongForm("a number", c);
        const char* start = p_;
        // The grammar is checked before the conversion, because from_chars alone also takes forms
        // that JSON forbids, such as "1." with no digit after the point.
        scanNumber();
        double v = 0;
        auto r = std::from_chars(start, p_, v);
        // 1e-400 reads as 0 and -1e-400 as -0, while 1e400 is refused.
        if (r.ec == std::errc::result_out_of_range) {
            // Underflow reads as zero (any JSON reader does so); overflow is
            // not a finite number.
            if (isTinyNumber(start, p_)) return 0.0 * (start[0] == '-' ? -1 : 1);
            fail(QStringLiteral("number is not finite"));
        }
        if (r.ec != std::errc() || r.ptr != p_) syntax("malformed number");
        if (!std::isfinite(v)) fail(QStringLiteral("number is not finite"));
        return v;
    }

    int64_t readInt() {
        char c = peek();
        if (c != '-' && (c < '0' || c > '9')) wrongForm("a whole number", c);
        const char* start = p_;
        bool integral = scanNumber();
        // Plain digits are parsed as an integer to keep the full 64 bits; a double would lose
        // exactness beyond 2^53.
        if (integral) {
            int64_t v = 0;
            auto r = std::from_chars(start, p_, v);
            if (r.ec == std::errc::result_out_of_range) fail(QStringLiteral("whole number beyond the 64-bit range"));
            if (r.ec != std::errc() || r.ptr != p_) syntax("malformed number");
            return v;
        }
        // A fraction or exponent is accepted when the value is whole: 2.0 reads as 2 and 1.5e1 as
        // 15, but 2.5 is refused.
        double d = 0;
        auto r = std::from_chars(start, p_, d);
        if (r.ec == std::errc::result_out_of_range && isTinyNumber(start, p_))
            fail(QStringLiteral("expected a whole number, found a fraction"));
        if (r.ec == std::errc::result_out_of_range || !std::isfinite(d))
            fail(QStringLiteral("whole number beyond the 64-bit range"));
        if (r.ec != std::errc() || r.ptr != p_) syntax("malformed number");
        if (std::trunc(d) != d) fail(QStringLiteral("expected a whole number, found a fraction"));
        // The lower bound -2^63 fits int64_t and is allowed, while 2^63 is one past the largest
        // value, hence >=. Without this test the cast below could be undefined.
        if (d < -9223372036854775808.0 || d >= 9223372036854775808.0)
            fail(QStringLiteral("whole number beyond the 64-bit range"));
        return static_cast<int64_t>(d);
    }

    QUuid readUuid() {
        std::string_view s = readStringBytes();
        auto id = parseUuid(s);
        if (!id) fail(QStringLiteral("not a valid identifier: \"%1\"").arg(QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()))));
        return *id;
    }

    static std::optional<QUuid> parseUuid(std::string_view s) {
        // Takes only the form without braces: 32 hex digits in either letter case and four
        // hyphens. The fixed length also keeps s[i + 1] in range, as the last pair starts at 34.
        if (s.size() != 36) return std::nullopt;
        uint8_t bytes[16];
        int n = 0;
        for (size_t i = 0; i < 36;) {
            if (i == 8 || i == 13 || i == 18 || i == 23) {
                if (s[i] != '-') return std::nullopt;
                ++i;
                continue;
            }
            int hi = hexValue(s[i]);
            int lo = hexValue(s[i + 1]);
            if (hi < 0 || lo < 0) return std::nullopt;
            bytes[n++] = static_cast<uint8_t>(hi * 16 + lo);
            i += 2;
        }
        return QUuid::fromRfc4122(QByteArrayView(reinterpret_cast<const char*>(bytes), 16));
    }

    // Skips any value, checking that it is valid JSON.
    void skipValue() {
        // Calls itself for nested values. beginObject and beginArray count each level, so the
        // recursion goes no deeper than kMaxNestingDepth allows.
        char c = peek();
        switch (c) {
        case '{': {
            beginObject();
            bool first = true;
            std::string_view k;
            while (nextMember(k, first)) skipValue();
            return;
        }
        case '[': {
            beginArray();
            bool first = true;
            while (nextElement(first)) skipValue();
            return;
        }
        case '"': stringBytes(scratch_); return;
        case 't': literal("true"sv); return;
        case 'f': literal("false"sv); return;
        case 'n': literal("null"sv); return;
        default:
            // Only the grammar is checked here, so a number too large for a double does no harm in
            // a member that is dropped anyway.
            if (c == '-' || (c >= '0' && c <= '9')) { scanNumber(); return; }
            syntax("invalid JSON value");
        }
    }

    [[noreturn]] void wrongForm(const char* expected, char found) {
        // Judges the value by its first character alone. A quote where a number belongs gives
        // "expected a number, found a text".
        const char* what = "invalid JSON";
        switch (found) {
        case '{': what = "an object"; break;
        case '[': what = "an array"; break;
        case '"': what = "a text"; break;
        case 't': case 'f': what = "true or false"; break;
        case 'n': what = "null"; break;
        default:
            if (found == '-' || (found >= '0' && found <= '9')) what = "a number";
        }
        fail(QStringLiteral("expected %1, found %2").arg(QLatin1StringView(expected), QLatin1StringView(what)));
    }

    [[noreturn]] void syntax(const char* what) { fail(QStringLiteral("invalid JSON: %1").arg(QLatin1StringView(what))); }

private:
    void enter() {
        // Counts first and tests afterwards, so exactly kMaxNestingDepth open containers still
        // pass.
        if (++depth_ > ProjectFileCodec::kMaxNestingDepth)
            fail(QStringLiteral("nesting deeper than %1 levels").arg(ProjectFileCodec::kMaxNestingDepth));
    }
    void leave() { --depth_; }

    void literal(std::string_view word) {
        // The length test comes first so that memcmp stays inside the input when it ends in the
        // middle of a word. Letters after the word, as in truex, fail at the next comma or bracket
        // check.
        if (static_cast<size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
            syntax("invalid literal");
        p_ += word.size();
    }

    static int hexValue(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // A number whose digits are all zero before any exponent reads as 0; one
    // with a non-zero digit that is out of range is below the smallest double
    // exactly when its exponent is negative.
    static bool isTinyNumber(const char* b, const char* e) {
        const char* x = std::find_if(b, e, [](char c) { return c == 'e' || c == 'E'; });
        return x != e && x + 1 < e && x[1] == '-';
    }

    // Scans a number by the JSON grammar; true when it has neither fraction
    // nor exponent.
    bool scanNumber() {
        // Moves p_ over the number and checks its form only. The caller converts the span from its
        // own start pointer up to p_.
        bool integral = true;
        if (p_ < end_ && *p_ == '-') ++p_;
        if (p_ >= end_) syntax("malformed number");
        // A leading 0 ends the whole part. In 01 the scan stops after the 0, and the 1 then fails
        // where a comma or bracket is expected.
        if (*p_ == '0') {
            ++p_;
        } else if (*p_ >= '1' && *p_ <= '9') {
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        } else {
            syntax("malformed number");
        }
        if (p_ < end_ && *p_ == '.') {
            integral = false;
            ++p_;
            // JSON wants at least one digit after the point, so 1. is refused.
            if (p_ >= end_ || *p_ < '0' || *p_ > '9') syntax("malformed number");
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            integral = false;
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            // The same holds for an exponent: 1e and 1e+ are refused.
            if (p_ >= end_ || *p_ < '0' || *p_ > '9') syntax("malformed number");
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        }
        return integral;
    }

    // Reads a string token (at its opening quote) and answers its UTF-8
    // bytes: a view into the input when it has no escapes, else the decoded
    // text in `scratch`. Checks escapes and UTF-8.
    std::string_view stringBytes(std::string& scratch) {
        // The caller must have seen the opening quote through peek(), as it is stepped over
        // without a test.
        ++p_;  // opening quote
        const char* start = p_;
        // Fast path: plain ASCII without escapes.
        while (p_ < end_) {
            unsigned char c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                std::string_view v(start, static_cast<size_t>(p_ - start));
                ++p_;
                return v;
            }
            if (c == '\\' || c < 0x20 || c >= 0x80) break;
            ++p_;
        }
        // Reached at a backslash, a control character, a byte from 0x80 up or the end of the
        // input. The plain part so far is copied, and the loop below goes on from the same byte.
        scratch.assign(start, p_);
        while (true) {
            if (p_ >= end_) fail(QStringLiteral("unterminated text"));
            unsigned char c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return scratch;
            }
            if (c < 0x20) syntax("control character inside a text");
            if (c == '\\') {
                ++p_;
                if (p_ >= end_) fail(QStringLiteral("unterminated text"));
                char e = *p_++;
                switch (e) {
                case '"': scratch.push_back('"'); break;
                case '\\': scratch.push_back('\\'); break;
                case '/': scratch.push_back('/'); break;
                case 'b': scratch.push_back('\b'); break;
                case 'f': scratch.push_back('\f'); break;
                case 'n': scratch.push_back('\n'); break;
                case 'r': scratch.push_back('\r'); break;
                case 't': scratch.push_back('\t'); break;
                case 'u': {
                    char32_t cp = hex4();
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u') syntax("unpaired surrogate escape");
                        p_ += 2;
                        char32_t lo = hex4();
                        if (lo < 0xDC00 || lo > 0xDFFF) syntax("unpaired surrogate escape");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        syntax("unpaired surrogate escape");
                    }
                    appendUtf8(scratch, cp);
                    break;
                }
                default: syntax("invalid escape in a text");
                }
                continue;
            }
            if (c < 0x80) {
                scratch.push_back(static_cast<char>(c));
                ++p_;
                continue;
            }
            // A multi-byte UTF-8 sequence: check it and copy it.
            int len = 0;
            char32_t cp = 0;
            // The lead byte gives the length and the first bits of the code point. C0 and C1 could
            // only begin overlong forms, and bytes from F5 up lie beyond 0x10FFFF, so they are
            // refused along with stray continuation bytes.
            if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
            else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
            else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
            else syntax("invalid UTF-8");
            // Makes sure that the whole sequence lies inside the input before its later bytes are
            // read.
            if (end_ - p_ < len) syntax("invalid UTF-8");
            for (int i = 1; i < len; ++i) {
                unsigned char cc = static_cast<unsigned char>(p_[i]);
                if ((cc & 0xC0) != 0x80) syntax("invalid UTF-8");
                cp = (cp << 6) | (cc & 0x3F);
            }
            // Refuses overlong forms, surrogates and values past the Unicode range. E0 80 AF would
            // decode to 0x2F, below 0x800, and ED A0 80 to 0xD800. Two-byte forms need no test, as
            // the lead byte C2 already starts at 0x80.
            if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
                syntax("invalid UTF-8");
            // The bytes are valid as they stand, so they are copied and not encoded again from cp.
            scratch.append(p_, static_cast<size_t>(len));
            p_ += len;
        }
    }

    char32_t hex4() {
        // p_ moves on only after four good digits, so the offset of a failure points at the start
        // of the digits.
        if (end_ - p_ < 4) syntax("invalid \\u escape");
        char32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            int h = hexValue(p_[i]);
            if (h < 0) syntax("invalid \\u escape");
            v = v * 16 + static_cast<char32_t>(h);
        }
        p_ += 4;
        return v;
    }

    static void appendUtf8(std::string& s, char32_t cp) {
        if (cp < 0x80) {
            s.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            s.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    const char* begin_;
    const char* p_;
    const char* end_;
    int depth_ = 0;
    // Values and member names get buffers of their own, so that decoding a text value leaves the
    // current member name intact. Both are reused from one text to the next, which saves
    // allocations.
    std::string scratch_;
    std::string keyScratch_;
    MemberPath path_;
};

// --- value checks beyond form ------------------------------------------------

int64_t checkedFrame(Reader& r, int64_t v) {
    // Applies the bounds of checkFrameForWriting. It hands v back so that readFrame can pass the
    // result straight on.
    if (v > ProjectFileCodec::kMaxFrameMagnitude || v < -ProjectFileCodec::kMaxFrameMagnitude)
        r.fail(QStringLiteral("frame number or length %1 is beyond ±2^40").arg(v));
    return v;
}

int64_t readFrame(Reader& r) { return checkedFrame(r, r.readInt()); }

// Reads an object of a type whose members are listed in `table`; `required`
// marks the required ones. `onMember(index)` reads one member's value (never
// null); `onNull(index)` clears an optional member given as null.
template <size_t N, typename OnMember, typename OnNull>
void readObject(Reader& r, const MemberTable<N>& table, uint64_t required, OnMember onMember, OnNull onNull) {
    r.beginObject();
    // Members may come in any order, and seen collects which of them did. A name given twice is
    // handled twice, so the later value replaces the earlier one.
    uint64_t seen = 0;
    bool first = true;
    std::string_view key;
    while (r.nextMember(key, first)) {
        // The name is looked up before the value is read, while key is still valid.
        const int m = table.find(key);
        if (m < 0) {
            r.skipValue();  // unknown members are dropped
            continue;
        }
        // Pushes the table's own name and not key, whose bytes may be overwritten while a nested
        // object is read.
        r.path().push(table.name(m));
        if (r.consumeNull()) {
            // Refused before onNull is called, so the onNull handlers deal with optional members
            // only.
            if (required & bit(m)) r.fail(QStringLiteral("required member is null"));
            onNull(m);
        } else {
            onMember(m);
        }
        r.path().pop();
        seen |= bit(m);
    }
    // Reports the first gap in table order. With required 0b1111 and seen 0b1011, missing is
    // 0b0100 and m ends at 2. The loop stops because missing has a bit set.
    const uint64_t missing = required & ~seen;
    if (missing) {
        int m = 0;
        while (!(missing & bit(m))) ++m;
        r.path().push(table.name(m));
        r.fail(QStringLiteral("required member is missing"));
    }
}

template <typename T, typename ReadOne>
void readArray(Reader& r, std::vector<T>& out, ReadOne readOne) {
    r.beginArray();
    // Clearing makes a repeated member replace the earlier list instead of adding to it.
    out.clear();
    bool first = true;
    r.path().pushIndex(0);
    int64_t i = 0;
    while (r.nextElement(first)) {
        // Set before readOne runs, so that a failure inside the element carries its own index.
        // readOne must consume exactly one value.
        r.path().setIndex(i++);
        out.push_back(readOne());
    }
    r.path().pop();
}

// The same steps for a CowList. clear() lets go of the shared storage, so the pushes build a new
// list and other copies keep their elements.
template <typename T, typename ReadOne>
void readArray(Reader& r, CowList<T>& out, ReadOne readOne) {
    r.beginArray();
    out.clear();
    bool first = true;
    r.path().pushIndex(0);
    int64_t i = 0;
    while (r.nextElement(first)) {
        r.path().setIndex(i++);
        out.push_back(readOne());
    }
    r.path().pop();
}

std::vector<double> readNumberList(Reader& r) {
    // Accepts a list of any length, even an empty one. BlurRegion::resolved later ignores a
    // keyframe list that does not have four numbers.
    std::vector<double> out;
    readArray(r, out, [&] { return r.readDouble(); });
    return out;
}

template <typename E>
E readKind(Reader& r) {
    // The raw bytes are compared exactly, so letter case counts. The view stays valid for the
    // message below, because nothing else is read in between.
    std::string_view s = r.readStringBytes();
    for (const auto& [c, raw] : RawEnumTable<E>::cases)
        if (raw == s) return c;
    r.fail(QStringLiteral("\"%1\" names no kind").arg(QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()))));
}

// --- per type ----------------------------------------------------------------

constexpr MemberTable effectMembers(names("id", "type", "enabled", "params"));

Effect readEffect(Reader& r) {
    // The null id does not outlast the reading: id is a required member, so readObject either sees
    // it replaced or throws.
    Effect e{.id = QUuid()};
    // Marks the four members as required, which is why the handler for null can be empty.
    readObject(r, effectMembers, 0b1111,
               [&](int m) {
                   switch (m) {
                   case 0: e.id = r.readUuid(); break;
                   case 1: e.type = r.readString(); break;
                   case 2: e.enabled = r.readBool(); break;
                   case 3: {
                       r.beginObject();
                       // A repeated params member starts again from nothing instead of merging
                       // with the first.
                       e.params.clear();
                       bool first = true;
                       std::string_view key;
                       while (r.nextMember(key, first)) {
                           // Parameter names are free text, so they are taken straight from
                           // nextMember and not looked up in a table. A repeated name keeps its
                           // last value.
                           QString k = QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
                           e.params[k] = r.readDouble();
                       }
                       break;
                   }
                   }
               },
               [](int) {});
    return e;
}

// A name's position is its number in textRequired and in both switches of readText, so inserting
// one in the middle means renumbering all three.
constexpr MemberTable textMembers(names("id", "content", "fontName", "fontWeight", "fontSize", "colorR", "colorG",
                                        "colorB", "opacity", "positionX", "positionY", "boxWidth", "bgColorR",
                                        "bgColorG", "bgColorB", "bgOpacity", "enabled", "animation",
                                        "animationDuration", "effect", "fill", "fillBackdropOpacity"));
// The bits left out, 3, 11 to 15 and 19 to 21, are the optional members, the same ones that the
// null handler of readText resets.
constexpr uint64_t textRequired = bit(0) | bit(1) | bit(2) | bit(4) | bit(5) | bit(6) | bit(7) | bit(8) | bit(9) |
                                  bit(10) | bit(16) | bit(17) | bit(18);

TextOverlay readText(Reader& r) {
    TextOverlay t{.id = QUuid()};
    readObject(r, textMembers, textRequired,
               [&](int m) {
                   switch (m) {
                   case 0: t.id = r.readUuid(); break;
                   case 1: t.content = r.readString(); break;
                   case 2: t.fontName = r.readString(); break;
                   case 3: t.fontWeight = r.readString(); break;
                   case 4: t.fontSize = r.readDouble(); break;
                   case 5: t.colorR = r.readDouble(); break;
                   case 6: t.colorG = r.readDouble(); break;
                   case 7: t.colorB = r.readDouble(); break;
                   case 8: t.opacity = r.readDouble(); break;
                   case 9: t.positionX = r.readDouble(); break;
                   case 10: t.positionY = r.readDouble(); break;
                   case 11: t.boxWidth = r.readDouble(); break;
                   case 12: t.bgColorR = r.readDouble(); break;
                   case 13: t.bgColorG = r.readDouble(); break;
                   case 14: t.bgColorB = r.readDouble(); break;
                   case 15: t.bgOpacity = r.readDouble(); break;
                   case 16: t.enabled = r.readBool(); break;
                   case 17: t.animation = r.readString(); break;
                   case 18: t.animationDuration = r.readDouble(); break;
                   case 19: t.effect = r.readString(); break;
                   case 20: t.fill = r.readString(); break;
                   case 21: t.fillBackdropOpacity = r.readDouble(); break;
                   }
               },
               [&](int m) {
                   // A null counts as absent and also undoes a value that an earlier member of the
                   // same name had set.
                   switch (m) {
                   case 3: t.fontWeight.reset(); break;
                   case 11: t.boxWidth.reset(); break;
                   case 12: t.bgColorR.reset(); break;
                   case 13: t.bgColorG.reset(); break;
                   case 14: t.bgColorB.reset(); break;
                   case 15: t.bgOpacity.reset(); break;
                   case 19: t.effect.reset(); break;
                   case 20: t.fill.reset(); break;
                   case 21: t.fillBackdropOpacity.reset(); break;
                   }
               });
    return t;
}

// Decimal text of a whole number: an optional sign and digits.
std::optional<int64_t> parseFrameKey(std::string_view s) {
    size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    // Refuses an empty key and a sign without digits. It also makes sure that s[0] exists for the
    // test below.
    if (i == s.size()) return std::nullopt;
    for (size_t j = i; j < s.size(); ++j)
        if (s[j] < '0' || s[j] > '9') return std::nullopt;
    int64_t v = 0;
    // from_chars takes a minus sign but no plus, so a leading plus is stepped over and +12 reads
    // as 12.
    const char* b = s.data() + (s[0] == '+' ? 1 : 0);
    auto res = std::from_chars(b, s.data() + s.size(), v);
    // Digits that go beyond the 64-bit range are refused here.
    if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

constexpr MemberTable regionMembers(names("id", "style", "shape", "intensity", "positionX", "positionY", "width",
                                          "height", "enabled", "trackedPath", "edgeAware", "edgeInvert",
                                          "segmentMode", "occludeOpacity", "pathPoints"));
// Members 0 to 8 are required; 9 to 14, from trackedPath on, may be missing or null.
constexpr uint64_t regionRequired = bit(0) | bit(1) | bit(2) | bit(3) | bit(4) | bit(5) | bit(6) | bit(7) | bit(8);

BlurRegion readRegion(Reader& r) {
    BlurRegion b{.id = QUuid()};
    readObject(r, regionMembers, regionRequired,
               [&](int m) {
                   switch (m) {
                   case 0: b.id = r.readUuid(); break;
                   case 1: b.style = r.readString(); break;
                   case 2: b.shape = r.readString(); break;
                   case 3: b.intensity = r.readDouble(); break;
                   case 4: b.positionX = r.readDouble(); break;
                   case 5: b.positionY = r.readDouble(); break;
                   case 6: b.width = r.readDouble(); break;
                   case 7: b.height = r.readDouble(); break;
                   case 8: b.enabled = r.readBool(); break;
                   case 9: {
                       // The map sorts the keys, so they may come in any order in the file while
                       // resolved() still finds them ascending. A frame given twice, even as 12
                       // and +12, keeps its last list.
                       BlurRegion::TrackedPath path;
                       r.beginObject();
                       bool first = true;
                       std::string_view key;
                       while (r.nextMember(key, first)) {
                           auto frame = parseFrameKey(key);
                           if (!frame)
                               r.fail(QStringLiteral("member name \"%1\" is not a whole frame number")
                                          .arg(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()))));
                           checkedFrame(r, *frame);
                           // Pushed after the key has been checked, so a failure in its numbers
                           // reads like trackedPath[12][2].
                           r.path().pushIndex(*frame);
                           path[*frame] = readNumberList(r);
                           r.path().pop();
                       }
                       b.trackedPath = std::move(path);
                       break;
                   }
                   case 10: b.edgeAware = r.readBool(); break;
                   case 11: b.edgeInvert = r.readBool(); break;
                   case 12: b.segmentMode = r.readString(); break;
                   case 13: b.occludeOpacity = r.readDouble(); break;
                   case 14: {
                       // Filled aside and then moved in, so an empty list still makes pathPoints
                       // present.
                       BlurRegion::PathPoints points;
                       readArray(r, points, [&] { return readNumberList(r); });
                       b.pathPoints = std::move(points);
                       break;
                   }
                   }
               },
               [&](int m) {
                   switch (m) {
                   case 9: b.trackedPath.reset(); break;
                   case 10: b.edgeAware.reset(); break;
                   case 11: b.edgeInvert.reset(); break;
                   case 12: b.segmentMode.reset(); break;
                   case 13: b.occludeOpacity.reset(); break;
                   case 14: b.pathPoints.reset(); break;
                   }
               });
    return b;
}

// The positions are the case numbers in readClip and the bits in clipRequired. The two must be
// changed together with this list.
constexpr MemberTable clipMembers(names(
    "id", "mediaID", "name", "kind", "startFrame", "durationFrames", "trimStartFrame", "trimEndFrame", "positionX",
    "positionY", "scale", "scaleX", "scaleY", "rotation", "flipH", "flipV", "opacity", "volume", "speed", "isFreeze",
    "blendMode", "tintR", "tintG", "tintB", "cropTop", "cropRight", "cropBottom", "cropLeft", "shadowsX", "shadowsY",
    "midtonesX", "midtonesY", "highlightsX", "highlightsY", "curve0", "curve1", "curve2", "curve3", "curve4", "pan",
    "fadeInFrames", "fadeOutFrames", "denoise", "voiceEnhance", "effects", "texts", "subjectOnTop", "subjectUseAI",
    "occluders", "masks", "groupID", "labelColor", "behindSubject"));
// Makes the build fail when a name is added or removed, as a reminder to bring the mask and the
// case numbers below up to date.
static_assert(clipMembers.size() == 53);
// Optional: mediaID (1), subjectOnTop (46), subjectUseAI (47), occluders (48),
// groupID (50), labelColor (51), behindSubject (52).
constexpr uint64_t clipRequired =
    (bit(53) - 1) & ~(bit(1) | bit(46) | bit(47) | bit(48) | bit(50) | bit(51) | bit(52));

Clip readClip(Reader& r) {
    // The other fields start with their defaults. The optional ones keep theirs when the file
    // leaves them out, and the rest must be read or readObject throws.
    Clip c{.id = QUuid()};
    readObject(r, clipMembers, clipRequired,
               [&](int m) {
                   switch (m) {
                   case 0: c.id = r.readUuid(); break;
                   case 1: c.mediaID = r.readUuid(); break;
                   case 2: c.name = r.readString(); break;
                   case 3: c.kind = readKind<TrackKind>(r); break;
                   case 4: c.startFrame = readFrame(r); break;
                   case 5: c.durationFrames = readFrame(r); break;
                   case 6: c.trimStartFrame = readFrame(r); break;
                   case 7: c.trimEndFrame = readFrame(r); break;
                   case 8: c.positionX = r.readDouble(); break;
                   case 9: c.positionY = r.readDouble(); break;
                   case 10: c.scale = r.readDouble(); break;
                   case 11: c.scaleX = r.readDouble(); break;
                   case 12: c.scaleY = r.readDouble(); break;
                   case 13: c.rotation = r.readDouble(); break;
                   case 14: c.flipH = r.readBool(); break;
                   case 15: c.flipV = r.readBool(); break;
                   case 16: c.opacity = r.readDouble(); break;
                   case 17: c.volume = r.readDouble(); break;
                   case 18: c.speed = r.readDouble(); break;
                   case 19: c.isFreeze = r.readBool(); break;
                   case 20: c.blendMode = r.readString(); break;
                   case 21: c.tintR = r.readDouble(); break;
                   case 22: c.tintG = r.readDouble(); break;
                   case 23: c.tintB = r.readDouble(); break;
                   case 24: c.cropTop = r.readDouble(); break;
                   case 25: c.cropRight = r.readDouble(); break;
                   case 26: c.cropBottom = r.readDouble(); break;
                   case 27: c.cropLeft = r.readDouble(); break;
                   case 28: c.shadowsX = r.readDouble(); break;
                   case 29: c.shadowsY = r.readDouble(); break;
                   case 30: c.midtonesX = r.readDouble(); break;
                   case 31: c.midtonesY = r.readDouble(); break;
                   case 32: c.highlightsX = r.readDouble(); break;
                   case 33: c.highlightsY = r.readDouble(); break;
                   case 34: c.curve0 = r.readDouble(); break;
                   case 35: c.curve1 = r.readDouble(); break;
                   case 36: c.curve2 = r.readDouble(); break;
                   case 37: c.curve3 = r.readDouble(); break;
                   case 38: c.curve4 = r.readDouble(); break;
                   case 39: c.pan = r.readDouble(); break;
                   case 40: c.fadeInFrames = readFrame(r); break;
                   case 41: c.fadeOutFrames = readFrame(r); break;
                   case 42: c.denoise = r.readBool(); break;
                   case 43: c.voiceEnhance = r.readBool(); break;
                   // Each element goes through readObject again and adds its index to the path, as
                   // in effects[1].type.
                   case 44: readArray(r, c.effects, [&] { return readEffect(r); }); break;
                   case 45: readArray(r, c.texts, [&] { return readText(r); }); break;
                   case 46: c.subjectOnTop = r.readBool(); break;
                   case 47: c.subjectUseAI = r.readBool(); break;
                   case 48: {
                       // Assigning a list makes the optional present even when the file holds [],
                       // while null or a missing member leaves it absent.
                       std::vector<BlurRegion> list;
                       readArray(r, list, [&] { return readRegion(r); });
                       c.occluders = std::move(list);
                       break;
                   }
                   case 49: readArray(r, c.masks, [&] { return readRegion(r); }); break;
                   case 50: c.groupID = r.readUuid(); break;
                   case 51: c.labelColor = r.readString(); break;
                   case 52: c.behindSubject = r.readBool(); break;
                   }
               },
               [&](int m) {
                   switch (m) {
                   case 1: c.mediaID.reset(); break;
                   case 46: c.subjectOnTop.reset(); break;
                   case 47: c.subjectUseAI.reset(); break;
                   case 48: c.occluders.reset(); break;
                   case 50: c.groupID.reset(); break;
                   case 51: c.labelColor.reset(); break;
                   case 52: c.behindSubject.reset(); break;
                   }
               });
    return c;
}

constexpr MemberTable trackMembers(names("id", "kind", "name", "muted", "solo", "hidden", "locked", "clips"));

Track readTrack(Reader& r) {
    Track t{.id = QUuid()};
    // Sets the lowest eight bits, so the whole table is required and null is refused for each
    // member.
    readObject(r, trackMembers, bit(8) - 1,
               [&](int m) {
                   switch (m) {
                   case 0: t.id = r.readUuid(); break;
                   case 1: t.kind = readKind<TrackKind>(r); break;
                   case 2: t.name = r.readString(); break;
                   case 3: t.muted = r.readBool(); break;
                   case 4: t.solo = r.readBool(); break;
                   case 5: t.hidden = r.readBool(); break;
                   case 6: t.locked = r.readBool(); break;
                   case 7: readArray(r, t.clips, [&] { return readClip(r); }); break;
                   }
               },
               [](int) {});
    return t;
}

constexpr MemberTable timelineMembers(names("id", "name", "fps", "width", "height", "formatChosenByUser", "tracks"));

int64_t readCanvasSide(Reader& r) {
    const int64_t v = r.readInt();
    // The bounds are those of writeCanvasSide. Zero and negative sides are refused, so a decoded
    // timeline has a canvas of at least 1 by 1.
    if (v < 1 || v > ProjectFileCodec::kMaxCanvasSide)
        r.fail(QStringLiteral("canvas side %1 is outside 1…%2").arg(v).arg(ProjectFileCodec::kMaxCanvasSide));
    return v;
}

Timeline readTimeline(Reader& r) {
    Timeline t{.id = QUuid()};
    // This is 0b1011111: only formatChosenByUser, number 5, may be missing.
    readObject(r, timelineMembers, (bit(7) - 1) & ~bit(5),
               [&](int m) {
                   switch (m) {
                   case 0: t.id = r.readUuid(); break;
                   case 1: t.name = r.readString(); break;
                   case 2:
                       t.fps = r.readDouble();
                       // Tested inside the handler while fps is still on the path, so the message
                       // names the right member.
                       if (!(t.fps >= ProjectFileCodec::kMinFPS && t.fps <= ProjectFileCodec::kMaxFPS))
                           r.fail(fpsRangeText(t.fps));
                       break;
                   case 3: t.width = readCanvasSide(r); break;
                   case 4: t.height = readCanvasSide(r); break;
                   case 5: t.formatChosenByUser = r.readBool(); break;
                   case 6: {
                       readArray(r, t.tracks, [&] { return readTrack(r); });
                       // Clips before frame 0 are moved later together on
                       // opening; none may end up past the frame limit.
                       int64_t first = 0, last = 0;
                       for (const Track& track : t.tracks)
                           for (const Clip& c : track.clips) {
                               // Both start at 0, so first ends at 0 or below and last at 0 or
                               // above. Starts of -10 and 500 give a span of 510, which is where
                               // the last clip would start after the shift.
                               first = std::min(first, c.startFrame);
                               last = std::max(last, c.startFrame);
                           }
                       // Timelines without a negative start need no shift and pass. The
                       // subtraction stays small, because readFrame has already bounded each
                       // start.
                       if (first < 0 && last - first > ProjectFileCodec::kMaxFrameMagnitude)
                           r.fail(QStringLiteral("clips start from frame %1 to frame %2: moved to start at frame 0, "
                                                 "the last would start beyond 2^40")
                                      .arg(first)
                                      .arg(last));
                       break;
                   }
                   }
               },
               [&](int m) {
                   if (m == 5) t.formatChosenByUser.reset();
               });
    return t;
}

constexpr MemberTable assetMembers(
    names("id", "name", "kind", "url", "durationFrames", "naturalWidth", "naturalHeight"));

MediaAsset readAsset(Reader& r) {
    MediaAsset a{.id = QUuid()};
    // Only url, number 3, may be missing or null.
    readObject(r, assetMembers, (bit(7) - 1) & ~bit(3),
               [&](int m) {
                   switch (m) {
                   case 0: a.id = r.readUuid(); break;
                   case 1: a.name = r.readString(); break;
                   case 2: a.kind = readKind<MediaAsset::Kind>(r); break;
                   case 3: {
                       QString text = r.readString();
                       // An asset with no known file is expressed by leaving url out or by null.
                       // An empty text is refused rather than taken to mean the same.
                       QUrl url(text, QUrl::StrictMode);
                       if (text.isEmpty() || !url.isValid())
                           r.fail(QStringLiteral("\"%1\" is not a valid URL").arg(text));
                       a.url = std::move(url);
                       break;
                   }
                   case 4: a.durationFrames = readFrame(r); break;
                   case 5: a.naturalWidth = readFrame(r); break;
                   case 6: a.naturalHeight = readFrame(r); break;
                   }
               },
               [&](int m) {
                   if (m == 3) a.url.reset();
               });
    return a;
}

constexpr MemberTable projectMembers(names("id", "name", "timelines", "activeTimelineID", "mediaLibrary"));

ProjectFile readProject(Reader& r) {
    ProjectFile p{.id = QUuid()};
    readObject(r, projectMembers, bit(5) - 1,
               [&](int m) {
                   switch (m) {
                   case 0: p.id = r.readUuid(); break;
                   case 1: p.name = r.readString(); break;
                   case 2:
                       readArray(r, p.timelines, [&] { return readTimeline(r); });
                       // Nothing could be opened of it but its name and library.
                       if (p.timelines.empty()) r.fail(QStringLiteral("the project holds no timeline"));
                       break;
                   // Any well-formed id is taken, even one that names none of the timelines read.
                   case 3: p.activeTimelineID = r.readUuid(); break;
                   case 4: readArray(r, p.mediaLibrary, [&] { return readAsset(r); }); break;
                   }
               },
               [](int) {});
    return p;
}

// Links the T of decodeValue to its reader. There is no general definition, so a new document type
// needs a line here as well as one in the instantiation list below.
template <typename T> T readAny(Reader& r);
template <> ProjectFile readAny<ProjectFile>(Reader& r) { return readProject(r); }
template <> Timeline readAny<Timeline>(Reader& r) { return readTimeline(r); }
template <> Track readAny<Track>(Reader& r) { return readTrack(r); }
template <> Clip readAny<Clip>(Reader& r) { return readClip(r); }
template <> MediaAsset readAny<MediaAsset>(Reader& r) { return readAsset(r); }
template <> Effect readAny<Effect>(Reader& r) { return readEffect(r); }
template <> TextOverlay readAny<TextOverlay>(Reader& r) { return readText(r); }
template <> BlurRegion readAny<BlurRegion>(Reader& r) { return readRegion(r); }

}  // namespace

namespace ProjectFileCodec {

template <typename T>
std::optional<QByteArray> encodeValue(const T& value, ProjectFileError* error) {
    // Declared outside the try so that its path can still be read in the catch block.
    Writer w(estimateSize(value));
    try {
        write(w, value);
    } catch (const Failure& f) {
        // error may be null when the caller wants only the outcome. The offset is -1 because the
        // position in an unfinished text would mean nothing to the user.
        if (error) *error = ProjectFileError{ProjectFileError::Kind::encoding, w.path().toString(), f.reason, -1};
        return std::nullopt;
    }
    const std::string& s = w.out();
    // Uses the limit that decodeValue sets for its input, so a document too large to open again is
    // not handed out. The shift by 20 turns bytes into MiB.
    if (static_cast<qint64>(s.size()) > kMaxInputBytes) {
        if (error)
            *error = ProjectFileError{ProjectFileError::Kind::encoding, QString(),
                                      QStringLiteral("document is larger than %1 MiB").arg(kMaxInputBytes >> 20), -1};
        return std::nullopt;
    }
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

template <typename T>
std::optional<T> decodeValue(QByteArrayView bytes, ProjectFileError* error) {
    // Tested before parsing, so input over the limit costs no work.
    if (bytes.size() > kMaxInputBytes) {
        if (error)
            *error = ProjectFileError{ProjectFileError::Kind::decoding, QString(),
                                      QStringLiteral("file is larger than %1 MiB").arg(kMaxInputBytes >> 20), -1};
        return std::nullopt;
    }
    const char* b = bytes.data();
    const char* e = b + bytes.size();
    // The length is tested first, so that input shorter than three bytes is not read past its end.
    if (e - b >= 3 && static_cast<unsigned char>(b[0]) == 0xEF && static_cast<unsigned char>(b[1]) == 0xBB &&
        static_cast<unsigned char>(b[2]) == 0xBF)
        b += 3;  // a UTF-8 byte order mark
    Reader r(b, e);
    try {
        // Gives a message of its own for a wrong top-level value. Empty input fails already inside
        // peek(), as an unexpected end.
        if (r.peek() != '{') r.fail(QStringLiteral("the top-level value must be a JSON object"));
        T value = readAny<T>(r);
        // Must come after the value has been read: it refuses leftover text behind the object.
        r.finish();
        return value;
    } catch (const Failure& f) {
        // The reader counts from b, so the skipped byte order mark is added back: position 7 after
        // a three-byte mark is reported as byte 10 of the input.
        if (error)
            *error = ProjectFileError{ProjectFileError::Kind::decoding, r.path().toString(), f.reason,
                                      r.offset() + (b - bytes.data())};
        return std::nullopt;
    }
}

// The template bodies are defined in this source file, so other sources can link only to the types
// instantiated here.
#define MORVANE_CODEC_INSTANTIATE(T)                                                          \
    template std::optional<QByteArray> encodeValue<T>(const T&, ProjectFileError*);           \
    template std::optional<T> decodeValue<T>(QByteArrayView, ProjectFileError*);
MORVANE_CODEC_INSTANTIATE(ProjectFile)
MORVANE_CODEC_INSTANTIATE(Timeline)
MORVANE_CODEC_INSTANTIATE(Track)
MORVANE_CODEC_INSTANTIATE(Clip)
MORVANE_CODEC_INSTANTIATE(MediaAsset)
MORVANE_CODEC_INSTANTIATE(Effect)
MORVANE_CODEC_INSTANTIATE(TextOverlay)
MORVANE_CODEC_INSTANTIATE(BlurRegion)
#undef MORVANE_CODEC_INSTANTIATE

std::optional<QByteArray> encode(const ProjectFile& project, ProjectFileError* error) {
    return encodeValue(project, error);
}

std::optional<ProjectFile> decode(QByteArrayView bytes, ProjectFileError* error) {
    return decodeValue<ProjectFile>(bytes, error);
}

bool writeFile(const ProjectFile& project, const QString& path, ProjectFileError* error) {
    // The whole text is built before the file is touched, so a document that cannot be encoded
    // leaves the disk unchanged.
    auto bytes = encode(project, error);
    if (!bytes) return false;
    // QSaveFile writes to a temporary file and puts it in place on commit, so a save that fails
    // midway keeps the earlier file.
    QSaveFile file(path);
    // The || chain stops at the first failure, so commit() runs only after the write took the full
    // number of bytes.
    if (!file.open(QIODevice::WriteOnly) || file.write(*bytes) != bytes->size() || !file.commit()) {
        if (error) *error = ProjectFileError{ProjectFileError::Kind::io, path, file.errorString(), -1};
        return false;
    }
    return true;
}

std::optional<ProjectFile> readFile(const QString& path, ProjectFileError* error) {
    auto fail = [&](ProjectFileError::Kind kind, const QString& reason) -> std::optional<ProjectFile> {
        // The path of an error means a file for io errors and a member path for decoding errors,
        // so it is left empty for the latter.
        if (error) *error = ProjectFileError{kind, kind == ProjectFileError::Kind::io ? path : QString(), reason, -1};
        return std::nullopt;
    };
    auto systemError = [&](int code) { return fail(ProjectFileError::Kind::io, QString::fromLocal8Bit(std::strerror(code))); };
    const QString notRegular = QStringLiteral("not a regular file (a folder, device, pipe or socket cannot be opened)");
    const QString tooLarge = QStringLiteral("file is larger than %1 MiB").arg(kMaxInputBytes >> 20);
    // Only a regular file is opened: opening a pipe waits for a writer that
    // may never come, and a device such as /dev/zero never ends. The open
    // does not wait either, and what was opened is checked again.
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file can be opened.
    if (::stat(native.constData(), &st) != 0) return systemError(errno);
    if (!S_ISREG(st.st_mode)) return fail(ProjectFileError::Kind::io, notRegular);
    // Turns a file down by its reported size before any of it is read. The loop below still
    // enforces the limit in case the file grows.
    if (st.st_size > kMaxInputBytes) return fail(ProjectFileError::Kind::decoding, tooLarge);
    // O_CLOEXEC keeps the descriptor from programs started meanwhile, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return systemError(errno);
    // Closes the descriptor on every return below. It is created only after fd is known to be
    // valid.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // The path may lead to another file by now, so the type is asked again of the open descriptor,
    // which cannot change under it.
    if (::fstat(fd, &st) != 0) return systemError(errno);
    if (!S_ISREG(st.st_mode)) return fail(ProjectFileError::Kind::io, notRegular);
    // At most the limit and one byte more, whatever the size said.
    QByteArray bytes;
    // For a file of 100 bytes the buffer holds 101: one read can take the content, and the next
    // finds the end without growing the buffer. A reported size of 0 still leaves room for one
    // byte.
    bytes.resize(qsizetype(std::min<qint64>(std::max<qint64>(st.st_size, 0), kMaxInputBytes) + 1));
    qsizetype filled = 0;
    for (;;) {
        // A full buffer means that more may follow. It doubles up to one byte past the limit, and
        // filling that last byte proves the file too large.
        if (filled == bytes.size()) {
            if (filled > kMaxInputBytes) return fail(ProjectFileError::Kind::decoding, tooLarge);
            bytes.resize(qsizetype(std::min<qint64>(qint64(bytes.size()) * 2, kMaxInputBytes + 1)));
        }
        const ssize_t n = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
        // A signal interrupted the read before any data came, so it is simply tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return systemError(errno);
        // Zero bytes mean the end of the file, because there was room left in the buffer.
        if (n == 0) break;
        filled += qsizetype(n);
    }
    // Cuts off the unused rest of the buffer, which would otherwise reach decode() as text after
    // the top-level object.
    bytes.truncate(filled);
    return decode(bytes, error);
}

bool isProjectContentType(QStringView contentType) {
    // Compares the whole text exactly, so letter case counts and a type with parameters added does
    // not match.
    return contentType == QLatin1StringView(ProjectFile::kContentType) ||
           contentType == QLatin1StringView(ProjectFile::kLegacyContentType);
}

}  // namespace ProjectFileCodec

}  // namespace morvane
