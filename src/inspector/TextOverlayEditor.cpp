/*
 * Builds a column of controls for one text overlay and keeps them in step with the timeline. Edits
 * flow from a control through a callback into the shared TextOverlayAccess, which finds the
 * overlay and writes it. Changes come back through refresh(), which compares the overlay with the
 * copy last shown, updates captions and sliders whose field differs, and shows or hides the rows
 * that depend on other settings. The constructor creates the controls first, then connects the
 * slider gestures, fits the text height and runs the first refresh().
 */
#include "inspector/TextOverlayEditor.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "inspector/ChoiceControls.h"
#include "inspector/InspectorWidgets.h"
#include "inspector/SliderRow.h"
#include "inspector/TextOverlayAccess.h"
#include "inspector/TextTabRules.h"
#include "model/fonts/FontCatalog.h"
#include "ui/components/KorrinToggle.h"
#include "ui/components/TextContentField.h"
#include "ui/theme/KorrinTheme.h"

namespace morvane {

namespace {

QString fillTooltip() {
    return QStringLiteral(
        "Video inside text: the letters become a window onto the footage below, with a black backdrop — pair with "
        "the Cinematic effect for an intro");
}

}  // namespace

TextOverlayEditor::TextOverlayEditor(std::shared_ptr<TextOverlayAccess> access, QWidget* parent)
    : QWidget(parent), access_(std::move(access)) {
    using namespace KorrinTheme;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(Spacing::md, 2, 0, 0);
    column->setSpacing(Spacing::sm);
    // The callbacks below capture this raw pointer, and access_ is what keeps its target alive.
    // They hold no overlay pointer and no indices, so a relocate() on the shared object reaches
    // them all at once.
    TextOverlayAccess* a = access_.get();

    // 1. Content.
    content_ = new TextContentField(a->readString(&TextOverlay::content), Typography::system(13, QFont::Normal), this);
    // The style sheet below selects by this object name, so the two must change together.
    content_->setObjectName(QStringLiteral("overlayContent"));
    content_->setStyleSheet(QStringLiteral("QPlainTextEdit#overlayContent { background: %1; color: white; border: none;"
                                           " border-radius: %2px; }")
                                .arg(Colors::controlBackground().name(QColor::HexArgb))
                                .arg(int(Radius::xs)));
    // This signal stores the text, while textChanged below only resizes the field.
    connect(content_, &TextContentField::textEdited, this,
            [a](const QString& text) { a->writeString(&TextOverlay::content, text); });
    // Qt emits textChanged for text set by code as well as typed text, so the height also follows
    // an undo or another change that arrives through refresh().
    connect(content_, &QPlainTextEdit::textChanged, this, &TextOverlayEditor::fitContentHeight);
    column->addWidget(content_);

    // 2. Font.
    font_ = new ChoiceMenuButton([a](QMenu& menu) {
        // The current font is read when the builder runs, not when the button is made, so the
        // marked entry matches the live overlay.
        const QString current = a->readString(&TextOverlay::fontName);
        const std::pair<const char*, FontCatalog::Source> sections[] = {
            {"Free fonts (bundled)", FontCatalog::Source::bundled},
            {"System", FontCatalog::Source::system},
        };
        for (const auto& [title, source] : sections) {
            menu.addSection(QString::fromLatin1(title));
            for (const FontCatalog::Family& f : FontCatalog::families(source)) {
                // The callback runs after the loop has ended, so it captures its own copy of the
                // family. The menu shows f.name, but f.family is what gets stored and compared.
                const QString family = f.family;
                ChoiceMenuButton::addChoice(menu, f.name, family == current,
                                            [a, family] { a->writeString(&TextOverlay::fontName, family); });
            }
        }
    }, this);
    column->addLayout(line(QStringLiteral("Font"), {font_}));

    // 3. Weight.
    weight_ = new ChoiceMenuButton([a](QMenu& menu) {
        const TextOverlay* o = a->overlay();
        // If the overlay is gone the menu marks regular. Picking an entry then changes nothing,
        // because mutate() finds no overlay.
        const TextWeight current = o ? o->weightCase() : TextWeight::regular;
        for (TextWeight w : allCases<TextWeight>()) {
            ChoiceMenuButton::addChoice(menu, displayName(w), w == current, [a, w] {
                a->mutate([w](TextOverlay& t) {
                    // Regular is stored as an absent weight, not as its raw value. Going from bold
                    // back to regular therefore leaves the field empty, as in an overlay that
                    // never had a weight.
                    if (w == TextWeight::regular)
                        t.fontWeight.reset();
                    else
                        t.fontWeight = rawValue(w);
                });
            });
        }
    }, this);
    column->addLayout(line(QStringLiteral("Weight"), {weight_}));

    // 4. Size.
    size_ = new SliderRow(QStringLiteral("Size"), {}, {8, 240}, QStringLiteral("%.0f"), SliderRow::Range{1, 2000}, this);
    // This row is not made by slider() because it passes a second range, 1 to 2000, beside the 8
    // to 240 one, and slider() passes none.
    size_->setBinding({[a] { return a->readDouble(&TextOverlay::fontSize); },
                       [a](double v) { a->writeDouble(&TextOverlay::fontSize, v); }});
    column->addWidget(size_);

    // 5. Text colour.
    color_ = new ColorWell(QStringLiteral("Text Color"), this);
    connect(color_, &ColorWell::colorChosen, this, [a](const QColor& c) { a->setColor(c); });
    column->addLayout(line(QStringLiteral("Color"), {color_}));

    // 6. Background box.
    bgWell_ = new ColorWell(QStringLiteral("Background Color"), this);
    // Choosing a colour leaves the box's opacity alone, so it cannot switch the box on or off.
    connect(bgWell_, &ColorWell::colorChosen, this, [a](const QColor& c) { a->setBackgroundColor(c); });
    bgSwitch_ = new KorrinToggle(this);
    bgSwitch_->setAccessibleName(QStringLiteral("Background"));
    // Qt emits clicked for a user's click but not for setChecked(), so when refresh() sets the
    // switch nothing is written back to the overlay.
    connect(bgSwitch_, &QAbstractButton::clicked, this, [a](bool on) { a->setBackgroundOn(on); });
    column->addLayout(line(QStringLiteral("Background"), {bgWell_, bgSwitch_}));

    // 7. Background opacity.
    bgOpacity_ = new SliderRow(QStringLiteral("BG Opacity"), {}, {0, 1}, QStringLiteral("%.2f"), std::nullopt, this);
    // The stored opacity is optional, which slider() cannot bind, so the row reads and writes
    // through the accessor's own methods. Whether the box is on derives from the same value:
    // writing 0.01 or less makes the next refresh() hide this row.
    bgOpacity_->setBinding({[a] { return a->backgroundOpacity(); }, [a](double v) { a->setBackgroundOpacity(v); }});
    column->addWidget(bgOpacity_);

    // 8. Opacity.
    opacity_ = slider(QStringLiteral("Opacity"), &TextOverlay::opacity, 0, 1, "%.2f");
    column->addWidget(opacity_);

    // 9. Animation.
    animation_ = new ChoiceMenuButton([a](QMenu& menu) {
        const TextOverlay* o = a->overlay();
        const TextAnimation current = o ? o->animationCase() : TextAnimation::none;
        for (TextAnimation anim : allCases<TextAnimation>()) {
            // The animation field is a plain string, so none is written as its raw value like the
            // other cases, unlike the effect below.
            const QString raw = rawValue(anim);
            ChoiceMenuButton::addChoice(menu, texttab::menuText(raw), anim == current,
                                        [a, raw] { a->writeString(&TextOverlay::animation, raw); });
        }
    }, this);
    column->addLayout(line(QStringLiteral("Animation"), {animation_}));

    // 10. Animation time.
    animTime_ = slider(QStringLiteral("Anim Time"), &TextOverlay::animationDuration, 0.2, 5, "%.1fs");
    column->addWidget(animTime_);

    // 11. Effect.
    effect_ = new ChoiceMenuButton([a](QMenu& menu) {
        const TextOverlay* o = a->overlay();
        const TextEffect current = o ? o->effectCase() : TextEffect::none;
        for (TextEffect e : allCases<TextEffect>()) {
            const QString raw = rawValue(e);
            ChoiceMenuButton::addChoice(menu, texttab::menuText(raw), e == current, [a, e, raw] {
                // None clears the optional field, so the effect's absence is the one stored form
                // of no effect.
                a->setEffect(e == TextEffect::none ? std::nullopt : std::optional<QString>(raw));
            });
        }
    }, this);
    column->addLayout(line(QStringLiteral("Effect"), {effect_}));

    // 12. Fill.
    fill_ = new ChoiceMenuButton([a](QMenu& menu) {
        const TextOverlay* o = a->overlay();
        const TextFill current = o ? o->fillCase() : TextFill::solid;
        for (TextFill f : allCases<TextFill>()) {
            ChoiceMenuButton::addChoice(menu, texttab::fillMenuText(f), f == current, [a, f] {
                a->mutate([f](TextOverlay& t) {
                    // Only the video fill is stored. Another choice clears the field, so a missing
                    // value has to keep reading as solid.
                    if (f == TextFill::video)
                        t.fill = rawValue(f);
                    else
                        t.fill.reset();
                });
            });
        }
    }, this);
    fill_->setToolTip(fillTooltip());
    column->addLayout(line(QStringLiteral("Fill"), {fill_}));

    // 13. Backdrop of a video fill.
    backdrop_ = new SliderRow(QStringLiteral("Backdrop"), {}, {0, 1}, QStringLiteral("%.2f"), std::nullopt, this);
    // This field is optional too, so the row is bound by hand. The reading comes from
    // texttab::backdropValue(), or is 1 when the overlay is gone, and dragging stores an explicit
    // value.
    backdrop_->setBinding({[a] {
                               const TextOverlay* o = a->overlay();
                               return o ? texttab::backdropValue(*o) : 1.0;
                           },
                           [a](double v) { a->mutate([v](TextOverlay& t) { t.fillBackdropOpacity = v; }); }});
    column->addWidget(backdrop_);

    // 14, 15. Position.
    positionX_ = slider(QStringLiteral("Position X"), &TextOverlay::positionX, -1920, 1920, "%.0f");
    positionY_ = slider(QStringLiteral("Position Y"), &TextOverlay::positionY, -1080, 1080, "%.0f");
    column->addWidget(positionX_);
    column->addWidget(positionY_);

    // findChildren() sees only rows that exist at this point, so a slider created after this loop
    // would not forward gestureEnded.
    for (SliderRow* row : findChildren<SliderRow*>()) connect(row, &SliderRow::gestureEnded, this, &TextOverlayEditor::gestureEnded);
    // The field received its text in its constructor, before textChanged was connected, so the
    // first height has to be set by hand.
    fitContentHeight();
    refresh();
}

// The controls are already children of the editor, and the returned layout has no parent until the
// caller adds it to the column. The stretch pushes the controls to the right edge, in the order
// given.
QLayout* TextOverlayEditor::line(const QString& label, std::initializer_list<QWidget*> controls) {
    // A layout rather than a widget of its own: an editor holds many lines.
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(KorrinTheme::Spacing::sm);
    row->addWidget(themedLabel(label, KorrinTheme::Typography::caption(), KorrinTheme::Colors::textSecondary(), this));
    row->addStretch(1);
    for (QWidget* c : controls) row->addWidget(c, 0, Qt::AlignVCenter);
    return row;
}

// Makes a slider bound to one plain double field. The member pointer is captured by value, so the
// binding reads and writes that field of whichever overlay the accessor finds at the time.
// Optional fields have a different type and need a binding of their own.
SliderRow* TextOverlayEditor::slider(const QString& label, double TextOverlay::*field, double lower, double upper,
                                     const char* format) {
    TextOverlayAccess* a = access_.get();
    auto* row = new SliderRow(label, {}, {lower, upper}, QString::fromUtf8(format), std::nullopt, this);
    row->setBinding({[a, field] { return a->readDouble(field); }, [a, field](double v) { a->writeDouble(field, v); }});
    return row;
}

void TextOverlayEditor::fitContentHeight() {
    // At least 44 high, growing with the text up to six lines.
    const int lines = std::max(1, content_->document()->lineCount());
    const int lineHeight = content_->fontMetrics().lineSpacing();
    // With a line height of 16, one line needs 30 and is raised to 44, three lines take 62, and
    // ten lines would need 174 but stop at 110, the height of six.
    const int h = std::clamp(lines * lineHeight + 14, 44, 6 * lineHeight + 14);
    if (content_->height() != h) content_->setFixedHeight(h);
}

// True while the text is being edited, a slider is in use or a menu is open; the colour wells and
// the switch are not asked. refresh() does not consult this, so a caller that wants to hold
// updates back during a gesture has to ask first.
bool TextOverlayEditor::isInteracting() const {
    if (content_->isBeingEdited()) return true;
    for (const SliderRow* row : findChildren<SliderRow*>())
        if (row->isInteracting()) return true;
    for (const ChoiceMenuButton* m : findChildren<ChoiceMenuButton*>())
        if (m->isMenuOpen()) return true;
    return false;
}

void TextOverlayEditor::refresh() {
    const TextOverlay* o = access_->overlay();
    if (!o) return;  // the row hides itself
    // A pointer into the timeline is valid only until its next change, so the rest of the method
    // works on a copy.
    const TextOverlay t = *o;
    // The copy becomes the new baseline and the former one is kept for comparison. On the first
    // call there is none, so each field counts as changed and all captions and sliders are filled.
    const std::optional<TextOverlay> was = std::exchange(shown_, t);
    // Compares stored fields, not displayed ones, so an optional going from absent to an explicit
    // value counts as a change. If only the font size went from 40 to 60, the size slider is
    // refreshed and the captions are left alone.
    auto changed = [&](auto TextOverlay::*field) { return !was || (*was).*field != t.*field; };
    content_->setBoundText(t.content);
    if (changed(&TextOverlay::fontName)) font_->setCaption(texttab::fontCaption(t.fontName));
    if (changed(&TextOverlay::fontWeight)) weight_->setCaption(texttab::weightCaption(t));
    if (changed(&TextOverlay::animation)) animation_->setCaption(texttab::animationCaption(t));
    if (changed(&TextOverlay::effect)) effect_->setCaption(texttab::effectCaption(t));
    if (changed(&TextOverlay::fill)) fill_->setCaption(texttab::fillCaption(t));
    color_->setColor(access_->color());
    const bool boxOn = texttab::backgroundOn(t);
    bgWell_->setColor(access_->backgroundColor());
    bgWell_->setVisible(boxOn);
    if (bgSwitch_->isChecked() != boxOn) {
        // Blocks the switch's signals, including toggled, so that showing the stored state does
        // not look like a user action to a listener.
        const QSignalBlocker quiet(bgSwitch_);
        bgSwitch_->setChecked(boxOn);
    }
    if (!boxOn) {
        // Typing the opacity down to 0.01 turns the box off and hides this
        // row under the user's hands: the keyboard goes to the box's switch
        // rather than on to the next field (its text selected, so the next
        // keystrokes would edit the opacity).
        QWidget* focused = window()->focusWidget();
        // The focus may sit on a child inside the slider row, such as an input field, so
        // descendants are checked as well as the row itself.
        if (focused && (focused == bgOpacity_ || bgOpacity_->isAncestorOf(focused)))
            bgSwitch_->setFocus(Qt::OtherFocusReason);
    }
    // Hiding comes after the focus check, since Qt moves the focus on by itself when a focused
    // widget is hidden, and the check would then miss it.
    bgOpacity_->setVisible(boxOn);
    // The next two rows matter only for some choices: the time needs an animation other than none,
    // and the backdrop a video fill. Hiding them does not clear their stored values, so these
    // return with the choice.
    animTime_->setVisible(t.animationCase() != TextAnimation::none);
    backdrop_->setVisible(t.fillCase() == TextFill::video);
    const std::pair<SliderRow*, bool> rows[] = {
        {size_, changed(&TextOverlay::fontSize)},
        {bgOpacity_, changed(&TextOverlay::bgOpacity)},
        {opacity_, changed(&TextOverlay::opacity)},
        {animTime_, changed(&TextOverlay::animationDuration)},
        {backdrop_, changed(&TextOverlay::fillBackdropOpacity)},
        {positionX_, changed(&TextOverlay::positionX)},
        {positionY_, changed(&TextOverlay::positionY)},
    };
    // Hidden rows are refreshed too, so a row already has the current value when a later choice
    // shows it.
    for (const auto& [row, stale] : rows)
        if (stale) row->refresh();
}

}  // namespace morvane
