// The pure steps of on-screen text: scripts, usable lines, languages, the
// translation prompt and reply, placement, and the grouping of lines.
#include "ai/OnScreenTextTranslator.h"

#include "ai/TextCuts.h"
#include "platform/vision/TextRecognizer.h"

#include <QTextBoundaryFinder>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace morvane {

using nlohmann::json;

// --- Errors ---------------------------------------------------------------------

OnScreenTextTranslator::TranslateError::TranslateError(Kind kind, const QString& text)
    : std::runtime_error(text.toStdString()), kind_(kind)
{
}

OnScreenTextTranslator::TranslateError OnScreenTextTranslator::TranslateError::reader(const QString& text)
{
    return TranslateError(readerFailed, QStringLiteral("could not read the video: ") + text);
}

// The arguments fill the message in reverse order: received goes into %1 and expected into %2.
OnScreenTextTranslator::TranslateError OnScreenTextTranslator::TranslateError::mismatch(int expected, int received)
{
    return TranslateError(translationMismatch, QStringLiteral("the translator returned %1 lines for %2 inputs \u2014 try again")
                                                   .arg(received)
                                                   .arg(expected));
}

OnScreenTextTranslator::TranslateError OnScreenTextTranslator::TranslateError::bad(const QString& excerpt)
{
    return TranslateError(badReply, QStringLiteral("the translator reply was not a JSON array: ") + excerpt);
}

OnScreenTextTranslator::TranslateError OnScreenTextTranslator::TranslateError::noVideo()
{
    return TranslateError(noVideoTrack, QStringLiteral("the media has no video track"));
}

OnScreenTextTranslator::TranslateError OnScreenTextTranslator::TranslateError::nothingFound()
{
    return TranslateError(noText, QStringLiteral("no on-screen text was found in this range"));
}

OnScreenTextTranslator::TranslateError OnScreenTextTranslator::TranslateError::missingLanguages(const QStringList& codes)
{
    return TranslateError(languageMissing, vision::TextRecognizer::missingLanguagesText(codes));
}

// Carries the same kind as missingLanguages, so a caller that branches on kind() treats both
// alike; only the text tells that the range was read and gave nothing.
OnScreenTextTranslator::TranslateError OnScreenTextTranslator::TranslateError::nothingFoundMissing(const QStringList& codes)
{
    return TranslateError(languageMissing, QStringLiteral("no on-screen text was found in this range; ") +
                                               vision::TextRecognizer::missingLanguagesText(codes));
}

// --- Scripts and usable lines ----------------------------------------------------

OnScreenTextTranslator::Script OnScreenTextTranslator::script(const QString& text)
{
    // Indexed by the numeric value of Script, so the enum order and the size of this array must
    // change together. The slot for other stays at zero.
    int counts[7] = {0};
    for (char32_t c : text.toUcs4()) {
        // A character outside every range below, such as a digit, space or punctuation mark, keeps
        // -1 and has no vote.
        int s = -1;
        if ((c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF))
            s = int(Script::han);
        else if ((c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F) || (c >= 0xAC00 && c <= 0xD7AF))
            s = int(Script::hangul);
        else if (c >= 0x3040 && c <= 0x30FF)
            s = int(Script::kana);
        else if ((c >= 0x41 && c <= 0x5A) || (c >= 0x61 && c <= 0x7A) || (c >= 0xC0 && c <= 0x24F) || (c >= 0x1E00 && c <= 0x1EFF))
            s = int(Script::latin);
        else if (c >= 0x400 && c <= 0x4FF)
            s = int(Script::cyrillic);
        else if (c >= 0xE00 && c <= 0xE7F)
            s = int(Script::thai);
        if (s >= 0)
            ++counts[s];
    }
    // Text without a single counted character stays other. Otherwise the largest count wins: three
    // han characters with two kana give han, one han with three kana gives kana.
    int best = int(Script::other);
    int bestCount = 0;
    for (int s = 0; s < int(Script::other); ++s)
        if (counts[s] > bestCount) {  // ties keep the earlier script
            best = s;
            bestCount = counts[s];
        }
    return Script(best);
}

