// Save and Open through the real project file service: round trip, the
// unsaved-changes questions, failures that change nothing, atomic saves.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTest>

#include <cmath>

#include <sys/stat.h>
#include <unistd.h>

#include "app/KorrinAppDelegate.h"
#include "app/MainWindow.h"
#include "app/ProjectFileService.h"
#include "compositing/MediaLibrary.h"
#include "editor/EditorViewModel.h"
#include "editor/Scheduler.h"
#include "model/ProjectFileCodec.h"
#include "support/AppFakes.h"
#include "support/Fixtures.h"

using namespace morvane;
using morvane::test::Harness;
using Choice = UserPrompts::SaveChoice;

namespace {

// Clips of 90 frames start every 100 on V1, lane 1: three of them cover [0,90) [100,190)
// [200,290). The gaps of 10 frames keep the document free of overlaps, and the name tells
// documents apart after an open.
Timeline documentWithClips(int clips, const QString& name = QStringLiteral("Main")) {
    Timeline t = EditorViewModel::emptyTimeline();
    t.name = name;
    for (int i = 0; i < clips; ++i)
        t.tracks.mut(1).clips.push_back(
            Clip::make(QUuid::createUuid(), QStringLiteral("Clip %1").arg(i), Track::Kind::video, i * 100, 90));
    return t;
}

MediaAsset asset(const QString& name) {
    MediaAsset a;
    a.name = name;
    a.kind = MediaAsset::Kind::video;
    a.durationFrames = 240;
    a.naturalWidth = 1920;
    a.naturalHeight = 1080;
    return a;  // no file: restoring it reads nothing
}

// Ends the quiet period after an edit without waiting for it: a manual clock moves only when told
// to. It must be the clock the application was built with. What the timers post is then run by the
// event loop.
void settle(ManualScheduler& clock) {
    clock.advance(400);  // past the editor's 350 ms quiet period
    QCoreApplication::processEvents();
}

}  // namespace

// Two applications that share nothing but the file: the first saves twice, the second opens the
// result on top of another document. What the second shows can therefore only have come from the
// file.
TEST(ProjectFiles, SaveThenOpenRoundTripsTheDocument) {
    Harness h;
    auto clock = std::make_shared<ManualScheduler>();
    AppState app(h.options(clock));
    const QString dir = morvane::test::scratchDir(QStringLiteral("roundtrip"));
    const QString path = dir + "/trip.morvane";

    app.setProjectName(QStringLiteral("Road Trip"));
    app.editorModel().setTimeline(documentWithClips(3));
    bool restored = false;
    // The library is restored in the background and calls back when done. Saving before that could
    // write a library without its two items.
    app.library().rehydrate({asset("a.mov"), asset("b.mov")}, &app, [&] { restored = true; });
    ASSERT_TRUE(test::events::spinUntil([&] { return restored; }));
    settle(*clock);
    EXPECT_TRUE(app.isModified());

    // One answer for each save, taken in turn.
    h.chooser->saveAnswers = {path, dir + "/second.morvane"};
    ASSERT_TRUE(ProjectFileService::save(app));
    EXPECT_EQ(h.chooser->proposedNames, QStringList{QStringLiteral("Road Trip.morvane")});
    EXPECT_FALSE(app.isModified());
    // The file is called trip.morvane, so a name taken from the path would read differently.
    EXPECT_EQ(app.projectName(), QStringLiteral("Road Trip"));  // never taken from the file name
    // Nothing has changed since the first save, yet this one asks for a place again and writes a
    // second file.
    ASSERT_TRUE(ProjectFileService::save(app));

    // The file: one timeline, which is the active one; the library; a fresh id per save.
    const auto first = ProjectFileCodec::readFile(path);
    const auto second = ProjectFileCodec::readFile(dir + "/second.morvane");
    // Fatal, since both results are dereferenced from here on.
    ASSERT_TRUE(first && second);
    ASSERT_EQ(first->timelines.size(), 1u);
    EXPECT_EQ(first->activeTimelineID, first->timelines[0].id);
    EXPECT_EQ(first->name, QStringLiteral("Road Trip"));
    EXPECT_EQ(first->mediaLibrary, app.library().assets());
    EXPECT_NE(first->id, second->id);
    // The ids differ by design, so they are made equal in a copy. The comparison then covers every
    // other member at once.
    ProjectFile sameButId = *second;
    sameButId.id = first->id;
    EXPECT_EQ(sameButId, *first);

    // Open it in a fresh application with another document open.
    Harness h2;
    auto clock2 = std::make_shared<ManualScheduler>();
    AppState other(h2.options(clock2));
    const Timeline previous = documentWithClips(1, QStringLiteral("Previous"));
    other.editorModel().setTimeline(previous);
    settle(*clock2);
    // The earlier document must count as saved, or opening would ask about it first.
    other.markDocumentSaved();
    // The playhead and the selection are moved off their defaults, because a reset that never
    // happened would otherwise go unnoticed.
    other.editorModel().setPlayheadFrame(50);
    other.editorModel().setSelectedClipIDs({previous.tracks[1].clips[0].id});
    h2.chooser->openAnswers = {path};
    bool done = false;
    // open() returns before the library is restored; the callback marks the end of that, and the
    // library may be compared only then.
    ASSERT_TRUE(ProjectFileService::open(other, [&] { done = true; }));
    EXPECT_TRUE(h2.prompts->asked.isEmpty());  // nothing unsaved, nothing asked
    ASSERT_TRUE(test::events::spinUntil([&] { return done; }));
    EXPECT_EQ(other.projectName(), QStringLiteral("Road Trip"));
    EXPECT_EQ(other.editorModel().timeline(), first->timelines[0]);
    EXPECT_EQ(other.editorModel().playheadFrame(), 0);
    EXPECT_TRUE(other.editorModel().selectedClipIDs().isEmpty());
    EXPECT_EQ(other.library().assets(), first->mediaLibrary);
    EXPECT_FALSE(other.isModified());

    // Undo after Open never brings back the previous document under the new name.
    settle(*clock2);
    EXPECT_FALSE(other.editorModel().canUndo());
    for (int i = 0; i < 3; ++i) {
        // Undo is called although there should be nothing to undo: it must do nothing, not reach
        // back further each time.
        other.editorModel().undo();
        EXPECT_FALSE(other.editorModel().timeline() == previous);
    }
}

