// The shared controls: icon button states, panel header, divider, drop area.
#include <gtest/gtest.h>

#include <QDropEvent>
#include <QHBoxLayout>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

#include "ui/components/KorrinDivider.h"
#include "ui/components/KorrinDropArea.h"
#include "ui/components/KorrinIconButton.h"
#include "ui/components/KorrinPanelHeader.h"
#include "ui/theme/Icons.h"
#include "ui/theme/KorrinTheme.h"

using namespace morvane;
namespace C = KorrinTheme::Colors;

TEST(KorrinIconButton, ActiveWinsOverHoverAndInactiveDrawsNoBackground) {
    struct Case {
        bool active, hover;
        QColor symbol, background;
    } cases[] = {
        {false, false, C::textSecondary(), Qt::transparent},
        {false, true, C::textPrimary(), C::controlBackgroundHover()},
        {true, false, C::accent(), C::accentMuted()},
        {true, true, C::accent(), C::accentMuted()},
    };
    QWidget host;
    host.resize(100, 100);
    host.show();
    for (const auto& c : cases) {
        int clicks = 0;
        auto* b = new KorrinIconButton(QStringLiteral("sparkles"), c.active, QStringLiteral("Toggle Agent"), [&] { ++clicks; }, &host);
        b->show();
        if (c.hover) {
            QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
            QCoreApplication::sendEvent(b, &enter);
        }
        EXPECT_EQ(b->symbolColor(), c.symbol) << c.active << c.hover;
        EXPECT_EQ(b->backgroundColor().alpha(), c.background.alpha()) << c.active << c.hover;
        if (c.background.alpha() > 0) EXPECT_EQ(b->backgroundColor(), c.background);
        EXPECT_EQ(b->size(), QSize(28, 28));
        EXPECT_EQ(b->toolTip(), QStringLiteral("Toggle Agent"));
        QTest::mouseClick(b, Qt::LeftButton);
        EXPECT_EQ(clicks, 1);
        delete b;
    }
    // Pointer leaving restores the resting colours.
    KorrinIconButton b(QStringLiteral("folder"), false, std::nullopt, {});
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(&b, &enter);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&b, &leave);
    EXPECT_EQ(b.symbolColor(), C::textSecondary());
    EXPECT_TRUE(b.toolTip().isEmpty());
}

TEST(Icons, EveryNamedSymbolOfTheShellExistsAndTakesTheBrush) {
    for (const char* name : {"sparkles", "square.and.arrow.up", "folder", "square.stack.3d.up.fill"}) {
        ASSERT_TRUE(Icons::has(QString::fromLatin1(name))) << name;
        const QImage img = Icons::render(QString::fromLatin1(name), 24, QColor(255, 0, 0)).toImage();
        int painted = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QColor px = img.pixelColor(x, y);
                if (px.alpha() == 0) continue;
                ++painted;
                EXPECT_EQ(px.red(), 255);
                EXPECT_EQ(px.green(), 0);
            }
        EXPECT_GT(painted, 20) << name;
    }
    EXPECT_FALSE(Icons::has(QStringLiteral("no.such.symbol")));
    EXPECT_FALSE(Icons::render(QStringLiteral("no.such.symbol"), 16, Qt::white).isNull());
}

TEST(KorrinPanelHeader, UpperCaseTitleTrackingAndHeight) {
    QWidget host;
    auto* row = new QHBoxLayout(&host);
    row->setContentsMargins(0, 0, 0, 0);
    auto* withAccessory = new KorrinPanelHeader(QStringLiteral("Effects"), new QWidget);
    auto* plain = new KorrinPanelHeader(QStringLiteral("Media"));
    row->addWidget(withAccessory);
    row->addWidget(plain);
    host.resize(600, 32);
    host.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(withAccessory->titleLabel()->text(), QStringLiteral("EFFECTS"));
    EXPECT_EQ(withAccessory->height(), 32);
    const QFont f = withAccessory->titleLabel()->font();
    EXPECT_EQ(f.pixelSize(), 10);
    EXPECT_EQ(f.weight(), QFont::Medium);
    EXPECT_NEAR(f.letterSpacing(), 0.6, 1.0 / 64);  // Qt keeps 1/64-pixel steps
    EXPECT_EQ(f.letterSpacingType(), QFont::AbsoluteSpacing);
    // The title sits at the leading padding; the accessory at the trailing end.
    EXPECT_EQ(plain->titleLabel()->x(), 12);
    EXPECT_EQ(withAccessory->accessory()->geometry().right(), withAccessory->width() - 1 - 12);
}