QString OnScreenTextTranslator::scriptName(Script s)
{
    // Listed in the order of the Script enum, since the value is used directly as the index.
    static const char* names[] = {"han", "hangul", "kana", "latin", "cyrillic", "thai", "other"};
    return QString::fromLatin1(names[int(s)]);
}

QStringList OnScreenTextTranslator::lockedLanguages(Script locked)
{
    QStringList list;
    switch (locked) {
    case Script::han: list = {"zh-Hans", "zh-Hant"}; break;
    case Script::hangul: list = {"ko-KR"}; break;
    case Script::kana: list = {"ja-JP"}; break;
    case Script::latin: list = {"en-US", "vi-VT"}; break;
    case Script::cyrillic: list = {"ru-RU"}; break;
    case Script::thai: list = {"th-TH"}; break;
    case Script::other: break;
    }
    // English goes after the script's own languages, and for other it is the whole list.
    list << "en-US";
    return list;
}

namespace {

// Only letters and decimal digits pass. Combining marks do not, which is why normalized() composes
// text before it filters with this.
bool letterOrDigit(char32_t c)
{
    return QChar::isLetter(c) || QChar::category(c) == QChar::Number_DecimalDigit;
}

}  // namespace

std::vector<OnScreenTextTranslator::Line> OnScreenTextTranslator::usableLines(const std::vector<Line>& raw, Region region)
{
    std::vector<Line> out;
    for (const Line& l : raw) {
        const QString text = l.text.trimmed();
        // The comparisons are written as negated >= so that a NaN confidence or height is rejected
        // too. A height of 0.012 is about 13 pixels on a 1080-pixel-high picture.
        if (!(l.confidence >= 0.25f) || text.isEmpty() || !(l.box.height() >= 0.012))
            continue;
        const QList<uint> scalars = text.toUcs4();
        // Drops readings made of punctuation or symbols alone, such as "..." or "|".
        if (std::none_of(scalars.begin(), scalars.end(), [](uint c) { return letterOrDigit(c); }))
            continue;
        // Short bare numbers and clock fragments such as "12" or "3:4" are dropped, while "12:30"
        // is long enough to stay and "5%" stays because of its sign.
        if (textcuts::characterCount(text) < 4
            && std::all_of(scalars.begin(), scalars.end(), [](uint c) { return QChar::isNumber(c) || c == ':' || c == '.'; }))
            continue;
        // The vertical centre decides, not the edges; a line centred in the outer 2.5% at the top
        // or bottom of the picture is dropped whatever the region.
        const double mid = l.box.center().y();
        if (!(mid > 0.025 && mid < 0.975))
            continue;
        bool inBand = true;
        switch (region) {
        case Region::all: break;
        // Boxes have +y up, so the top band holds the large values. The bands neither overlap nor
        // leave a gap: exactly 0.38 and exactly 0.62 both belong to the middle.
        case Region::top: inBand = mid > 0.62; break;
        case Region::middle: inBand = mid >= 0.38 && mid <= 0.62; break;
        case Region::bottom: inBand = mid < 0.38; break;
        }
        if (!inBand)
            continue;
        out.push_back({text, l.box, l.confidence});
    }
    return out;
}

// Names match exactly, case included. An unknown name gives nullopt rather than a default, so the
// caller decides what to do with it.
std::optional<OnScreenTextTranslator::Region> OnScreenTextTranslator::regionFromName(const QString& name)
{
    if (name == "all")
        return Region::all;
    if (name == "top")
        return Region::top;
    if (name == "middle")
        return Region::middle;
    if (name == "bottom")
        return Region::bottom;
    return std::nullopt;
}

