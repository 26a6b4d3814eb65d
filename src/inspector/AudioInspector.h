#pragma once
// AudioInspector: the audio tab. It edits the designated clip's gain and
// stereo position, its fade-in and fade-out lengths in frames and its two
// enhancement switches.
//
// Layout: with no designated clip only "Select a clip to edit audio";
// otherwise the sections "Levels" (Volume 0...2, Pan -1...1, "%.2f"),
// "Fades" (Fade In and Fade Out in frames, 0 to the fade limit, "%.0f") and
// "Enhance" (the Denoise and Voice Enhance check boxes), all open when the
// tab is made. A typed value is clamped to its slider's range.
//
// The fade limit is max(duration, 1) of the clip, read at every refresh, so
// after a trim both fade sliders run to the new length; the two fades are
// bounded separately (together they may exceed the clip). Fade rows write
// through bindInt, so every value lands on a whole frame, halves away from
// zero. A fade already longer than the clip is shown as stored and written
// only when the user moves or types into that row. Every read and write
// checks the designated clip's id; the tab keeps no state of its own.

#include <array>
#include <optional>

#include "inspector/ClipBindings.h"
#include "inspector/InspectorTab.h"

class QCheckBox;

namespace morvane {

class InspectorSection;
class SliderRow;

class AudioInspector : public InspectorTabView {
    Q_OBJECT
public:
    AudioInspector(InspectorContext& context, QWidget* parent = nullptr);
    void refresh() override;

    // For tests and the benchmark.
    bool showsPlaceholder() const;
    SliderRow* volumeRow() const { return rows_[0]; }
    SliderRow* panRow() const { return rows_[1]; }
    SliderRow* fadeInRow() const { return rows_[2]; }
    SliderRow* fadeOutRow() const { return rows_[3]; }
    QCheckBox* denoiseBox() const { return denoise_; }
    QCheckBox* voiceEnhanceBox() const { return voiceEnhance_; }

    // max(durationFrames, 1).
    static double fadeLimit(const Clip& clip);

private:
    std::optional<ClipSelection> sel_;
    QWidget* placeholder_ = nullptr;
    QWidget* content_ = nullptr;
    std::array<SliderRow*, 4> rows_{};
    QCheckBox* denoise_ = nullptr;
    QCheckBox* voiceEnhance_ = nullptr;
};

}  // namespace morvane
