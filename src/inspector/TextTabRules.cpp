/*
 * Turns clips, overlays, regions and tool replies into the values and texts that the tab shows or
 * stores. The functions keep no state between calls, and apart from the two background switches,
 * which edit the overlay they are given, they return new values and leave their input alone. Input
 * that is absent, not finite or malformed ends in a fixed fallback instead of an exception or an
 * odd number on screen. Captions for weight, animation, effect and fill go through the overlay's
 * enum cases, not its raw strings.
 */
#include "inspector/TextTabRules.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "model/fonts/FontCatalog.h"

namespace morvane::texttab {

// The order decides clips that meet several rules: a media clip that also has behindSubject set
// gets the textBehindSubject card. A text clip skips the first rule even if it has a mediaID.
SubjectCard subjectCardFor(const Clip& clip) {
    if (clip.mediaID && clip.kind != TrackKind::text) return SubjectCard::textBehindSubject;
    if (clip.behindSubject.value_or(false)) return SubjectCard::behindSubjectTextClip;
    if (clip.isOccluderLayer()) return SubjectCard::behindSubjectClip;
    return SubjectCard::none;
}

QString cardTitle(SubjectCard card) {
    switch (card) {
    case SubjectCard::textBehindSubject: return QStringLiteral("Text Behind Subject");
    case SubjectCard::behindSubjectTextClip: return QStringLiteral("Behind Subject — text clip");
    case SubjectCard::behindSubjectClip: return QStringLiteral("Behind Subject — clip");
    case SubjectCard::none: break;
    }
    return {};
}

TextOverlay newOverlay(const Clip& clip) {
    TextOverlay t;
    // The number comes from the count, so a clip with two overlays gets "Text 3". It is a label
    // only; overlays are told apart by id.
    t.content = QStringLiteral("Text %1").arg(qulonglong(clip.texts.size()) + 1);
    t.fontName = QStringLiteral("Helvetica");
    t.fontSize = 72;
    t.colorR = t.colorG = t.colorB = 1;
    t.opacity = 1;
    t.positionX = t.positionY = 0;
    t.enabled = true;
    t.animation = QStringLiteral("none");
    t.animationDuration = 1.0;
    return t;
}

// Works on a copy, so the caller's list is untouched. An empty result means there is nothing to
// write, which spares the caller an edit without effect.
std::optional<std::vector<TextOverlay>> moved(const std::vector<TextOverlay>& texts, const QUuid& id, int64_t offset) {
    if (texts.empty()) return std::nullopt;
    const auto it = std::find_if(texts.begin(), texts.end(), [&](const TextOverlay& t) { return t.id == id; });
    if (it == texts.end()) return std::nullopt;
    const int64_t from = it - texts.begin();
    const int64_t last = int64_t(texts.size()) - 1;
    // Offsets come from buttons (±1), but clamp without overflowing anyway.
    int64_t target;
    // The offset is compared with the room left before anything is added. With four overlays and
    // from at 2, an offset of 5 exceeds the room of 1 and gives 3; an offset of -5 is below -2 and
    // gives 0.
    if (offset > 0)
        target = offset > last - from ? last : from + offset;
    else
        target = offset < -from ? 0 : from + offset;
    if (target == from) return std::nullopt;
    std::vector<TextOverlay> out = texts;
    TextOverlay item = out[size_t(from)];
    // Removing first makes target the item's final index in either direction: moving A to 2 in A B
    // C leaves B C, and inserting at 2 gives B C A.
    out.erase(out.begin() + from);
    out.insert(out.begin() + target, std::move(item));
    return out;
}

QString overlayTitle(const TextOverlay& overlay) {
    return overlay.content.isEmpty() ? QStringLiteral("Untitled") : overlay.content;
}

bool backgroundOn(const TextOverlay& overlay) { return overlay.drawsBackground(); }

void switchBackgroundOn(TextOverlay& overlay) {
    overlay.bgOpacity = 1.0;
    // Red stands for the whole colour: when it is present, green and blue are left as they are
    // too.
    if (!overlay.bgColorR) {
        overlay.bgColorR = 0.0;
        overlay.bgColorG = 0.0;
        overlay.bgColorB = 0.0;
    }
}

void switchBackgroundOff(TextOverlay& overlay) { overlay.bgOpacity = 0.0; }

QString menuText(const QString& raw) {
    QString s = raw;
    // Indexing the first character needs a non-empty string, so an empty value is returned
    // unchanged.
    if (!s.isEmpty()) s[0] = s[0].toUpper();
    return s;
}

QString weightCaption(const TextOverlay& overlay) { return displayName(overlay.weightCase()); }

QString animationCaption(const TextOverlay& overlay) { return menuText(rawValue(overlay.animationCase())); }

QString effectCaption(const TextOverlay& overlay) { return menuText(rawValue(overlay.effectCase())); }

QString fillMenuText(TextFill fill) {
    return fill == TextFill::video ? QStringLiteral("Video inside text") : QStringLiteral("Solid colour");
}

QString fillCaption(const TextOverlay& overlay) { return fillMenuText(overlay.fillCase()); }

QString fontCaption(const QString& fontName) {
    const auto& rows = FontCatalog::byFamily();
    const auto it = rows.constFind(fontName);
    return it == rows.constEnd() ? fontName : it->name;
}

double backdropValue(const TextOverlay& overlay) { return overlay.fillBackdropOpacity.value_or(1.0); }

BlurRegion newRegion(const QString& shape) {
    BlurRegion r;
    r.style = QStringLiteral("blur");
    r.shape = shape;
    r.intensity = 0.6;
    r.positionX = r.positionY = 0;
    r.width = 500;
    r.height = 400;
    r.enabled = true;
    r.segmentMode = QStringLiteral("ai");
    return r;
}

QString regionIcon(const BlurRegion& region) {
    // Tested before the shape, because a region with a drawn outline still carries a shape name.
    if (region.pathPoints) return QStringLiteral("scribble.variable");
    if (region.shape == QLatin1String("ellipse")) return QStringLiteral("circle");
    return QStringLiteral("rectangle");
}

namespace {
// The whole part of a size, as text; a non-finite size shows 0.
QString wholePart(double v) {
    if (!std::isfinite(v)) return QStringLiteral("0");
    // Truncated before formatting, which would otherwise round: 499.7 shows 499, not 500.
    return QString::number(std::trunc(v), 'f', 0);
}
}  // namespace

QString regionSizeText(const BlurRegion& region) {
    return wholePart(region.width) + QStringLiteral("×") + wholePart(region.height);
}

// Success needs `ok` to be the boolean true; a number or a string there counts as failure. On that
// path a text `error` is shown word for word, and anything else gives the general failure line.
AnalysisOutcome analysisOutcome(const std::optional<QString>& reply) {
    const AnalysisOutcome failed{QStringLiteral("analysis failed"), true};
    if (!reply) return failed;
    // The last argument turns exceptions off, so malformed text yields a discarded value that the
    // next line catches.
    const nlohmann::json j = nlohmann::json::parse(reply->toStdString(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return failed;
    const auto ok = j.find("ok");
    if (ok != j.end() && ok->is_boolean() && ok->get<bool>()) {
        QString masks = QStringLiteral("0");
        const auto m = j.find("masks");
        // The unsigned test comes first because the integer test also accepts unsigned numbers,
        // and a count above the signed range would not survive that conversion. A missing or
        // fractional count stays at 0.
        if (m != j.end() && m->is_number_unsigned())
            masks = QString::number(m->get<unsigned long long>());
        else if (m != j.end() && m->is_number_integer())
            masks = QString::number(m->get<long long>());
        return {QStringLiteral("Analyzed — %1 refined masks ready").arg(masks), false};
    }
    const auto e = j.find("error");
    if (e != j.end() && e->is_string()) return {QString::fromStdString(e->get<std::string>()), true};
    return failed;
}

QString progressText(double progress) {
    // The finite test comes first because clamping does not remove a NaN.
    const double p = std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) : 0.0;
    // Rounding down keeps 100% for a finished run: 0.999 shows 99%. The second percent sign is
    // literal text.
    return QStringLiteral("Analyzing… %1%").arg(int(std::floor(p * 100)));
}

}  // namespace morvane::texttab