// An empty result means automatic, as in Config::languages. It is returned both for an absent hint
// and for one the table does not list.
QStringList OnScreenTextTranslator::visionLanguages(const std::optional<QString>& hint)
{
    if (!hint)
        return {};
    const QString h = hint->toLower();
    // Keys must be lower case because the hint is lowered before the lookup, and they match as
    // whole strings, not prefixes. The two Chinese rows hold the same codes and differ only in
    // which comes first.
    static const std::vector<std::pair<QStringList, QStringList>> table = {
        {{"zh", "zh-hans", "zh-cn", "cn", "chinese"}, {"zh-Hans", "zh-Hant"}},
        {{"zh-hant", "zh-tw", "zh-hk"}, {"zh-Hant", "zh-Hans"}},
        {{"ja", "jp", "japanese"}, {"ja-JP"}},
        {{"ko", "kr", "korean"}, {"ko-KR"}},
        {{"vi", "vn", "vietnamese"}, {"vi-VT"}},
        {{"th"}, {"th-TH"}},
        {{"ru"}, {"ru-RU"}},
        {{"en"}, {"en-US"}},
    };
    for (const auto& [keys, langs] : table)
        if (keys.contains(h))
            return langs;
    return {};
}

// --- Prompt and reply -------------------------------------------------------------

OnScreenTextTranslator::Prompt OnScreenTextTranslator::translationPrompt(const QStringList& lines, const QString& to,
                                                                         const std::optional<QString>& from)
{
    Prompt p;
    p.system = QStringLiteral(
        "You are a professional subtitle translator. "
        "The input is the on-screen text of ONE continuous video (hard subtitles, captions, titles), in order of appearance. "
        "Translate every line into the target language FAITHFULLY: keep the exact meaning, tone and register of the original "
        "(slang stays slang, jokes stay jokes, exclamations stay exclamations), keep numbers, units, prices and names exactly, "
        "do not summarise, soften, embellish or add words, and do not merge or split lines. "
        "Use the surrounding lines as context so pronouns and references are translated consistently. "
        "Reply with ONLY a JSON array of strings \u2014 exactly one translated string per input line, same order, no "
        "commentary, no code fences.");
    // The doubled braces make a JSON object with one key, not an array; the other keys are added
    // to it below.
    json user = {{"target_language", to.toStdString()}};
    json list = json::array();
    for (const QString& l : lines)
        list.push_back(l.toStdString());
    // As array entries, lines that contain quotes or line breaks are escaped and still count as
    // one each, which the count check in parseTranslations relies on.
    user["lines"] = list;
    if (from && !from->isEmpty())
        user["source_language"] = from->toStdString();
    // dump() throws on bytes that are not valid UTF-8; the user message then falls back to an
    // empty object and no exception leaves this function.
    try {
        p.user = QString::fromStdString(user.dump());
    } catch (const json::exception&) {
        p.user = QStringLiteral("{}");
    }
    return p;
}

QStringList OnScreenTextTranslator::parseTranslations(const QString& reply, int expected)
{
    const QString excerpt = textcuts::firstCharacters(reply, 120);
    // Cutting from the first '[' to the last ']' drops code fences or remarks around the array, so
    // a fenced ["a","b"] still parses.
    const qsizetype open = reply.indexOf('[');
    if (open < 0)
        throw TranslateError::bad(excerpt);
    const qsizetype close = reply.lastIndexOf(']');
    if (close < 0 || close <= open)
        throw TranslateError::bad(excerpt);
    // With exceptions switched off, a syntax error comes back as a discarded value, which the next
    // test catches.
    json candidates = json::parse(reply.mid(open, close - open + 1).toStdString(), nullptr, false);
    // Handles an object with several members. For {"a":["x"],"b":["y"]} the bracket cut is
    // ["x"],"b":["y"], which is not valid JSON, so the whole object is parsed and its first array
    // in key order, ["x"], is taken.
    if (candidates.is_discarded() || !candidates.is_array()) {
        // Reset to null so that the is_array() test after the search fails unless an array was
        // really found.
        candidates = json();
        const qsizetype ob = reply.indexOf('{');
        const qsizetype cb = reply.lastIndexOf('}');
        if (ob >= 0 && cb >= 0 && ob < cb) {
            const json obj = json::parse(reply.mid(ob, cb - ob + 1).toStdString(), nullptr, false);
            if (obj.is_object())
                for (const auto& [key, value] : obj.items())
                    if (value.is_array()) {
                        candidates = value;
                        break;
                    }
        }
        if (!candidates.is_array())
            throw TranslateError::bad(excerpt);
    }
    QStringList out;
    // Elements that are not strings are kept as their JSON text, so 42 becomes "42" and the number
    // of entries does not change.
    for (const json& v : candidates)
        out << (v.is_string() ? QString::fromStdString(v.get<std::string>())
                              : QString::fromStdString(v.dump(-1, ' ', false, json::error_handler_t::replace)));
    // Translations are paired with inputs by position only, so one entry too many or too few would
    // shift every later line. Empty strings count as entries.
    if (out.size() != expected)
        throw TranslateError::mismatch(expected, int(out.size()));
    for (QString& s : out)
        s = s.trimmed();
    return out;
}

