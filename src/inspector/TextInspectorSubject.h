#pragma once
// The text tab's behind-subject card and its occluder controls.
//
// SubjectCardView is the one card a clip may get (texttab::subjectCardFor):
//   - "Text Behind Subject" (a clip with media): its switch writes
//     subjectOnTop (true or false, never absent); while it is on the card
//     shows the occluder controls and "New occluder clip on timeline", which
//     adds an occluder layer at the playhead (the editor selects it).
//   - "Behind Subject — text clip" and "Behind Subject — clip": a note and
//     the occluder controls.
//
// SubjectOccluderControls say how the subject is found for one clip:
//   - "AI subject detection" shows subjectUseAI (absent reads on) and
//     writes true or false;
//   - "Manual regions" with its menu: "Pen — draw freehand" selects just this
//     clip and hands it to the preview's pen; "Rectangle" and "Ellipse" add a
//     500 x 400 region in "ai" mode, turn AI detection off and select just
//     this clip;
//   - the pen row while the pen draws for this clip, with "Cancel";
//   - one row per region (icon, whole-pixel size, enable switch, remove);
//   - "Analyze clip — multi-frame accuracy", or the progress row while this
//     clip's analysis runs, and the last outcome line (success colour, or
//     the warning colour for a failure).
//
// Every write checks the designated clip's id as well as its place (a write
// to a clip that moved or went changes nothing), and region writes find the
// region by id. The analysis state lives in the panel's
// SubjectAnalysisRuns, by clip id, so it survives tab switches. Each control
// is updated in place by refresh(); rows are added and removed by id.
// GUI thread only.

#include <QHash>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <vector>

#include "inspector/ClipBindings.h"
#include "inspector/TextTabRules.h"

class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace morvane {

class KorrinToggle;
class SubjectAnalysisRuns;
class SymbolButton;
class SymbolLabel;
struct InspectorContext;

class SubjectOccluderControls : public QWidget {
    Q_OBJECT
public:
    SubjectOccluderControls(InspectorContext& context, QWidget* parent = nullptr);

    // Shows the clip at `sel` (read from the live timeline).
    void refresh(const ClipSelection& sel);

    KorrinToggle* aiSwitch() const { return ai_; }
    QToolButton* regionsButton() const { return regionsButton_; }
    QMenu* regionsMenu() const { return regionsMenu_; }
    QWidget* penRow() const { return penRow_; }
    QPushButton* penCancelButton() const { return penCancel_; }
    QPushButton* analyzeButton() const { return analyze_; }
    QWidget* progressRow() const { return progressRow_; }
    QProgressBar* progressBar() const { return progressBar_; }
    QLabel* progressLabel() const { return progressLabel_; }
    QLabel* statusLabel() const { return status_; }

    // One region row as shown.
    struct RegionRow {
        QUuid id;
        QWidget* row = nullptr;
        SymbolLabel* icon = nullptr;
        QLabel* size = nullptr;
        KorrinToggle* enabled = nullptr;
        SymbolButton* remove = nullptr;
    };
    const std::vector<RegionRow>& regionRows() const { return regions_; }

    // The edits, as the menu and rows run them.
    // Applies `change` to the clip's occluders (an absent list counts as
    // empty and is stored present afterwards); false when the clip is gone.
    bool mutateOccluders(const std::function<void(std::vector<BlurRegion>&)>& change);
    // Adds a region of `shape`, turns AI detection off and selects the clip.
    bool addOccluder(const QString& shape);

private:
    void syncRegions(const Clip& clip);
    void showAnalysis();

    InspectorContext& context_;
    ClipSelection sel_;
    KorrinToggle* ai_ = nullptr;
    QToolButton* regionsButton_ = nullptr;
    QMenu* regionsMenu_ = nullptr;
    QWidget* penRow_ = nullptr;
    QPushButton* penCancel_ = nullptr;
    QVBoxLayout* regionBox_ = nullptr;
    std::vector<RegionRow> regions_;
    QPushButton* analyze_ = nullptr;
    QWidget* progressRow_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QLabel* progressLabel_ = nullptr;
    QLabel* status_ = nullptr;
};

class SubjectCardView : public QWidget {
    Q_OBJECT
public:
    SubjectCardView(InspectorContext& context, texttab::SubjectCard kind, QWidget* parent = nullptr);

    texttab::SubjectCard kind() const { return kind_; }
    void refresh(const ClipSelection& sel);

    QString title() const;
    // The subjectOnTop switch ("Text Behind Subject" only, else null).
    KorrinToggle* subjectSwitch() const { return subjectSwitch_; }
    // "New occluder clip on timeline" ("Text Behind Subject" only, else null).
    QPushButton* newOccluderButton() const { return newOccluder_; }
    SubjectOccluderControls* controls() const { return controls_; }
    // Whether the occluder controls are shown now.
    bool showsControls() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    InspectorContext& context_;
    texttab::SubjectCard kind_;
    ClipSelection sel_;
    QLabel* title_ = nullptr;
    KorrinToggle* subjectSwitch_ = nullptr;
    QPushButton* newOccluder_ = nullptr;
    SubjectOccluderControls* controls_ = nullptr;
};

}  // namespace morvane
