#pragma once
// TitleBarView: the 40-pixel bar across the top of the main window: the
// logo and product name, the open project's name in a field where it can be
// renamed, the agent panel toggle and the export button.
//
// The name field writes every keystroke into AppState::projectName; Return
// commits: spaces and tabs are trimmed from both ends, an empty name becomes
// "Untitled Project", and the field gives up the keyboard focus so the
// editor's shortcuts work again. Leaving the field any other way commits
// nothing (an emptied field leaves the name empty and shows the placeholder).

#include <QLineEdit>
#include <QWidget>

namespace morvane {

class AppState;
class KorrinIconButton;

class ProjectNameField : public QLineEdit {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 260;
    explicit ProjectNameField(AppState& app, QWidget* parent = nullptr);
    // The width the field takes for its text (placeholder when empty), at most 260.
    int fittingWidth() const;
    // The Return rule: trim spaces and tabs; empty becomes "Untitled Project".
    static QString committedName(const QString& typed);

private:
    void commit();
    void fitWidth();
    AppState& app_;
};

class TitleBarView : public QWidget {
    Q_OBJECT
public:
    explicit TitleBarView(AppState& app, QWidget* parent = nullptr);

    ProjectNameField* nameField() const { return nameField_; }
    KorrinIconButton* agentButton() const { return agentButton_; }
    KorrinIconButton* exportButton() const { return exportButton_; }
    // Whether the bar draws the shipped logo (else the gradient symbol).
    static bool hasLogo();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    AppState& app_;
    ProjectNameField* nameField_;
    KorrinIconButton* agentButton_;
    KorrinIconButton* exportButton_;
};

}  // namespace morvane