// --- Placement -----------------------------------------------------------------------

OnScreenTextTranslator::Fit OnScreenTextTranslator::aspectFit(const Config& c)
{
    // The smaller ratio keeps the whole picture visible and centred. A 1920x1080 video on a
    // 1080x1920 canvas scales by 0.5625 to 1080x607.5, with offsetX 0 and offsetY 656.25. The
    // video sizes must not be zero.
    const double scale = std::min(c.renderWidth / c.videoWidth, c.renderHeight / c.videoHeight);
    Fit f;
    f.width = c.videoWidth * scale;
    f.height = c.videoHeight * scale;
    f.offsetX = (c.renderWidth - f.width) / 2;
    f.offsetY = (c.renderHeight - f.height) / 2;
    return f;
}

std::vector<OnScreenTextTranslator::Placement> OnScreenTextTranslator::placements(const std::vector<Segment>& segments,
                                                                                  const Config& config)
{
    return placements(segments, config, aspectFit(config));
}

std::vector<OnScreenTextTranslator::Placement> OnScreenTextTranslator::placements(const std::vector<Segment>& segments,
                                                                                  const Config& c, const Fit& fit)
{
    // Maps source seconds to a timeline frame. With fps 30, trim 30, speed 2 and clip start 100,
    // second 4 gives (120 - 30) / 2 = 45, so frame 145. The floor of 0.1 on speed prevents a
    // division by zero.
    auto frame = [&](double s) {
        return c.clipStartFrame + int64_t(std::round((s * c.fps - double(c.trimStartFrame)) / std::max(c.speed, 0.1)));
    };
    std::vector<Placement> out;
    for (const Segment& s : segments) {
        const int64_t start = frame(s.startSec);
        const int64_t end = frame(s.endSec);
        // A segment whose ends round to the same frame is left out, so the result can be shorter
        // than the input and must not be matched to it by index.
        if (end - start <= 0)
            continue;
        Placement p;
        p.text = s.text;
        p.startFrame = start;
        p.durationFrames = end - start;
        // Centres are measured from the middle of the canvas, still with +y up: a box centred in
        // the picture gives 0, 0.
        p.centerX = s.box.center().x() * fit.width + fit.offsetX - c.renderWidth / 2;
        p.centerY = s.box.center().y() * fit.height + fit.offsetY - c.renderHeight / 2;
        p.width = s.box.width() * fit.width;
        p.height = s.box.height() * fit.height;
        p.fontSize = std::clamp(p.height * 0.8, 16.0, 80.0);
        // At least eight font sizes wide, but never over 96% of the shown picture. A box of 200x50
        // in a picture 1080 wide gets font size 40, and max(250, 320) makes it 320 wide.
        p.boxWidth = std::min(std::max(p.width * 1.25, p.fontSize * 8), fit.width * 0.96);
        out.push_back(p);
    }
    return out;
}

// --- Text comparison -------------------------------------------------------------------

QString OnScreenTextTranslator::normalized(const QString& text)
{
    // Case, spaces and punctuation vanish, so "Hello, World!" and "hello world" both become
    // "helloworld".
    QString out;
    // Composed first, so an accent written as a separate mark stays with its letter.
    for (char32_t c : text.toLower().normalized(QString::NormalizationForm_C).toUcs4())
        if (letterOrDigit(c))
            out += QString::fromUcs4(&c, 1);
    return out;
}

