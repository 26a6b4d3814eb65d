// The application state's own operations: the tool server start, media
// import and removal, the full-screen preview, the web-service setting, the
// one secret store everybody who keeps secrets is handed.
#include <gtest/gtest.h>

#include <iostream>

#include <QApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QImage>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QProcess>
#include <QSettings>
#include <QTcpServer>
#include <QTest>

#include "agent/AgentServices.h"
#include "app/ProjectFileService.h"
#include "model/ProjectFileCodec.h"
#include "agent/AgentSettings.h"
#include "app/AboutPanel.h"
#include "export/youtube/YouTubePublisher.h"
#include "platform/keychain/SecretStore.h"
#include "tools/AIServices.h"
#include "ui/export/ExportDialog.h"
#include "ui/export/YouTubePanel.h"
#include "ui/ServiceSite.h"
#include "compositing/MediaLibrary.h"
#include "editor/EditorViewModel.h"
#include "support/AppFakes.h"
#include "support/Fixtures.h"
#include "tools/KorrinMCPService.h"

using namespace morvane;
using morvane::test::Harness;

TEST(ToolServer, StartsOnceAndReportsItsState) {
    test::LogRecorder log;
    Harness h;
    AppState::Options o = h.options();
    o.mcpEnabled = true;
    o.mcpPort = 0;  // any free port
    AppState app(o);
    EXPECT_EQ(app.mcpStatus(), QStringLiteral("starting…"));
    KorrinMCPService* service = app.mcpService();
    ASSERT_NE(service, nullptr);
    app.startMCPIfNeeded();  // the window's start task: nothing more
    ASSERT_TRUE(test::events::spinUntil([&] { return app.mcpRunning(); }));
    EXPECT_EQ(app.mcpService(), service);
    EXPECT_EQ(log.count(QStringLiteral("Korrin: starting MCP service on port ")), 1);
    EXPECT_EQ(log.count(QStringLiteral("Korrin: MCP running=true error=nil")), 1);
    EXPECT_NE(app.mcpPort(), 0);
    EXPECT_EQ(app.mcpStatus(), QStringLiteral("listening on 127.0.0.1:%1").arg(app.mcpPort()));

    // A taken port: the reason shows, nothing runs, no retry.
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, 0));
    AppState::Options taken = h.options();
    taken.mcpEnabled = true;
    taken.mcpPort = squatter.serverPort();
    AppState blocked(taken);
    ASSERT_TRUE(test::events::spinUntil([&] { return log.count(QStringLiteral("Korrin: MCP running=false")) != 0; }));
    EXPECT_EQ(log.count(QStringLiteral("Korrin: MCP running=false")), 1);
    EXPECT_FALSE(blocked.mcpRunning());
    ASSERT_TRUE(blocked.mcpService()->lastError().has_value());
    EXPECT_EQ(blocked.mcpStatus(), *blocked.mcpService()->lastError());
    blocked.startMCPIfNeeded();
    QCoreApplication::processEvents();
    EXPECT_EQ(log.count(QStringLiteral("Korrin: starting MCP service on port ")), 2);

    // Disabled: never created.
    AppState off(h.options());
    off.startMCPIfNeeded();
    EXPECT_EQ(off.mcpService(), nullptr);
    EXPECT_EQ(off.mcpStatus(), QStringLiteral("starting…"));
}

TEST(MediaImport, ImportsInTheChosenOrderAndSkipsUnreadableFiles) {
    const QString dir = test::scratchDir(QStringLiteral("import"));
    QStringList files;
    for (const char* name : {"c.png", "a.png", "broken.png", "b.png"}) {
        const QString path = dir + "/" + name;
        if (QString::fromLatin1(name) == QStringLiteral("broken.png")) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("not a picture");
        } else {
            QImage img(64, 48, QImage::Format_RGB32);
            img.fill(Qt::red);
            ASSERT_TRUE(img.save(path));
        }
        files << path;
    }
    Harness h;
    h.chooser->mediaAnswer = files;
    AppState app(h.options());
    bool done = false;
    app.importFiles(files, [&] { done = true; });
    ASSERT_TRUE(test::events::spinUntil([&] { return done; }, 20000));
    QStringList names;
    for (const MediaAsset& a : app.library().assets()) names << a.name;
    EXPECT_EQ(names, (QStringList{"c.png", "a.png", "b.png"}));
    EXPECT_EQ(app.naturalSize(app.library().assets()[0].id), QSizeF(64, 48));
    // Nothing is placed on the timeline.
    for (const Track& t : app.editorModel().timeline().tracks) EXPECT_TRUE(t.clips.empty());
    EXPECT_TRUE(app.isModified());
}

