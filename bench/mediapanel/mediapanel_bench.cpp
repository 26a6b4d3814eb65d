// Media panel timings on a 2,000-item library whose thumbnails and
// waveforms are cached, each printed beside a reference measured in the same
// run:
//
//  1. first paint of the media tab (goal <= 50 ms), beside a grid that makes
//     one widget per cell;
//  2. a scripted scroll at 60 Hz through the grid, p99 frame (goal <= 16.7 ms),
//     beside the same scroll of the widget-per-cell grid;
//  3. one item added: refresh and repaint (goal <= 5 ms), beside the
//     widget-per-cell grid rebuilt for the change;
//  4. playback: 30 playhead ticks a second for a second, paints of the panel
//     (goal 0), beside a view that redraws on every editor change;
//  5. a hovered animation tile for a second: its redraws (goal <= 30) and the
//     cost of each (goal <= 1 ms), the other tiles' redraws (goal 0), beside
//     all 19 tiles painted once;
//  6. 200 files dropped: the longest stall of the GUI thread while they
//     import (goal <= 16 ms), beside the longest stall of the idle loop.
//
//   bench_mediapanel_mediapanel_bench [items, default 2000]
//
// Sources are made once under $MORVANE_BENCH_DIR (default
// /tmp/morvane-mediapanel-bench). Runs on the offscreen platform unless
// QT_QPA_PLATFORM says otherwise.

#include "compositing/MediaLibrary.h"
#include "editor/EditorViewModel.h"
#include "mediapanel/LibraryCellDelegate.h"
#include "mediapanel/MediaAssetModel.h"
#include "mediapanel/MediaPanelView.h"
#include "mediapanel/PresetTiles.h"
#include "ui/AppState.h"
#include "ui/components/KorrinDropArea.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QGridLayout>
#include <QImage>
#include <QListView>
#include <QMimeData>
#include <QPainter>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace morvane;

namespace {

QString benchDir() {
    const char* env = std::getenv("MORVANE_BENCH_DIR");
    const QString d = env && *env ? QString::fromLocal8Bit(env) : QDir::tempPath() + "/morvane-mediapanel-bench";
    QDir().mkpath(d);
    return d;
}

QString makePicture(const QString& name, QColor color) {
    const QString path = QDir(benchDir()).filePath(name);
    if (!QFile::exists(path)) {
        QImage img(320, 180, QImage::Format_RGB32);
        img.fill(color);
        img.save(path);
    }
    return path;
}

QString makeTone() {
    const QString path = QDir(benchDir()).filePath("tone.wav");
    if (!QFile::exists(path))
        QProcess::execute("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                     "sine=frequency=330:sample_rate=48000:duration=3", "-ac", "2", path});
    return path;
}

bool waitUntil(const std::function<bool()>& pred, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

// Times the paints a widget receives.
struct PaintTimer : QObject {
    int paints = 0;
    double lastMs = 0, totalMs = 0, maxMs = 0;
    QElapsedTimer t;
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() != QEvent::Paint) return false;
        // Time the paint itself: deliver it now and swallow the original.
        removeEventFilterFrom(o);
        t.start();
        QCoreApplication::sendEvent(o, e);
        lastMs = double(t.nsecsElapsed()) / 1e6;
        totalMs += lastMs;
        maxMs = std::max(maxMs, lastMs);
        ++paints;
        o->installEventFilter(this);
        return true;
    }
    void removeEventFilterFrom(QObject* o) { o->removeEventFilter(this); }
};

// The reference: one widget per cell, laid out in a scrolling grid and
// rebuilt whole on every change, each painting through the same delegate.
class CellWidget final : public QWidget {
public:
    CellWidget(MediaAssetModel* model, LibraryCellDelegate* delegate, int row, QSize size)
        : model_(model), delegate_(delegate), row_(row) {
        setFixedSize(size);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QStyleOptionViewItem o;
        o.rect = rect();
        delegate_->paint(&p, o, model_->index(row_));
    }

private:
    MediaAssetModel* model_;
    LibraryCellDelegate* delegate_;
    int row_;
};

class WidgetGrid final : public QScrollArea {
public:
    WidgetGrid(MediaAssetModel* model, LibraryCellDelegate* delegate, QSize cell, int columns)
        : model_(model), delegate_(delegate), cell_(cell), columns_(columns) {
        setWidgetResizable(false);
        rebuild();
    }
    void rebuild() {
        auto* content = new QWidget;
        auto* grid = new QGridLayout(content);
        grid->setSpacing(0);
        grid->setContentsMargins(4, 4, 4, 4);
        for (int r = 0; r < model_->rowCount(); ++r)
            grid->addWidget(new CellWidget(model_, delegate_, r, cell_), r / columns_, r % columns_);
        content->adjustSize();
        delete takeWidget();
        setWidget(content);
    }

private:
    MediaAssetModel* model_;
    LibraryCellDelegate* delegate_;
    QSize cell_;
    int columns_;
};

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication qapp(argc, argv);
    const int count = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
    std::printf("media panel bench: %d items, load average %s\n", count,
                [] {
                    QFile f("/proc/loadavg");
                    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toStdString() : std::string("?");
                }()
                    .c_str());

