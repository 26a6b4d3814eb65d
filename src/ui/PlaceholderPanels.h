#pragma once
// Stand-ins that hold the places of panels that are not in the window yet:
// a side panel with its header and a preview showing the empty canvas in the
// timeline's format. Each takes the size its place gives it.

#include <QWidget>

namespace morvane {

class AppState;

class PlaceholderSidePanel : public QWidget {
    Q_OBJECT
public:
    explicit PlaceholderSidePanel(const QString& title, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

class PlaceholderPreview : public QWidget {
    Q_OBJECT
public:
    explicit PlaceholderPreview(AppState& app, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    AppState& app_;
};

}  // namespace morvane
