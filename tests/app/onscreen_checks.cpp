// Checks of the main window's panels as a real X server shows them: the
// pictures are read back from the X server (not drawn by the widgets for the
// test), and clicks and keys go to the window, which hands them to whatever
// widget is under the pointer or has the focus, as it does for the user.
// Run under xvfb-run with the folder for the pictures as the first argument:
//   app_onscreen_checks <folder> [--gtest_filter=...]
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include "agent/AgentServices.h"
#include "agent/AgentSettings.h"
#include "app/AppPanels.h"
#include "app/support/AppFakes.h"
#include "editor/EditorViewModel.h"
#include "inspector/InspectorView.h"
#include "mediapanel/MediaPanelView.h"
#include "platform/keychain/SecretStore.h"
#include "support/Fixtures.h"
#include "support/ScreenshotApp.h"
#include "ui/AppState.h"
#include "ui/Dialogs.h"
#include "ui/RootView.h"
#include "ui/export/ExportHUD.h"
#include "ui/theme/KorrinTheme.h"

using namespace morvane;

namespace {

QString g_folder;

// What the X server shows in `local` (coordinates of `w`), clipped to the screen.
QImage xgrab(const QWidget& w, const QRect& local) {
    const QPoint g = w.mapToGlobal(local.topLeft());
    return w.screen()->grabWindow(0, g.x(), g.y(), local.width(), local.height()).toImage().convertToFormat(QImage::Format_RGB32);
}

void keep(const QImage& shot, const QString& name) {
    const QString path = QDir(g_folder).filePath(name);
    if (shot.save(path)) std::printf("wrote %s (%dx%d)\n", qPrintable(path), shot.width(), shot.height());
}

int luma(QRgb c) { return (qRed(c) * 299 + qGreen(c) * 587 + qBlue(c) * 114) / 1000; }

bool near(QRgb c, const QColor& want, int tolerance) {
    return std::abs(qRed(c) - want.red()) <= tolerance && std::abs(qGreen(c) - want.green()) <= tolerance &&
           std::abs(qBlue(c) - want.blue()) <= tolerance;
}

// The pixels of `shot` inside `r` that match.
template <typename F>
QRect boundsWhere(const QImage& shot, const QRect& r, F matches, int* count = nullptr) {
    QRect out;
    int n = 0;
    for (int y = std::max(0, r.top()); y <= std::min(shot.height() - 1, r.bottom()); ++y)
        for (int x = std::max(0, r.left()); x <= std::min(shot.width() - 1, r.right()); ++x)
            if (matches(shot.pixel(x, y))) {
                out |= QRect(x, y, 1, 1);
                ++n;
            }
    if (count) *count = n;
    return out;
}

bool showWindow(QWidget& w, QSize size) {
    w.resize(size);
    w.show();
    if (!QTest::qWaitForWindowExposed(&w, 10000)) return false;
    QTest::qWait(300);
    return true;
}

// The box the toast draws: its geometry less the margins it keeps for its shadow.
QRect toastBox(const QWidget& toast) { return toast.geometry().marginsRemoved(toast.contentsMargins()); }

}  // namespace

