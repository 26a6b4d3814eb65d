/*
 * Builds the tab's widgets once and afterwards only points them at a clip. refresh() designates
 * the clip, switches between placeholder and content, and gives the four rows fresh bindings,
 * through which they read and write the clip. The check boxes take no binding: their click
 * handlers write through bindBool and then call refresh() to show what was stored. The constructor
 * calls refresh() last, because refresh() dereferences the widgets made before it.
 */
#include "inspector/AudioInspector.h"

#include <QCheckBox>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

#include "editor/EditorViewModel.h"
#include "inspector/InspectorSection.h"
#include "inspector/SliderRow.h"
#include "ui/theme/KorrinTheme.h"

namespace morvane {

namespace {

QCheckBox* checkBox(const QString& label, QWidget* parent) {
    auto* box = new QCheckBox(label, parent);
    box->setFont(KorrinTheme::Typography::caption());
    QPalette p = box->palette();
    p.setColor(QPalette::WindowText, KorrinTheme::Colors::textPrimary());
    p.setColor(QPalette::Highlight, KorrinTheme::Colors::accent());
    box->setPalette(p);
    box->setCursor(Qt::PointingHandCursor);
    return box;
}

}  // namespace

// A 120-frame clip gives 120 and a clip of 0 frames gives 1, so the fade range never collapses to
// {0, 0}.
double AudioInspector::fadeLimit(const Clip& clip) { return double(std::max<int64_t>(clip.durationFrames, 1)); }

AudioInspector::AudioInspector(InspectorContext& context, QWidget* parent) : InspectorTabView(context, parent) {
    using namespace KorrinTheme;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    placeholder_ = placeholderLabel(QStringLiteral("Select a clip to edit audio"), Spacing::md, this);
    outer->addWidget(placeholder_);

    content_ = new QWidget(this);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Spacing::md);
    outer->addWidget(content_);

    auto* levels = new InspectorSection(QStringLiteral("Levels"), QStringLiteral("speaker.wave.3"), content_);
    // The index is the row's identity: refresh() and the header's accessors rely on 0 volume, 1
    // pan, 2 fade in, 3 fade out.
    rows_[0] = new SliderRow(QStringLiteral("Volume"), {}, {0, 2}, QStringLiteral("%.2f"), std::nullopt, levels->content());
    rows_[1] = new SliderRow(QStringLiteral("Pan"), {}, {-1, 1}, QStringLiteral("%.2f"), std::nullopt, levels->content());
    levels->contentLayout()->addWidget(rows_[0]);
    levels->contentLayout()->addWidget(rows_[1]);
    column->addWidget(levels);

    auto* fades = new InspectorSection(QStringLiteral("Fades"), QStringLiteral("waveform.path"), content_);
    // {0, 1} is only a starting range; refresh() replaces it with the clip's own limit before it
    // binds the row.
    rows_[2] = new SliderRow(QStringLiteral("Fade In (frames)"), {}, {0, 1}, QStringLiteral("%.0f"), std::nullopt,
                             fades->content());
    rows_[3] = new SliderRow(QStringLiteral("Fade Out (frames)"), {}, {0, 1}, QStringLiteral("%.0f"), std::nullopt,
                             fades->content());
    fades->contentLayout()->addWidget(rows_[2]);
    fades->contentLayout()->addWidget(rows_[3]);
    column->addWidget(fades);

    auto* enhance = new InspectorSection(QStringLiteral("Enhance"), QStringLiteral("sparkles"), content_);
    enhance->contentLayout()->setSpacing(Spacing::xs);
    denoise_ = checkBox(QStringLiteral("Denoise"), enhance->content());
    voiceEnhance_ = checkBox(QStringLiteral("Voice Enhance"), enhance->content());
    enhance->contentLayout()->addWidget(denoise_, 0, Qt::AlignLeft);
    enhance->contentLayout()->addWidget(voiceEnhance_, 0, Qt::AlignLeft);
    column->addWidget(enhance);

    for (SliderRow* row : rows_) watch(row);
    // clicked() comes from the user's action and not from setChecked(), so refresh() can update
    // the box without writing to the clip. Refreshing after the write designates again, so a write
    // dropped for a stale selection does not leave a wrong check mark.
    connect(denoise_, &QCheckBox::clicked, this, [this](bool on) {
        if (sel_) bindBool(context_.editor, *sel_, &Clip::denoise).set(on);
        refresh();
    });
    connect(voiceEnhance_, &QCheckBox::clicked, this, [this](bool on) {
        if (sel_) bindBool(context_.editor, *sel_, &Clip::voiceEnhance).set(on);
        refresh();
    });

    refresh();
}

// isHidden() reads the widget's own hidden flag, so the answer holds even while the tab itself is
// not on screen, where isVisible() would be false.
bool AudioInspector::showsPlaceholder() const { return !placeholder_->isHidden(); }

void AudioInspector::refresh() {
    sel_ = designateClip(context_.editor);
    placeholder_->setVisible(!sel_);
    content_->setVisible(bool(sel_));
    // The rows keep their previous bindings here; those check the clip's id on each use, so they
    // cannot edit another clip.
    if (!sel_) return;
    EditorViewModel& ed = context_.editor;
    const Clip& clip = clipOrFallback(ed.timeline(), *sel_);
    const double limit = fadeLimit(clip);
    // The ranges come before the bindings, so a row receives its new value source with the limits
    // of the same clip already in place.
    rows_[2]->setRange({0, limit});
    rows_[3]->setRange({0, limit});
    rows_[0]->setBinding(bind(ed, *sel_, &Clip::volume));
    rows_[1]->setBinding(bind(ed, *sel_, &Clip::pan));
    rows_[2]->setBinding(bindInt(ed, *sel_, &Clip::fadeInFrames));
    rows_[3]->setBinding(bindInt(ed, *sel_, &Clip::fadeOutFrames));
    // Silences toggled() while stored values are copied into the boxes; both blockers lift at the
    // end of the function.
    const QSignalBlocker b1(denoise_), b2(voiceEnhance_);
    denoise_->setChecked(clip.denoise);
    voiceEnhance_->setChecked(clip.voiceEnhance);
}

}  // namespace morvane