namespace {

// User-perceived characters, each in its canonical composed form.
std::vector<QString> characters(const QString& s)
{
    std::vector<QString> out;
    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, s);
    qsizetype prev = 0;
    // toNextBoundary() returns -1 past the end, which stops the loop; each piece runs from the
    // previous boundary to the new one.
    for (qsizetype next; (next = f.toNextBoundary()) >= 0; prev = next)
        if (next > prev)
            out.push_back(s.mid(prev, next - prev).normalized(QString::NormalizationForm_C));
    return out;
}

int editDistance(const std::vector<QString>& a, const std::vector<QString>& b)
{
    if (a.empty())
        return int(b.size());
    if (b.empty())
        return int(a.size());
    // Two rows are enough, since each cell needs only the row above and the cell to its left. prev
    // starts as the cost of building the first j characters of b from nothing.
    std::vector<int> prev(b.size() + 1), cur(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        prev[j] = int(j);
    for (size_t i = 1; i <= a.size(); ++i) {
        cur[0] = int(i);
        // The three choices are dropping a character of a, inserting one of b, and replacing one,
        // which is free when they are equal.
        for (size_t j = 1; j <= b.size(); ++j)
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
        std::swap(prev, cur);
    }
    // The swap after the last row leaves the finished row in prev, not cur.
    return prev[b.size()];
}

}  // namespace

// Compares the texts as given, so case and punctuation count as edits; similar() normalises first.
int OnScreenTextTranslator::levenshtein(const QString& a, const QString& b)
{
    return editDistance(characters(a), characters(b));
}

// Tolerance grows with length. Below 4 characters only equal texts match, from 4 to 7 one edit is
// allowed, and above that 85% must agree: with 10 characters one edit passes (0.9) and two fail
// (0.8). Texts that both normalise to nothing count as equal.
bool OnScreenTextTranslator::similar(const QString& a, const QString& b)
{
    const QString na = normalized(a), nb = normalized(b);
    if (na == nb)
        return true;
    if (na.isEmpty() || nb.isEmpty())
        return false;
    const std::vector<QString> ca = characters(na), cb = characters(nb);
    const int m = int(std::max(ca.size(), cb.size()));
    const int d = editDistance(ca, cb);
    if (m > 7)
        return double(m - d) / double(m) >= 0.85;
    if (m >= 4)
        return d <= 1;
    return false;
}

void OnScreenTextTranslator::sortSegments(std::vector<Segment>& segments)
{
    std::stable_sort(segments.begin(), segments.end(), [](const Segment& a, const Segment& b) {
        if (a.startSec != b.startSec)
            return a.startSec < b.startSec;
        return a.box.center().y() > b.box.center().y();
    });
}

// --- Grouper -----------------------------------------------------------------------------

void OnScreenTextTranslator::Grouper::Active::vote(const QString& text, float confidence)
{
    // Readings are told apart by exact text, so two spellings that similar() would join still
    // collect separate votes.
    auto it = std::find_if(votes.begin(), votes.end(), [&](const auto& v) { return v.first == text; });
    if (it == votes.end())
        votes.push_back({text, {1, std::max(confidence, 0.0f)}});
    else
        it->second = {it->second.first + 1, std::max(it->second.second, confidence)};
    // The most frequent reading wins, then the more confident one, then the earlier one. "Hello"
    // seen twice at 0.5 beats "Helo" seen once at 0.9.
    const auto* best = &votes.front();
    for (const auto& v : votes)
        if (v.second.first > best->second.first
            || (v.second.first == best->second.first && v.second.second > best->second.second))
            best = &v;
    seg.text = best->first;
}

