/*
 * Holds the fixed table of editing tools offered to language models and serves it as Qt strings.
 * The table is constant data written as UTF-8 literals; the first request converts it into one
 * vector that then stays unchanged for the rest of the run, and lookups by name scan that same
 * vector. Listing and lookup therefore agree with each other, and the pointers and references they
 * hand out stay usable until static objects are destroyed at exit. Nothing here runs a tool,
 * parses a schema or checks an argument, so a mistake in the table compiles and shows up only in
 * what clients receive.
 */
#include "tools/KorrinToolCatalog.h"

namespace morvane {

namespace {

// One row of the table, kept as raw pointers to string literals so that the array is constant data
// needing no constructor at load; the QString form is made later, in all(). Rows are filled by
// position, and since the three members share one type, swapping two strings in a row still
// compiles and merely gives the tool a wrong text. A row with only two strings compiles too: its
// schema pointer is then null, which fromUtf8 turns into a null QString.
struct Entry {
    // The key that find() compares, so it must be unique in the table: of two equal names, find()
    // would reach only the first while all() would still list both. Other rows mention tools by
    // name in their descriptions, for example export_project tells the model to poll
    // get_export_status, and add_clips points to get_media and search_media. Renaming a tool
    // therefore means searching the descriptions as well as changing its own row, and the name the
    // executor answers to.
    const char* name;
    // Carries what the schema leaves out: defaults, units, ranges and accepted words. For
    // add_shape the schema says only that shape is a string, and the eight shape names stand in
    // this text alone. The figures are prose, tied by no code here to what a call does, so a
    // changed default or limit has to be changed here by hand too. The raw literal ends only at
    // its MV delimiter, so quotes, parentheses and backslashes need no escaping.
    const char* description;  // UTF-8
    // JSON text whose top level is an object schema, with empty properties for a tool that takes
    // no arguments, such as undo. The compiler sees only a string, so a missing brace goes
    // unnoticed at build time. The list under "required" names what a caller must supply:
    // move_clip_to_track asks for clip_id and track_index but leaves start_frame optional. Nested
    // items can have a list of their own, as in add_captions, where captions is required and,
    // inside each caption, text.
    const char* schema;
};

// clang-format off
const Entry kTools[] = {
        {"get_projects",
         R"MV(List all projects known to Korrin.)MV",
         R"MV({"type":"object","properties":{}})MV"},
        {"new_project",
         R"MV(Create a new blank project.)MV",
         R"MV({"type":"object","properties":{"name":{"type":"string"}}})MV"},
        {"get_timeline",
         R"MV(Read the active timeline: tracks (index 0 renders on TOP), clips with start/duration/end frames, effects, text contents, and blur clips' censor regions. Call it after edits to verify.)MV",
         R"MV({"type":"object","properties":{}})MV"},
        {"inspect_timeline",
         R"MV(SEE the timeline: render up to 6 fully-composited frames (effects, text, blur included) as base64 JPEG thumbnails. frames defaults to the playhead; width (px, default 480) controls thumbnail size.)MV",
         R"MV({"type":"object","properties":{"frames":{"type":"array","items":{"type":"integer"}},"width":{"type":"integer"}}})MV"},
        {"set_playhead",
         R"MV(Move the playhead to a given frame on the active timeline.)MV",
         R"MV({"type":"object","properties":{"frame":{"type":"integer"}},"required":["frame"]})MV"},
        {"get_media",
         R"MV(List all assets in the media library (imported files, not timeline clips): id, name, kind (video/audio/image), duration_frames. Use these ids with add_clips.)MV",
         R"MV({"type":"object","properties":{}})MV"},
        {"import_media",
         R"MV(Import a local file into the media library by absolute path (~ allowed). Returns the new asset id.)MV",
         R"MV({"type":"object","properties":{"url":{"type":"string"}},"required":["url"]})MV"},
        {"search_media",
         R"MV(Search the media library by name and kind. Kind keywords inside the query work too (audio/music/nhạc, video, image/ảnh). Optional kind: video | audio | image. When nothing matches, the full library is returned under `media`.)MV",
         R"MV({"type":"object","properties":{"query":{"type":"string"},"kind":{"type":"string"}},"required":["query"]})MV"},
        {"add_clips",
         R"MV(Add media-library assets to the timeline (ids from get_media/search_media). Duration and name come from the asset; audio automatically lands on an audio track, video/images on a free video track. For main footage OMIT track_index (overlays added later are placed above it automatically). start_frame defaults to the playhead; to put clips back to back use start_frame = previous clip's end_frame.)MV",
         R"MV({"type":"object","properties":{"media_ids":{"type":"array","items":{"type":"string"}},"track_index":{"type":"integer"},"start_frame":{"type":"integer"}}})MV"},
        {"move_clips",
         R"MV(Shift clips in time by delta_frames (negative = earlier). Use it to close a gap after trimming a head or speeding up a clip — later clips do not ripple automatically.)MV",
         R"MV({"type":"object","properties":{"clip_ids":{"type":"array","items":{"type":"string"}},"delta_frames":{"type":"integer"}}})MV"},
        {"split_clips",
         R"MV(Split all clips that intersect a given frame.)MV",
         R"MV({"type":"object","properties":{"frame":{"type":"integer"}}})MV"},
        {"freeze_frame",
         R"MV(Freeze frame (❄): hold the video frame at the given frame (default: playhead) as a still for duration_frames (default 3 seconds), splitting the clip and shifting the rest of the track right.)MV",
         R"MV({"type":"object","properties":{"frame":{"type":"integer"},"duration_frames":{"type":"integer"}}})MV"},
        {"remove_clips",
         R"MV(Delete clips by id (optionally ripple-close the gap).)MV",
         R"MV({"type":"object","properties":{"clip_ids":{"type":"array","items":{"type":"string"}},"ripple":{"type":"boolean"}}})MV"},
        {"set_clip_properties",
         R"MV(Set opacity, volume, start/duration, position (pixels from frame center, +y up), scale, rotation (degrees), speed (0.1–16, keeps audio pitch), flip_h/flip_v, or color tint (#RRGGBB — for shape/image clips) on a single clip.)MV",
         R"MV({"type":"object","properties":{"clip_id":{"type":"string"},"opacity":{"type":"number"},"volume":{"type":"number"},"start_frame":{"type":"integer"},"duration_frames":{"type":"integer"},"position_x":{"type":"number"},"position_y":{"type":"number"},"scale":{"type":"number"},"rotation":{"type":"number"},"speed":{"type":"number"},"flip_h":{"type":"boolean"},"flip_v":{"type":"boolean"},"color":{"type":"string"}},"required":["clip_id"]})MV"},
        {"trim_clip",
         R"MV(Trim a clip. Easiest: keep_from_frame / keep_to_frame = the TIMELINE frames to keep (e.g. keep seconds 3–11 at 30 fps → keep_from_frame 90, keep_to_frame 330). Or use deltas: left_delta_frames > 0 cuts from the head, right_delta_frames < 0 shortens the tail. Trimming the head leaves a GAP before the clip — pass close_gap: true to pull the clip back to where it started (frame 0 for the first clip). Returns the clip's new start/end/duration.)MV",
         R"MV({"type":"object","properties":{"clip_id":{"type":"string"},"keep_from_frame":{"type":"integer"},"keep_to_frame":{"type":"integer"},"close_gap":{"type":"boolean"},"left_delta_frames":{"type":"integer"},"right_delta_frames":{"type":"integer"}},"required":["clip_id"]})MV"},
        {"move_clip_to_track",
         R"MV(Move a clip vertically to another track. track_index -1 creates a brand-new track above everything. Optional start_frame repositions horizontally at the same time. Fails on kind mismatch (video↔audio), locked lanes, or collisions.)MV",
         R"MV({"type":"object","properties":{"clip_id":{"type":"string"},"track_index":{"type":"integer"},"start_frame":{"type":"integer"}},"required":["clip_id","track_index"]})MV"},
        {"set_track_state",
         R"MV(Mute, hide, or lock a whole track by index (from get_timeline).)MV",
         R"MV({"type":"object","properties":{"track_index":{"type":"integer"},"muted":{"type":"boolean"},"hidden":{"type":"boolean"},"locked":{"type":"boolean"}},"required":["track_index"]})MV"},
        {"set_timeline_format",
         R"MV(Change the project's frame size / aspect ratio (e.g. 1920×1080, 1080×1920 for vertical, 1080×1080 square). Note: the FIRST clip dropped on an empty project already sets the canvas to its own orientation (a phone clip → 1080×1920), so only call this to override it.)MV",
         R"MV({"type":"object","properties":{"width":{"type":"integer"},"height":{"type":"integer"}},"required":["width","height"]})MV"},
        {"add_shape",
         R"MV(Add a geometric shape sticker to the timeline: square, roundedSquare, circle, ring, triangle, star, heart, arrowRight. color is #RRGGBB (default white). Defaults: starts at the playhead, 3 s, centered. SIZE: at scale 1 the sticker fills the frame height — for a badge/corner sticker use scale 0.15–0.3. Position in pixels from frame center (+y up), keep it inside ±width/2, ±height/2 (1920×1080 top-right corner ≈ position_x 760, position_y 380 at scale 0.25). It is placed above the footage automatically.)MV",
         R"MV({"type":"object","properties":{"shape":{"type":"string"},"color":{"type":"string"},"start_frame":{"type":"integer"},"duration_frames":{"type":"integer"},"position_x":{"type":"number"},"position_y":{"type":"number"},"scale":{"type":"number"}},"required":["shape"]})MV"},
        {"set_clip_color",
         R"MV(Change the fill color of a shape or image clip (#RRGGBB). Shapes are white stickers multiplied by this tint — works for any color.)MV",
         R"MV({"type":"object","properties":{"clip_id":{"type":"string"},"color":{"type":"string"}},"required":["clip_id","color"]})MV"},
        {"list_fonts",
         R"MV(List the fonts available for text clips (`font_name` on add_text / set_text_properties): ~80 bundled free fonts (Latin, Vietnamese, Cyrillic, Thai) plus installed Linux families. Any font works for any language — missing glyphs (Chinese, Japanese, Korean, Hindi…) fall back to Linux system fonts automatically.)MV",
         R"MV({"type":"object","properties":{}})MV"},
        {"add_text",
         R"MV(Add a standalone text clip on its own text lane above the video. Defaults: starts at the playhead, 3 seconds long, 72pt, centered. font_name: any family from list_fonts (e.g. Montserrat, Be Vietnam Pro, Oswald, Pacifico, PingFang SC); default Helvetica; works for any language via system glyph fallback. Position with `align` (top-left, top, top-right, left, center, right, bottom-left, bottom, bottom-right) or exact position_x/position_y (pixels from frame center, +y up). Optional animation: typewriter, block, wipe, split, burst, pop, stomp, breathe, skate, drift, roll, rise, bounce, tumble, spin, shake, neon, merge, fade. Optional effect (continuous style/loop): glow, shadow, outline, pulse, float, shimmer, flicker, rainbow, cinematic. CINEMATIC INTRO / video-in-text ("SAIGON" style title where the footage shows through the letters on a black card): fill "video" + effect "cinematic" (slow push-in, then zooms through the letters to reveal the footage at the end of the clip) + a heavy font (Anton, Bebas Neue, Oswald, Montserrat with font_weight black), uppercase text, font_size 200–300, duration ~5 s; backdrop_opacity 0–1 (default 1 = solid black around the letters). Or simply call add_cinematic_title.)MV",
         R"MV({"type":"object","properties":{"text":{"type":"string"},"start_frame":{"type":"integer"},"duration_frames":{"type":"integer"},"font_size":{"type":"number"},"font_name":{"type":"string"},"font_weight":{"type":"string"},"animation":{"type":"string"},"effect":{"type":"string"},"fill":{"type":"string"},"backdrop_opacity":{"type":"number"},"align":{"type":"string"},"position_x":{"type":"number"},"position_y":{"type":"number"}},"required":["text"]})MV"},
        {"add_cinematic_title",
         R"MV(One-call cinematic intro: a standalone text clip whose UPPERCASE letters are a window onto the footage below (video-in-text) on a black card, with a slow push-in and a zoom-through reveal at the end. Defaults: starts at the playhead, 5 seconds, Anton 240pt, centered. Use when the user asks for an intro / cinematic title / text reveal / video inside text. Change the look afterwards with set_text_properties (font_name, font_size, backdrop_opacity, fill "solid" to go back to plain text).)MV",
         R"MV({"type":"object","properties":{"text":{"type":"string"},"start_frame":{"type":"integer"},"duration_frames":{"type":"integer"},"font_name":{"type":"string"},"font_size":{"type":"number"},"backdrop_opacity":{"type":"number"}},"required":["text"]})MV"},
        {"set_text_properties",
         R"MV(Edit an existing text clip: content, position/alignment, size, font_name (see list_fonts), color, opacity, animation, effect. `align` accepts top-left, top, top-right, left, center, right, bottom-left, bottom, bottom-right; or use position_x/position_y (pixels from frame center, +y up). color is #RRGGBB. effect: none, glow, shadow, outline, pulse, float, shimmer, flicker, rainbow, cinematic. fill: solid | video (video-in-text — the footage shows through the letters on a black card; backdrop_opacity 0–1). box_width (px) word-wraps the text inside that width (0 = one line). background_color #RRGGBB puts a label behind the text (background_opacity 0–1; 0 removes it).)MV",
         R"MV({"type":"object","properties":{"fill":{"type":"string"},"backdrop_opacity":{"type":"number"},"clip_id":{"type":"string"},"text":{"type":"string"},"align":{"type":"string"},"position_x":{"type":"number"},"position_y":{"type":"number"},"font_size":{"type":"number"},"font_name":{"type":"string"},"color":{"type":"string"},"opacity":{"type":"number"},"animation":{"type":"string"},"effect":{"type":"string"},"box_width":{"type":"number"},"background_color":{"type":"string"},"background_opacity":{"type":"number"}},"required":["clip_id"]})MV"},
        {"add_blur",
         R"MV(Add a standalone blur/censor clip that obscures everything below it (it is placed on a lane above the footage automatically). style: blur | pixelate | black; shape: rect | ellipse. Defaults: starts at the playhead, 3 seconds, one 420×260 region at the frame center — then call set_blur_region to put it over the target.)MV",
         R"MV({"type":"object","properties":{"style":{"type":"string"},"shape":{"type":"string"},"start_frame":{"type":"integer"},"duration_frames":{"type":"integer"}}})MV"},
        {"set_blur_region",
         R"MV(Position/resize/restyle a blur clip's censor region: position_x/y (render px from frame center, +y up), width/height, intensity 0–1, style blur|pixelate|black, shape rect|ellipse, enabled, clear_tracking (drop a tracked path). Defaults: the selected/playhead blur clip, its first region. Use this to place the region over the target BEFORE track_object.)MV",
         R"MV({"type":"object","properties":{"clip_id":{"type":"string"},"region_id":{"type":"string"},"position_x":{"type":"number"},"position_y":{"type":"number"},"width":{"type":"number"},"height":{"type":"number"},"intensity":{"type":"number"},"style":{"type":"string"},"shape":{"type":"string"},"enabled":{"type":"boolean"},"clear_tracking":{"type":"boolean"}}})MV"},
        {"track_object",
         R"MV(moving censor — make a blur clip's region FOLLOW an object through the video using on-device tracking. mode "face" (default): per-frame face detection, pixel-accurate with auto head padding — use for faces. mode "object": generic tracker for license plates, logos, etc. Position the blur region over the target at the blur clip's first frame, then call this. Defaults: the selected (or playhead) blur clip, its first region.)MV",
         R"MV({"type":"object","properties":{"clip_id":{"type":"string"},"mask_id":{"type":"string"},"mode":{"type":"string"}}})MV"},
        {"apply_effect",
         R"MV(Add a visual effect to a clip's effect stack. Apply to the VIDEO clip (from get_timeline) unless the user names another clip — not to text clips. Valid effect_type values: Exposure, Brightness, Saturation, Contrast, Blur, Glow, Vignette, Sharpen, Sepia, Invert, ColorTemperature, Shake, Spin Jitter (intro: one full spin then twitchy snaps), Glitch, VHS, Flash, Zoom Blur, Film Grain, Mirror, Pulse, Wobble, Slide Up, Slide Down, Slide Left, Slide Right, Zoom In, Zoom Out, Flip In, Spin In, Fade In. Optional params override the defaults — e.g. Exposure {"ev": -0.3}, Saturation/Contrast/Brightness {"value": …}, Vignette {"intensity", "radius"}, ColorTemperature {"temperature", "targetTemperature"} — stack several for a color grade.)MV",
         R"MV({"type":"object","properties":{"clip_id":{"type":"string"},"effect_type":{"type":"string"},"params":{"type":"object"}},"required":["clip_id","effect_type"]})MV"},
        {"remove_silence",
         R"MV(Analyze a clip's audio and cut out the silent stretches, closing the gaps (ripple). Defaults: clip under the playhead (or the first media clip), threshold -40 dB, pauses shorter than min_silence_seconds (default 0.4) are kept.)MV",
         R"MV({"type":"object","properties":{"clip_id":{"type":"string"},"threshold_db":{"type":"number"},"min_silence_seconds":{"type":"number"}}})MV"},
        {"auto_captions",
         R"MV(transcribe the clip's speech with AI and add timed caption text clips automatically — bottom-center over the visible footage, long sentences split into ≤2-line chunks with proportional timing, synced to the audio. Defaults: clip under the playhead (or the first media clip). Optional language as ISO code ("vi", "en") for better accuracy.)MV",
         R"MV({"type":"object","properties":{"clip_id":{"type":"string"},"language":{"type":"string"}}})MV"},
        {"translate_onscreen_text",
         R"MV(translate text that is BURNED INTO the picture (hard subtitles, captions, titles — e.g. a Chinese video's on-screen text) into target_language. OCRs the clip with on-device recognition, groups each line into timed segments, translates them with Morvane AI, covers the original (cover: blur | black | label | none, default blur) and lays the translation over it at the same place. Style: text_color #RRGGBB (default white), background_color #RRGGBB adds a label behind the text (background_opacity 0–1, default 0.82). Defaults: selected clip or the clip under the playhead; whole clip; region all | top | middle | bottom; source_language hint (zh, ja, ko, en…) improves OCR.)MV",
         R"MV({"type":"object","properties":{"clip_id":{"type":"string"},"target_language":{"type":"string"},"source_language":{"type":"string"},"region":{"type":"string"},"cover":{"type":"string"},"text_color":{"type":"string"},"background_color":{"type":"string"},"background_opacity":{"type":"number"},"sample_fps":{"type":"number"},"model":{"type":"string"}},"required":["target_language"]})MV"},
        {"add_occluder",
         R"MV(Add a manual text-behind-subject region to a video clip (turns the feature on). Coordinates are render px relative to the frame center, +y up. shape: "rect" (default) or "ellipse".)MV",
         R"MV({"type":"object","properties":{"clip_id":{"type":"string"},"shape":{"type":"string"},"position_x":{"type":"number"},"position_y":{"type":"number"},"width":{"type":"number"},"height":{"type":"number"}}})MV"},
        {"analyze_subject",
         R"MV(Multi-frame accuracy pass for text-behind-subject: segments EVERY frame of the clip offline and smooths the masks bidirectionally, so occlusion is steadier and more accurate than live per-frame detection. Run after setting up the clip/regions.)MV",
         R"MV({"type":"object","properties":{"clip_id":{"type":"string"}}})MV"},
        {"track_occluder",
         R"MV(Make a text-behind-subject manual region FOLLOW an object or face through the footage (camera pans, moving subjects). Defaults: the selected clip's first region. mode: "face" (default) or "object".)MV",
         R"MV({"type":"object","properties":{"clip_id":{"type":"string"},"region_id":{"type":"string"},"mode":{"type":"string"}}})MV"},
        {"add_captions",
         R"MV(Add caption text clips at the bottom center of the VISIBLE FOOTAGE, auto-sized and word-wrapped to it (a pillarboxed 9:16 clip in a 16:9 project gets smaller, narrower captions), with fade-in and a soft shadow. Each caption: {text, start_frame?, duration_frames?} — omitted starts run sequentially from the playhead, default duration 2.5s. Ask the user for the caption text; do NOT invent speech content.)MV",
         R"MV({"type":"object","properties":{"captions":{"type":"array","items":{"type":"object","properties":{"text":{"type":"string"},"start_frame":{"type":"integer"},"duration_frames":{"type":"integer"}},"required":["text"]}},"font_size":{"type":"number"}},"required":["captions"]})MV"},
        {"remove_effect",
         R"MV(Remove effects from clips. effect_type: an effect name (e.g. Glitch) or "all" to clear the stack. clip_id optional — omit it to remove the effect from every clip on the timeline.)MV",
         R"MV({"type":"object","properties":{"effect_type":{"type":"string"},"clip_id":{"type":"string"}},"required":["effect_type"]})MV"},
        {"undo",
         R"MV(Undo the last agent action group.)MV",
         R"MV({"type":"object","properties":{}})MV"},
        {"redo",
         R"MV(Redo the last undone action.)MV",
         R"MV({"type":"object","properties":{}})MV"},
        {"export_project",
         R"MV(Export the active timeline to a video file. path must end in .mp4/.mov and live under ~/Videos, ~/Desktop or ~/Documents (default ~/Videos/Morvane Export.mp4). Runs in the background — poll get_export_status. Timelines longer than 24 hours are refused. cancel true stops the running export instead.)MV",
         R"MV({"type":"object","properties":{"path":{"type":"string"},"cancel":{"type":"boolean"}}})MV"},
        {"get_export_status",
         R"MV(Progress of the running export: {running, progress 0–1, status}; while one runs, cancel says how to stop it.)MV",
         R"MV({"type":"object","properties":{}})MV"},
};
// clang-format on

}  // namespace

// Converts the table on the first call and returns the same vector on later ones, in table order,
// so moving a row changes the order in which tools are presented. The table itself needs no
// run-time initialisation, so a call made while another source file's static objects are being set
// up still finds it filled. In the other direction, code that runs during exit must not count on
// the vector once static objects are being destroyed.
const std::vector<KorrinToolCatalog::Tool>& KorrinToolCatalog::all() {
    // A function-local static is initialised once even when several threads make the first call
    // together: one runs the lambda and the others wait for it. If the lambda throws, for instance
    // when memory runs out, the static stays uninitialised and the next call tries again. The
    // lambda must not call all() or find(), since entering this initialisation again from within
    // itself is undefined behaviour. Being const, the finished vector can be read from many
    // threads without a lock.
    static const std::vector<Tool> tools = [] {
        // The list is assembled in a local vector because the static one is const and can't be
        // appended to. No other thread can see this local, so a half-built list is never visible
        // to a caller.
        std::vector<Tool> v;
        // The size is taken from the array itself, so adding or removing a row needs no count to
        // be updated here. With the present 40 rows this reserves room for 40 tools, and the 40
        // appends below happen without the vector growing and moving its strings.
        v.reserve(std::size(kTools));
        // Rows are taken by reference and converted in table order. The decoding has to be UTF-8
        // because the descriptions hold characters outside ASCII: the sign ≤ in the text of
        // auto_captions is three bytes, E2 89 A4, and becomes one QChar, where a Latin-1
        // conversion would give three wrong ones. Tool is also filled by position from three
        // values of one type, so the order name, description, schema must match its declaration.
        for (const Entry& e : kTools)
            v.push_back(Tool{QString::fromUtf8(e.name), QString::fromUtf8(e.description), QString::fromUtf8(e.schema)});
        // Returning the local by name lets it be built in place or moved into the static, so the
        // strings are not copied. After this the vector is never changed, which fixes the address
        // of its elements.
        return v;
    }();
    // Handing out a reference rather than a copy is what find() depends on: it returns the address
    // of an element, and with a returned copy that element would be gone by the time its caller
    // looked at it.
    return tools;
}

// Looks a tool up by comparing names from the top of the table until one is equal, building the
// list first if nobody has asked for it yet. For "undo" that means 37 comparisons, for an unknown
// name all 40, which is little enough that no index is kept beside the list. The result points
// into the shared vector: the caller doesn't own it, must not delete it, and may keep it while the
// program runs.
const KorrinToolCatalog::Tool* KorrinToolCatalog::find(const QString& name) {
    // The loop variable has to stay a reference. Were it a copy, the address returned from the
    // loop would be that of a local that ends with the iteration, not of the element in the shared
    // vector.
    for (const Tool& t : all())
        if (t.name == name) return &t;
    // Reached when no name is equal, so callers must test the result before using it. QString
    // comparison is case-sensitive and takes the whole name: "Undo" does not find undo, and
    // "add_clip" does not find add_clips. An empty name ends here as well, because no row has one.
    return nullptr;
}

}  // namespace morvane