TEST(ProjectFiles, OpenPicksTheActiveTimelineElseTheFirst) {
    // The two differ in name and number of clips, so the name alone tells which one was installed.
    const Timeline a = documentWithClips(1, QStringLiteral("A"));
    const Timeline b = documentWithClips(2, QStringLiteral("B"));
    struct Case {
        const char* what;
        std::vector<Timeline> timelines;
        QUuid active;
        std::optional<QString> installed;  // none: the editor keeps its timeline
    } cases[] = {
        {"active is the second", {a, b}, b.id, QStringLiteral("B")},
        {"active names nothing", {a, b}, QUuid::createUuid(), QStringLiteral("A")},
    };
    const QString dir = morvane::test::scratchDir(QStringLiteral("active"));
    for (const auto& c : cases) {
        Harness h;
        AppState app(h.options());
        const Timeline before = documentWithClips(3, QStringLiteral("Before"));
        app.editorModel().setTimeline(before);
        // Frame 7 is not the start, so the playhead at 0 after the open shows that it was reset.
        app.editorModel().setPlayheadFrame(7);
        ProjectFile file;
        file.name = QStringLiteral("Opened");
        file.timelines = c.timelines;
        file.activeTimelineID = c.active;
        file.mediaLibrary = {asset("x.mov")};
        // The text of the case becomes the file name, which keeps the files of the cases apart.
        const QString path = dir + "/" + QString::fromUtf8(c.what) + ".morvane";
        ASSERT_TRUE(ProjectFileCodec::writeFile(file, path));
        bool done = false;
        // Takes the path directly, without the file chooser.
        ASSERT_TRUE(ProjectFileService::openFile(app, path, [&] { done = true; })) << c.what;
        ASSERT_TRUE(test::events::spinUntil([&] { return done; })) << c.what;
        EXPECT_EQ(app.projectName(), QStringLiteral("Opened")) << c.what;
        EXPECT_EQ(app.library().assets().size(), 1u) << c.what;
        if (c.installed) {
            EXPECT_EQ(app.editorModel().timeline().name, *c.installed) << c.what;
            EXPECT_EQ(app.editorModel().playheadFrame(), 0) << c.what;
        } else {
            EXPECT_EQ(app.editorModel().timeline(), before) << c.what;
            EXPECT_EQ(app.editorModel().playheadFrame(), 7) << c.what;
        }
    }
}