// File > Import Media... of files that hold no media: the window says which
// were not imported and why, once, after the last file; the good one is in.
TEST(MediaImport, SaysInTheWindowWhichFilesWereNotImportedAndWhy) {
    const QString dir = test::scratchDir(QStringLiteral("import-refused"));
    const auto write = [&](const char* name, const QByteArray& bytes) {
        QFile f(dir + "/" + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    const QString whole = dir + "/whole.mp4";
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                            "testsrc=size=160x90:rate=30:duration=1", "-c:v", "libx264", "-pix_fmt",
                                            "yuv420p", whole});
    ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0) << "ffmpeg could not make the movie";
    QFile wholeFile(whole);
    ASSERT_TRUE(wholeFile.open(QIODevice::ReadOnly));
    const QByteArray movie = wholeFile.readAll();
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    ASSERT_TRUE(picture.save(dir + "/good.png"));

    Harness h;
    h.chooser->mediaAnswer = {write("empty.mp4", {}), write("notes.mov", "shopping list: milk, eggs\n"),
                              dir + "/good.png", write("cut.mp4", movie.left(movie.size() / 3))};
    AppState app(h.options());
    int assetsBefore = int(app.library().assets().size());
    app.importMedia();
    const auto settled = [&] {
        QElapsedTimer t;
        t.start();
        while (h.prompts->announced.isEmpty() && h.prompts->errors.isEmpty() && t.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return !h.prompts->announced.isEmpty() || !h.prompts->errors.isEmpty();
    };
    ASSERT_TRUE(settled()) << "nothing was said in the window";
    QStringList names;
    for (const MediaAsset& a : app.library().assets()) names << a.name;
    EXPECT_EQ(names.size(), assetsBefore + 1);
    EXPECT_EQ(names, QStringList{"good.png"});
    const QStringList told = h.prompts->announced + h.prompts->errors;
    ASSERT_EQ(told.size(), 1) << told.join("\n").toStdString();
    const QString message = told.front();
    std::cout << "import refusal alert | " << message.toStdString() << "\n";
    EXPECT_TRUE(message.startsWith("3 files were not imported.")) << message.toStdString();
    for (const char* name : {"empty.mp4", "notes.mov", "cut.mp4"})
        EXPECT_TRUE(message.contains(QStringLiteral("\u201c%1\u201d: ").arg(name))) << name << " in " << message.toStdString();
    EXPECT_FALSE(message.contains("good.png")) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("\u201Cempty.mp4\u201D: the file is empty."))) << message.toStdString();
    EXPECT_FALSE(message.contains(dir)) << "the folder is not repeated on every line";
    // Each line says why: one reason per refused file, not a bare list.
    EXPECT_EQ(message.count(QStringLiteral("\u201d: ")), 3);
}

TEST(MediaRemoval, RemovesTheAssetAndItsClipsOnUnlockedLanesOnly) {
    Harness h;
    AppState app(h.options());
    MediaAsset used, other;
    used.name = QStringLiteral("used");
    other.name = QStringLiteral("other");
    bool restored = false;
    app.library().rehydrate({used, other}, &app, [&] { restored = true; });
    ASSERT_TRUE(test::events::spinUntil([&] { return restored; }));

    Timeline t = EditorViewModel::emptyTimeline();
    t.tracks.mut(1).clips.push_back(Clip::make(used.id, "u1", Track::Kind::video, 0, 50));
    t.tracks.mut(1).clips.push_back(Clip::make(other.id, "o", Track::Kind::video, 50, 50));
    t.tracks.mut(1).clips.push_back(Clip::make(used.id, "u2", Track::Kind::video, 100, 50));
    t.tracks.mut(0).clips.push_back(Clip::make(used.id, "locked", Track::Kind::video, 0, 50));
    t.tracks.mut(0).locked = true;
    app.editorModel().setTimeline(t);
    app.editorModel().undo();  // record the document as one step
    app.editorModel().redo();

    struct Case {
        std::optional<QUuid> selected;
        QUuid removed;
        bool selectionCleared;
    } cases[] = {{other.id, used.id, false}, {used.id, used.id, true}};
    for (const auto& c : cases) {
        app.setSelectedAssetID(c.selected);
        app.removeAsset(c.removed);
        EXPECT_EQ(app.selectedAssetID().has_value(), !c.selectionCleared);
    }
    const Track& lane = app.editorModel().timeline().tracks[1];
    ASSERT_EQ(lane.clips.size(), 1u);
    EXPECT_EQ(lane.clips[0].name, QStringLiteral("o"));
    EXPECT_EQ(lane.clips[0].startFrame, 50);  // nothing moved
    EXPECT_EQ(app.editorModel().timeline().tracks[0].clips.size(), 1u);  // locked lane kept
    ASSERT_EQ(app.library().assets().size(), 1u);
    EXPECT_EQ(app.library().assets()[0].id, other.id);

    // Undo brings the clips back, not the asset.
    app.editorModel().undo();
    EXPECT_EQ(app.editorModel().timeline().tracks[1].clips.size(), 3u);
    EXPECT_EQ(app.library().assets().size(), 1u);
}

