// Text, title, caption, shape and font tools.

#include "tools/handlers/ToolBodies.h"

#include "tools/FootageRects.h"

namespace morvane {

using namespace toolbody;

// Reads the arguments of the text and shape tools on the calling thread, then edits the timeline
// inside onMain() and answers with JSON. New text clips are mostly created with basic values first
// and then adjusted through mutateFirstText() or mutateClip() by the id they got. Captions instead
// are built completely before one call places them, and a shape needs its media asset made before
// a clip can use it. Bad input is either thrown as ExecutorError or answered with `ok` false,
// depending on the tool.
QString MCPToolExecutor::Tools::listFonts(ToolHost* app, const Json& a, std::stop_token stop) {
    return onMain([app] { return json(app->fontCatalogPayload()); });
}

// Missing or empty text is answered as an error here, while addText() throws for it. Without a
// start frame the title begins at the playhead, which is read inside the GUI step.
QString MCPToolExecutor::Tools::addCinematicTitle(ToolHost* app, const Json& a, std::stop_token stop) {
    const auto content = textArg(a, "text");
    if (!content || content->isEmpty()) return json({{"error", "text is required"}, {"ok", false}});
    const auto start = frameArg(a, "start_frame");
    const auto duration = frameArg(a, "duration_frames");
    const QString font = textArg(a, "font_name").value_or(QStringLiteral("Anton"));
    const double size = fontSizeClamp(numberArg(a, "font_size").value_or(240));
    const auto backdrop = numberArg(a, "backdrop_opacity");
    const QString body = *content;
    return onMain([=] {
        EditorViewModel* ed = app->editor();
        const auto id = ed->addCinematicTitle(body, font, size, start.value_or(ed->playheadFrame()), duration);
        if (!id || id->isNull()) return json({{"error", "Could not add the title."}, {"ok", false}});
        // The opacity is not part of the creating call, so it is set on the finished clip, limited
        // to 0-1.
        if (backdrop) mutateFirstText(app, *id, [&](TextOverlay& t) { t.fillBackdropOpacity = clamp01(*backdrop); });
        return json({{"clip_id", idText(*id)},
                     {"effect", "cinematic"},
                     {"fill", "video"},
                     {"hint", "Letters show the footage below on a black card; zooms through at the end. Tweak with "
                              "set_text_properties."},
                     {"ok", true}});
    });
}

// The clip is created with text, font, size and timing; everything else is applied afterwards in
// separate changes to the same id. Unknown animation or effect names are ignored without an error.
QString MCPToolExecutor::Tools::addText(ToolHost* app, const Json& a, std::stop_token stop) {
    const auto content = textArg(a, "text");
    if (!content || content->isEmpty()) throw ExecutorError("text");
    const auto start = frameArg(a, "start_frame");
    const auto duration = frameArg(a, "duration_frames");
    const double size = fontSizeClamp(numberArg(a, "font_size").value_or(72));
    const QString font = textArg(a, "font_name").value_or(QStringLiteral("Helvetica"));
    const auto weight = textArg(a, "font_weight");
    const auto animation = textArg(a, "animation");
    const auto effect = textArg(a, "effect");
    const auto fill = textArg(a, "fill");
    const auto backdrop = numberArg(a, "backdrop_opacity");
    const auto align = textArg(a, "align");
    const auto px = numberArg(a, "position_x");
    const auto py = numberArg(a, "position_y");
    const bool behind = boolArg(a, "behind_subject").value_or(false);
    const QString body = *content;
    return onMain([=] {
        EditorViewModel* ed = app->editor();
        const QUuid id = ed->addTextClip(body, font, size, start.value_or(ed->playheadFrame()), duration);
        if (id.isNull()) return json({{"clip_id", ""}, {"ok", false}});
        const bool videoFill = fill && *fill == "video";
        // A backdrop opacity counts with the video fill or with no fill argument at all. Given
        // together with any other fill, such as "solid", it is ignored.
        if (videoFill || (!fill && backdrop)) {
            mutateFirstText(app, id, [&](TextOverlay& t) {
                if (videoFill) t.fill = QStringLiteral("video");
                if (backdrop) t.fillBackdropOpacity = clamp01(*backdrop);
            });
        }
        if (behind) {
            mutateClip(app, id, [](Clip& c) {
                c.behindSubject = true;
                c.subjectUseAI = true;
                c.name = QStringLiteral("Behind Text");
            });
        }
        if (weight) mutateFirstText(app, id, [&](TextOverlay& t) { t.fontWeight = *weight; });
        // A copy taken after the clip was added, for alignedPosition() to use inside the change
        // below.
        const Timeline timeline = ed->timeline();
        mutateFirstText(app, id, [&](TextOverlay& t) {
            if (animation && fromRawValue<TextAnimation>(*animation)) t.animation = *animation;
            if (effect) {
                // "none" is a valid effect name but is stored as no value, so the overlay holds a
                // name only when it has an effect.
                if (const auto e = fromRawValue<TextEffect>(*effect))
                    t.effect = *e == TextEffect::none ? std::nullopt : std::optional<QString>(*effect);
            }
            if (px) t.positionX = *px;
            if (py) t.positionY = *py;
            // Comes after position_x and position_y, so an alignment replaces both when they are
            // given together.
            if (align) {
                const QPointF p = alignedPosition(*align, body, t.fontSize, timeline);
                t.positionX = p.x();
                t.positionY = p.y();
            }
        });
        return json({{"clip_id", idText(id)}, {"ok", true}});
    });
}

// Changes only the properties whose arguments are present. The order inside the change matters,
// because later steps read or override what earlier ones wrote. `ok` is whatever mutateFirstText()
// reports for the id.
QString MCPToolExecutor::Tools::setTextProperties(ToolHost* app, const Json& a, std::stop_token stop) {
    const auto id = uuid(arg(a, "clip_id"));
    if (!id) throw ExecutorError("clip_id");
    const auto content = textArg(a, "text");
    const auto fill = textArg(a, "fill");
    const auto backdrop = numberArg(a, "backdrop_opacity");
    const auto size = numberArg(a, "font_size");
    const auto font = textArg(a, "font_name");
    const auto px = numberArg(a, "position_x");
    const auto py = numberArg(a, "position_y");
    const auto opacity = numberArg(a, "opacity");
    const auto box = numberArg(a, "box_width");
    const auto bg = colorArg(a, "background_color");
    const auto bgOpacity = numberArg(a, "background_opacity");
    const auto animation = textArg(a, "animation");
    const auto effect = textArg(a, "effect");
    const auto color = colorArg(a, "color");
    const auto align = textArg(a, "align");
    return onMain([=] {
        const Timeline timeline = app->editor()->timeline();
        const bool ok = mutateFirstText(app, *id, [&](TextOverlay& t) {
            // Empty text leaves the old content in place; this tool cannot blank a title.
            if (content && !content->isEmpty()) t.content = *content;
            if (fill) {
                // "solid" is stored as no fill value. Names other than "solid" and "video" leave
                // the fill as it was.
                if (*fill == "solid") t.fill.reset();
                else if (*fill == "video") t.fill = QStringLiteral("video");
            }
            if (backdrop) t.fillBackdropOpacity = clamp01(*backdrop);
            if (size) t.fontSize = fontSizeClamp(*size);
            if (font) t.fontName = *font;
            if (px) t.positionX = *px;
            if (py) t.positionY = *py;
            if (opacity) t.opacity = clamp01(*opacity);
            if (box) {
                // A width of 16 or less removes the fixed box width, so 0 serves to clear it;
                // larger values are capped at kMaxRegionSize.
                if (*box > 16) t.boxWidth = std::min(*box, kMaxRegionSize);
                else t.boxWidth.reset();
            }
            if (bg) {
                t.bgColorR = bg->r;
                t.bgColorG = bg->g;
                t.bgColorB = bg->b;
                // A background colour on an overlay whose background is unset or practically
                // transparent would not show, so it gets a visible opacity. An existing 0.5 is
                // kept.
                if (!t.bgOpacity || *t.bgOpacity <= 0.01) t.bgOpacity = 0.82;
            }
            // Runs after the colour step so that an explicit opacity wins: a colour sent with
            // background_opacity 0 ends at 0, not 0.82.
            if (bgOpacity) t.bgOpacity = clamp01(*bgOpacity);
            if (animation && fromRawValue<TextAnimation>(*animation)) t.animation = *animation;
            if (effect) {
                if (const auto e = fromRawValue<TextEffect>(*effect))
                    t.effect = *e == TextEffect::none ? std::nullopt : std::optional<QString>(*effect);
            }
            if (color) {
                t.colorR = color->r;
                t.colorG = color->g;
                t.colorB = color->b;
            }
            if (align) {
                // Uses the overlay's content and size as already updated above, so new text or a
                // new font size is aligned by its new values. It also overrides position_x and
                // position_y.
                const QPointF p = alignedPosition(*align, t.content, t.fontSize, timeline);
                t.positionX = p.x();
                t.positionY = p.y();
            }
        });
        return json({{"ok", ok}});
    });
}

// Entries without text are skipped, but if none is left the call throws before anything is
// changed.
QString MCPToolExecutor::Tools::addCaptions(ToolHost* app, const Json& a, std::stop_token stop) {
    struct Caption {
        QString text;
        // Left empty when not given; the real values depend on the timeline and on the caption
        // before, and are filled in by the loop below.
        std::optional<int64_t> start, duration;
    };
    const Json* list = arg(a, "captions");
    if (!list || !list->is_array() || list->empty()) throw ExecutorError("captions");
    std::vector<Caption> captions;
    for (const Json& item : *list) {
        // A list of objects: any other element makes the whole list unreadable.
        if (!item.is_object()) throw ExecutorError("captions");
        const auto t = textArg(item, "text");
        if (!t || t->isEmpty()) continue;
        captions.push_back({*t, frameArg(item, "start_frame"), frameArg(item, "duration_frames")});
    }
    if (captions.empty()) throw ExecutorError("captions[].text");
    const double cap = fontSizeClamp(numberArg(a, "font_size").value_or(48));
    // The timeline, playhead and assets are read in one hop; every caption is
    // made here, on the caller's thread; the GUI thread only places them all,
    // as one change.
    Timeline tl;
    // Start frame for the next caption without one of its own; begins at the playhead.
    int64_t cursor = 0;
    std::vector<MediaAsset> assets;
    onMain([&] {
        tl = app->editor()->timeline();
        cursor = app->editor()->playheadFrame();
        assets = app->mediaAssets();
        return QString();
    });
    // Two and a half seconds, 75 frames at 30 fps, and at least one frame at very low rates.
    const int64_t defaultLength = std::max<int64_t>(1, frames::roundHalfAway(tl.fps * 2.5));
    // Canvas and fps must be read before `tl` is moved into FootageRects.
    const QSizeF canvas(double(tl.width), double(tl.height));
    const double fps = tl.fps;
    const FootageRects footage(std::move(tl), std::move(assets));
    std::vector<Clip> clips;
    clips.reserve(captions.size());
    for (const Caption& c : captions) {
        // With the playhead at 100 and 30 fps, a first caption without timing takes 100-175. If
        // the second gives start 300 and duration 50, a third without a start begins at 350.
        const int64_t start = c.start.value_or(cursor);
        // Size and place follow the footage rectangle at the caption's first frame, not over its
        // whole length.
        const QRectF R = footage.at(start);
        // Zero or negative durations become one frame, so the cursor always moves past the
        // caption's start.
        const int64_t length = std::max<int64_t>(c.duration.value_or(defaultLength), 1);
        const double size = CaptionLayout::captionFontSize(R, cap);
        Clip clip = EditorViewModel::makeTextClip(fps, c.text, QStringLiteral("Helvetica"), size, start, length);
        TextOverlay& t = clip.texts.front();
        CaptionLayout::placeCaption(t, c.text, size, R, canvas);
        // Taken from the overlay after placeCaption() has worked on it, not from the raw argument.
        clip.name = t.content;
        clips.push_back(std::move(clip));
        cursor = start + length;
    }
    QList<QUuid> placed;
    onMain([&] {
        placed = app->editor()->addTextClips(std::move(clips));
        return QString();
    });
    return json({{"caption_clip_ids", idList(placed)}, {"ok", !placed.isEmpty()}});
}

// Works in two GUI steps: the first makes the media asset for the shape, the second places a clip
// of it on an overlay track. If placing fails, the asset has already been created.
QString MCPToolExecutor::Tools::addShape(ToolHost* app, const Json& a, std::stop_token stop) {
    const auto shapeName = textArg(a, "shape");
    if (!shapeName) throw ExecutorError("shape");
    const auto preset = shapePreset(*shapeName);
    if (!preset) {
        // The answer lists the accepted names, so the caller can retry with one of them.
        Json valid = Json::array();
        for (const QString& raw : allRawValues<ShapePreset>()) valid.push_back(raw.toStdString());
        return json({{"error", "unknown shape '" + shapeName->toStdString() + "'"}, {"ok", false}, {"valid_shapes", valid}});
    }
    const auto color = colorArg(a, "color");
    const auto start = frameArg(a, "start_frame");
    const auto duration = frameArg(a, "duration_frames");
    const auto px = numberArg(a, "position_x");
    const auto py = numberArg(a, "position_y");
    const auto scale = numberArg(a, "scale");
    const ShapePreset p = *preset;
    std::optional<MediaAsset> asset;
    onMain([&] {
        asset = app->createShapeAsset(p);
        return QString();
    });
    if (!asset) return json({{"error", "shape render failed"}, {"ok", false}});
    const MediaAsset made = *asset;
    return onMain([=] {
        EditorViewModel* ed = app->editor();
        const int64_t s = start.value_or(ed->playheadFrame());
        // Without a duration the clip takes the asset's own length; either way it is at least one
        // frame long.
        const int64_t d = std::max<int64_t>(1, duration.value_or(made.durationFrames));
        // The lane is picked for this exact start and length, so both must be settled first.
        const int lane = ed->overlayVideoTrackIndex(s, d);
        const QList<QUuid> ids = ed->addClips({made.id}, lane, s, std::vector<int64_t>{d}, QStringList{displayName(p)});
        if (ids.isEmpty()) return json({{"error", "could not place shape clip"}, {"ok", false}});
        const QUuid id = ids.front();
        mutateClip(app, id, [&](Clip& c) {
            if (color) {
                c.tintR = color->r;
                c.tintG = color->g;
                c.tintB = color->b;
            }
            if (px) c.positionX = *px;
            if (py) c.positionY = *py;
            if (scale) c.scale = scaleClamp(*scale);
        });
        // The new clip becomes the whole selection, which preferredClip() looks at when no id is
        // named.
        ed->setSelectedClipIDs({id});
        return json({{"clip_id", idText(id)}, {"ok", true}});
    });
}

}  // namespace morvane