// While an export runs the toast shows a bar that grows and a percentage that
// rises, both inside its box, and the "Cancel" one sees is the one that works.
TEST(ExportToastOnScreen, BarAndPercentageFollowTheProgressInsideTheBox) {
    test::Harness harness;
    AppState app(harness.options());
    RootPanels panels;
    panels.exportToast = [](AppState& a, QWidget* parent) -> QWidget* { return new ExportHUD(a, parent); };
    RootView root(app, panels);
    ASSERT_TRUE(showWindow(root, {1200, 700}));
    auto* hud = static_cast<ExportHUD*>(root.exportToast());
    ASSERT_TRUE(hud);

    const QColor accent = KorrinTheme::Colors::accent();
    struct Look {
        QImage shot;
        QRect area;    // the grabbed area, in root coordinates
        QRect box;     // the toast's box inside the shot
        int barFill;   // accent columns along the bar's middle row
        int outside;   // accent pixels outside the box
        QImage percent;
    };
    double shown = 0;
    auto look = [&](double p, const char* name) {
        // Small steps, as an export reports them.
        for (; shown < p - 1e-9; shown = std::min(p, shown + 0.004)) {
            app.setExportProgress(shown);
            QTest::qWait(5);
        }
        app.setExportProgress(p);
        QTest::qWait(450);  // past the 0.2 s ease-in
        Look l;
        l.area = toastBox(*hud).adjusted(-40, -40, 40, 40);
        l.shot = xgrab(root, l.area);
        keep(l.shot, QString::fromLatin1(name));
        l.box = toastBox(*hud).translated(-l.area.topLeft());
        const QRect bar = QRect(hud->progressBar()->mapTo(&root, QPoint(0, 0)), hud->progressBar()->size()).translated(-l.area.topLeft());
        boundsWhere(l.shot, QRect(bar.left(), bar.center().y(), bar.width(), 1), [&](QRgb c) { return near(c, accent, 40); }, &l.barFill);
        int all = 0, inside = 0;
        boundsWhere(l.shot, l.shot.rect(), [&](QRgb c) { return near(c, accent, 40); }, &all);
        boundsWhere(l.shot, l.box, [&](QRgb c) { return near(c, accent, 40); }, &inside);
        l.outside = all - inside;
        const QRect pct = QRect(hud->percentLabel()->mapTo(&root, QPoint(0, 0)), hud->percentLabel()->size()).translated(-l.area.topLeft());
        l.percent = l.shot.copy(pct.intersected(l.box));
        return l;
    };
    const Look first = look(0.2, "toast-20.png");
    const Look second = look(0.6, "toast-60.png");

    EXPECT_EQ(first.outside, 0) << "nothing of the toast is drawn outside its box";
    EXPECT_EQ(second.outside, 0) << "nothing of the toast is drawn outside its box";
    // The chunk runs inside the bar's 1-pixel frame; its rounded ends are
    // not counted.
    EXPECT_NEAR(first.barFill, 0.2 * 158 - 2, 3) << "the bar shows 20% inside the box";
    EXPECT_NEAR(second.barFill, 0.6 * 158 - 2, 3) << "the bar grew with the progress to 60%";
    int bright = 0;
    boundsWhere(second.percent, second.percent.rect(), [](QRgb c) { return luma(c) > 150; }, &bright);
    EXPECT_GT(bright, 10) << "the percentage is drawn where its label is";
    EXPECT_NE(first.percent, second.percent) << "the percentage was redrawn as the progress rose";

    // The accent-coloured word right of the bar is "Cancel": a click on what
    // one sees there is a click on the working button.
    const int barRight = QRect(hud->progressBar()->mapTo(&root, QPoint(0, 0)), hud->progressBar()->size())
                             .translated(-second.area.topLeft())
                             .right();
    const QRect word = boundsWhere(second.shot, QRect(QPoint(barRight + 2, second.box.top()), second.box.bottomRight()),
                                   [&](QRgb c) { return near(c, accent, 60); });
    ASSERT_FALSE(word.isEmpty()) << "no Cancel seen in the toast";
    QSignalSpy clicked(hud->cancelButton(), &QPushButton::clicked);
    const QPoint at = word.center() + second.area.topLeft();
    QTest::mouseClick(root.windowHandle(), Qt::LeftButton, {}, at);
    EXPECT_EQ(clicked.count(), 1) << "the Cancel seen at " << at.x() << "," << at.y() << " is not the working one";
    app.setExportProgress(std::nullopt);
}