    AppState::Options options;
    options.mcpEnabled = false;
    AppState app(options);

    // The library: four pictures out of five, one sound out of five, every
    // item with its thumbnail or waveform cached.
    const QString pics[] = {makePicture("a.png", QColor(200, 80, 40)), makePicture("b.png", QColor(40, 120, 200)),
                            makePicture("c.png", QColor(90, 180, 90))};
    const QString tone = makeTone();
    std::vector<MediaAsset> items;
    for (int i = 0; i < count; ++i) {
        MediaAsset a;
        const bool sound = i % 5 == 4;
        a.kind = sound ? MediaAsset::Kind::audio : MediaAsset::Kind::image;
        const QString path = sound ? tone : pics[i % 3];
        a.url = QUrl::fromLocalFile(path);
        a.name = QStringLiteral("item-%1%2").arg(i, 4, 10, QChar('0')).arg(sound ? ".wav" : ".png");
        a.durationFrames = sound ? 90 : 150;
        a.naturalWidth = sound ? 0 : 320;
        a.naturalHeight = sound ? 0 : 180;
        items.push_back(a);
    }
    QElapsedTimer loadTimer;
    loadTimer.start();
    bool restored = false;
    app.library().rehydrate(items, nullptr, [&] { restored = true; });
    waitUntil([&] { return restored; }, 600000);
    const size_t sounds = size_t(count / 5);
    waitUntil([&] { return app.library().waveforms().size() >= sounds; }, 600000);
    std::printf("library ready in %.1f s: %zu thumbnails, %zu waveforms\n", double(loadTimer.elapsed()) / 1000,
                app.library().thumbnails().size(), app.library().waveforms().size());

    QElapsedTimer announced;
    bool measuringRefresh = false;
    double slowestRefresh = 0;
    QObject::connect(&app.library(), &MediaLibrary::assetsChanged, [&] { announced.start(); });

    // ---- 1. first paint ----
    // Built, laid out and drawn once in full (grab() renders the whole tree).
    QElapsedTimer t;
    t.start();
    auto* panel = new MediaPanelView(app);
    panel->resize(300, 800);
    QListView* grid = panel->assetGrid(MediaTab::media);
    (void)panel->grab();
    const double panelFirst = double(t.nsecsElapsed()) / 1e6;
    panel->show();
    if (!QTest::qWaitForWindowExposed(panel)) std::printf("panel never exposed\n");