// Every file here fails while it is being read or checked, before anything of the open document is
// touched. The same set of checks therefore fits all of them: name, timeline and library as
// before, one message, one log line.
TEST(ProjectFiles, AFailedOpenChangesNothingAndSaysWhy) {
    const QString dir = morvane::test::scratchDir(QStringLiteral("badopen"));
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(dir + "/" + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    // Makes things that are not regular files. The system call is passed as a plain function,
    // which a lambda without captures converts to, and reports success with 0.
    auto special = [&](const QString& name, int (*make)(const QByteArray&)) {
        const QString path = dir + "/" + name;
        EXPECT_EQ(make(QFile::encodeName(path)), 0) << name.toStdString();
        return path;
    };
    // A document the codec reads, with one value replaced.
    const auto document = [&](const char* name, const QByteArray& from, const QByteArray& to) {
        // Starts from a sound document and swaps one piece of its text, so that piece is the only
        // reason to refuse it. To lose the timelines, the list is closed empty and its old content
        // is put under another member, x, which keeps the JSON well formed.
        ProjectFile file;
        file.name = QStringLiteral("Damaged");
        file.timelines = {documentWithClips(1)};
        file.activeTimelineID = file.timelines.front().id;
        QByteArray bytes = *ProjectFileCodec::encode(file);
        // If the codec wrote the value in another form, the replacement would find nothing and the
        // case would open a sound file. This check catches that.
        EXPECT_TRUE(bytes.contains(from)) << name;
        return write(QString::fromUtf8(name), bytes.replace(from, to));
    };
    struct Case {
        const char* what;
        QString path;
        const char* says = "";  // in the reason, when given
    } cases[] = {
        {"missing file", dir + "/nothing-here.morvane"},
        // The badge read "-9223372036854775808 fps" for this one.
        {"frame rate 1e308", document("fast.morvane", "\"fps\":30", "\"fps\":1e308"), "timelines[0].fps: frame rate"},
        {"frame rate below one", document("slow.morvane", "\"fps\":30", "\"fps\":0.5"), "timelines[0].fps: frame rate"},
        // The old timeline used to stay, under the new file's name.
        {"no timelines", document("none.morvane", "\"timelines\":[{", "\"timelines\":[],\"x\":[{"), "timelines: "},
        {"not JSON", write("garbage.morvane", "this is not a project")},
        {"missing member", write("partial.morvane", R"({"id":"1B4E28BA-2FA1-11D2-883F-0016D3CCA427","name":"x"})")},
        // Opening these used to grow without end (/dev/zero) or wait in
        // open(2) for a writer forever (a pipe).
        {"link to /dev/zero", special("x.morvane", [](const QByteArray& p) { return ::symlink("/dev/zero", p.constData()); })},
        {"pipe", special("y.morvane", [](const QByteArray& p) { return ::mkfifo(p.constData(), 0600); })},
        {"folder", special("z.morvane", [](const QByteArray& p) { return ::mkdir(p.constData(), 0700); })},
    };
    for (const auto& c : cases) {
        Harness h;
        AppState app(h.options());
        app.setProjectName(QStringLiteral("Keep"));
        const Timeline before = documentWithClips(2);
        // Two clips, where the damaged documents have one, so a timeline that was swapped in would
        // not compare equal.
        app.editorModel().setTimeline(before);
        test::LogRecorder log;
        EXPECT_FALSE(ProjectFileService::openFile(app, c.path)) << c.what;
        EXPECT_EQ(app.projectName(), QStringLiteral("Keep")) << c.what;
        EXPECT_EQ(app.editorModel().timeline(), before) << c.what;
        EXPECT_TRUE(app.library().assets().empty()) << c.what;
        ASSERT_EQ(h.prompts->errors.size(), 1) << c.what;
        EXPECT_TRUE(h.prompts->errors[0].startsWith(QStringLiteral("The project could not be opened. | "))) << c.what;
        // The opening words with the separator are 35 characters long, so more than 36 leaves at
        // least two for the reason.
        EXPECT_GT(h.prompts->errors[0].size(), 36) << c.what;  // the reason follows
        EXPECT_TRUE(h.prompts->errors[0].contains(QString::fromUtf8(c.says))) << h.prompts->errors[0].toStdString();
        EXPECT_EQ(log.count(QStringLiteral("Korrin: open failed — ")), 1) << c.what;
    }
}

// A file written elsewhere that breaks the editor's rules is made sound as
// it opens, whole, and the user is told what changed; it then counts as
// changed, so that leaving asks to save the repaired document.
TEST(ProjectFiles, OpeningADamagedDocumentRepairsItAndSaysWhat) {
    Timeline damaged = documentWithClips(3);  // on V1: [0,90) [100,190) [200,290)
    // After these edits V1 holds [-10,80), [100,190) and [150,240): the first starts too early,
    // the second carries the id of the first, and the third overlaps the second by 40 frames. Each
    // clip adds a fault of a different kind, so every repair has its own trace in the message.
    Track& v1 = damaged.tracks.mut(1);
    v1.clips.mut(1).id = v1.clips[0].id;           // two clips, one id
    v1.clips.mut(2).startFrame = 150;              // overlaps the second
    v1.clips.mut(0).startFrame = -10;              // before the beginning
    Clip onSound = Clip::make(QUuid::createUuid(), QStringLiteral("Picture"), Track::Kind::video, 0, 30);
    damaged.tracks.mut(2).clips.push_back(onSound);  // a video clip on A1
    ProjectFile file;
    file.name = QStringLiteral("Damaged");
    file.timelines = {damaged};
    file.activeTimelineID = damaged.id;
    // Media for every clip but the one on the sound lane.
    for (const Clip& c : v1.clips) {
        // The asset takes over the id the clip refers to, which is what ties the two together. The
        // clip called Picture is left without one on purpose.
        MediaAsset a = asset(c.name);
        a.id = *c.mediaID;
        file.mediaLibrary.push_back(a);
    }
    const QString path = morvane::test::scratchDir(QStringLiteral("repair")) + "/damaged.morvane";
    // Writing accepts the broken document as it is; the rules are applied when it is opened.
    ASSERT_TRUE(ProjectFileCodec::writeFile(file, path));

    Harness h;
    AppState app(h.options());
    bool done = false;
    ASSERT_TRUE(ProjectFileService::openFile(app, path, [&] { done = true; }));
    ASSERT_TRUE(test::events::spinUntil([&] { return done; }));
    const Timeline& t = app.editorModel().timeline();
    // Kept outside the loop over the lanes, because a clip id must be unique in the whole timeline
    // and not just on its lane.
    QSet<QUuid> ids;
    int clips = 0;
    for (const Track& lane : t.tracks) {
        std::vector<std::pair<int64_t, int64_t>> spans;
        for (const Clip& c : lane.clips) {
            ++clips;
            EXPECT_FALSE(ids.contains(c.id)) << "a clip id twice";
            ids.insert(c.id);
            EXPECT_EQ(c.kind, lane.kind) << c.name.toStdString() << " on " << lane.name.toStdString();
            EXPECT_GE(c.startFrame, 0) << c.name.toStdString();
            // Start and end, the end not included: a clip at 100 of 90 frames gives 100 and 190.
            spans.push_back({c.startFrame, c.startFrame + c.durationFrames});
        }
        // The order of the clips within a lane is not relied on, so the spans are sorted by start.
        // After that only neighbours need comparing, and an end equal to the next start is
        // allowed.
        std::sort(spans.begin(), spans.end());
        for (size_t i = 1; i < spans.size(); ++i) EXPECT_LE(spans[i - 1].second, spans[i].first) << "overlap on " << lane.name.toStdString();
    }
    // Three on V1 and the one from A1: a clip that cannot stay where it is gets moved, not
    // dropped.
    EXPECT_EQ(clips, 4) << "nothing is lost";
    EXPECT_EQ(app.projectName(), QStringLiteral("Damaged"));
    EXPECT_TRUE(h.prompts->errors.isEmpty()) << h.prompts->errors.join("\n").toStdString();
    // All repairs are told in one message, not in one for each.
    ASSERT_EQ(h.prompts->infos.size(), 1);
    const QString told = h.prompts->infos[0];
    EXPECT_TRUE(told.startsWith(QStringLiteral("The project was repaired as it opened. | "))) << told.toStdString();
    // One phrase for each kind of damage. The 10 frames are the way from -10 to the beginning at
    // 0.
    for (const char* says : {"had the id of another clip", "moved 10 frames later", "overlapped another clip on V1",
                             "a lane of another kind", "\u201CPicture\u201D uses media that is not in the project's library"})
        EXPECT_TRUE(told.contains(QString::fromUtf8(says))) << says << " in " << told.toStdString();
    EXPECT_TRUE(app.isModified()) << "the repaired document is not the file";

    // A sound document opens without a word.
    Harness quiet;
    AppState other(quiet.options());
    // The clip is looked for by name in all lanes, since the repair has moved it off the one it
    // was put on. It has to go because its media is still missing, and that alone would bring up
    // the message again.
    QUuid picture;
    for (const Track& lane : t.tracks)
        for (const Clip& c : lane.clips)
            if (c.name == QStringLiteral("Picture")) picture = c.id;
    ASSERT_EQ(app.editorModel().removeClips({picture}, false), 1);
    // Writes over the damaged file at a path that is given, without asking for one.
    ASSERT_TRUE(ProjectFileService::saveTo(app, path));
    // Still true from the first open; left so, the wait below would end at once.
    done = false;
    ASSERT_TRUE(ProjectFileService::openFile(other, path, [&] { done = true; }));
    ASSERT_TRUE(test::events::spinUntil([&] { return done; }));
    EXPECT_TRUE(quiet.prompts->infos.isEmpty()) << quiet.prompts->infos.join("\n").toStdString();
    EXPECT_FALSE(other.isModified());
}

// A good file is saved first and its bytes are kept. The failing save then either aims at that
// same file or at a folder that is not there, and in both cases the bytes on disk must be the same
// afterwards.
TEST(ProjectFiles, AFailedSaveLeavesTheOldFileIntact) {
    const QString dir = morvane::test::scratchDir(QStringLiteral("badsave"));
    struct Case {
        const char* what;
        bool poisonDocument;  // a non-finite number cannot be written
        QString path;
    } cases[] = {
        {"not-a-number in the document", true, dir + "/kept.morvane"},
        {"folder gone", false, dir + "/no/such/folder/kept.morvane"},
    };
    for (const auto& c : cases) {
        Harness h;
        AppState app(h.options());
        app.editorModel().setTimeline(documentWithClips(1));
        h.chooser->saveAnswers = {dir + "/kept.morvane"};
        ASSERT_TRUE(ProjectFileService::save(app));
        QFile f(dir + "/kept.morvane");
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray good = f.readAll();
        f.close();

        // Makes the document differ from the saved one in both cases, so there is something that
        // must still count as unsaved after the failure.
        app.setProjectName(QStringLiteral("Changed"));
        if (c.poisonDocument)
            app.editorModel().editClipAt(1, 0, [](Clip& clip) { clip.opacity = std::nan(""); });
        test::LogRecorder log;
        h.chooser->saveAnswers = {c.path};
        EXPECT_FALSE(ProjectFileService::save(app)) << c.what;
        EXPECT_TRUE(app.isModified()) << c.what;  // still unsaved
        ASSERT_EQ(h.prompts->errors.size(), 1) << c.what;
        EXPECT_TRUE(h.prompts->errors[0].startsWith(QStringLiteral("The project could not be saved. | "))) << c.what;
        EXPECT_EQ(log.count(QStringLiteral("Korrin: save failed — ")), 1) << c.what;
        // Opened again to read what is on disk now, not what was read before.
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), good) << c.what;
        f.close();
        // No temporary file is left beside it.
        EXPECT_EQ(QDir(dir).entryList(QDir::Files).size(), 1) << c.what;
    }
}

