// Clip timing, property, lane and placement tools.

#include "editor/LaneMath.h"
#include "tools/handlers/ToolBodies.h"

namespace morvane {

using namespace toolbody;

namespace {

// Whether set_clip_properties' timing steps (start, then duration, then the
// speed's rescale, each as the editor computes it) would put the clip over
// another clip of its lane. The composition plays only one of two clips
// that overlap on a lane, so such a change is refused as a whole.
bool retimingOverlaps(const Timeline& tl, const QUuid& id, std::optional<int64_t> start,
                      std::optional<int64_t> duration, std::optional<double> speed) {
    for (const Track& t : tl.tracks)
        for (const Clip& c : t.clips) {
            if (c.id != id) continue;
            // The same floors as the edit itself: a start below 0 becomes 0 and a duration below 1
            // becomes 1, so the test looks at the span the clip would really get.
            const int64_t s = start ? std::max<int64_t>(0, *start) : c.startFrame;
            int64_t d = duration ? std::max<int64_t>(1, *duration) : c.durationFrames;
            if (speed) {
                // Two limits in a row: the first is the one setClipProperties applies before it
                // calls setSpeed, the second narrows the result to 8. clamp lets a NaN through,
                // hence the separate test that turns it into 0.1.
                const double asked = std::clamp(*speed, 0.1, 16.0);
                const double v = std::isnan(asked) ? 0.1 : std::clamp(asked, 0.1, 8.0);
                // The amount of source shown, speed times duration, stays the same. A 120-frame
                // clip at speed 1 becomes 60 frames at speed 2; asked for 12, it is held to 8 and
                // becomes 15.
                d = std::max<int64_t>(1, frames::roundHalfAway(c.speed * double(d) / v, 1));
            }
            // Only the clip's own lane matters, since clips on different lanes may share frames.
            // The clip itself is left out, or its old place would block small shifts.
            for (const Clip& other : t.clips)
                if (other.id != id && lanes::overlaps(other, s, d)) return true;
            return false;
        }
    // An unknown id is no overlap. The caller then goes on to the edit, which reports that the
    // clip was not found.
    return false;
}

// Whether shifting the clips in `ids` as the editor's moveClips does (on
// unlocked lanes, floored at frame 0) would put a moved clip over another
// clip of its lane, moved or not.
bool moveOverlaps(const Timeline& tl, const QSet<QUuid>& ids, int64_t delta) {
    for (const Track& t : tl.tracks) {
        // Clips on a locked lane stay where they are, so the move cannot create an overlap there.
        if (t.locked) continue;
        std::vector<std::pair<int64_t, int64_t>> spans;  // (start, duration) afterwards
        std::vector<bool> moves;
        for (const Clip& c : t.clips) {
            moves.push_back(ids.contains(c.id));
            // The floor can push moved clips together: 20-frame clips at 0 and 20, both moved by
            // -30, land on frame 0 and overlap, although their distance was fine before.
            spans.emplace_back(moves.back() ? std::max<int64_t>(0, frames::add(c.startFrame, delta)) : c.startFrame,
                               c.durationFrames);
        }
        for (size_t i = 0; i < spans.size(); ++i) {
            // At least one clip of a pair must be moving. Clips that already overlapped and both
            // stay put do not block an unrelated move.
            if (!moves[i]) continue;
            // Spans are half open: a clip that ends at frame 50 and one that starts at 50 only
            // touch. The inner loop starts at 0 because a moved clip must also be held against
            // earlier ones that stay.
            for (size_t j = 0; j < spans.size(); ++j)
                if (j != i && spans[i].first < frames::add(spans[j].first, spans[j].second) &&
                    spans[j].first < frames::add(spans[i].first, spans[i].second))
                    return true;
        }
    }
    return false;
}

// The most timeline frames a clip can show of its source from its first
// used frame on, at its speed; none when the source has no end of its own
// (a still, a freeze frame, a generated layer, an asset not in the library).
std::optional<int64_t> sourceRoom(const Clip& c, const std::optional<MediaAsset>& asset) {
    if (!c.mediaID || c.isFreeze || !asset || asset->kind == MediaAsset::Kind::image || asset->durationFrames <= 0)
        return std::nullopt;
    // The floor keeps the division below away from zero, negative and NaN speeds.
    const double speed = std::isnan(c.speed) || c.speed < 0.1 ? 0.1 : c.speed;
    // An asset of 300 frames with 60 trimmed off its head leaves 240, which at speed 2 fill 120
    // timeline frames. Truncating keeps a last partial frame from reading past the source, and a
    // trim beyond the end still gives 1.
    return std::max<int64_t>(1, frames::truncate(double(asset->durationFrames - c.trimStartFrame) / speed));
}

}  // namespace

QString MCPToolExecutor::Tools::splitClips(ToolHost* app, const Json& a, std::stop_token stop) {
    const auto frame = frameArg(a, "frame");
    return onMain([app, frame] {
        EditorViewModel* ed = app->editor();
        // The split works at the playhead, so a given frame moves it there first, and it stays
        // there afterwards.
        if (frame) ed->setPlayheadFrame(*frame);
        ed->splitAtPlayhead();
        return json({{"at_frame", ed->playheadFrame()}, {"ok", true}});
    });
}

QString MCPToolExecutor::Tools::freezeFrame(ToolHost* app, const Json& a, std::stop_token stop) {
    const auto frame = frameArg(a, "frame");
    const auto duration = frameArg(a, "duration_frames");
    return onMain([app, frame, duration] {
        EditorViewModel* ed = app->editor();
        // Kept so that the playhead can go back if no freeze clip appears.
        const int64_t before = ed->playheadFrame();
        if (frame) ed->setPlayheadFrame(*frame);
        ed->freezeAtPlayhead(duration);
        const int64_t at = ed->playheadFrame();
        // Success is judged by the result: some lane must hold a freeze clip starting at the
        // playhead. at_frame was read before any restore, so a failed call still reports the frame
        // it tried.
        bool placed = false;
        for (const Track& t : ed->timeline().tracks)
            for (const Clip& c : t.clips)
                if (c.isFreeze && c.startFrame == at) placed = true;
        if (!placed) ed->setPlayheadFrame(before);  // a failed call changes nothing
        return json({{"at_frame", at}, {"ok", placed}});
    });
}

QString MCPToolExecutor::Tools::moveClips(ToolHost* app, const Json& a, std::stop_token stop) {
    const QList<QUuid> ids = uuids(arg(a, "clip_ids"));
    const int64_t delta = frameArg(a, "delta_frames").value_or(0);
    return onMain([app, ids, delta] {
        // Tested before anything moves, so a refused call leaves all the clips in place. A delta
        // of 0 skips the test because it cannot create an overlap that was not there already.
        if (delta != 0 && moveOverlaps(app->editor()->timeline(), QSet<QUuid>(ids.begin(), ids.end()), delta))
            return json({{"error", "the move would overlap another clip on the same lane"}, {"moved", 0}, {"ok", false}});
        const int moved = app->editor()->moveClips(ids, delta);
        return json({{"moved", moved}, {"ok", true}});
    });
}

QString MCPToolExecutor::Tools::removeClips(ToolHost* app, const Json& a, std::stop_token stop) {
    const QList<QUuid> ids = uuids(arg(a, "clip_ids"));
    const bool ripple = boolArg(a, "ripple").value_or(false);
    return onMain([app, ids, ripple] {
        const int removed = app->editor()->removeClips(ids, ripple);
        // ok does not depend on the count; a caller learns from removed whether any clip went.
        return json({{"ok", true}, {"removed", removed}});
    });
}

QString MCPToolExecutor::Tools::setClipProperties(ToolHost* app, const Json& a, std::stop_token stop) {
    const auto id = uuid(arg(a, "clip_id"));
    // Thrown before the hop to the main thread, so a call without a readable id never reaches the
    // editor.
    if (!id) throw ExecutorError("clip_id");
    const auto opacity = numberArg(a, "opacity");
    const auto volume = numberArg(a, "volume");
    const auto start = frameArg(a, "start_frame");
    const auto duration = frameArg(a, "duration_frames");
    const auto px = numberArg(a, "position_x");
    const auto py = numberArg(a, "position_y");
    const auto scale = numberArg(a, "scale");
    const auto rotation = numberArg(a, "rotation");
    const auto speed = numberArg(a, "speed");
    const auto flipH = boolArg(a, "flip_h");
    const auto flipV = boolArg(a, "flip_v");
    const auto color = colorArg(a, "color");
    const auto onTop = boolArg(a, "text_behind_subject");
    const auto useAI = boolArg(a, "subject_use_ai");
    return onMain([=] {
        EditorViewModel* ed = app->editor();
        // Comes before the first write, so a refused timing also leaves opacity, colour and the
        // other fields as they were.
        if ((start || duration || speed) && retimingOverlaps(ed->timeline(), *id, start, duration, speed))
            return json({{"error", "the new timing would overlap another clip on the clip's lane"}, {"ok", false}});
        // Start and duration go first, then speed, which rescales the duration just set: 120
        // frames asked together with speed 2 on a clip at speed 1 end as 60. retimingOverlaps
        // works out the same order, so the two must change together.
        bool found = ed->setClipProperties(*id, opacity, volume, start, duration);
        // setSpeed stands left of the ||, so it runs even when found is already true. Swapping the
        // operands would skip the speed change.
        if (speed) found = ed->setSpeed(*id, std::clamp(*speed, 0.1, 16.0)) || found;
        // The remaining fields are written in one mutation, each only if its argument was given.
        // Scale passes through scaleClamp, while position and rotation are stored as they come.
        found = mutateClip(app, *id, [&](Clip& c) {
                    if (px) c.positionX = *px;
                    if (py) c.positionY = *py;
                    if (scale) c.scale = scaleClamp(*scale);
                    if (rotation) c.rotation = *rotation;
                    if (flipH) c.flipH = *flipH;
                    if (flipV) c.flipV = *flipV;
                    if (color) {
                        c.tintR = color->r;
                        c.tintG = color->g;
                        c.tintB = color->b;
                    }
                    if (onTop) c.subjectOnTop = *onTop;
                    if (useAI) c.subjectUseAI = *useAI;
                }) || found;
        return json({{"ok", found}});
    });
}

// Takes either two edge deltas or a range to keep, turns both into deltas, limits the tail, tests
// the lane and only then trims.
QString MCPToolExecutor::Tools::trimClip(ToolHost* app, const Json& a, std::stop_token stop) {
    const auto id = uuid(arg(a, "clip_id"));
    if (!id) throw ExecutorError("clip_id");
    const int64_t leftIn = frameArg(a, "left_delta_frames").value_or(0);
    const int64_t rightIn = frameArg(a, "right_delta_frames").value_or(0);
    const auto keepFrom = frameArg(a, "keep_from_frame");
    const auto keepTo = frameArg(a, "keep_to_frame");
    const bool closeGap = boolArg(a, "close_gap").value_or(false);
    return onMain([=] {
        EditorViewModel* ed = app->editor();
        const Clip* c = ed->clip(*id);
        if (!c) return json({{"error", "clip not found"}, {"ok", false}});
        const int64_t s = c->startFrame, e = c->startFrame + c->durationFrames;
        int64_t left = leftIn, right = rightIn;
        // A keep bound replaces both deltas, even if only one bound is given; the other edge then
        // stays where it is.
        if (keepFrom || keepTo) {
            // Bounds outside the clip are pulled to its edges, so a keep range can only shorten.
            // For a clip from 100 to 200, keeping 120 to 180 gives left 20 and right -20, while
            // keeping from 250 leaves nothing and is refused.
            const int64_t lo = std::max(s, keepFrom.value_or(s));
            const int64_t hi = std::min(keepTo.value_or(e), e);
            if (hi - lo <= 0) {
                return json({{"error", "keep range must lie inside the clip (frames " + std::to_string(s) + "\u2013" +
                                           std::to_string(e) + ") and be at least 1 frame"},
                             {"ok", false}});
            }
            left = lo - s;
            right = hi - e;
        }
        // Looks the clip up again on each call, so the answer shows the timing the clip really
        // has: the old one after a refusal, the new one after a trim.
        auto answer = [&](bool ok, std::optional<std::string> error = std::nullopt) {
            const Clip* now = ed->clip(*id);
            const int64_t start = now ? now->startFrame : s;
            const int64_t duration = now ? now->durationFrames : e - s;
            Json out = {{"duration_frames", duration}, {"end_frame", start + duration}, {"ok", ok}, {"start_frame", start}};
            if (error) out["error"] = *error;
            return json(out);
        };
        // The tail grows no further than the source goes; the trimmed clip
        // must not cover another clip of its lane (the composition would play
        // only one of them), so such a trim is refused whole.
        Clip after = EditorViewModel::trimmed(*c, left, right, false);
        // Room is measured on the trimmed copy because moving the head changes how much source is
        // left. The limit is never below the present length, so a clip already longer than its
        // source is not cut by surprise.
        if (const auto room = sourceRoom(after, c->mediaID ? app->mediaAsset(*c->mediaID) : std::nullopt);
            room && after.durationFrames > std::max(*room, c->durationFrames)) {
            // Takes the excess off the tail delta. With 100 frames now, room for 130 and a right
            // delta of 50, the copy has 150 frames, 20 too many, so right becomes 30. The copy is
            // then rebuilt for the lane test.
            right = frames::sub(right, after.durationFrames - std::max(*room, c->durationFrames));
            after = EditorViewModel::trimmed(*c, left, right, false);
        }
        const auto loc = ed->findClip(*id);
        for (const Clip& other : ed->timeline().tracks[size_t(loc->track)].clips)
            if (other.id != *id && lanes::overlaps(other, after.startFrame, after.durationFrames))
                return answer(false, "the new timing would overlap another clip on the clip's lane");
        const bool ok = ed->trimClip(*id, left, right, false);
        // Back to where the clip started: by as far as the head trim moved it.
        if (const Clip* now = ed->clip(*id); ok && closeGap && now && now->startFrame > s)
            ed->moveClips({*id}, -(now->startFrame - s));
        // With close_gap the start reported is the one after the shift back: a clip at 100 with a
        // left delta of 20 starts at 120 after the trim and at 100 again once moved. A head pulled
        // earlier is not shifted.
        return answer(ok);
    });
}

QString MCPToolExecutor::Tools::moveClipToTrack(ToolHost* app, const Json& a, std::stop_token stop) {
    const auto id = uuid(arg(a, "clip_id"));
    const auto track = intValue(arg(a, "track_index"));
    if (!id || !track) throw ExecutorError("clip_id / track_index");
    const auto start = frameArg(a, "start_frame");
    const int64_t trackIndex = *track;
    return onMain([=] {
        EditorViewModel* ed = app->editor();
        const Clip* c = ed->clip(*id);
        if (!c) return json({{"error", "clip not found"}, {"ok", false}});
        // Without start_frame the clip changes lane but keeps its time.
        const int64_t to = std::max<int64_t>(0, start.value_or(c->startFrame));
        bool ok = false;
        // A negative index asks for a new lane on top; zero and up name an existing one.
        if (trackIndex < 0) {
            // A new top lane is a video or text lane; an audio clip has no
            // place there, so the move is refused like any other.
            if (c->kind != TrackKind::audio) ok = ed->moveClipToNewTopTrack(*id, to);
        } else {
            ok = ed->moveClip(*id, toLane(trackIndex), to);
        }
        return json({{"ok", ok}});
    });
}

QString MCPToolExecutor::Tools::setTrackState(ToolHost* app, const Json& a, std::stop_token stop) {
    const auto index = intValue(arg(a, "track_index"));
    if (!index) throw ExecutorError("track_index");
    const auto muted = boolArg(a, "muted");
    const auto hidden = boolArg(a, "hidden");
    const auto locked = boolArg(a, "locked");
    const int64_t i = *index;
    return onMain([=] {
        EditorViewModel* ed = app->editor();
        // The index is held against the lanes as they are now, on the main thread, before it is
        // used for any edit.
        if (i < 0 || i >= int64_t(ed->timeline().tracks.size()))
            return json({{"error", "no track at index " + std::to_string(i)}, {"ok", false}});
        // A flag that was not given leaves that state alone, so a call can mute a lane without
        // touching hidden or locked.
        if (muted) ed->editTrack(int(i), [&](Track& t) { t.muted = *muted; });
        if (hidden) ed->editTrack(int(i), [&](Track& t) { t.hidden = *hidden; });
        if (locked) ed->editTrack(int(i), [&](Track& t) { t.locked = *locked; });
        return json({{"ok", true}});
    });
}

QString MCPToolExecutor::Tools::setTimelineFormat(ToolHost* app, const Json& a, std::stop_token stop) {
    const auto w = intValue(arg(a, "width"));
    const auto h = intValue(arg(a, "height"));
    if (!w || !h) throw ExecutorError("width / height");
    // Sizes out of range are refused, not pulled in; 64 and 7680 themselves pass. A missing size
    // is an ExecutorError instead of a JSON answer.
    if (*w < 64 || *w > 7680 || *h < 64 || *h > 7680)
        return json({{"error", "width/height must be 64\u20267680"}, {"ok", false}});
    const int64_t width = *w, height = *h;
    return onMain([=] {
        app->editor()->setAspectRatio(width, height);
        return json({{"height", height}, {"ok", true}, {"width", width}});
    });
}

QString MCPToolExecutor::Tools::setClipColor(ToolHost* app, const Json& a, std::stop_token stop) {
    const auto id = uuid(arg(a, "clip_id"));
    const auto colorText = textArg(a, "color");
    if (!id || !colorText) throw ExecutorError("clip_id / color");
    const auto color = rgb(*colorText);
    // A missing colour throws above; one that is given but does not parse gets an answer that
    // names the expected form.
    if (!color) return json({{"error", "color must be #RRGGBB"}, {"ok", false}});
    const RGB c = *color;
    return onMain([=] {
        const bool found = mutateClip(app, *id, [&](Clip& clip) {
            clip.tintR = c.r;
            clip.tintG = c.g;
            clip.tintB = c.b;
        });
        return json({{"ok", found}});
    });
}

// Lays the media end to end from one start frame, choosing a lane for each item separately.
QString MCPToolExecutor::Tools::addClips(ToolHost* app, const Json& a, std::stop_token stop) {
    const QList<QUuid> mediaIDs = uuids(arg(a, "media_ids"));
    const auto trackIndex = intValue(arg(a, "track_index"));
    const auto start = frameArg(a, "start_frame");
    return onMain([=] {
        EditorViewModel* ed = app->editor();
        int64_t cursor = std::max<int64_t>(0, start.value_or(ed->playheadFrame()));
        QList<QUuid> added;
        QList<QUuid> unknown;
        for (const QUuid& mediaID : mediaIDs) {
            const auto asset = app->mediaAsset(mediaID);
            if (!asset) {
                // The cursor does not move for an unknown id, so it leaves no gap: items of 90 and
                // 60 frames with an unknown one between them start at 0 and 90.
                unknown.push_back(mediaID);
                continue;
            }
            // An asset without a length still gets one frame, so the clip is not empty and the
            // cursor moves on.
            const int64_t duration = std::max<int64_t>(1, asset->durationFrames);
            const TrackKind wanted = asset->kind == MediaAsset::Kind::audio ? TrackKind::audio : TrackKind::video;
            // Read anew for each item, because adding the one before may have changed the lanes.
            const Timeline& t = ed->timeline();
            int lane = -1;
            // An index that is negative or past the last lane does not count as named, which also
            // keeps the lookup below inside the list.
            const bool named = trackIndex && *trackIndex >= 0 && *trackIndex < int64_t(t.tracks.size());
            if (wanted == TrackKind::video) {
                if (named) {
                    const Track& tr = t.tracks[std::size_t(*trackIndex)];
                    // Only where the clip fits: two clips over one span of a
                    // lane would not both play. Otherwise the lane finder chooses.
                    if (tr.kind == wanted && !tr.locked && lanes::isFree(tr, cursor, duration)) lane = int(*trackIndex);
                }
                // Reached when no lane was named or the named one is of another kind, locked or
                // taken. The index asked for is still passed on, 0 if there was none.
                if (lane < 0) lane = ed->freeVideoTrackIndex(toLane(trackIndex.value_or(0)), cursor, duration);
            } else {
                // Sound follows the editor's one rule, as drops on the preview
                // and the lanes do: the named lane when it is free over the
                // span, else the first free unlocked audio lane, else a new
                // bottom lane. Overlapping sound on one lane would never play.
                lane = ed->freeAudioTrackIndex(named ? int(*trackIndex) : -1, cursor, duration);
            }
            // Items are added one by one, so the lane search for the next item sees this one
            // already in place.
            added += ed->addClips({mediaID}, lane, cursor, std::vector<int64_t>{duration}, QStringList{asset->name});
            // Moves on whichever lane was used, so items follow one another in time even when they
            // land on different lanes.
            cursor += duration;
        }
        // One added clip is enough for ok; ids that matched no asset are listed beside it.
        Json out = {{"added_clip_ids", idList(added)}, {"ok", !added.isEmpty()}};
        if (!unknown.isEmpty()) out["unknown_media_ids"] = idList(unknown);
        return json(out);
    });
}

}  // namespace morvane
