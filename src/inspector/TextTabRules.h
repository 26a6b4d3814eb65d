#pragma once
// The rules of the text tab, apart from its widgets: which behind-subject card
// a clip gets, the overlay and region the tab adds, reordering, the captions
// of the overlay editor's menus, the occluder rows' icon and size text, and
// how an analysis reply becomes the status line. Pure functions; any thread.

#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <vector>

#include "model/BlurRegion.h"
#include "model/Clip.h"
#include "model/TextOverlay.h"

namespace morvane::texttab {

// ---- Behind-subject card ------------------------------------------------------------

enum class SubjectCard {
    none,
    textBehindSubject,       // a clip with media that is not a text clip
    behindSubjectTextClip,   // a text clip that hides behind the subject
    behindSubjectClip,       // an occluder layer
};
// The first rule that holds: media and not text, then behindSubject, then an
// occluder layer; else no card.
SubjectCard subjectCardFor(const Clip& clip);
// "Text Behind Subject", "Behind Subject — text clip", "Behind Subject — clip"; empty for none.
QString cardTitle(SubjectCard card);

// ---- Overlays -----------------------------------------------------------------------

// The overlay "Overlay on this clip" appends: "Text " and the clip's overlay
// count plus one, Helvetica 72, white, centred, enabled, no animation of
// 1 s, every optional field absent, a fresh id.
TextOverlay newOverlay(const Clip& clip);

// `texts` with the overlay `id` moved `offset` places (limited to the ends),
// or none when there is no such overlay or it would stay where it is.
std::optional<std::vector<TextOverlay>> moved(const std::vector<TextOverlay>& texts, const QUuid& id, int64_t offset);

// The row title: the content, "Untitled" when it is empty.
QString overlayTitle(const TextOverlay& overlay);

// The background switch: on for an opacity present and above 0.01.
bool backgroundOn(const TextOverlay& overlay);
// Switching the box on: opacity 1 and, when no red component is stored, black.
void switchBackgroundOn(TextOverlay& overlay);
// Switching it off: opacity 0, kept present; the colour stays.
void switchBackgroundOff(TextOverlay& overlay);

// ---- Menu captions ------------------------------------------------------------------

// A raw vocabulary value with its first character upper-cased ("none" -> "None").
QString menuText(const QString& raw);
// The weight shown: an absent or unknown weight reads Regular.
QString weightCaption(const TextOverlay& overlay);
// The animation shown: an unknown name reads None.
QString animationCaption(const TextOverlay& overlay);
// The effect shown: absent or unknown reads None.
QString effectCaption(const TextOverlay& overlay);
// "Video inside text" for exactly "video", else "Solid colour".
QString fillCaption(const TextOverlay& overlay);
QString fillMenuText(TextFill fill);
// The catalogue's display name of the family, else the stored name itself.
QString fontCaption(const QString& fontName);
// The Backdrop row's value: the stored opacity, 1 when absent.
double backdropValue(const TextOverlay& overlay);

// ---- Occluder regions -----------------------------------------------------------------

// The region "Rectangle" ("rect") or "Ellipse" ("ellipse") adds: blur, 0.6,
// centred, 500 x 400, enabled, segment mode "ai", the rest absent.
BlurRegion newRegion(const QString& shape);
// "scribble.variable" for a drawn outline, else "circle" for an ellipse, else "rectangle".
QString regionIcon(const BlurRegion& region);
// Whole parts of width and height: "499×400".
QString regionSizeText(const BlurRegion& region);

// ---- Subject analysis ---------------------------------------------------------------

struct AnalysisOutcome {
    QString text;
    bool failed = false;
    bool operator==(const AnalysisOutcome&) const = default;
};
// The status line for a reply; none stands for a call that threw.
AnalysisOutcome analysisOutcome(const std::optional<QString>& reply);
// "Analyzing… 42%": the whole part of progress x 100.
QString progressText(double progress);

}  // namespace morvane::texttab
