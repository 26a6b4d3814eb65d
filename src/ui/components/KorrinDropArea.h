#pragma once
// KorrinDropArea: a container that accepts drags of files and of text over
// its content. It does not interpret what is dropped: it reports the hover
// state (targetChanged) and hands every drop to its owner as the file paths,
// the text and the drop point in its own coordinates (origin at the top-left
// corner, y downwards).
//
// A drop with neither local files nor a non-empty text is refused. Non-file
// URLs are not delivered. The hover state is already off when `dropped`
// is emitted.

#include <QList>
#include <QPointF>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QMimeData;

namespace morvane {

class KorrinDropArea : public QWidget {
    Q_OBJECT
public:
    using DropHandler = std::function<void(const QList<QUrl>& fileURLs, const std::optional<QString>& text, QPointF point)>;

    // `content` (optional) fills the area.
    explicit KorrinDropArea(QWidget* content = nullptr, QWidget* parent = nullptr);

    void setContent(QWidget* content);
    QWidget* content() const { return content_; }
    bool isTargeted() const { return targeted_; }
    // The handler called for every accepted drop (beside the signal).
    void setOnDrop(DropHandler handler) { onDrop_ = std::move(handler); }
    void setOnTargetChanged(std::function<void(bool)> handler) { onTargetChanged_ = std::move(handler); }

    // What a drop of `mime` delivers: the local file URLs in order and the
    // plain text (absent when the data has none). False when it is refused.
    static bool readDrop(const QMimeData* mime, QList<QUrl>* fileURLs, std::optional<QString>* text);
    // The log form of a dropped text: its payload prefix (up to and
    // including the first ':' within the first 16 characters) and its length;
    // the rest of the text never reaches the log.
    static QString describeTextForLog(const QString& text);

signals:
    void targetChanged(bool targeted);
    void dropped(const QList<QUrl>& fileURLs, const std::optional<QString>& text, QPointF point);

protected:
    void dragEnterEvent(QDragEnterEvent*) override;
    void dragMoveEvent(QDragMoveEvent*) override;
    void dragLeaveEvent(QDragLeaveEvent*) override;
    void dropEvent(QDropEvent*) override;

private:
    void setTargeted(bool on);

    QWidget* content_ = nullptr;
    bool targeted_ = false;
    DropHandler onDrop_;
    std::function<void(bool)> onTargetChanged_;
};

}  // namespace morvane