TEST(KorrinDivider, TakesOnePixelAcrossAndAllTheLengthOffered) {
    QWidget host;
    auto* row = new QHBoxLayout(&host);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* v = new KorrinDivider(true);
    row->addWidget(new QWidget, 1);
    row->addWidget(v);
    row->addWidget(new QWidget, 1);
    host.resize(300, 120);
    host.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(v->width(), 1);
    EXPECT_EQ(v->height(), 120);
    const QImage shot = host.grab().toImage();
    EXPECT_EQ(shot.pixelColor(v->x(), 60).rgb(), C::divider().rgb());
}

TEST(KorrinDropArea, DeliversFilesTextAndPointAndRefusesEmptyDrops) {
    KorrinDropArea area;
    area.resize(300, 200);
    area.show();
    std::vector<bool> targets;
    QObject::connect(&area, &KorrinDropArea::targetChanged, [&](bool on) { targets.push_back(on); });
    QList<QUrl> gotFiles;
    std::optional<QString> gotText;
    QPointF gotPoint;
    int drops = 0;
    area.setOnDrop([&](const QList<QUrl>& f, const std::optional<QString>& t, QPointF p) {
        EXPECT_FALSE(area.isTargeted());  // off before the handler runs
        gotFiles = f;
        gotText = t;
        gotPoint = p;
        ++drops;
    });

    struct Case {
        const char* what;
        QList<QUrl> urls;
        std::optional<QString> text;
        bool accepted;
        int files;
    } cases[] = {
        {"two movies", {QUrl::fromLocalFile("/m/a.mov"), QUrl::fromLocalFile("/m/b.mp4")}, std::nullopt, true, 2},
        {"asset payload", {}, QStringLiteral("korrin-asset:1B4E28BA-2FA1-11D2-883F-0016D3CCA427"), true, 0},
        {"empty text", {}, QString(), false, 0},
        {"web link only", {QUrl("https://example.com/x.mp4")}, std::nullopt, false, 0},
        {"web link and text", {QUrl("https://example.com/x.mp4")}, QStringLiteral("korrin-text:Title"), true, 0},
    };
    for (const auto& c : cases) {
        targets.clear();
        drops = 0;
        auto* mime = new QMimeData;
        if (!c.urls.isEmpty()) mime->setUrls(c.urls);
        if (c.text) mime->setText(*c.text);
        const QPoint at(40, 10);
        QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, {});
        QCoreApplication::sendEvent(&area, &enter);
        EXPECT_TRUE(enter.isAccepted()) << c.what;
        EXPECT_TRUE(area.isTargeted()) << c.what;
        QDropEvent drop(QPointF(at), Qt::CopyAction, mime, Qt::LeftButton, {});
        QCoreApplication::sendEvent(&area, &drop);
        EXPECT_EQ(drop.isAccepted(), c.accepted) << c.what;
        EXPECT_EQ(targets, (std::vector<bool>{true, false})) << c.what;
        EXPECT_EQ(drops, c.accepted ? 1 : 0) << c.what;
        if (c.accepted) {
            EXPECT_EQ(gotFiles.size(), c.files) << c.what;
            EXPECT_EQ(gotPoint, QPointF(40, 10)) << c.what;  // 10 below the top edge
            if (c.files == 2) EXPECT_EQ(gotFiles[1].toLocalFile(), QStringLiteral("/m/b.mp4"));
            EXPECT_EQ(gotText, c.text) << c.what;
        }
        delete mime;
    }

    // Leaving without dropping turns the highlight off.
    QMimeData mime;
    mime.setText(QStringLiteral("x"));
    QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QCoreApplication::sendEvent(&area, &enter);
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(&area, &leave);
    EXPECT_FALSE(area.isTargeted());
}

TEST(KorrinDropArea, LogsDroppedTextByPrefixAndLengthOnly) {
    const QString secret = QStringLiteral("sk-ant-api03-VERYSECRET");
    EXPECT_EQ(KorrinDropArea::describeTextForLog(secret), QStringLiteral("prefix=\"\" length=23"));
    EXPECT_EQ(KorrinDropArea::describeTextForLog(QStringLiteral("korrin-blur:pixelate:ellipse")),
              QStringLiteral("prefix=\"korrin-blur:\" length=28"));
    EXPECT_FALSE(KorrinDropArea::describeTextForLog(QStringLiteral("token:abcdef")).contains(QStringLiteral("abcdef")));
}

#include "ui/FileManager.h"

TEST(FileManager, FallsBackToOpeningTheFolderWithoutAFileManagerOnTheBus) {
    // The test environment has no file manager service on the session bus.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    QList<QUrl> opened;
    const auto outcome = FileManager::reveal(QStringLiteral("/tmp/exports/My Film.mp4"), [&](const QUrl& u) {
        opened << u;
        return true;
    });
    EXPECT_EQ(outcome, FileManager::Outcome::openedFolder);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].toLocalFile(), QStringLiteral("/tmp/exports"));
    EXPECT_EQ(FileManager::reveal(QStringLiteral("/tmp/x.mov"), [](const QUrl&) { return false; }),
              FileManager::Outcome::failed);
}