TEST(PreviewFullscreen, FollowsAndRestoresTheWindow) {
    Harness h;
    AppState app(h.options());
    QWidget window;
    window.resize(1300, 800);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    app.enterPreviewFullscreen();
    EXPECT_TRUE(app.previewFullscreen());
    EXPECT_TRUE(window.windowState().testFlag(Qt::WindowFullScreen));
    app.exitPreviewFullscreen();
    EXPECT_FALSE(app.previewFullscreen());
    EXPECT_FALSE(window.windowState().testFlag(Qt::WindowFullScreen));

    // Already full screen: left that way on exit.
    window.setWindowState(Qt::WindowFullScreen);
    app.enterPreviewFullscreen();
    app.exitPreviewFullscreen();
    EXPECT_TRUE(window.windowState().testFlag(Qt::WindowFullScreen));

    // The window leaving full screen by itself ends the preview's mode.
    app.enterPreviewFullscreen();
    window.setWindowState(Qt::WindowNoState);
    ASSERT_TRUE(test::events::spinUntil([&] { return !app.previewFullscreen(); }));
}

TEST(ServiceSite, EnvironmentThenSettingThenDefault) {
    struct Case {
        std::optional<const char*> env;
        std::optional<const char*> setting;
        const char* expected;
    } cases[] = {
        {std::nullopt, std::nullopt, "https://morvane.app"},
        {"", "https://stored.example/base/", "https://stored.example/base/"},
        {"https://env.example/v1/", "https://stored.example/", "https://env.example/v1/"},
        {"not a url", "https://stored.example/", "https://stored.example/"},
        {"http://[bad", std::nullopt, "https://morvane.app"},
        {std::nullopt, "", "https://morvane.app"},
    };
    for (const auto& c : cases) {
        if (c.env) qputenv(ServiceSite::kEnvironmentVariable, *c.env);
        else qunsetenv(ServiceSite::kEnvironmentVariable);
        if (c.setting) QSettings().setValue(ServiceSite::kSettingKey, QString::fromUtf8(*c.setting));
        else QSettings().remove(ServiceSite::kSettingKey);
        EXPECT_EQ(ServiceSite::siteURL().toString().toStdString(), c.expected)
            << (c.env ? *c.env : "(no env)") << " / " << (c.setting ? *c.setting : "(no setting)");
    }
    qunsetenv(ServiceSite::kEnvironmentVariable);
    QSettings().remove(ServiceSite::kSettingKey);
    // The About box's credits end with the link to the site.
    const QString credits = AboutPanel::creditsHtml();
    EXPECT_TRUE(credits.contains(QStringLiteral("href=\"https://morvane.app\"")));
    EXPECT_TRUE(credits.contains(QStringLiteral("Auto captions · moving censor · agent editing via MCP.")));
}

TEST(ToolHostSide, ShapeAssetsAndFontsAnswerSynchronously) {
    Harness h;
    AppState app(h.options());
    const auto asset = app.createShapeAsset(ShapePreset::star);
    ASSERT_TRUE(asset.has_value());
    EXPECT_EQ(asset->kind, MediaAsset::Kind::image);
    ASSERT_EQ(app.mediaAssets().size(), 1u);
    EXPECT_EQ(app.mediaAssets()[0].id, asset->id);
    EXPECT_EQ(app.mediaAsset(asset->id)->name, asset->name);
    const nlohmann::json fonts = app.fontCatalogPayload();
    ASSERT_TRUE(fonts.contains("fonts"));
    EXPECT_FALSE(fonts["fonts"].empty());
}

TEST(HelpMenu, AboutAndUpdateCheckAnswerWithoutBlocking) {
    Harness h;
    AppState app(h.options());
    app.checkForUpdatesFromMenu();
    ASSERT_EQ(h.prompts->infos.size(), 1);
    EXPECT_TRUE(h.prompts->infos[0].startsWith(QStringLiteral("Couldn't check for updates")));
    int handled = 0;
    app.updateCheckHandler = [&] { ++handled; };
    app.checkForUpdatesFromMenu();
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(h.prompts->infos.size(), 1);

    AboutPanel::show();
    AboutPanel::show();  // brought forward, not opened twice
    int boxes = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
            ++boxes;
            EXPECT_TRUE(box->text().contains(QStringLiteral("Version 1.2.0")));
            EXPECT_TRUE(box->text().contains(QStringLiteral("Morvane")));
            box->close();
        }
    EXPECT_EQ(boxes, 1);
}