    MediaAssetModel* model = panel->assetModel(MediaTab::media);
    QObject::connect(&app.library(), &MediaLibrary::assetsChanged, [&] {
        if (!measuringRefresh) return;
        grid->doItemsLayout();
        grid->viewport()->repaint();
        slowestRefresh = std::max(slowestRefresh, double(announced.nsecsElapsed()) / 1e6);
    });
    LibraryCellDelegate refDelegate;
    const QSize cell = grid->gridSize();
    refDelegate.setCellSize(cell);
    t.restart();
    auto* reference = new WidgetGrid(model, &refDelegate, cell, LibraryCellDelegate::cellLayout(grid->width() - 14).columns);
    reference->resize(300, 664);
    (void)reference->grab();
    const double refFirst = double(t.nsecsElapsed()) / 1e6;
    reference->show();
    if (!QTest::qWaitForWindowExposed(reference)) std::printf("reference never exposed\n");
    std::printf("first paint:          %8.2f ms   (goal <= 50)    widget per cell: %8.2f ms\n", panelFirst, refFirst);

    // What one frame is made of: the cells' paint and the model's refresh.
    {
        QImage canvas(grid->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
        QElapsedTimer c;
        c.start();
        int cells = 0;
        for (int round = 0; round < 20; ++round) {
            QPainter p(&canvas);
            for (int r = 0; r < 24; ++r, ++cells) {
                QStyleOptionViewItem o;
                o.rect = QRect(QPoint((r % 2) * cell.width(), (r / 2) * cell.height()), cell);
                refDelegate.paint(&p, o, model->index((r * 7 + round * 24) % model->rowCount()));
            }
        }
        const double perCell = double(c.nsecsElapsed()) / 1e6 / cells;
        c.restart();
        for (int i = 0; i < 20; ++i) model->refresh();
        std::printf("pieces:               %8.3f ms a cell painted, %.3f ms a model refresh of %d rows\n", perCell,
                    double(c.nsecsElapsed()) / 1e6 / 20, model->rowCount());
    }

    // ---- 2. scripted scroll at 60 Hz ----
    auto scroll = [](QAbstractScrollArea* area, QWidget* painted) {
        std::vector<double> frames;
        QScrollBar* bar = area->verticalScrollBar();
        bar->setValue(0);
        const int step = std::max(1, bar->maximum() / 240);
        QElapsedTimer frame;
        for (int i = 0; i < 240 && bar->value() < bar->maximum(); ++i) {
            frame.start();
            bar->setValue(bar->value() + step);
            painted->repaint();
            QCoreApplication::processEvents();
            frames.push_back(double(frame.nsecsElapsed()) / 1e6);
            QThread::usleep(16667 - std::min<qint64>(16667, frame.nsecsElapsed() / 1000));
        }
        return frames;
    };
    const auto panelFrames = scroll(grid, grid->viewport());
    const auto refFrames = scroll(reference, reference->viewport());
    std::printf("scroll p99 frame:     %8.2f ms   (goal <= 16.7)  widget per cell: %8.2f ms   (%zu / %zu frames, max %.2f / %.2f)\n",
                percentile(panelFrames, 0.99), percentile(refFrames, 0.99), panelFrames.size(), refFrames.size(),
                percentile(panelFrames, 1), percentile(refFrames, 1));

    // ---- 3. one item added ----
    grid->verticalScrollBar()->setValue(0);
    QCoreApplication::processEvents();
    // Timed from the library's announcement (the first slot, connected
    // before the panel) to the end of the panel's own handling (the last
    // slot), plus the repaint of the grid; the import announces twice (the
    // item listed, its thumbnail stored) and the slower one counts.
    double refreshMs = 0;
    measuringRefresh = true;
    {
        bool imported = false;
        app.library().importFile(pics[0], 30, nullptr, [&](const MediaLibrary::ImportResult&) { imported = true; });
        waitUntil([&] { return imported; }, 10000);
        QTest::qWait(200);
    }
    measuringRefresh = false;
    refreshMs = slowestRefresh;
    t.restart();
    reference->rebuild();
    reference->viewport()->repaint();
    const double refRefresh = double(t.nsecsElapsed()) / 1e6;
    std::printf("one item added:       %8.2f ms   (goal <= 5)     widget per cell rebuilt: %8.2f ms\n", refreshMs, refRefresh);
    delete reference;

    // ---- 4. playback ticks ----
    struct Counter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) ++paints;
            return false;
        }
    } panelPaints;
    for (QWidget* w : panel->findChildren<QWidget*>()) w->installEventFilter(&panelPaints);
    QCoreApplication::processEvents();
    panelPaints.paints = 0;
    int editorChanges = 0;
    const auto counting = QObject::connect(&app.editorModel(), &EditorViewModel::stateChanged, [&] { ++editorChanges; });
    app.editorModel().setIsPlaying(true);
    for (int tick = 1; tick <= 30; ++tick) {
        app.editorModel().setPlayheadFrame(tick);
        QTest::qWait(33);
    }
    app.editorModel().setIsPlaying(false);
    QObject::disconnect(counting);
    std::printf("playback, 30 ticks:   %8d paints (goal 0)     redraw on every editor change: %d paints\n",
                panelPaints.paints, editorChanges);

    // ---- 5. a hovered animation tile ----
    panel->setSelectedTab(MediaTab::effects);
    QTest::qWait(100);
    const auto tiles = panel->tiles(MediaTab::effects);
    PaintTimer hovered;
    tiles[1]->installEventFilter(&hovered);
    Counter others;
    for (size_t i = 0; i < tiles.size(); ++i)
        if (i != 1) tiles[i]->installEventFilter(&others);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(tiles[1], &enter);
    QTest::qWait(1000);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(tiles[1], &leave);
    tiles[1]->removeEventFilter(&hovered);
    QElapsedTimer all;
    all.start();
    for (PresetTile* tile : tiles) tile->repaint();
    const double allMs = double(all.nsecsElapsed()) / 1e6;
    std::printf("hovered tile, 1 s:    %8d redraws (goal <= 30), %.3f ms mean, %.3f ms max (goal <= 1); other tiles %d redraws"
                " (goal 0)   all 19 tiles once: %.3f ms\n",
                hovered.paints, hovered.paints ? hovered.totalMs / hovered.paints : 0.0, hovered.maxMs,
                std::max(0, others.paints - int(tiles.size()) + 1), allMs);

    // ---- 6. 200 files dropped ----
    panel->setSelectedTab(MediaTab::media);
    auto longestStall = [](int ms, const std::function<void()>& during) {
        QElapsedTimer gap;
        double longest = 0;
        QTimer ticker;
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longest = std::max(longest, double(gap.nsecsElapsed()) / 1e6);
            gap.restart();
        });
        gap.start();
        ticker.start();
        if (during) during();
        QTest::qWait(ms);
        ticker.stop();
        return longest;
    };
    const double idle = longestStall(1500, {});
    QList<QUrl> urls;
    for (int i = 0; i < 200; ++i) {
        const QString copy = QDir(benchDir()).filePath(QStringLiteral("drop-%1.png").arg(i));
        if (!QFile::exists(copy)) QFile::copy(pics[i % 3], copy);
        urls << QUrl::fromLocalFile(copy);
    }
    const size_t before = app.library().assets().size();
    QMimeData mime;
    mime.setUrls(urls);
    double dropping = longestStall(0, [&] {
        QWidget* area = panel->dropArea();
        const QPoint at = area->rect().center();
        QDragEnterEvent e(at, Qt::CopyAction, &mime, Qt::LeftButton, {});
        QCoreApplication::sendEvent(area, &e);
        QDropEvent d(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QCoreApplication::sendEvent(area, &d);
    });
    QElapsedTimer importing;
    importing.start();
    const double whileImporting = longestStall(0, [&] {
        waitUntil([&] { return app.library().assets().size() >= before + 200; }, 120000);
    });
    dropping = std::max(dropping, whileImporting);
    std::printf("200 files dropped:    %8.2f ms longest stall (goal <= 16)   idle loop: %.2f ms   (%zu imported in %.1f s)\n",
                dropping, idle, app.library().assets().size() - before, double(importing.elapsed()) / 1000);
    delete panel;
    return 0;
}