// Calls must come in rising time order. Stale segments are closed before matching, so a line that
// reappears too late opens a new segment instead of stretching the old one.
std::vector<OnScreenTextTranslator::Segment> OnScreenTextTranslator::Grouper::ingest(double t, const std::vector<Line>& lines)
{
    std::vector<Segment> closed;
    std::vector<Active> kept;
    for (Active& a : active_) {
        // One missed sample is bridged: with an interval of 0.2 s the limit is 0.44 s, so a gap of
        // 0.4 s keeps the segment and 0.6 s closes it.
        if (t - a.lastSeen > 2.2 * interval_)
            closed.push_back(a.seg);
        else
            kept.push_back(std::move(a));
    }
    active_ = std::move(kept);

    // Runs parallel to active_, so both must grow together. It stops two lines of one frame from
    // extending the same already open segment.
    std::vector<bool> matched(active_.size(), false);
    for (const Line& line : lines) {
        Active* partner = nullptr;
        for (size_t i = 0; i < active_.size(); ++i) {
            if (i < matched.size() && matched[i])
                continue;
            Active& a = active_[i];
            const QRectF& eb = a.seg.box;
            const QRectF& lb = line.box;
            // Centres must lie within 0.9 of the taller box's height vertically and 0.35 of the
            // picture width horizontally. The first open segment that passes all tests is taken,
            // not the nearest.
            if (!(std::abs(eb.center().y() - lb.center().y()) < 0.9 * std::max(eb.height(), lb.height())
                  && std::abs(eb.center().x() - lb.center().x()) < 0.35))
                continue;
            // Testing the last reading as well as the voted text lets a segment follow a reading
            // that has drifted away from the majority.
            if (!similar(line.text, a.seg.text) && !similar(line.text, a.lastText))
                continue;
            partner = &a;
            if (i < matched.size())
                matched[i] = true;
            break;
        }
        if (partner) {
            partner->lastSeen = t;
            partner->lastText = line.text;
            // A sighting is taken to last until the next sample, hence the extra interval;
            // finalize() cuts it back at the end of the range.
            partner->seg.endSec = t + interval_;
            // The box only ever grows, covering every place the line was seen.
            partner->seg.box = partner->seg.box.united(line.box);
            partner->vote(line.text, line.confidence);
            if (line.confidence > partner->bestConfidence) {
                partner->bestConfidence = line.confidence;
                partner->seg.confidence = line.confidence;
            }
        } else {
            Active a;
            a.votes.push_back({line.text, {1, std::max(line.confidence, 0.0f)}});
            a.seg = {line.text, line.box, t, t + interval_, line.confidence};
            a.lastSeen = t;
            a.bestConfidence = line.confidence;
            a.lastText = line.text;
            active_.push_back(std::move(a));
            // Left unmatched, so a near-duplicate later in the same frame can still join this new
            // segment.
            matched.push_back(false);
        }
    }
    return finalize(std::move(closed));
}

// Leaves active_ untouched, so a second call returns the same segments again.
std::vector<OnScreenTextTranslator::Segment> OnScreenTextTranslator::Grouper::finish() const
{
    std::vector<Segment> open;
    for (const Active& a : active_)
        open.push_back(a.seg);
    return finalize(std::move(open));
}

std::vector<OnScreenTextTranslator::Segment> OnScreenTextTranslator::Grouper::finalize(std::vector<Segment> closed) const
{
    std::vector<Segment> out;
    for (Segment& s : closed) {
        // Clamping comes before the length test, so a segment cut off by the end of the range is
        // judged by what remains.
        s.endSec = std::min(s.endSec, endSec_);
        const int chars = textcuts::characterCount(s.text);
        // A single sighting lasts one interval and falls short of 1.5; two consecutive ones last
        // two and pass. Anything shorter needs confidence 0.6 with at least 2 characters, or 0.45
        // with at least 4.
        const bool longEnough = s.endSec - s.startSec >= 1.5 * interval_;
        if (longEnough || (s.confidence >= 0.6f && chars > 1) || (s.confidence >= 0.45f && chars > 3))
            out.push_back(std::move(s));
    }
    // Orders this batch only; batches from separate calls are not merged here.
    sortSegments(out);
    return out;
}

}  // namespace morvane