TEST(AppStateSelection, SelectingClipsTakesTheSelectionFromTheLibraryEvenWhenUnchanged) {
    Harness h;
    AppState app(h.options());
    const QUuid clip = QUuid::createUuid();
    const QUuid asset = QUuid::createUuid();
    struct Step {
        const char* what;
        bool selectClip;  // else select the asset
        bool assetSelectedAfter;
    } steps[] = {
        {"clip A", true, false},
        {"asset", false, true},
        {"clip A again (same set as before)", true, false},
        {"asset again", false, true},
    };
    for (const auto& s : steps) {
        if (s.selectClip) app.editorModel().setSelectedClipIDs({clip});
        else app.setSelectedAssetID(asset);
        EXPECT_EQ(app.selectedAssetID().has_value(), s.assetSelectedAfter) << s.what;
    }
}

TEST(SecretStoreOwner, EveryoneWhoKeepsSecretsUsesTheStateOneStore) {
    // The AI services, the agent's settings and the YouTube sign-in all read
    // what is in the application's store: none of them makes one of its own.
    auto store = std::make_shared<keychain::MemorySecretStore>();
    store->write(keychain::kOpenAIKeyItem, "sk-one");
    store->write(keychain::kAnthropicKeyItem, "sk-ant-one");
    store->write(YouTubePublisher::kRefreshTokenItem, "refresh-one");
    Harness h;
    AppState::Options o = h.options();
    o.secrets = store;
    AppState app(o);
    EXPECT_EQ(app.secretStore(), store);
    EXPECT_EQ(app.aiServices()->secret(keychain::kOpenAIKeyItem), std::optional<QString>("sk-one"));
    const AgentServices agent = agentServices(app);
    ASSERT_TRUE(test::events::spinUntil([&] { return agent.settings->anthropicKey() == QStringLiteral("sk-ant-one"); }))
        << agent.settings->anthropicKey().toStdString();
    ExportDialog dialog(app);
    YouTubePanel panel(dialog, nullptr);
    EXPECT_TRUE(panel.publisher().isSignedIn());
}

// A log line quotes at most 80 characters of a name the user chose or a text
// the user typed, whatever the line (every category at every level on): a
// long file name or a project holding a long value is cut, not copied whole.
TEST(LogLines, QuoteAtMost80CharactersOfWhatTheUserNamed) {
    const QString dir = test::scratchDir(QStringLiteral("log-cut"));
    const QString longName = QString(200, QLatin1Char('q'));
    const QString longFolder = dir + "/" + longName;
    ASSERT_TRUE(QDir().mkpath(longFolder));
    const auto write = [&](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
        f.write(bytes);
        return path;
    };
    // A project whose timeline id is a long text.
    ProjectFile project;
    project.name = QStringLiteral("Long");
    project.timelines = {EditorViewModel::emptyTimeline()};
    project.activeTimelineID = project.timelines.front().id;
    QByteArray bytes = *ProjectFileCodec::encode(project);
    const QByteArray id = project.timelines.front().id.toString(QUuid::WithoutBraces).toUpper().toUtf8();
    ASSERT_TRUE(bytes.contains(id));
    const QString badID = write(dir + "/bad-id.morvane", QByteArray(bytes).replace(id, longName.toUtf8()));

    QLoggingCategory::setFilterRules(QStringLiteral("morvane.*=true"));
    test::LogRecorder log;
    {
        Harness h;
        AppState app(h.options());
        bool done = false;
        app.importFiles({longFolder + "/missing.mp4", write(longFolder + "/" + longName + ".png", "not a picture"),
                         dir + "/" + longName + ".mov"},
                        [&] { done = true; });
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
        EXPECT_FALSE(ProjectFileService::openFile(app, longFolder + "/missing.morvane"));
        EXPECT_FALSE(ProjectFileService::openFile(app, badID));
        EXPECT_FALSE(ProjectFileService::saveTo(app, longFolder + "/no-such-folder/x.morvane"));
    }
    QLoggingCategory::setFilterRules(QString());
    EXPECT_GE(log.count(QStringLiteral("Korrin: import skipped ")), 3);
    EXPECT_EQ(log.count(QStringLiteral("Korrin: open failed — ")), 2);
    EXPECT_EQ(log.count(QStringLiteral("Korrin: save failed — ")), 1);
    for (const QString& line : log.lines)
        EXPECT_FALSE(line.contains(QString(81, QLatin1Char('q')))) << line.toStdString();
}