// Three ways of losing a document against the three answers. They share one rule: cancel stops
// everything, don't save goes on, and save goes on only if the document really was saved.
TEST(ProjectFiles, UnsavedChangesAreAskedAboutBeforeTheyAreLost) {
    enum class Action { newProject, open, quit };
    struct Case {
        const char* what;
        Action action;
        Choice answer;
        // When false, the chooser has no answer to give, which stands for the user cancelling the
        // save dialog.
        bool saveLocationGiven;
        bool proceeds;
        bool savedFirst;
    } cases[] = {
        {"new, cancel", Action::newProject, Choice::cancel, true, false, false},
        {"new, don't save", Action::newProject, Choice::dontSave, true, true, false},
        {"new, save", Action::newProject, Choice::save, true, true, true},
        {"new, save but the save dialog is cancelled", Action::newProject, Choice::save, false, false, false},
        {"open, cancel", Action::open, Choice::cancel, true, false, false},
        {"open, don't save", Action::open, Choice::dontSave, true, true, false},
        {"open, save", Action::open, Choice::save, true, true, true},
        {"quit, cancel", Action::quit, Choice::cancel, true, false, false},
        {"quit, don't save", Action::quit, Choice::dontSave, true, true, false},
        {"quit, save", Action::quit, Choice::save, true, true, true},
    };
    const QString dir = morvane::test::scratchDir(QStringLiteral("prompts"));
    const QString other = dir + "/other.morvane";
    {
        // Written once and only read by the cases, so they can share it.
        ProjectFile f;
        f.name = QStringLiteral("Other");
        f.timelines = {documentWithClips(0, QStringLiteral("OtherTimeline"))};
        f.activeTimelineID = f.timelines[0].id;
        ASSERT_TRUE(ProjectFileCodec::writeFile(f, other));
    }
    QApplication::setQuitOnLastWindowClosed(false);
    int n = 0;
    for (const auto& c : cases) {
        Harness h;
        AppState app(h.options());
        KorrinAppDelegate delegate;
        MainWindow window(app, delegate);
        window.show();
        const Timeline work = documentWithClips(2, QStringLiteral("Work"));
        app.editorModel().setTimeline(work);
        ASSERT_TRUE(app.isModified());
        h.prompts->answers = {c.answer};
        // The number gives every case a path of its own; otherwise a file saved by an earlier case
        // would pass for one saved by this one.
        const QString savePath = dir + QStringLiteral("/saved-%1.morvane").arg(n++);
        if (c.saveLocationGiven) h.chooser->saveAnswers = {savePath};
        h.chooser->openAnswers = {other};

        bool proceeded = false;
        switch (c.action) {
            case Action::newProject: proceeded = ProjectFileService::newProject(app); break;
            case Action::open: proceeded = ProjectFileService::open(app); break;
            // close() returns whether the window accepted it, so a cancelled question comes back
            // as false.
            case Action::quit: proceeded = window.close(); break;
        }
        // Exactly one question, also where the save dialog is cancelled afterwards: the user is
        // not asked again.
        EXPECT_EQ(h.prompts->asked.size(), 1) << c.what;
        EXPECT_EQ(proceeded, c.proceeds) << c.what;
        // Checked in both directions: the file must also be absent when the answer was not to save
        // or the save was cancelled.
        EXPECT_EQ(QFile::exists(savePath), c.savedFirst) << c.what;
        if (c.savedFirst) {
            const auto saved = ProjectFileCodec::readFile(savePath);
            ASSERT_TRUE(saved) << c.what;
            // The saved file holds the work as it was before the action, not the new or opened
            // document that took its place.
            EXPECT_EQ(saved->timelines[0], work) << c.what;
        }
        const QString shown = app.editorModel().timeline().name;
        if (!c.proceeds) {
            EXPECT_EQ(shown, QStringLiteral("Work")) << c.what;
            EXPECT_TRUE(window.isVisible()) << c.what;
            // The question comes before the file chooser, so a cancelled open never gets as far as
            // choosing a file.
            EXPECT_EQ(h.chooser->openAsked, 0) << c.what;
        } else if (c.action == Action::newProject) {
            EXPECT_EQ(shown, QStringLiteral("Main")) << c.what;
            EXPECT_EQ(app.projectName(), QStringLiteral("Untitled Project")) << c.what;
            // The new project starts without history, so undo cannot bring back the document that
            // was given up.
            EXPECT_FALSE(app.editorModel().canUndo()) << c.what;
        } else if (c.action == Action::open) {
            // Read as soon as open() has returned, with no wait: the timeline is in place by then.
            EXPECT_EQ(shown, QStringLiteral("OtherTimeline")) << c.what;
        }
        // Quitting without saving leaves the changes unsaved; every other way on is clean.
        if (c.proceeds) EXPECT_EQ(app.isModified(), c.action == Action::quit && !c.savedFirst) << c.what;
    }

    // Nothing unsaved: nothing is asked.
    Harness h;
    AppState app(h.options());
    EXPECT_TRUE(ProjectFileService::newProject(app));
    app.editorModel().setTimeline(documentWithClips(1));
    // Undoing the only edit gives the state the new project began with. Being modified depends on
    // where the document stands now, not on whether it was ever edited.
    app.editorModel().undo();  // back to what was saved
    EXPECT_FALSE(app.isModified());
    EXPECT_TRUE(ProjectFileService::newProject(app));
    EXPECT_TRUE(h.prompts->asked.isEmpty());
}