// The window at its smallest (1200 x 700) and at 1440 x 900, with the agent
// panel open and a clip selected: on every tab of the media panel and of the
// inspector, every control of every panel lies inside the window, and every
// one-line text shows whole (the preview's two timecodes among them).
TEST(LayoutOnScreen, EveryControlFitsAtTheSmallestWindowWithTheAgentPanelOpen) {
    test::Harness harness;
    AppState::Options options = appStateOptions();
    options.mcpEnabled = false;
    options.fileChooser = harness.chooser;
    options.prompts = harness.prompts;
    AppState app(options);
    agentServices(app, std::make_shared<keychain::MemorySecretStore>());
    {
        Timeline tl = EditorViewModel::emptyTimeline();
        tl.tracks.mut(1).clips.push_back(Clip::make(QUuid::createUuid(), QStringLiteral("Harbour"), Track::Kind::video, 0, 300));
        app.editor()->installDocument(tl);
        app.editor()->setSelectedClipIDs({tl.tracks[1].clips[0].id});
    }
    RootView root(app, appPanels());
    ASSERT_TRUE(showWindow(root, {1200, 700}));
    app.setAgentPanelVisible(true);
    auto* media = qobject_cast<MediaPanelView*>(root.mediaPanel());
    auto* inspector = qobject_cast<InspectorView*>(root.inspectorPanel());
    ASSERT_TRUE(media && inspector);

    auto check = [&](const QString& where) {
        for (QWidget* panel : {root.mediaPanel(), root.previewPanel(), root.inspectorPanel(), root.agentPanelContent()}) {
            ASSERT_TRUE(panel);
            for (QWidget* w : panel->findChildren<QWidget*>()) {
                if (!w->isVisibleTo(&root) || w->window() != &root) continue;
                if (!qobject_cast<QAbstractButton*>(w) && !qobject_cast<QLineEdit*>(w) && !qobject_cast<QLabel*>(w) &&
                    !qobject_cast<QPlainTextEdit*>(w))
                    continue;
                // Only what is not scrolled out of sight inside its panel.
                if (w->visibleRegion().isEmpty()) continue;
                const QRect at(w->mapTo(&root, QPoint(0, 0)), w->size());
                // Inside the window, and inside the panel's own column.
                const QRect column(panel->mapTo(&root, QPoint(0, 0)), panel->size());
                EXPECT_TRUE(root.rect().contains(at) && column.contains(at))
                    << qPrintable(where) << ": " << w->metaObject()->className() << " \"" << qPrintable(w->objectName())
                    << "\" at " << at.x() << "," << at.y() << " " << at.width() << "x" << at.height()
                    << " runs outside its panel or the window";
                if (auto* label = qobject_cast<QLabel*>(w); label && !label->wordWrap() && !label->text().isEmpty() &&
                                                           label->pixmap().isNull()) {
                    const int need = label->fontMetrics().horizontalAdvance(label->text());
                    EXPECT_LE(need, label->contentsRect().width() + 1)
                        << qPrintable(where) << ": \"" << qPrintable(label->text()) << "\" is cut short";
                }
            }
        }
    };
    for (const QSize size : {QSize(1200, 700), QSize(1440, 900)}) {
        root.resize(size);
        QTest::qWait(400);
        const QString at = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
        keep(xgrab(root, root.rect()), QStringLiteral("layout-%1.png").arg(at));
        check(at);
        for (MediaTab tab : {MediaTab::media, MediaTab::audio, MediaTab::text, MediaTab::effects, MediaTab::shapes, MediaTab::blur}) {
            QAbstractButton* b = media->tabButton(tab);
            QTest::mouseClick(root.windowHandle(), Qt::LeftButton, {}, b->mapTo(&root, b->rect().center()));
            QTest::qWait(150);
            check(QStringLiteral("%1, media tab %2").arg(at).arg(int(tab)));
        }
        for (InspectorTab tab : {InspectorTab::transform, InspectorTab::effects, InspectorTab::color, InspectorTab::audio, InspectorTab::text}) {
            QAbstractButton* b = inspector->tabButton(tab);
            QTest::mouseClick(root.windowHandle(), Qt::LeftButton, {}, b->mapTo(&root, b->rect().center()));
            QTest::qWait(250);
            check(QStringLiteral("%1, inspector tab %2").arg(at).arg(int(tab)));
        }
        keep(xgrab(root, root.rect()), QStringLiteral("layout-%1-text-tabs.png").arg(at));
    }
}

// A new user types an API key into the agent panel one key at a time: the
// whole key is stored, the settings stay open while the key field has the
// focus, and no character lands in any other field (the library's search
// field sits first in the window). Return closes the settings with the key.
TEST(AgentKeyOnScreen, AKeyTypedOneKeyAtATimeIsStoredWholeAndNowhereElse) {
    test::Harness harness;
    AppState app(harness.options());
    auto store = std::make_shared<keychain::MemorySecretStore>();
    AgentSettings* settings = agentServices(app, store).settings;
    ASSERT_TRUE(test::events::spinUntil([&] { return settings->loaded(); }));
    settings->setModel(QString::fromLatin1(AgentSettings::kDefaultModel));
    RootView root(app, appPanels());
    ASSERT_TRUE(showWindow(root, {1200, 700}));
    // The keys go where the active window's focus is, as for the user.
    root.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&root, 10000));
    app.setAgentPanelVisible(true);
    QTest::qWait(300);
    auto* keyField = root.findChild<QLineEdit*>(QStringLiteral("AgentKeyField"));
    ASSERT_TRUE(keyField && keyField->isVisible());
    QWindow* window = root.windowHandle();
    QTest::mouseClick(window, Qt::LeftButton, {}, keyField->mapTo(&root, keyField->rect().center()));
    QTest::qWait(50);

    QHash<QLineEdit*, QString> before;
    for (QLineEdit* other : root.findChildren<QLineEdit*>()) before.insert(other, other->text());
    const QString key = QStringLiteral("sk-test-0123456789abcdef");
    for (const QChar c : key) {
        QTest::keyClick(window, c.toLatin1());
        QTest::qWait(5);
    }
    settings->waitForKeyring();
    QTest::qWait(50);
    keep(xgrab(root, root.rect()), QStringLiteral("agent-key-typed.png"));
    EXPECT_EQ(settings->apiKey(), key);
    EXPECT_EQ(store->valueOrEmpty(QString::fromLatin1(keychain::kOpenAIKeyItem)), key);
    // Every other field holds what it held before the typing.
    for (QLineEdit* other : root.findChildren<QLineEdit*>())
        if (other != keyField) EXPECT_EQ(other->text(), before.value(other)) << "typed into " << qPrintable(other->placeholderText());
    for (QPlainTextEdit* other : root.findChildren<QPlainTextEdit*>())
        EXPECT_TRUE(other->toPlainText().isEmpty()) << "typed into " << qPrintable(other->placeholderText());
    EXPECT_TRUE(keyField->isVisible()) << "the settings closed while the key was being typed";

    QTest::keyClick(window, Qt::Key_Return);
    QTest::qWait(100);
    keep(xgrab(root, root.rect()), QStringLiteral("agent-key-done.png"));
    EXPECT_FALSE(keyField->isVisible()) << "Return with a key present closes the settings";
    QWidget* focus = QApplication::focusWidget();
    EXPECT_FALSE(qobject_cast<QLineEdit*>(focus)) << "the keys went on to " << (focus ? qPrintable(focus->objectName()) : "nothing");
    EXPECT_EQ(settings->apiKey(), key);
}

// The crash and error consent alert on the dark theme: its "Always do this
// automatically" box stands out from the alert, and a click on it checks it.
TEST(ConsentAlertOnScreen, TheAlwaysBoxIsSeenAndTakesAClick) {
    MessageBoxPrompts prompts;
    int contrast = -1;
    bool clickedBox = false;
    QTimer::singleShot(0, [&] {
        QMessageBox* box = nullptr;
        test::events::spinUntil([&] { return (box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())); });
        if (!box) return;
        QTest::qWaitForWindowExposed(box, 10000);
        QTest::qWait(300);
        QCheckBox* always = box->checkBox();
        if (always) {
            QStyleOptionButton opt;
            opt.initFrom(always);
            const QRect indicator = always->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opt, always);
            const QImage shot = xgrab(*always, indicator.adjusted(-4, -4, 4, 4));
            keep(xgrab(*box, box->rect()), QStringLiteral("consent-alert.png"));
            // The alert's own colour just beside the box against the most different pixel of the box.
            const int background = luma(shot.pixel(0, shot.height() / 2));
            contrast = 0;
            for (int y = 4; y < shot.height() - 4; ++y)
                for (int x = 4; x < shot.width() - 4; ++x) contrast = std::max(contrast, std::abs(luma(shot.pixel(x, y)) - background));
            QTest::mouseClick(box->windowHandle(), Qt::LeftButton, {}, always->mapTo(box, indicator.center()));
            clickedBox = always->isChecked();
            QTest::qWait(100);
            keep(xgrab(*box, box->rect()), QStringLiteral("consent-alert-checked.png"));
        }
        for (QAbstractButton* b : box->buttons())
            if (b->text() == QLatin1String("Don't Send")) QTest::mouseClick(b, Qt::LeftButton);
    });
    const auto answer = prompts.askToSendReports(true);
    ASSERT_TRUE(answer);
    EXPECT_GE(contrast, 60) << "the box is hardly seen on the alert";
    EXPECT_TRUE(clickedBox);
    EXPECT_TRUE(answer->always);
    EXPECT_FALSE(answer->send);
}

int main(int argc, char** argv) {
    test::ScreenshotApp shots(argc, argv, {"app_onscreen_checks", "<folder>", "MorvaneOnScreen", "morvane-onscreen"});
    if (!shots.started()) return 2;
    g_folder = shots.output();
    QDir().mkpath(g_folder);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
